// A bounded queue between two threads with shared-owned state.
//
// Either end may go first: the state lives until the last end is dropped, so nothing is ever
// freed under the other thread. Senders never wait; the receiver either polls (the game
// thread) or is woken through a callback (the session thread's event loop). Once every
// sender is gone the receiver still gets what was queued, then sees the queue as closed.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvel::queue {

namespace detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity = 0;
    std::size_t senders = 0;
    bool receiver = true;
    // Wakes the receiver. Called with the lock held, so that the receiver can clear it and
    // then safely tear down whatever the callback reaches.
    std::function<void()> notify;
};
}  // namespace detail

// What a non-waiting receive found.
enum class Status { item, empty, closed };

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the item unless the queue is full or the receiver is gone.
    bool try_send(T item) const { return try_send_if(std::move(item), [](std::size_t) { return true; }); }

    // Like try_send, but `admit(free slots)` decides first, under the same lock.
    template <class Admit>
    bool try_send_if(T item, Admit admit) const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver) return false;
        const std::size_t free = shared_->capacity - shared_->items.size();
        if (!admit(free) || free == 0) return false;
        shared_->items.push_back(std::move(item));
        if (shared_->notify) shared_->notify();
        return true;
    }

    // The receiving end still exists.
    bool connected() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver;
    }

    // Drops this end now (as its destructor would).
    void reset() { release(); }

private:
    void release() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            if (--shared_->senders == 0 && shared_->notify) shared_->notify();
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes the next item without waiting; `closed` once it is empty and no sender is left.
    Status try_receive(std::optional<T>& out) {
        if (!shared_) return Status::closed;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->items.empty()) {
            out.emplace(std::move(shared_->items.front()));
            shared_->items.pop_front();
            return Status::item;
        }
        return shared_->senders == 0 ? Status::closed : Status::empty;
    }

    // try_receive would not answer `empty`.
    bool ready() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return !shared_->items.empty() || shared_->senders == 0;
    }

    // Every sender is gone (items may still wait).
    bool senders_gone() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->senders == 0;
    }

    // Installs (or, with an empty function, removes) the wake-up called after each item and
    // when the last sender goes. Once this returns with an empty function it is never called
    // again.
    void on_ready(std::function<void()> notify) {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->notify = std::move(notify);
    }

    // Drops this end now: senders fail from then on.
    void reset() { release(); }

private:
    void release() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver = false;
            shared_->notify = nullptr;
            shared_->items.clear();
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
struct Pair {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
Pair<T> make(std::size_t capacity) {
    auto shared = std::make_shared<detail::Shared<T>>();
    shared->capacity = capacity;
    return Pair<T>{Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace morvel::queue
