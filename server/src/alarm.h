// Waking a coroutine parked on its own loop from any thread.
//
// The sleeper waits on a timer of its own loop; a ring posts the timer's cancellation to that
// loop. The pending wait is then an operation of the loop itself, so a loop that is shut down
// destroys it (and whatever the coroutine holds) like any other pending operation.
//
// Only for coroutines on single-threaded loops: between announcing that it sleeps (under its
// owner's lock) and starting the wait, the sleeper does not suspend, so a ring posted in
// between runs after the wait has started.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

namespace vantor {

class Alarm : public std::enable_shared_from_this<Alarm> {
public:
    explicit Alarm(boost::asio::any_io_executor loop) : timer_(std::move(loop)) {}

    // Sleeps until `ring` or `deadline`, whichever comes first (a ring may also be spurious).
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::time_point deadline) {
        timer_.expires_at(deadline);
        (void)co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    // From any thread: ends the current or next sleep.
    void ring() {
        boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    boost::asio::steady_timer timer_;
};

}  // namespace vantor
