// Bounded queues between threads, and the one rule for taking turns between sources.
//
//   auto q = morvel::queue::make<Item>(capacity);                    // refuse when full, wake per item
//   auto q = morvel::queue::make<Item, queue::Full::wait, queue::Wake::when_parked>(capacity);
//   q.sender.try_send(item);                 // any thread; copies of the sender share the queue
//   q.receiver.try_receive(out);             // the one receiving thread
//
// Every queue of the programs is one of these, and they all behave alike:
// - What a sender meets when the queue is full is the `Full` policy: `refuse` loses the item
//   (try_send says so), `wait` makes the sender wait for room: its thread blocks in `send`, or
//   its coroutine sleeps on its own loop (morvel_base/alarm.h).
// - How the receiver learns of new items is the `Wake` policy. `each_item` calls the receiver's
//   wake-up for every item, with the queue's lock held, so that a receiver that removes it may
//   then safely tear down whatever it reaches. `when_parked` calls it, outside the lock, only
//   when the receiver has parked (said that it is about to sleep): a busy receiver takes items
//   in batches without being woken once per item. Both also wake the receiver when the last
//   sender goes.
// - Once every sender is gone the receiver still gets what was queued, then sees `closed`.
//   Once the receiver is gone (or closed), senders fail at once and waiting senders are let go.
// - Either end may go first: the state lives until the last end is dropped.
//
// A receiver may keep taken items counted against the capacity until it releases them (the
// server's outgoing queues count messages until they are on the wire).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace morvel::queue {

enum class Full { refuse, wait };
enum class Wake { each_item, when_parked };

// What a non-waiting receive found.
enum class Status { item, empty, closed };

// What a sender that may wait elsewhere found (see Sender::try_send_or_wait).
enum class Sent { queued, full, closed };

namespace detail {

template <class T>
struct State {
    explicit State(std::size_t capacity) : ring(capacity) {}

    std::mutex mutex;
    std::vector<T> ring;  // fixed size: no allocation per item
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t held = 0;  // taken, still counted until released
    std::size_t senders = 0;
    bool receiver = true;
    bool parked = false;
    bool poked = false;
    std::function<void()> wake;
    std::condition_variable room;  // threads blocked in send
    // Senders waiting elsewhere, first come first served; each is called once, outside the lock.
    std::deque<std::pair<std::uint64_t, std::function<void()>>> waiters;
    std::uint64_t next_waiter = 0;

    bool has_room() const { return count + held < ring.size(); }

    void push(T item) {
        ring[(head + count) % ring.size()] = std::move(item);
        ++count;
    }

    T pop() {
        T item = std::move(ring[head]);
        ring[head] = T{};
        head = (head + 1) % ring.size();
        --count;
        return item;
    }

    // The receiver's wake-up to call once the lock is released (when_parked), or called now.
    template <Wake W>
    std::function<void()> wake_locked() {
        if constexpr (W == Wake::each_item) {
            if (wake) wake();
            return nullptr;
        } else {
            if (!parked) return nullptr;
            parked = false;
            return wake;
        }
    }

    // `n` slots came free: lets as many waiting senders try again.
    std::vector<std::function<void()>> room_freed_locked(std::size_t n) {
        std::vector<std::function<void()>> out;
        for (std::size_t i = 0; i < n; ++i) room.notify_one();
        for (std::size_t i = 0; i < n && !waiters.empty(); ++i) {
            out.push_back(std::move(waiters.front().second));
            waiters.pop_front();
        }
        return out;
    }
};

inline void call_all(const std::vector<std::function<void()>>& calls) {
    for (const auto& call : calls) {
        if (call) call();
    }
}

}  // namespace detail

template <class T, Full F = Full::refuse, Wake W = Wake::each_item>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the item unless the queue is full or the receiver is gone.
    bool try_send(T item) const { return try_send_if(std::move(item), [](std::size_t) { return true; }); }

    // Like try_send, but `admit(free slots)` decides first, under the same lock.
    template <class Admit>
    bool try_send_if(T item, Admit admit) const {
        if (!state_) return false;
        std::function<void()> wake;
        {
            std::lock_guard lock(state_->mutex);
            detail::State<T>& s = *state_;
            if (!s.receiver) return false;
            const std::size_t free = s.ring.size() - s.count - s.held;
            if (!admit(free) || free == 0) return false;
            s.push(std::move(item));
            wake = s.template wake_locked<W>();
        }
        if (wake) wake();
        return true;
    }

    // Queues the item, blocking this thread while the queue is full; false once the receiver
    // is gone (the item is lost).
    bool send(T item) const
        requires(F == Full::wait)
    {
        if (!state_) return false;
        std::function<void()> wake;
        {
            std::unique_lock lock(state_->mutex);
            detail::State<T>& s = *state_;
            s.room.wait(lock, [&s] { return !s.receiver || s.has_room(); });
            if (!s.receiver) return false;
            s.push(std::move(item));
            wake = s.template wake_locked<W>();
        }
        if (wake) wake();
        return true;
    }

    // For a sender that waits on its own loop: queues the item (moving from it) if there is
    // room; otherwise, when full, `on_room` is kept and called once, from another thread, when
    // an item is taken or the receiver goes. `id` then names it for `forget`.
    Sent try_send_or_wait(T& item, std::function<void()> on_room, std::uint64_t& id) const
        requires(F == Full::wait)
    {
        if (!state_) return Sent::closed;
        std::function<void()> wake;
        {
            std::lock_guard lock(state_->mutex);
            detail::State<T>& s = *state_;
            if (!s.receiver) return Sent::closed;
            if (!s.has_room()) {
                id = ++s.next_waiter;
                s.waiters.emplace_back(id, std::move(on_room));
                return Sent::full;
            }
            s.push(std::move(item));
            wake = s.template wake_locked<W>();
        }
        if (wake) wake();
        return Sent::queued;
    }

    // Drops a waiter that was not called yet.
    void forget(std::uint64_t id) const {
        if (!state_) return;
        std::function<void()> dropped;  // destroyed outside the lock
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->waiters.begin(); it != state_->waiters.end(); ++it) {
            if (it->first == id) {
                dropped = std::move(it->second);
                state_->waiters.erase(it);
                break;
            }
        }
    }

    // Items queued or held by the receiver: what the capacity counts.
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->count + state_->held;
    }

    // The receiving end still exists.
    bool connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver;
    }

    explicit operator bool() const { return state_ != nullptr; }

    // Drops this end now (as its destructor would).
    void reset() { release(); }

private:
    void release() {
        if (!state_) return;
        std::function<void()> wake;
        {
            std::lock_guard lock(state_->mutex);
            // The receiver learns of the closure once it has taken what is still queued.
            if (--state_->senders == 0) wake = state_->template wake_locked<W>();
        }
        if (wake) wake();
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T, Full F = Full::refuse, Wake W = Wake::each_item>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes the next item without waiting; `closed` once it is empty and no sender is left.
    Status try_receive(std::optional<T>& out) {
        if (!state_) return Status::closed;
        std::vector<std::function<void()>> room;
        {
            std::lock_guard lock(state_->mutex);
            detail::State<T>& s = *state_;
            if (s.count == 0) return s.senders == 0 ? Status::closed : Status::empty;
            out.emplace(s.pop());
            room = s.room_freed_locked(1);
        }
        detail::call_all(room);
        return Status::item;
    }

    // Moves up to `max` items to the end of `out`, in queue order. With `hold`, they still
    // count against the capacity until `release`d.
    enum class Count { until_taken, until_released };
    Status take(std::vector<T>& out, std::size_t max = std::numeric_limits<std::size_t>::max(),
                Count count = Count::until_taken) {
        if (!state_) return Status::closed;
        std::vector<std::function<void()>> room;
        {
            std::lock_guard lock(state_->mutex);
            detail::State<T>& s = *state_;
            if (s.count == 0) return s.senders == 0 ? Status::closed : Status::empty;
            const std::size_t n = std::min(max, s.count);
            for (std::size_t i = 0; i < n; ++i) out.push_back(s.pop());
            if (count == Count::until_released) {
                s.held += n;
            } else {
                room = s.room_freed_locked(n);
            }
        }
        detail::call_all(room);
        return Status::item;
    }

    // `n` held items are done with.
    void release(std::size_t n) {
        if (!state_) return;
        std::vector<std::function<void()>> room;
        {
            std::lock_guard lock(state_->mutex);
            n = std::min(n, state_->held);
            state_->held -= n;
            room = state_->room_freed_locked(n);
        }
        detail::call_all(room);
    }

    // try_receive would not answer `empty`.
    bool ready() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->count > 0 || state_->senders == 0;
    }

    // Every sender is gone (items may still wait).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

    // Installs (or, with an empty function, removes) the receiver's wake-up. Once this returns
    // with an empty function it is never called again.
    void on_ready(std::function<void()> wake) {
        if (!state_) return;
        std::function<void()> old;  // destroyed outside the lock
        std::lock_guard lock(state_->mutex);
        old = std::exchange(state_->wake, std::move(wake));
    }

    // The receiver is about to sleep until woken: false (and no sleep) when an item waits,
    // every sender is gone or a poke came; otherwise the next item wakes it.
    bool park()
        requires(W == Wake::when_parked)
    {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        detail::State<T>& s = *state_;
        if (s.count > 0 || s.senders == 0 || std::exchange(s.poked, false)) return false;
        s.parked = true;
        return true;
    }

    // The sleep ended (woken or not).
    void unpark()
        requires(W == Wake::when_parked)
    {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->parked = false;
    }

    // Ends the current or next sleep without an item (from the receiver's own side).
    void poke()
        requires(W == Wake::when_parked)
    {
        if (!state_) return;
        std::function<void()> wake;
        {
            std::lock_guard lock(state_->mutex);
            state_->poked = true;
            wake = state_->template wake_locked<W>();
        }
        if (wake) wake();
    }

    // Drops this end now: senders fail from then on, and waiting senders are let go.
    void reset() { release(); }

private:
    void release() {
        if (!state_) return;
        std::vector<std::function<void()>> waiters;
        std::function<void()> wake;  // destroyed outside the lock
        {
            std::lock_guard lock(state_->mutex);
            detail::State<T>& s = *state_;
            s.receiver = false;
            s.parked = false;
            wake = std::move(s.wake);
            s.wake = nullptr;
            while (s.count > 0) (void)s.pop();
            s.held = 0;
            s.room.notify_all();
            for (auto& w : s.waiters) waiters.push_back(std::move(w.second));
            s.waiters.clear();
        }
        detail::call_all(waiters);
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T, Full F = Full::refuse, Wake W = Wake::each_item>
struct Pair {
    Sender<T, F, W> sender;
    Receiver<T, F, W> receiver;
};

template <class T, Full F = Full::refuse, Wake W = Wake::each_item>
Pair<T, F, W> make(std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>(capacity);
    return Pair<T, F, W>{Sender<T, F, W>(state), Receiver<T, F, W>(state)};
}

// Taking turns between sources: of the sources that have work, the first one after the one
// served last is served next, one unit of work per turn (an item, a batch, a tick). So no
// ready source waits longer than one turn of each other source, whatever their rates.
template <std::size_t N>
class Turns {
public:
    // The source to serve now, or none when nothing is ready.
    std::optional<std::size_t> next(const std::array<bool, N>& ready) {
        for (std::size_t i = 1; i <= N; ++i) {
            const std::size_t source = (last_ + i) % N;
            if (ready[source]) {
                last_ = source;
                return source;
            }
        }
        return std::nullopt;
    }

private:
    std::size_t last_ = N - 1;  // the first turn looks at source 0 first
};

}  // namespace morvel::queue
