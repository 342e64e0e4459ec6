// A client's outgoing queue: bounded, many senders, one receiver on its own event loop.
//
// One of the shared bounded queues (morvel_base/queue.h): a full queue loses the message, and
// the receiver is woken only when it is parked, so a connection's loop is woken at most once
// per batch the lobby queues, not once per message; the receiver then takes everything queued
// in one go. Unlike an Asio channel it reports how many messages wait (the lobby's congestion
// rule needs that), counting a taken message until it is started on the wire, and once every
// sender is gone it still hands out what was queued before it reports closure.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "morvel_base/alarm.h"
#include "morvel_base/queue.h"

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

namespace outbox {
using Sender = morvel::queue::Sender<WsMessage, morvel::queue::Full::refuse, morvel::queue::Wake::when_parked>;
using Receiver = morvel::queue::Receiver<WsMessage, morvel::queue::Full::refuse, morvel::queue::Wake::when_parked>;
}  // namespace outbox

// The sending end. Copies share the queue; the queue closes when the last copy goes.
// try_send queues a message unless the queue is full or its receiver is gone; queued() counts
// the messages not yet started on the wire.
class OutboxSender : public outbox::Sender {
public:
    OutboxSender() = default;
    explicit OutboxSender(outbox::Sender sender) : outbox::Sender(std::move(sender)) {}

    // The receiving end still exists (the connection is open).
    bool receiver_alive() const { return connected(); }
};

// The receiving end, owned by the connection task.
class OutboxReceiver {
public:
    OutboxReceiver(outbox::Receiver receiver, std::shared_ptr<morvel::Alarm> alarm)
        : receiver_(std::move(receiver)), alarm_(std::move(alarm)) {}

    enum class Status { messages, empty, closed };
    // Moves every queued message to the end of `out`; `closed` once the queue is empty and
    // every sender is gone. Each taken message still counts as unsent until `started`.
    Status take_all(std::vector<WsMessage>& out);
    // One taken message is going on the wire now.
    void started() { receiver_.release(1); }
    // Waits until a message is queued, every sender is gone, or `poke` is called.
    boost::asio::awaitable<void> wait() { return morvel::queue::wait(receiver_, *alarm_); }
    // Wakes a pending `wait` (or the next one) from the receiver's own loop.
    void poke() { receiver_.poke(); }

private:
    outbox::Receiver receiver_;
    std::shared_ptr<morvel::Alarm> alarm_;  // owned here, so it goes with the receiver's loop
};

struct Outbox {
    OutboxSender sender;
    OutboxReceiver receiver;
};

// A queue whose receiver runs on `loop` (a single-threaded event loop).
Outbox make_outbox(std::size_t capacity, boost::asio::any_io_executor loop);

}  // namespace vantor
