// The client outgoing queue.
#include "outbox.h"

#include <limits>
#include <utility>

namespace vantor {

OutboxReceiver::Status OutboxReceiver::take_all(std::vector<WsMessage>& out) {
    namespace queue = morvel::queue;
    // Takes the whole backlog in one batch. The messages stay in the queue's count until `started`
    // releases them one by one, so queued() still includes them.
    switch (receiver_.take(out, std::numeric_limits<std::size_t>::max(), outbox::Receiver::Count::until_released)) {
        case queue::Status::item: return Status::messages;
        case queue::Status::empty: return Status::empty;
        case queue::Status::closed: break;
    }
    return Status::closed;
}

Outbox make_outbox(std::size_t capacity, boost::asio::any_io_executor loop) {
    auto queue = morvel::queue::make<WsMessage, morvel::queue::Full::refuse, morvel::queue::Wake::when_parked>(capacity);
    auto alarm = std::make_shared<morvel::Alarm>(std::move(loop));
    // Set before either end is handed out, so no message can be queued before the receiver can be
    // woken.
    queue.receiver.on_ready(alarm->ringer());
    return Outbox{OutboxSender(std::move(queue.sender)), OutboxReceiver(std::move(queue.receiver), std::move(alarm))};
}

}  // namespace vantor
