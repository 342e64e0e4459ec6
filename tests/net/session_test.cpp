// The session thread against scripted loopback servers: the leaderboard request and the
// WebSocket task, with every ending and what the server sees when the game goes away.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

#include "fake_server.h"
#include "morvel_net/net.h"
#include "socket.h"

namespace morvel::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// The leaderboard tests expect these 64 characters back as the whole request body, so the token
// must not need any encoding.
const std::string token(64, 'b');
const std::string unreachable = "Unable to reach the server. Check your server address.";

// Folds an item into one string, so a whole sequence of texts, errors and binaries can be compared
// with plain equality. The "error: " prefix tells a failure from a text with the same words, and a
// binary item shows no bytes. A closed queue and an expired wait both read as "<nothing>"; tests
// that care ask next_item for its closed flag.
std::string text_of(const std::optional<Inbound>& item) {
    if (!item) return "<nothing>";
    if (const auto* t = std::get_if<Inbound::Text>(&item->value)) return t->text;
    if (const auto* e = std::get_if<Inbound::Error>(&item->value)) return "error: " + e->message;
    return "<binary>";
}

// ---- leaderboard ----------------------------------------------------------------------------

struct SeenRequest {
    std::string method, target, body, host;
};

// Answers one request with the status and body, reporting what it was asked.
FakeServer::Script http_answer(unsigned status, std::string body, std::promise<SeenRequest>* seen) {
    // The body is moved into the script, but seen stays a pointer to the test's promise, which
    // must therefore outlive the server. It may be null when the test doesn't care about the
    // request.
    return [status, body = std::move(body), seen](tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(10s);
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        beast::error_code ec;
        http::read(stream, buffer, request, ec);
        // A failed read leaves the promise unset, so whatever the test takes from it is a request
        // that arrived complete.
        if (ec) return;
        if (seen) {
            // Reported before the response is written: once the client has its answer, the future
            // is already fulfilled and the test can call get without waiting for the script.
            seen->set_value({std::string(request.method_string()), std::string(request.target()), request.body(),
                             std::string(request[http::field::host])});
        }
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        // The redirect carries a real Location, so a client that followed redirects would have
        // somewhere to go and the case would give a different result.
        if (status == 302) response.set(http::field::location, "/elsewhere");
        response.body() = body;
        // Sets Content-Length from the body, so the body has to be assigned first. The client then
        // knows where the response ends without waiting for the connection to close.
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    };
}

TEST(LeaderboardRequest, PostsTheTokenAndHandsOverTheBody) {
    std::promise<SeenRequest> seen;
    auto future = seen.get_future();
    const std::string body(200000, 'a');  // exactly the largest body accepted
    FakeServer server(http_answer(200, body, &seen));
    Transport transport = Transport::open(leaderboard_url("http://" + server.address()), token, true);
    const auto item = next_item(transport);
    ASSERT_TRUE(item && std::holds_alternative<Inbound::Text>(item->value)) << text_of(item).substr(0, 80);
    EXPECT_EQ(std::get<Inbound::Text>(item->value).text.size(), 200000u);
    bool closed = false;
    EXPECT_FALSE(next_item(transport, &closed));
    EXPECT_TRUE(closed);  // one item, then the thread is gone
    // Ready by now, because the script fulfils the promise before it sends the body that was
    // received above.
    const SeenRequest request = future.get();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/leaderboard");
    EXPECT_EQ(request.body, token);
    EXPECT_EQ(request.host, server.address());
}

TEST(LeaderboardRequest, Failures) {
    struct Case {
        const char* what;
        unsigned status;
        std::string body;
        std::string expected;
    };
    // Each failure row changes one thing. 200001 bytes is one past the accepted 200000, the 404
    // and 503 rows carry well-formed JSON so that the status alone must fail them, and the 0xff
    // row has a good status with a byte that UTF-8 does not allow.
    const Case cases[] = {
        {"one byte too many", 200, std::string(200001, 'a'), "error: Leaderboard unavailable."},
        {"not found", 404, "{}", "error: Leaderboard unavailable."},
        {"server error", 503, "{}", "error: Leaderboard unavailable."},
        {"not UTF-8", 200, "{\"me\":null,\"top\":[\xff]}", "error: Leaderboard unavailable."},
        // Redirects are not followed: the game gets the body and fails to read a board.
        {"redirect", 302, "moved", "moved"},
    };
    for (const Case& c : cases) {
        // A fresh server and transport for each row, so no row can see an item left by the one
        // before.
        FakeServer server(http_answer(c.status, c.body, nullptr));
        Transport transport = Transport::open(leaderboard_url("http://" + server.address()), token, true);
        EXPECT_EQ(text_of(next_item(transport)), c.expected) << c.what;
    }
}

TEST(LeaderboardRequest, ThroughNetWhenNothingListens) {
    // A port that was free a moment ago.
    std::string address;
    {
        // The probe's port is released when this block ends, which leaves an address with a valid
        // form where the connection is refused.
        FakeServer probe([](tcp::socket) {});
        address = probe.address();
    }
    Net net;
    net.leaderboard(address, token);
    std::vector<Event> events;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events.empty() && std::chrono::steady_clock::now() < deadline) {
        // Each poll replaces the vector, but the loop stops at the first batch that isn't empty,
        // so no event is lost before the count is checked.
        events = net.poll();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Event::Error>(events[0].value));
    EXPECT_EQ(std::get<Event::Error>(events[0].value).message, "Leaderboard unavailable.");
}

// ---- match connection -----------------------------------------------------------------------

// A WebSocket server script: accept, read the hello, then run the steps.
struct WsStep {
    // text and binary send data as one message. close runs the WebSocket closing handshake, while
    // drop cuts the TCP connection without a close frame. read_one records a message from the
    // client, and await_close expects the client's close frame instead of a message.
    enum Kind { text, binary, close, drop, read_one, await_close } kind;
    // The default lets steps without a payload be written as just {WsStep::close}.
    std::string data = {};
};

// Handed to the test in one piece when the script ends, so its fields need no locking between the
// server and the test.
struct WsSeen {
    std::string hello;
    std::vector<std::string> read;        // texts read by read_one steps
    bool closed_without_code = false;     // await_close saw a close frame without a code
};

FakeServer::Script ws_script(std::vector<WsStep> steps, std::promise<WsSeen>* seen) {
    return [steps = std::move(steps), seen](tcp::socket socket) {
        WsSeen out;
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        beast::get_lowest_layer(ws).expires_after(10s);
        beast::error_code ec;
        ws.accept(ec);
        if (ec) return;
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        out.hello = beast::buffers_to_string(buffer.data());
        for (const WsStep& step : steps) {
            // The first failure ends the script, including a failed read of the hello. await_close
            // leaves an error in ec even when it succeeds, so it must be the last step.
            if (ec) break;
            switch (step.kind) {
                case WsStep::text:
                case WsStep::binary:
                    // The stream keeps this setting between messages, so it's set before every
                    // write; otherwise a text after a binary would go out as binary.
                    ws.binary(step.kind == WsStep::binary);
                    ws.write(asio::buffer(step.data), ec);
                    break;
                case WsStep::close:
                    ws.close(websocket::close_code::normal, ec);
                    break;
                case WsStep::drop:
                    beast::get_lowest_layer(ws).socket().close(ec);
                    break;
                case WsStep::read_one: {
                    beast::flat_buffer b;
                    ws.read(b, ec);
                    out.read.push_back(beast::buffers_to_string(b.data()));
                    break;
                }
                case WsStep::await_close: {
                    beast::flat_buffer b;
                    ws.read(b, ec);
                    // A read that meets a close frame ends with error::closed, and the reason code
                    // is none when the frame had no status. A dropped connection gives a different
                    // error and leaves the flag false.
                    out.closed_without_code = ec == websocket::error::closed && ws.reason().code == websocket::close_code::none;
                    break;
                }
            }
        }
        // Reached after a failed step too, so a test waiting on the future learns what was seen up
        // to that point. Only a failed handshake returns without reporting.
        if (seen) seen->set_value(std::move(out));
    };
}

// Compared byte for byte with what the game receives, which shows that the client hands the start
// message over as the server wrote it.
const std::string ranked_start =
    "{\"match\":{\"mode\":\"ranked\",\"msgpack\":true,\"names\":[\"A\",\"B\"],\"slot\":1,\"sync\":2},\"type\":\"start\"}";
// The p2p mode takes the other path: the game gets a status text in place of this message, and the
// client starts signalling with the server.
const std::string p2p_start =
    "{\"iceServers\":[],\"match\":{\"mode\":\"p2p\",\"names\":[\"A\",\"B\"],\"slot\":0,\"sync\":2},\"type\":\"start\"}";

TEST(MatchConnection, EndingsAndWhatPassesThrough) {
    struct Case {
        const char* what;
        std::vector<WsStep> steps;
        std::vector<std::string> expected;  // items as text_of shows them; the disconnect follows
    };
    // The start message is the dividing line. Before it, text that isn't JSON is an error and any
    // lost connection reads as unreachable; after it, the same kind of text and binaries pass
    // through and a loss reads as "Server connection lost." The oversized row sends 16385 spaces,
    // one byte past the limit.
    const Case cases[] = {
        {"a first message that is not JSON", {{WsStep::text, "hello?"}}, {"error: Invalid match data."}},
        {"binary before the start", {{WsStep::binary, "\x90"}}, {"error: " + unreachable}},
        {"closed before the start",
         {{WsStep::text, "{\"code\":\"\",\"type\":\"waiting\"}"}, {WsStep::close}},
         {"{\"code\":\"\",\"type\":\"waiting\"}", "error: " + unreachable}},
        {"dropped before the start", {{WsStep::drop}}, {"error: " + unreachable}},
        {"a message over 16384 bytes", {{WsStep::text, std::string(16385, ' ')}}, {"error: " + unreachable}},
        {"closed after the start",
         {{WsStep::text, ranked_start}, {WsStep::text, "not JSON, passed on"}, {WsStep::binary, "\x91\x01"}, {WsStep::close}},
         {ranked_start, "not JSON, passed on", "<binary>", "error: Server connection lost."}},
        {"dropped after the start", {{WsStep::text, ranked_start}, {WsStep::drop}},
         {ranked_start, "error: Server connection lost."}},
        {"a peer-to-peer start, then the server goes away during the signalling",
         {{WsStep::text, p2p_start}, {WsStep::read_one}, {WsStep::drop}},
         {"{\"message\":\"Connecting to peer\u2026\",\"type\":\"status\"}",
          "error: Peer connection failed. Try a dedicated room or a server with TURN enabled."}},
    };
    for (const Case& c : cases) {
        FakeServer server(ws_script(c.steps, nullptr));
        Transport transport = Transport::open(match_url("http://" + server.address()), "{\"type\":\"hello\"}", false);
        for (const std::string& expected : c.expected) {
            EXPECT_EQ(text_of(next_item(transport)), expected) << c.what;
        }
        // After the listed items the queue must be closed, not just quiet: an extra item or a
        // session still running fails here.
        bool closed = false;
        EXPECT_FALSE(next_item(transport, &closed)) << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
}

TEST(MatchConnection, AGameThatFallsBehindStillLearnsWhyTheSessionEnded) {
    // The server sends more than the inbound queue holds while the game reads nothing.
    std::vector<WsStep> steps{{WsStep::text, ranked_start}};
    // With the start message this makes 301 messages, more than the 256 items the queue holds, so
    // the overflow doesn't depend on timing.
    for (int i = 0; i < 300; ++i) steps.push_back({WsStep::text, "{\"type\":\"pong\",\"at\":" + std::to_string(i) + "}"});
    steps.push_back({WsStep::await_close});
    std::promise<WsSeen> seen;
    auto future = seen.get_future();
    FakeServer server(ws_script(steps, &seen));
    Transport transport = Transport::open(match_url("http://" + server.address()), "{\"type\":\"hello\"}", false);
    // The script ends once the client has given up on the connection.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // Reading starts after the session has ended, so the loop sees exactly what the queue kept. It
    // stops at the first call that yields no item.
    std::vector<std::string> items;
    while (auto item = next_item(transport, nullptr, 1s)) items.push_back(text_of(item));
    ASSERT_EQ(items.size(), inbound_capacity);
    EXPECT_EQ(items.front(), ranked_start);
    // The start message is item 0, so pong i is item i + 1. With a capacity of 256, pong 253 is
    // item 254, and the last slot, 255, holds the error and not pong 254.
    EXPECT_EQ(items[inbound_capacity - 2], "{\"type\":\"pong\",\"at\":253}");
    EXPECT_EQ(items.back(), "error: Invalid match data.");
}

TEST(MatchConnection, HelloFirstThenTheGamesTextsAndACloseWhenTheGameGoes) {
    std::promise<WsSeen> seen;
    auto future = seen.get_future();
    FakeServer server(ws_script({{WsStep::text, ranked_start}, {WsStep::read_one}, {WsStep::read_one}, {WsStep::await_close}}, &seen));
    {
        // The block ends the transport's life: its destructor is the game going away, and
        // await_close in the script waits for the close frame that follows.
        Transport transport = Transport::open(match_url("http://" + server.address()), "{\"type\":\"hello\"}", false);
        ASSERT_EQ(text_of(next_item(transport)), ranked_start);
        EXPECT_TRUE(transport.send("[\"i\",1,1,0.0,0.0,0.0,0.0,0,0]"));
        EXPECT_TRUE(transport.send("{\"type\":\"ping\",\"at\":0.0}"));
        // Give the thread the texts before the drop, so that the order is observable.
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const WsSeen s = future.get();
    EXPECT_EQ(s.hello, "{\"type\":\"hello\"}");
    // Both texts arrive unchanged and in the order they were sent; the hello is recorded apart
    // because the script reads it before its steps.
    EXPECT_EQ(s.read, (std::vector<std::string>{"[\"i\",1,1,0.0,0.0,0.0,0.0,0,0]", "{\"type\":\"ping\",\"at\":0.0}"}));
    EXPECT_TRUE(s.closed_without_code);
}

TEST(MatchConnection, DroppingTheSessionWhileTheHandshakeHangsEndsTheThread) {
    // The server accepts the connection and never answers; it reports when the client hangs up.
    std::promise<bool> hung_up;
    auto future = hung_up.get_future();
    std::promise<void> accepted;
    auto holding = accepted.get_future();
    // The promises are captured by reference and declared before the server, so they are destroyed
    // after it.
    FakeServer server([&hung_up, &accepted](tcp::socket socket) {
        accepted.set_value();
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(10s);
        char buffer[4096];
        beast::error_code ec;
        while (!ec) stream.read_some(asio::buffer(buffer), ec);
        // Hanging up may reach the server as an orderly end or as a reset, and both count. The
        // bytes of the client's handshake are read and dropped by the loop first.
        hung_up.set_value(ec == asio::error::eof || ec == asio::error::connection_reset);
    });
    Net net;
    net.connect_with_rules(server.address(), "Ann", token, "ranked", "", std::nullopt);
    // The handshake hangs once the server holds the connection: a loaded machine may take
    // longer than any fixed pause to get there.
    ASSERT_EQ(holding.wait_for(30s), std::future_status::ready);
    // An unfinished handshake is neither a success nor an error, so no event may have been queued
    // yet.
    EXPECT_TRUE(net.poll().empty());
    net.close();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

// Inputs are small: each must leave when it is written, not wait for the server's
// acknowledgement of the one before (Nagle's algorithm off).
TEST(MatchConnection, SendsEachTextAtOnce) {
    FakeServer server(ws_script({}, nullptr));
    asio::io_context io;
    auto socket = std::make_shared<session::Socket>(io.get_executor(), false);
    const auto endpoint = session::parse_endpoint(match_url("http://" + server.address()));
    ASSERT_TRUE(endpoint);
    // Stays empty if the coroutine doesn't finish in time, which keeps a timeout apart from a
    // connect that ended with an error code.
    std::optional<beast::error_code> connected;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto connect = socket->connect(*endpoint);
            connected = co_await std::move(connect);
        },
        asio::detached);
    // Runs the coroutine on this thread and returns when no work is left, or after 10 seconds if
    // connecting hangs.
    io.run_for(10s);
    ASSERT_TRUE(connected);
    ASSERT_FALSE(*connected) << connected->message();
    tcp::no_delay option;
    // Reads the option back from the operating system's socket, so the check covers what is in
    // force on the connection.
    socket->tcp().socket().get_option(option);
    EXPECT_TRUE(option.value());
    socket->abort();
}

TEST(MatchConnection, NothingListening) {
    std::string address;
    {
        FakeServer probe([](tcp::socket) {});
        address = probe.address();
    }
    Transport transport = Transport::open(match_url("http://" + address), "{}", false);
    // A refused connection gives the same text as one lost before the start message, so the player
    // sees a single message for both.
    EXPECT_EQ(text_of(next_item(transport)), "error: " + unreachable);
}

}  // namespace
}  // namespace morvel::testing
