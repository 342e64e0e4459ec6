// The client outgoing queue.
#include "outbox.h"

namespace vantor {

OutboxSender::OutboxSender(std::shared_ptr<detail::OutboxShared> shared) : shared_(std::move(shared)) {
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
}

OutboxSender::OutboxSender(const OutboxSender& other) : OutboxSender(other.shared_) {}

OutboxSender& OutboxSender::operator=(const OutboxSender& other) {
    if (this != &other) *this = OutboxSender(other);
    return *this;
}

OutboxSender& OutboxSender::operator=(OutboxSender&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

OutboxSender::~OutboxSender() { release(); }

void OutboxSender::release() {
    if (!shared_) return;
    std::function<void()> notify;
    {
        std::lock_guard lock(shared_->mutex);
        if (--shared_->senders == 0) notify = shared_->notify;
    }
    // The receiver learns of the closure once it has taken what is still queued.
    if (notify) notify();
    shared_.reset();
}

bool OutboxSender::try_send(WsMessage message) const {
    if (!shared_) return false;
    std::function<void()> notify;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver || shared_->queue.size() >= shared_->capacity) return false;
        shared_->queue.push_back(std::move(message));
        notify = shared_->notify;
    }
    if (notify) notify();
    return true;
}

std::size_t OutboxSender::queued() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
}

bool OutboxSender::receiver_alive() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver;
}

OutboxReceiver::~OutboxReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver = false;
    shared_->queue.clear();
    shared_->notify = nullptr;
}

OutboxReceiver::Status OutboxReceiver::try_receive(WsMessage& out) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->queue.empty()) {
        out = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return Status::message;
    }
    return shared_->senders == 0 ? Status::closed : Status::empty;
}

bool OutboxReceiver::ready() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->queue.empty() || shared_->senders == 0;
}

void OutboxReceiver::on_ready(std::function<void()> notify) {
    std::lock_guard lock(shared_->mutex);
    shared_->notify = std::move(notify);
}

Outbox make_outbox(std::size_t capacity) {
    auto shared = std::make_shared<detail::OutboxShared>();
    shared->capacity = capacity;
    OutboxSender sender(shared);
    return Outbox{std::move(sender), OutboxReceiver(std::move(shared))};
}

}  // namespace vantor
