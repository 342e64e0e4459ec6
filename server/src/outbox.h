// A client's outgoing queue: bounded, many senders, one receiver on its own event loop.
//
// Unlike an Asio channel it reports how many messages wait (the lobby's congestion rule
// needs that) and, once every sender is gone, still hands out what was queued before it
// reports closure. Senders never wait: a full or closed queue loses the message.
//
// Senders run on other threads (the lobby, the blocking pool). They wake the receiver only
// when it is parked, so a connection's loop is woken at most once per batch the lobby
// queues, not once per message; the receiver then takes everything queued in one go.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarm.h"

namespace vantor {

// One WebSocket message. The bytes are shared: an update built once for a room goes to both
// of its players without a copy.
struct WsMessage {
    std::shared_ptr<const std::string> data;
    bool binary = false;

    WsMessage() = default;
    WsMessage(std::string bytes, bool binary_frame)
        : data(std::make_shared<const std::string>(std::move(bytes))), binary(binary_frame) {}

    std::string_view bytes() const { return data ? std::string_view(*data) : std::string_view(); }
    friend bool operator==(const WsMessage& a, const WsMessage& b) {
        return a.binary == b.binary && a.bytes() == b.bytes();
    }
};

namespace detail {
struct OutboxShared {
    explicit OutboxShared(std::size_t capacity) : ring(capacity) {}

    std::mutex mutex;
    std::vector<WsMessage> ring;  // fixed size: no allocation per message
    std::size_t head = 0;
    std::size_t count = 0;
    // Messages queued or taken but not yet started on the wire; what the capacity and the
    // lobby's congestion rule count.
    std::atomic<std::size_t> unsent{0};
    std::size_t senders = 0;
    bool receiver = true;
    bool poked = false;
    bool asleep = false;          // the receiver waits for the alarm
    std::weak_ptr<Alarm> alarm;   // owned by the receiver, so it goes with the receiver's loop

    // Takes the receiver's alarm if it sleeps (under the lock); ring it after unlocking.
    std::shared_ptr<Alarm> wake_locked() {
        if (!asleep) return nullptr;
        asleep = false;
        return alarm.lock();
    }
};
}  // namespace detail

// The sending end. Copies share the queue; the queue closes when the last copy goes.
class OutboxSender {
public:
    OutboxSender() = default;
    explicit OutboxSender(std::shared_ptr<detail::OutboxShared> shared);
    OutboxSender(const OutboxSender& other);
    OutboxSender& operator=(const OutboxSender& other);
    OutboxSender(OutboxSender&& other) noexcept = default;
    OutboxSender& operator=(OutboxSender&& other) noexcept;
    ~OutboxSender();

    // Queues a message unless the queue is full or its receiver is gone.
    bool try_send(WsMessage message) const;
    // Messages not yet started on the wire.
    std::size_t queued() const;
    // The receiving end still exists (the connection is open).
    bool receiver_alive() const;
    explicit operator bool() const { return shared_ != nullptr; }

private:
    void release();
    std::shared_ptr<detail::OutboxShared> shared_;
};

// The receiving end, owned by the connection task.
class OutboxReceiver {
public:
    OutboxReceiver(std::shared_ptr<detail::OutboxShared> shared, std::shared_ptr<Alarm> alarm)
        : shared_(std::move(shared)), alarm_(std::move(alarm)) {}
    OutboxReceiver(OutboxReceiver&&) noexcept = default;
    OutboxReceiver& operator=(OutboxReceiver&&) noexcept = default;
    ~OutboxReceiver();

    enum class Status { messages, empty, closed };
    // Moves every queued message to the end of `out`; `closed` once the queue is empty and
    // every sender is gone. Each taken message still counts as unsent until `started`.
    Status take_all(std::vector<WsMessage>& out);
    // One taken message is going on the wire now.
    void started() { shared_->unsent.fetch_sub(1, std::memory_order_relaxed); }
    // Waits until a message is queued, every sender is gone, or `poke` is called.
    boost::asio::awaitable<void> wait();
    // Wakes a pending `wait` (or the next one) from the receiver's own loop.
    void poke();

private:
    std::shared_ptr<detail::OutboxShared> shared_;
    std::shared_ptr<Alarm> alarm_;
};

struct Outbox {
    OutboxSender sender;
    OutboxReceiver receiver;
};

// A queue whose receiver runs on `loop` (a single-threaded event loop).
Outbox make_outbox(std::size_t capacity, boost::asio::any_io_executor loop);

}  // namespace vantor
