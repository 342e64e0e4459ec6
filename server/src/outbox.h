// A client's outgoing queue: bounded, many senders, one receiver.
//
// Unlike an Asio channel it reports how many messages wait (the lobby's congestion rule
// needs that) and, once every sender is gone, still hands out what was queued before it
// reports closure. Senders never wait: a full or closed queue loses the message.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor {

// One WebSocket message.
struct WsMessage {
    std::string data;
    bool binary = false;

    friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

namespace detail {
struct OutboxShared {
    std::mutex mutex;
    std::deque<WsMessage> queue;
    std::size_t capacity = 0;
    std::size_t senders = 0;
    bool receiver = true;
    std::function<void()> notify;  // wakes the receiver; called outside the lock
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
    // Messages waiting to be taken by the receiver.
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
    explicit OutboxReceiver(std::shared_ptr<detail::OutboxShared> shared) : shared_(std::move(shared)) {}
    OutboxReceiver(OutboxReceiver&&) noexcept = default;
    OutboxReceiver& operator=(OutboxReceiver&&) noexcept = default;
    ~OutboxReceiver();

    enum class Status { message, empty, closed };
    // Takes the next message; `closed` once the queue is empty and every sender is gone.
    Status try_receive(WsMessage& out);
    // try_receive would not return `empty`.
    bool ready() const;
    // Called (from any thread) after a message arrives or the last sender goes.
    void on_ready(std::function<void()> notify);

private:
    std::shared_ptr<detail::OutboxShared> shared_;
};

struct Outbox {
    OutboxSender sender;
    OutboxReceiver receiver;
};

Outbox make_outbox(std::size_t capacity);

}  // namespace vantor
