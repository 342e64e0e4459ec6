// The per-address bound on new connections: a burst, then one per interval, each address (an
// IPv6 address by its /64) on its own.
#include "address_rate.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::http {
namespace {

using namespace std::chrono_literals;

TEST(AddressRate, ABurstThenOnePerIntervalForEachAddress) {
    AddressRate::Clock::time_point now{};
    AddressRate rate({4, 3}, [&] { return now; });  // 3 at once, then one each 250 ms
    struct Step {
        AddressRate::Clock::duration at;
        const char* from;
        bool admitted;
    };
    const Step steps[] = {
        {0ms, "10.0.0.1", true},
        {0ms, "10.0.0.1", true},
        {0ms, "10.0.0.1", true},
        {0ms, "10.0.0.1", false},  // the burst is spent
        {0ms, "10.0.0.2", true},   // another address has its own
        {0ms, "::ffff:10.0.0.1", false},  // the same IPv4 address written as IPv6
        {249ms, "10.0.0.1", false},
        {250ms, "10.0.0.1", true},   // one interval later, one more
        {250ms, "10.0.0.1", false},
        {500ms, "10.0.0.1", true},
        {500ms, "2001:db8:1:2::1", true},
        {500ms, "2001:db8:1:2::ffff", true},
        {500ms, "2001:db8:1:2:ffff::9", true},
        {500ms, "2001:db8:1:2::7", false},  // the /64 has spent its burst
        {500ms, "2001:db8:1:3::1", true},   // the next /64 has not
        {2s, "10.0.0.1", true},   // idle for the length of a burst: the whole burst is back
        {2s, "10.0.0.1", true},
        {2s, "10.0.0.1", true},
        {2s, "10.0.0.1", false},
        {2s, "2001:db8:1:2::7", true},
    };
    for (const Step& s : steps) {
        now = AddressRate::Clock::time_point{} + s.at;
        EXPECT_EQ(rate.admit(boost::asio::ip::make_address(s.from)), s.admitted)
            << s.from << " at " << std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count() << " ms";
    }
}

TEST(AddressRate, TheServersBoundLetsAPlayerThroughAndStopsAReconnectingFlood) {
    AddressRate::Clock::time_point now{};
    AddressRate rate(connection_bound, [&] { return now; });
    const auto from = boost::asio::ip::make_address("192.0.2.7");
    int admitted = 0;
    // Four sockets that reconnect every millisecond for ten seconds.
    for (int ms = 0; ms < 10000; ++ms, now += 1ms) {
        for (int socket = 0; socket < 4; ++socket) admitted += rate.admit(from) ? 1 : 0;
    }
    EXPECT_EQ(admitted, static_cast<int>(connection_bound.burst + 10 * connection_bound.per_second) - 1);
}

}  // namespace
}  // namespace vantor::http
