// The one wake-up of a coroutine parked on its own single-threaded loop, and the queue waits
// built on it (see queue.h for the queues themselves).
//
//   auto alarm = std::make_shared<morvel::Alarm>(loop);
//   co_await alarm->sleep(deadline);   // on the loop: until ring() or the deadline
//   alarm->ring();                      // from any thread
//
// A ring posts the timer's cancellation to the sleeper's loop. The pending sleep is then an
// operation of the loop itself, so a loop that is shut down destroys it (and whatever the
// coroutine holds) like any other pending operation. A ring that comes before the sleep has
// started still ends it, provided the sleeper does not suspend between checking for work and
// starting to sleep (the check-then-sleep of every loop here); a ring may also be spurious.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "morvel_base/queue.h"

namespace morvel {

class Alarm : public std::enable_shared_from_this<Alarm> {
public:
    using Clock = std::chrono::steady_clock;

    explicit Alarm(boost::asio::any_io_executor loop) : timer_(std::move(loop)) {}

    // Sleeps until `ring` or `deadline`, whichever comes first.
    boost::asio::awaitable<void> sleep(Clock::time_point deadline = Clock::time_point::max()) {
        timer_.expires_at(deadline);
        (void)co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    // Sleeps at most `limit` (or until rung).
    boost::asio::awaitable<void> sleep_for(Clock::duration limit) {
        timer_.expires_after(limit);
        (void)co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    // From any thread: ends the current or next sleep.
    void ring() {
        boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

    // A wake-up for a queue's receiver: rings this alarm while it exists.
    std::function<void()> ringer() {
        return [weak = weak_from_this()] {
            if (auto alarm = weak.lock()) alarm->ring();
        };
    }

private:
    boost::asio::steady_timer timer_;
};

namespace queue {

// Sleeps the receiver's coroutine until an item comes, the last sender goes, a poke, or the
// deadline; returns at once if one of them already happened. `alarm` must be the receiver's
// wake-up (Alarm::ringer) and belong to the coroutine's loop.
template <class T, Full F>
boost::asio::awaitable<void> wait(Receiver<T, F, Wake::when_parked>& receiver, Alarm& alarm,
                                  Alarm::Clock::time_point deadline = Alarm::Clock::time_point::max()) {
    if (!receiver.park()) co_return;
    co_await alarm.sleep(deadline);
    receiver.unpark();
}

// Queues the item, sleeping on the calling coroutine's loop while the queue is full; false
// once the receiver is gone (the item is lost).
template <class T, Wake W>
boost::asio::awaitable<bool> send(const Sender<T, Full::wait, W>& sender, T item) {
    std::uint64_t id = 0;
    Sent sent = sender.try_send_or_wait(item, nullptr, id);
    if (sent != Sent::full) co_return sent == Sent::queued;
    // Full: only now is an alarm worth making.
    auto alarm = std::make_shared<Alarm>(co_await boost::asio::this_coro::executor);
    for (;;) {
        sent = sender.try_send_or_wait(item, [alarm] { alarm->ring(); }, id);
        if (sent != Sent::full) co_return sent == Sent::queued;
        // Out of the waiting list however this ends: let in, or destroyed with a loop that
        // shuts down (the alarm must not outlive its loop).
        struct Forget {
            const Sender<T, Full::wait, W>& sender;
            std::uint64_t id;
            ~Forget() { sender.forget(id); }
        } const forget{sender, id};
        co_await alarm->sleep();
    }
}

}  // namespace queue
}  // namespace morvel
