// The per-address bound on new connections.
#include "address_rate.h"

#include <algorithm>

namespace vantor::http {

AddressRate::AddressRate(ConnectionBound bound, Now now)
    : bound_(bound),
      interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max(1u, bound.per_second)),
      tolerance_(interval_ * (std::max(1u, bound.burst) - 1)),
      now_(std::move(now)) {}

AddressRate::Key AddressRate::key_of(const boost::asio::ip::address& from) const {
    if (from.is_v4()) return {0, from.to_v4().to_uint()};
    const auto v6 = from.to_v6();
    if (v6.is_v4_mapped()) return {0, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint()};
    const auto bytes = v6.to_bytes();
    std::uint64_t network = 0;
    for (std::size_t i = 0; i < 8; ++i) network = network << 8 | bytes[i];
    return {1, network};
}

bool AddressRate::admit(const boost::asio::ip::address& from) {
    const Clock::time_point now = now_();
    forget_idle(now);
    auto [entry, added] = due_.try_emplace(key_of(from), now);
    const Clock::time_point due = std::max(entry->second, now);
    if (due - now > tolerance_) return false;
    entry->second = due + interval_;
    return true;
}

// An address whose next connection is due already has its whole burst back: its entry says
// nothing the absence of one would not. Swept at most once per burst's length.
void AddressRate::forget_idle(Clock::time_point now) {
    if (now < next_sweep_) return;
    next_sweep_ = now + tolerance_ + interval_;
    std::erase_if(due_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace vantor::http
