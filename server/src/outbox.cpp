// The client outgoing queue.
#include "outbox.h"

#include <utility>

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
    std::shared_ptr<Alarm> wake;
    {
        std::lock_guard lock(shared_->mutex);
        // The receiver learns of the closure once it has taken what is still queued.
        if (--shared_->senders == 0) wake = shared_->wake_locked();
    }
    if (wake) wake->ring();
    shared_.reset();
}

bool OutboxSender::try_send(WsMessage message) const {
    if (!shared_) return false;
    std::shared_ptr<Alarm> wake;
    {
        std::lock_guard lock(shared_->mutex);
        detail::OutboxShared& s = *shared_;
        if (!s.receiver || s.unsent.load(std::memory_order_relaxed) >= s.ring.size()) return false;
        s.ring[(s.head + s.count) % s.ring.size()] = std::move(message);
        ++s.count;
        s.unsent.fetch_add(1, std::memory_order_relaxed);
        wake = s.wake_locked();
    }
    if (wake) wake->ring();
    return true;
}

std::size_t OutboxSender::queued() const {
    return shared_ ? shared_->unsent.load(std::memory_order_relaxed) : 0;
}

bool OutboxSender::receiver_alive() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver;
}

OutboxReceiver::~OutboxReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    detail::OutboxShared& s = *shared_;
    s.receiver = false;
    s.asleep = false;
    for (WsMessage& m : s.ring) m = {};
    s.count = 0;
    s.unsent.store(0, std::memory_order_relaxed);
}

OutboxReceiver::Status OutboxReceiver::take_all(std::vector<WsMessage>& out) {
    std::lock_guard lock(shared_->mutex);
    detail::OutboxShared& s = *shared_;
    if (s.count == 0) return s.senders == 0 ? Status::closed : Status::empty;
    for (; s.count > 0; --s.count) {
        out.push_back(std::move(s.ring[s.head]));
        s.head = (s.head + 1) % s.ring.size();
    }
    return Status::messages;
}

boost::asio::awaitable<void> OutboxReceiver::wait() {
    detail::OutboxShared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        if (s.count > 0 || s.senders == 0 || std::exchange(s.poked, false)) co_return;
        s.asleep = true;
    }
    co_await alarm_->sleep(std::chrono::steady_clock::time_point::max());
    std::lock_guard lock(s.mutex);
    s.asleep = false;
}

void OutboxReceiver::poke() {
    std::shared_ptr<Alarm> wake;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->poked = true;
        wake = shared_->wake_locked();
    }
    if (wake) wake->ring();
}

Outbox make_outbox(std::size_t capacity, boost::asio::any_io_executor loop) {
    auto shared = std::make_shared<detail::OutboxShared>(capacity);
    auto alarm = std::make_shared<Alarm>(std::move(loop));
    shared->alarm = alarm;
    OutboxSender sender(shared);
    return Outbox{std::move(sender), OutboxReceiver(std::move(shared), std::move(alarm))};
}

}  // namespace vantor
