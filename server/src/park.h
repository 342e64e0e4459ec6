// A coroutine parked until another thread (or a later step on its own thread) wakes it.
//
// The owner keeps a Parked under its own lock and wakes it outside that lock: waking only
// posts the stored continuation to the parked coroutine's executor, so whatever thread
// wakes it never runs the coroutine itself.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <utility>

namespace vantor {

class Parked {
public:
    using Handler = boost::asio::any_completion_handler<void()>;

    Parked() = default;
    // Moves go through swap: Boost 1.81's move assignment of the type-erased handler copies
    // from an lvalue and recurses without end.
    Parked(Parked&& other) noexcept { swap(other); }
    Parked& operator=(Parked&& other) noexcept {
        Parked(std::move(other)).swap(*this);
        return *this;
    }

    bool waiting() const { return static_cast<bool>(handler_); }

    // Stores the continuation; at most one coroutine is parked at a time.
    void park(boost::asio::any_io_executor executor, Handler handler) {
        executor_ = std::move(executor);
        handler_.swap(handler);
    }

    // Takes the parked continuation out (under the owner's lock); call `resume` on the
    // result after unlocking.
    Parked take() {
        Parked out;
        out.swap(*this);
        return out;
    }

    void resume() {
        if (!handler_) return;
        Handler h;
        h.swap(handler_);
        boost::asio::post(executor_, [h = std::move(h)]() mutable { std::move(h)(); });
    }

private:
    void swap(Parked& other) noexcept {
        std::swap(executor_, other.executor_);
        handler_.swap(other.handler_);
    }

    boost::asio::any_io_executor executor_;
    Handler handler_;
};

// Waits until `ready()` holds, checked and parked under `mutex`. `slot` is woken by whoever
// makes the condition true.
template <class Ready>
boost::asio::awaitable<void> park_until(std::mutex& mutex, Parked& slot, boost::asio::any_io_executor executor,
                                        Ready ready) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            std::unique_lock lock(mutex);
            if (ready()) {
                lock.unlock();
                boost::asio::post(executor, std::move(handler));
                return;
            }
            slot.park(executor, Parked::Handler(std::move(handler)));
        },
        boost::asio::use_awaitable);
}

}  // namespace vantor
