// The connection task: frame decoding, and keep-alive with shortened timers on an
// in-process server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
    explicit InProcessServer(connection::Timing timing) : blocking_(2) {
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
        asio::co_spawn(io_, http::serve(*acceptor_, routes), asio::detached);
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

}  // namespace
}  // namespace vantor::testing
