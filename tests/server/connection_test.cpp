// The connection task: frame decoding, and keep-alive with shortened timers on an
// in-process server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <sched.h>

#include "connection.h"
#include "lib.h"
#include "loops.h"
#include "rankings.h"
#include "server_process.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

TEST(Decode, ClassifiesFrames) {
    using namespace connection;
    struct Case {
        std::string bytes;
        bool not_joined;
        std::string kind;  // join, json, command, pong:<text>, error:<text>
    };
    const Case cases[] = {
        {"[1,2]", true, "join"},
        {"{\"type\":\"ping\",\"at\":1}", true, "join"},
        {"  {\"type\":\"hello\"}\n", true, "join"},
        {"{\"type\":\"ping\",\"at\":1500.5}", false, "pong:{\"at\":1500.5,\"type\":\"pong\"}"},
        {"{\"at\":18446744073709551615,\"type\":\"ping\"}", false, "pong:{\"at\":18446744073709551615,\"type\":\"pong\"}"},
        {"{\"type\":\"ping\",\"at\":-7}", false, "pong:{\"at\":-7,\"type\":\"pong\"}"},
        {"{\"type\":\"ping\",\"at\":1e3}", false, "pong:{\"at\":1000.0,\"type\":\"pong\"}"},
        {"{\"type\":\"ping\"}", false, "json"},
        {"{\"type\":\"ping\",\"at\":\"1\"}", false, "json"},
        {"{\"type\":\"ready\"}", false, "json"},
        {"[\"i\",1,1,0.0,1.0,0.0,0.0,4,0]", false, "command"},
        {"[1,2]", false, "error:Invalid command."},
        {"[\"i\",1,1,0.0,1.0,0.0,0.0,4]", false, "error:Invalid command."},
        {"", false, "error:Invalid message."},
        {"{", true, "error:Invalid message."},
        {"{} x", false, "error:Invalid message."},
        {"\"\xff\"", true, "error:Invalid message."},
        {std::string(16385, ' '), true, "error:Invalid message."},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes, c.not_joined);
        std::string kind;
        if (std::holds_alternative<DecodedJoin>(d)) kind = "join";
        if (std::holds_alternative<DecodedJson>(d)) kind = "json";
        if (std::holds_alternative<DecodedCommand>(d)) kind = "command";
        if (const auto* p = std::get_if<DecodedPong>(&d)) kind = "pong:" + p->text;
        if (const auto* e = std::get_if<DecodeError>(&d)) kind = "error:" + std::string(e->text);
        EXPECT_EQ(kind, c.kind) << c.bytes.substr(0, 40);
    }
}

TEST(Config, PortAndEnvironmentTexts) {
    for (const char* good : {"0", "8787", "+8080", "65535", "0080"}) EXPECT_TRUE(parse_port(good)) << good;
    for (const char* bad : {"", "+", "-1", "70000", "80a", " 80", "65536", "++1"}) EXPECT_FALSE(parse_port(bad)) << bad;
    EXPECT_EQ(parse_port("+8080"), 8080);

    EXPECT_TRUE(config("[]", "{}").ok());
    EXPECT_TRUE(config(default_ice_servers, "[3]").ok());
    const auto goal = config("[]", "  {\"goal\":3}  ");
    ASSERT_TRUE(goal.ok());
    EXPECT_EQ(goal->rules.goal, 3u);
    const auto error = [](std::string_view ice, std::string_view rules) {
        const auto c = config(ice, rules);
        return c.ok() ? std::string("(accepted)") : c.failure().detail;
    };
    EXPECT_EQ(error("{}", "{}"), "ICE_SERVERS must be a JSON array");
    EXPECT_EQ(error("[]", "{\"goal\":0}"), "Invalid MATCH_RULES");
    const auto unclosed = error("[", "{}");
    EXPECT_EQ(unclosed.rfind("Invalid ICE_SERVERS: ", 0), 0u) << unclosed;
    for (const char* rules : {"{\"goal\":3} x", "{\"goal\":3,\"goal\":3}", "{\"goals\":3}", "nope"}) {
        const auto e = error("[]", rules);
        EXPECT_EQ(e.rfind("Invalid MATCH_RULES: ", 0), 0u) << e;
    }
    EXPECT_EQ(debug_quote("a \"b\"\\"), "\"a \\\"b\\\"\\\\\"");
}

// The loops follow the affinity mask (taskset, cgroups), not the machine's CPU count.
TEST(Config, LoopsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cpus(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

// The routes and lobby of the real server in this process, with short keep-alive timers.
class InProcessServer {
public:
    explicit InProcessServer(connection::Timing timing, http::AddressRate rate = http::AddressRate()) : blocking_(2) {
        auto store = Rankings::open((dir_.path / "ladder.sqlite").string());
        EXPECT_TRUE(store.ok());
        auto events = lobby::start(io_.get_executor(), *store, Json(Json::Array{}), morvel::Rules{}, blocking_);
        auto routes = std::make_shared<http::Routes>();
        routes->rankings = *store;
        routes->blocking = &blocking_;
        routes->web_root = dir_.path;
        routes->upgrade = [events, timing](beast::tcp_stream stream, http::Request request) {
            connection::handle_socket(std::move(stream), std::move(request), events, timing);
        };
        acceptor_.emplace(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = acceptor_->local_endpoint().port();
        asio::co_spawn(io_, http::serve(*acceptor_, routes, {}, std::move(rate)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~InProcessServer() {
        io_.stop();
        thread_.join();
        blocking_.join();
    }
    int port() const { return port_; }

private:
    TempDir dir_;
    asio::io_context io_;
    asio::thread_pool blocking_;
    std::optional<tcp::acceptor> acceptor_;
    std::thread thread_;
    int port_ = 0;
};

constexpr connection::Timing short_timing{200ms, 400ms, 1000ms, 1000ms};

std::string hello() {
    return "{\"type\":\"hello\",\"version\":1,\"name\":\"A\",\"token\":\"" + std::string(64, 'a') +
           "\",\"mode\":\"p2p\",\"code\":\"\"}";
}

TEST(KeepAlive, ASilentNewcomerIsDroppedAtTheFirstTick) {
    InProcessServer server(short_timing);
    WsClient c(server.port());
    ASSERT_TRUE(c.connected());
    const auto begun = std::chrono::steady_clock::now();
    const Frame f = c.read(3s);
    EXPECT_TRUE(f.closed);
    EXPECT_FALSE(f.timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 150ms);
}

TEST(KeepAlive, AJoinedClientThatAnswersPingsStays) {
    InProcessServer server(short_timing);
    WsClient c(server.port());
    ASSERT_TRUE(c.send(hello()));
    EXPECT_NE(c.read().data.find("waiting"), std::string::npos);
    // Reading answers the server's pings; several silence limits pass without an ending.
    const Frame f = c.read(1500ms);
    EXPECT_TRUE(f.timeout);
}

TEST(KeepAlive, AJoinedClientThatAnswersNothingIsDropped) {
    InProcessServer server(short_timing);
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
    ws.handshake("127.0.0.1", "/ws");
    ws.write(asio::buffer(hello()));
    // From here on only raw bytes are read, so no ping is ever answered.
    tcp::socket& raw = ws.next_layer();
    raw.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        char buf[512];
        beast::error_code ec;
        raw.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ended = ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    EXPECT_TRUE(ended);
}

// The bytes that arrived at the server's end of a loopback connection and that it has not read
// (the kernel's receive queue); none once the server has closed its end.
std::optional<long> unread_by_server(int server_port, int client_fd) {
    sockaddr_in client{};
    socklen_t size = sizeof client;
    if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &size) != 0) return std::nullopt;
    const int client_port = ntohs(client.sin_port);
    const auto port_of = [](const std::string& address) {
        return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (port_of(local) == server_port && port_of(remote) == client_port) {
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return std::nullopt;
}

// Waits until the server has left at least `bytes` unread on the connection, or has closed its
// end; false when it is still reading them after a while.
bool left_unread(int server_port, int client_fd, long bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto unread = unread_by_server(server_port, client_fd);
        if (!unread || *unread >= bytes) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Floods the connection with `frames` over and over until `marker` has arrived; false if the
// connection ends or nothing comes first.
bool flood_until(int fd, const std::string& frames, std::string_view marker) {
    std::string seen;
    while (seen.find(marker) == std::string::npos) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        char buf[4096];
        if (::poll(&p, 1, 3000) <= 0) return false;
        if (p.revents & POLLOUT) (void)::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(Condemned, NothingMoreIsReadFromAClientClosedForAbuse) {
    // The goodbye is held open long enough to look at the server's end meanwhile.
    InProcessServer server(connection::Timing{.keep_alive = 60s, .silence = 60s, .abusive_close = 30s});
    const std::string pings = RawClient::pings(100);
    struct Case {
        const char* what;
        std::string first;      // sent once, then pings until the goodbye
        std::string_view goodbye;  // the last the server sends
    };
    const Case cases[] = {
        // The 301st frame in a second ends it.
        {"pings", "", "Too many messages."},
        // A masked binary frame declaring 2^20 bytes: the stack refuses it with a Close frame
        // and would then read everything up to the client's own close.
        {"an oversized frame", std::string("\x82\xff\0\0\0\0\0\x10\0\0\x01\x02\x03\x04", 14),
         std::string_view("\x88\x02\x03\xf1", 4)},
    };
    for (const Case& c : cases) {
        RawClient client(server.port());
        ASSERT_TRUE(client.upgrade()) << c.what;
        ASSERT_EQ(::send(client.fd(), c.first.data(), c.first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.first.size()));
        ASSERT_TRUE(flood_until(client.fd(), pings, c.goodbye)) << c.what;
        // The flood goes on after the goodbye, less than the server's end may hold unread.
        long after = 0;
        for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(2ms)) {
            const ssize_t n = ::send(client.fd(), pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) after += n;
        }
        EXPECT_TRUE(left_unread(server.port(), client.fd(), after)) << c.what << ": what came after the goodbye was read";
    }
}

TEST(ConnectionRate, AnAddressOpensItsBurstThenOneAnIntervalAndTheRestAreHeldThenClosed) {
    std::atomic<std::int64_t> now_ms{0};
    http::AddressRate rate({2, 3}, [&] {
        return http::AddressRate::Clock::time_point{} + std::chrono::milliseconds(now_ms.load());
    });
    InProcessServer server(short_timing, std::move(rate));
    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const auto answered = [&](std::uint32_t from) {
        RawClient client(server.port(), from);
        const auto answer = client.exchange(request, 5s);
        return answer && answer->rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    };
    struct Step {
        std::int64_t at_ms;
        std::uint32_t from;
        bool answered;
    };
    const std::uint32_t home = INADDR_LOOPBACK, other = loopback_address(0);
    const Step steps[] = {
        {0, home, true}, {0, home, true}, {0, home, true},  // the burst
        {0, home, false},
        {0, other, true},
        {499, home, false},
        {500, home, true},  // 1 s / 2 later, one more
        {500, home, false},
    };
    for (const Step& s : steps) {
        now_ms = s.at_ms;
        EXPECT_EQ(answered(s.from), s.answered) << s.at_ms << " ms";
    }

    // A refused connection is neither read nor answered, and stays open a moment, so that a
    // client that reconnects whenever it is closed does not come back at once.
    RawClient refused(server.port());
    ASSERT_GE(refused.fd(), 0);
    ASSERT_EQ(::send(refused.fd(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pollfd p{refused.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "closed at once";
    EXPECT_EQ(unread_by_server(server.port(), refused.fd()), static_cast<long>(request.size()));
    EXPECT_EQ(refused.exchange("", 5s), std::string()) << "answered, or not closed";
}

}  // namespace
}  // namespace vantor::testing
