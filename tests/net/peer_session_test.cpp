// The peer session of a session thread against a scripted server that is also the opponent:
// it sends a p2p start, then plays the other peer with its own peer connection and relays
// the signalling itself, so every detail of the exchange can be driven and watched.
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <future>

#include "fake_server.h"
#include "morvel_net/net.h"
#include "morvel_protocol/protocol.h"
#include "peer_pair.h"
#include "turn_server.h"

namespace morvel::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using rtc::testing::Record;
using rtc::testing::Side;

const std::string peer_failed = "Peer connection failed. Try a dedicated room or a server with TURN enabled.";
const std::string connecting = "{\"message\":\"Connecting to peer\u2026\",\"type\":\"status\"}";

// Keys out of order on purpose: the game gets the start with its keys sorted.
std::string start_for(int slot, const std::string& ice_servers = "[]") {
    return "{\"type\":\"start\",\"match\":{\"slot\":" + std::to_string(slot) +
           ",\"names\":[\"A\",\"B\"],\"mode\":\"p2p\",\"sync\":2},\"iceServers\":" + ice_servers + "}";
}
std::string sorted_start_for(int slot, const std::string& ice_servers = "[]") {
    return "{\"iceServers\":" + ice_servers + ",\"match\":{\"mode\":\"p2p\",\"names\":[\"A\",\"B\"],\"slot\":" + std::to_string(slot) +
           ",\"sync\":2},\"type\":\"start\"}";
}

std::string text_of(const std::optional<Inbound>& item) {
    if (!item) return "<nothing>";
    if (const auto* t = std::get_if<Inbound::Text>(&item->value)) return t->text;
    if (const auto* e = std::get_if<Inbound::Error>(&item->value)) return "error: " + e->message;
    return "<binary>";
}

std::string signal_of(const rtc::Candidate& c) {
    std::string out = "{\"type\":\"signal\",\"candidate\":{\"candidate\":";
    write_string(out, c.candidate);
    out += ",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}}";
    return out;
}
std::string signal_of(const rtc::Description& d) {
    std::string out = "{\"type\":\"signal\",\"sdp\":{\"type\":";
    write_string(out, d.type);
    out += ",\"sdp\":";
    write_string(out, d.sdp);
    out += "}}";
    return out;
}

// The server's end of the WebSocket and the opponent's peer connection, on the fake server's
// thread. Everything the client sent is kept in `seen`.
struct Opponent {
    websocket::stream<beast::tcp_stream> ws;
    Side peer;
    std::vector<std::string> seen;
    std::optional<rtc::Description> answer;
    bool answer_set = false;
    bool ready = false;
    bool pong = false;
    std::size_t channel_count = 0;

    explicit Opponent(tcp::socket socket) : ws(std::move(socket)) {
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) pong = true;
        });
    }

    bool accept(const std::string& start) {
        beast::get_lowest_layer(ws).expires_after(10s);
        beast::error_code ec;
        ws.accept(ec);
        if (ec) return false;
        beast::flat_buffer hello;
        ws.read(hello, ec);
        return !ec && send(start) && peer.start().empty();
    }

    bool send(const std::string& text) {
        beast::error_code ec;
        ws.text(true);
        ws.write(asio::buffer(text), ec);
        return !ec;
    }

    // Reads one message; false at the end of the connection or after the limit.
    // Applies the client's candidates; off where the channel must open through the client's
    // use of the opponent's candidates alone.
    bool apply_candidates = true;
    std::vector<rtc::Candidate> early;  // the client's, before the answer was set

    void take_candidate(const std::string& m) {
        simdjson::dom::parser parser;
        simdjson::dom::element value;
        std::string_view text;
        if (!apply_candidates || parser.parse(m)["candidate"].get(value) != simdjson::SUCCESS ||
            value["candidate"].get(text) != simdjson::SUCCESS)
            return;
        rtc::Candidate c{std::string(text), "0", 0, std::nullopt};
        if (answer_set) {
            (void)peer.pc->add_candidate(c);
        } else {
            early.push_back(std::move(c));
        }
    }

    bool read(std::chrono::milliseconds limit = 10s) {
        // Blocking reads ignore the stream's expiry: the socket's own receive limit applies.
        timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(beast::get_lowest_layer(ws).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return false;
        seen.push_back(beast::buffers_to_string(buffer.data()));
        const std::string& m = seen.back();
        if (m == "{\"type\":\"ready\"}") ready = true;
        if (m.rfind("{\"candidate\":", 0) == 0) take_candidate(m);
        const std::string answer_head = "{\"sdp\":{\"sdp\":";
        const std::string answer_tail = ",\"type\":\"answer\"},\"type\":\"signal\"}";
        if (m.rfind(answer_head, 0) == 0 && m.size() > answer_tail.size() &&
            m.compare(m.size() - answer_tail.size(), answer_tail.size(), answer_tail) == 0) {
            simdjson::dom::parser parser;
            std::string_view sdp;
            if (parser.parse(m)["sdp"]["sdp"].get(sdp) == simdjson::SUCCESS) answer = rtc::Description{"answer", std::string(sdp)};
        }
        return true;
    }

    // Offers the channels; the client (slot 1) answers. The opponent's candidates go first,
    // then candidates that lead nowhere until `fill_to` were sent, then the `late` signal
    // texts, all before the offer itself.
    bool offer(const std::vector<std::string>& labels, std::size_t fill_to = 0, std::vector<std::string> late = {}) {
        std::vector<std::shared_ptr<rtc::DataChannel>> channels;
        for (const auto& label : labels) {
            auto c = peer.pc->create_channel(label);
            if (!c || !(*c)->attach(rtc::testing::record_handlers(peer.record))) return false;
            if (label == "duel") peer.channel = *c;
            channels.push_back(*c);
        }
        auto description = peer.pc->create_offer();
        if (!description || !peer.pc->set_local_description(*description)) return false;
        if (!peer.record->wait([&] { return peer.record->gathered; })) return false;
        const auto candidates = peer.record->read([&] { return peer.record->candidates; });
        for (const auto& c : candidates) {
            if (!send(signal_of(c))) return false;
        }
        channel_count = channels.size();
        for (std::size_t i = candidates.size(); i < fill_to; ++i) {
            // Well-formed host candidates on ports nobody listens on.
            const rtc::Candidate dead{"candidate:9" + std::to_string(i) + " 1 udp 1 127.0.0.1 " +
                                          std::to_string(40000 + i) + " typ host",
                                      "0", 0, std::nullopt};
            if (!send(signal_of(dead))) return false;
        }
        for (const auto& text : late) {
            if (!send(text)) return false;
        }
        return send(signal_of(*description));
    }

    // Reads until the client answered, completes the connection, then reads until the
    // client said "ready" and waits for the opponent's end of the channel to open.
    bool open() {
        while (!answer) {
            if (!read()) return false;
        }
        if (!peer.pc->set_remote_description(*answer)) return false;
        answer_set = true;
        for (const auto& c : early) (void)peer.pc->add_candidate(c);
        while (!ready) {
            if (!read()) return false;
        }
        return peer.record->wait([&] { return peer.record->opens == static_cast<int>(channel_count); });
    }
};

// One scripted connection: the opponent accepts with the start for `slot` (or `start`), plays its part and
// then keeps everything alive until the test has seen enough (`finish`).
class Scripted {
public:
    using Play = std::function<std::string(Opponent&)>;  // "" or what went wrong

    Scripted(int slot, Play play, std::string start = "")
        : server_([this, slot, play = std::move(play), start = std::move(start)](tcp::socket socket) {
              Opponent o(std::move(socket));
              std::string problem = o.accept(start.empty() ? start_for(slot) : start) ? play(o) : "accept failed";
              outcome_.set_value(problem);
              (void)done_.wait_for(20s);
          }) {}
    ~Scripted() { finish(); }

    std::string url() const { return match_url("http://" + server_.address()); }
    std::string address() const { return server_.address(); }
    // What the opponent's part reported, once it is over.
    std::string outcome(std::chrono::seconds limit = 20s) {
        if (outcome_future_.wait_for(limit) != std::future_status::ready) return "the script did not finish";
        return outcome_future_.get();
    }
    void finish() {
        if (!finished_) done_promise_.set_value();
        finished_ = true;
    }

private:
    std::promise<void> done_promise_;
    std::shared_future<void> done_ = done_promise_.get_future().share();
    std::promise<std::string> outcome_;
    std::future<std::string> outcome_future_ = outcome_.get_future();
    bool finished_ = false;
    FakeServer server_;  // last: its thread stops before the rest goes
};

const std::string hello = "{\"type\":\"hello\"}";

bool wait_message(Record& r, const std::string& text, std::chrono::milliseconds limit = 10s) {
    return r.wait(
        [&] {
            for (const auto& m : r.messages) {
                if (m.first == text) return true;
            }
            return false;
        },
        limit);
}

TEST(PeerSession, EarlyCandidatesWaitForTheDescriptionAndOnlyAHundredAreKept) {
    const std::string malformed = "{\"type\":\"signal\",\"candidate\":{\"candidate\":\"candidate:garbage\",\"sdpMid\":\"0\"}}";
    struct Case {
        const char* what;
        std::size_t fill_to;
        bool opens;
    };
    const Case cases[] = {
        {"only the opponent's own candidates, all before the offer", 0, true},
        {"a malformed early candidate fails once applied", 1, false},
        {"a malformed 101st early candidate is dropped", 100, true},
        {"a malformed 100th early candidate is kept, and fails once applied", 99, false},
    };
    for (const Case& c : cases) {
        Scripted script(1, [&](Opponent& o) -> std::string {
            // The channel can open only when the client applied the opponent's early candidates.
            o.apply_candidates = false;
            std::vector<std::string> late;
            if (c.fill_to > 0) late.push_back(malformed);
            if (!o.offer({"duel"}, c.fill_to, late)) return "offer failed";
            if (!c.opens) return "";
            if (!o.open()) return "the channel did not open";
            // The client's own candidates went out as sorted signal messages.
            for (const auto& m : o.seen) {
                if (m.rfind("{\"candidate\":{\"candidate\":\"candidate:", 0) == 0 &&
                    m.find("\"sdpMLineIndex\":0,\"sdpMid\":\"0\",\"usernameFragment\":null},\"type\":\"signal\"}") == std::string::npos)
                    return "candidate signal " + m;
            }
            if (!o.peer.channel->send_text("hello from the opponent")) return "send failed";
            if (!wait_message(*o.peer.record, "from the game")) return "the game's text did not arrive";
            return "";
        });
        Transport t = Transport::open(script.url(), hello, false);
        EXPECT_EQ(text_of(next_item(t)), connecting) << c.what;
        if (c.opens) {
            EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1)) << c.what;
            EXPECT_EQ(text_of(next_item(t)), "hello from the opponent") << c.what;
            EXPECT_TRUE(t.send("from the game"));
            EXPECT_EQ(script.outcome(), "") << c.what;
        } else {
            EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), "error: " + peer_failed) << c.what;
            EXPECT_EQ(script.outcome(), "") << c.what;
        }
        script.finish();
    }
}

TEST(PeerSession, OtherChannelsAreIgnoredAndTheServerMayGoAfterTheOpen) {
    Scripted script(1, [&](Opponent& o) -> std::string {
        if (!o.offer({"chat", "duel"})) return "offer failed";
        if (!o.open()) return "the channels did not open";
        beast::error_code ec;
        o.ws.close(websocket::close_code::normal, ec);
        if (!o.peer.channel->send_text("on duel")) return "send failed";
        if (!wait_message(*o.peer.record, "from the game")) return "the game's text did not arrive";
        return "";
    });
    Transport t = Transport::open(script.url(), hello, false);
    EXPECT_EQ(text_of(next_item(t)), connecting);
    EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1));
    EXPECT_EQ(text_of(next_item(t)), "on duel");
    EXPECT_TRUE(t.send("from the game"));
    EXPECT_EQ(script.outcome(), "");
    EXPECT_EQ(text_of(next_item(t, nullptr, 300ms)), "<nothing>") << "the session goes on";
}

TEST(PeerSession, UnacceptablePeerMessagesEndTheSession) {
    struct Case {
        const char* what;
        std::string data;
        bool binary;
        std::string expected;
    };
    const Case cases[] = {
        {"binary", "{}", true, "error: Opponent disconnected."},
        {"16385 bytes", std::string(16385, 'x'), false, "error: Opponent disconnected."},
        {"invalid UTF-8", "{\"a\":\"\xff\"}", false, "error: Opponent disconnected."},
        {"16384 bytes pass", std::string(16384, 'y'), false, std::string(16384, 'y')},
    };
    for (const Case& c : cases) {
        Scripted script(1, [&](Opponent& o) -> std::string {
            if (!o.offer({"duel"})) return "offer failed";
            if (!o.open()) return "the channel did not open";
            auto sent = c.binary ? o.peer.channel->send_binary(c.data) : o.peer.channel->send_text(c.data);
            return sent ? "" : "send failed";
        });
        Transport t = Transport::open(script.url(), hello, false);
        EXPECT_EQ(text_of(next_item(t)), connecting) << c.what;
        EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1)) << c.what;
        EXPECT_EQ(text_of(next_item(t)), c.expected) << c.what;
        EXPECT_EQ(script.outcome(), "") << c.what;
        script.finish();
    }
}

// The stack marks a closed channel closed before it has handed over the last messages and
// reported the close, so a text of the game can meet the closed channel first. The game must
// still get every message the opponent sent (a final state, say), then hear that the opponent
// left, whichever comes first: the channel closing or the whole connection going.
TEST(PeerSession, AnOpponentGoneWhileTheGameSendsIsADisconnectAfterItsLastMessage) {
    for (const bool whole_connection : {false, true}) {
        for (int run = 0; run < 5; ++run) {
            Scripted script(1, [&](Opponent& o) -> std::string {
                if (!o.offer({"duel"})) return "offer failed";
                if (!o.open()) return "the channel did not open";
                if (!wait_message(*o.peer.record, "busy")) return "the game's texts did not arrive";
                if (!o.peer.channel->send_text("last words")) return "send failed";
                // Only once it was received: what is still in flight when a connection closes is lost.
                if (whole_connection) {
                    const auto limit = std::chrono::steady_clock::now() + 10s;
                    while (o.peer.channel->buffered_amount() != 0) {
                        if (std::chrono::steady_clock::now() > limit) return "not acknowledged";
                        std::this_thread::sleep_for(1ms);
                    }
                    o.peer.pc->close();
                } else if (!o.peer.channel->close()) {
                    return "close failed";
                }
                return "";
            });
            Transport t = Transport::open(script.url(), hello, false);
            EXPECT_EQ(text_of(next_item(t)), connecting);
            ASSERT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1));
            // The game keeps sending, as it does every step, until the session reports its end.
            std::vector<std::string> items;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while ((items.empty() || items.back().rfind("error: ", 0) != 0) && std::chrono::steady_clock::now() < deadline) {
                (void)t.send("busy");
                std::optional<Inbound> item;
                if (t.receive(item) == queue::Status::closed) break;
                if (item) {
                    items.push_back(text_of(item));
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
            const char* what = whole_connection ? "connection" : "channel";
            EXPECT_EQ(items, (std::vector<std::string>{"last words", "error: Opponent disconnected."})) << what;
            EXPECT_EQ(script.outcome(), "") << what;
            script.finish();
        }
    }
}

// The server's error (the opponent left before both ends were open) reaches the game during
// the signalling, and also when this end of the channel opened just before it: a killed
// opponent would never close the channel.
TEST(PeerSession, AServerErrorReachesTheGameDuringSignallingAndAfterTheOpen) {
    for (const bool after_open : {false, true}) {
        Scripted script(1, [&](Opponent& o) -> std::string {
            if (after_open && (!o.offer({"duel"}) || !o.open())) return "the channel did not open";
            return o.send("{\"message\":\"Opponent left.\",\"type\":\"error\"}") ? "" : "send failed";
        });
        Net net;
        net.connect_with_rules(script.address(), "Ann", std::string(64, 'a'), "p2p", "", std::nullopt);
        std::vector<Event> events;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((events.empty() || !std::holds_alternative<Event::Error>(events.back().value)) &&
               std::chrono::steady_clock::now() < deadline) {
            for (auto& e : net.poll()) events.push_back(std::move(e));
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(events.size(), after_open ? 3u : 2u) << after_open;
        ASSERT_TRUE(std::holds_alternative<Event::Status>(events[0].value));
        EXPECT_EQ(std::get<Event::Status>(events[0].value).message, "Connecting to peer…");
        if (after_open) {
            EXPECT_TRUE(std::holds_alternative<Event::Start>(events[1].value));
        }
        ASSERT_TRUE(std::holds_alternative<Event::Error>(events.back().value)) << after_open;
        EXPECT_EQ(std::get<Event::Error>(events.back().value).message, "Opponent left.");
        EXPECT_FALSE(net.session());
        EXPECT_EQ(script.outcome(), "");
        script.finish();
    }
}

TEST(PeerSession, AServerPingDuringSignallingIsAnswered) {
    Scripted script(1, [](Opponent& o) -> std::string {
        beast::error_code ec;
        o.ws.ping({}, ec);
        if (ec) return "ping failed";
        // The error ends the session; the pong was written before the error was read.
        if (!o.send("{\"message\":\"Bye.\",\"type\":\"error\"}")) return "send failed";
        while (o.read(5s)) {
        }
        return o.pong ? "" : "no pong";
    });
    Transport t = Transport::open(script.url(), hello, false);
    EXPECT_EQ(text_of(next_item(t)), connecting);
    EXPECT_EQ(text_of(next_item(t)), "{\"message\":\"Bye.\",\"type\":\"error\"}");
    EXPECT_EQ(script.outcome(), "");
}

// The TURN entry of the start, with its user name and credential, reaches the stack: the
// client gathers a relay candidate through coturn and signals it.
TEST(PeerSession, TheStartsTurnServerIsUsed) {
    rtc::testing::TurnServer turn;
    if (!turn.ready()) GTEST_SKIP() << "coturn cannot run on this machine; its output:\n" << turn.log();
    std::string ice_servers = "[{\"credential\":";
    write_string(ice_servers, rtc::testing::TurnServer::password);
    ice_servers += ",\"urls\":";
    write_string(ice_servers, turn.url());
    ice_servers += ",\"username\":";
    write_string(ice_servers, rtc::testing::TurnServer::user);
    ice_servers += "}]";
    Scripted script(
        1,
        [&](Opponent& o) -> std::string {
            if (!o.offer({"duel"})) return "offer failed";
            // The client signals candidates only until its channel opens, and over loopback the
            // host pair can connect before the TURN allocation is done. Nothing connects before
            // the answer is applied, so the relay candidate is awaited first.
            auto relayed = [&] {
                return std::any_of(o.seen.begin(), o.seen.end(),
                                   [](const std::string& m) { return m.find(" typ relay ") != std::string::npos; });
            };
            while (!relayed()) {
                if (!o.read()) return "no relay candidate was signalled";
            }
            if (!o.open()) return "the channel did not open";
            return "";
        },
        start_for(1, ice_servers));
    Transport t = Transport::open(script.url(), hello, false);
    EXPECT_EQ(text_of(next_item(t)), connecting);
    EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1, ice_servers));
    EXPECT_EQ(script.outcome(), "") << turn.log();
}

// Over a link that has not yet acknowledged 2048 bytes, updates are shed, but the final state
// still goes out.
TEST(PeerSession, ABacklogShedsUpdatesButNotTheFinalState) {
    const std::string update(15000, 'u');  // each one alone is far beyond the backlog limit
    const std::string final_state = "{\"phase\":\"finished\"}";
    std::atomic<int> queued = 0;
    Scripted script(1, [&](Opponent& o) -> std::string {
        if (!o.offer({"duel"})) return "offer failed";
        if (!o.open()) return "the channel did not open";
        if (!wait_message(*o.peer.record, final_state)) return "the final state did not arrive";
        const auto messages = o.peer.record->read([&] { return o.peer.record->messages; });
        const auto received = std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.first == update; });
        if (received < 1) return "even the first update was shed";
        if (received >= queued) return "no update was shed";
        if (messages.back().first != final_state) return "the final state was not the last";
        return "";
    });
    Transport t = Transport::open(script.url(), hello, false);
    EXPECT_EQ(text_of(next_item(t)), connecting);
    EXPECT_EQ(text_of(next_item(t, nullptr, 20s)), sorted_start_for(1));
    // Queued at once: the session takes them one after another, faster than any acknowledgement.
    for (int i = 0; i < 8; ++i) queued += t.send(update) ? 1 : 0;
    EXPECT_TRUE(t.send(final_state));
    EXPECT_EQ(script.outcome(), "");
    script.finish();
}

TEST(PeerSession, DroppingTheSessionSendsTheLastTextsThenClosesTheChannel) {
    Scripted script(1, [&](Opponent& o) -> std::string {
        if (!o.offer({"duel"})) return "offer failed";
        if (!o.open()) return "the channel did not open";
        if (!wait_message(*o.peer.record, "last words")) return "the last text did not arrive";
        if (!o.peer.record->wait([&] { return o.peer.record->closes > 0; }, 5s)) return "the channel stayed open";
        return "";
    });
    Transport::Linked linked = Transport::link();
    auto thread = std::async(std::launch::async, session_thread, script.url(), hello, false, std::move(linked.ends));
    EXPECT_EQ(text_of(next_item(linked.transport)), connecting);
    EXPECT_EQ(text_of(next_item(linked.transport, nullptr, 20s)), sorted_start_for(1));
    EXPECT_TRUE(linked.transport.send("last words"));
    linked.transport = Transport{};
    // Drain (at most 2 s) and close (at most 1 s): the thread is gone soon after.
    EXPECT_EQ(thread.wait_for(6s), std::future_status::ready);
    EXPECT_EQ(script.outcome(), "");
}

// A game drops its session right after its last text (a host after the final state) while the
// opponent's messages keep coming: those have nowhere to go any more, yet the last text must
// still reach the opponent before the channel closes.
TEST(PeerSession, DroppingTheSessionWhileTheOpponentSendsStillSendsTheLastText) {
    for (int run = 0; run < 8; ++run) {
        std::atomic<bool> stop{false};
        Scripted script(1, [&](Opponent& o) -> std::string {
            if (!o.offer({"duel"})) return "offer failed";
            if (!o.open()) return "the channel did not open";
            // Commands keep coming from the opponent until it has seen the end.
            std::thread chatter([&] {
                while (!stop && o.peer.channel->send_text("command")) std::this_thread::sleep_for(200us);
            });
            const bool arrived = wait_message(*o.peer.record, "final state");
            const bool closed = arrived && o.peer.record->wait([&] { return o.peer.record->closes > 0; }, 5s);
            stop = true;
            chatter.join();
            if (!arrived) return "the last text did not arrive";
            return closed ? "" : "the channel stayed open";
        });
        Transport::Linked linked = Transport::link();
        auto thread = std::async(std::launch::async, session_thread, script.url(), hello, false, std::move(linked.ends));
        EXPECT_EQ(text_of(next_item(linked.transport)), connecting);
        ASSERT_EQ(text_of(next_item(linked.transport, nullptr, 20s)), sorted_start_for(1));
        // Let the opponent's commands pile up, then leave as a finished host does.
        ASSERT_EQ(text_of(next_item(linked.transport)), "command");
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(linked.transport.send("final state"));
        linked.transport = Transport{};
        EXPECT_EQ(thread.wait_for(6s), std::future_status::ready);
        EXPECT_EQ(script.outcome(), "") << "run " << run;
        stop = true;
        script.finish();
    }
}

}  // namespace
}  // namespace morvel::testing
