// How many connections one address may open: a burst, then a steady rate. The acceptor asks
// before it reads anything from a connection, and closes the ones refused at once.
//
// A client that reconnects whenever it is closed (a flood of pings is closed within a tenth of
// a second) would otherwise cost the server a connection's set-up, handshake and goodbye as
// often as it likes; bounded, it costs at most `per_second` of them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vantor::http {

struct ConnectionBound {
    unsigned per_second = 0;  // the steady rate
    unsigned burst = 0;       // opened at once by an address that opened none for a while
};

// The bound of the server. A program's session opens one connection per match and one per
// leaderboard view, and a browser a handful for the files: 20 at once and 10 a second more
// leave room for a household or a hall behind one address, while four sockets that reconnect
// whenever they are closed get no more than 10 connections a second between them.
inline constexpr ConnectionBound connection_bound{10, 20};

class AddressRate {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `now` is for tests; the default reads the steady clock.
    explicit AddressRate(ConnectionBound bound = connection_bound, Now now = Clock::now);

    // True when `from` may open one more connection now, which is then counted. IPv6 addresses
    // count by their /64 network, which one host commonly holds whole.
    bool admit(const boost::asio::ip::address& from);

    const ConnectionBound& bound() const { return bound_; }

private:
    // The address's next connection is due at `due`; it may come up to `burst - 1` intervals
    // earlier (the generic cell rate algorithm: one time per address, no counters to refill).
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    Key key_of(const boost::asio::ip::address& from) const;
    void forget_idle(Clock::time_point now);

    ConnectionBound bound_;
    Clock::duration interval_;
    Clock::duration tolerance_;
    Now now_;
    std::map<Key, Clock::time_point> due_;
    Clock::time_point next_sweep_{};
};

}  // namespace vantor::http
