// WebRTC peer connections: two peers in one process, signalled directly, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "peer_pair.h"
#include "turn_server.h"

namespace {

using namespace morvel::rtc;
using namespace morvel::rtc::testing;

// Two connected sides with the "duel" channel open at both ends.
struct Pair {
    Side a, b;
    std::string start(const std::string& label = "duel") {
        if (auto e = a.start(); !e.empty()) return e;
        if (auto e = b.start(); !e.empty()) return e;
        return connect(a, b, label);
    }
};

bool has_state(Record& r, PeerState s) { return std::find(r.states.begin(), r.states.end(), s) != r.states.end(); }

TEST(Channel, TextCrossesBothWays) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    EXPECT_EQ(p.b.channel->label(), "duel");

    const std::vector<std::string> texts = {
        "hello",
        R"({"type":"update","tick":12})",
        "Zaž\xc3\xbc \xf0\x9f\x8e\xaf",  // multi-byte UTF-8 passes untouched
        std::string(16384, 'x'),        // the largest message a session accepts
        "",
    };
    for (Side* from : {&p.a, &p.b}) {
        Side* to = from == &p.a ? &p.b : &p.a;
        const std::size_t before = to->record->read([&] { return to->record->messages.size(); });
        for (const auto& t : texts) ASSERT_TRUE(from->channel->send_text(t).ok());
        ASSERT_TRUE(to->record->wait([&] { return to->record->messages.size() == before + texts.size(); }));
        to->record->read([&] {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                EXPECT_EQ(to->record->messages[before + i].first, texts[i]) << "message " << i;
                EXPECT_TRUE(to->record->messages[before + i].second) << "message " << i;
            }
            return 0;
        });
    }
}

// pion reports the open on a goroutine of its own; a message the peer sends at once must still
// come after it.
TEST(Channel, OpenComesBeforeTheFirstMessage) {
    Side a, b;
    ASSERT_EQ(a.start(), "");
    ASSERT_EQ(b.start(), "");
    auto handlers = record_handlers(a.record);
    handlers.open = [ra = a.record, rb = b.record] {
        // Hold a's open until b has sent, long enough for the message to arrive meanwhile.
        std::shared_ptr<DataChannel> channel;
        rb->wait([&] { return rb->opens > 0 && (channel = rb->offered.front()); });
        if (channel) (void)channel->send_text("early");
        std::this_thread::sleep_for(100ms);
        ra->update([&] { ++ra->opens; });
    };
    ASSERT_EQ(connect(a, b, "duel", handlers), "");
    ASSERT_TRUE(a.record->wait([&] { return a.record->messages.size() == 1; }));
    EXPECT_FALSE(a.record->read([&] { return a.record->message_before_open; }));
}

TEST(Channel, BinaryIsReportedAsBinary) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    const std::string bytes("\x00\xff\x10", 3);
    ASSERT_TRUE(p.a.channel->send_binary(bytes).ok());
    ASSERT_TRUE(p.b.record->wait([&] { return p.b.record->messages.size() == 1; }));
    EXPECT_EQ(p.b.record->messages[0], std::make_pair(bytes, false));
}

TEST(Channel, BufferedAmountCountsUnacknowledgedBytes) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    // A burst far beyond what the link takes at once: some of it must be waiting for acks.
    const std::string chunk(16384, 'b');
    constexpr int count = 64;
    std::uint64_t most = 0;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(p.a.channel->send_text(chunk).ok());
        most = std::max(most, p.a.channel->buffered_amount());
    }
    EXPECT_GT(most, 0u);
    // Never more than was sent, plus the channel's own open message until that is acknowledged.
    EXPECT_LE(most, count * chunk.size() + 64);
    ASSERT_TRUE(p.b.record->wait([&] { return p.b.record->messages.size() == count; }));
    const auto deadline = Clock::now() + 5s;
    while (p.a.channel->buffered_amount() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p.a.channel->buffered_amount(), 0u);
}

TEST(Channel, OfferedLabelIsReportedAsItIs) {
    for (const std::string label : {"duel", "chat", "Duel", "duel "}) {
        Pair p;
        ASSERT_EQ(p.start(label), "") << label;
        EXPECT_EQ(p.b.channel->label(), label);
        EXPECT_EQ(p.a.channel->label(), label);
    }
}

TEST(Connection, ReportsStatesAndLoopbackCandidates) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    for (Side* s : {&p.a, &p.b}) {
        ASSERT_TRUE(s->record->wait([&] { return has_state(*s->record, PeerState::connected) && s->record->gathered; }));
        s->record->read([&] {
            const auto& cs = s->record->candidates;
            EXPECT_FALSE(cs.empty());
            for (const auto& c : cs) {
                EXPECT_EQ(c.candidate.rfind("candidate:", 0), 0u) << c.candidate;
                EXPECT_EQ(c.sdp_mid, "");
                EXPECT_EQ(c.sdp_mline_index, 0);
            }
            // Two clients on one machine meet only through these.
            EXPECT_TRUE(std::any_of(cs.begin(), cs.end(),
                                    [](const Candidate& c) { return c.candidate.find(" 127.0.0.1 ") != std::string::npos; }));
            return 0;
        });
    }
}

TEST(Channel, CloseReachesBothEnds) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    ASSERT_TRUE(p.a.channel->close().ok());
    EXPECT_TRUE(p.b.record->wait([&] { return p.b.record->closes == 1; }));
    EXPECT_TRUE(p.a.record->wait([&] { return p.a.record->closes == 1; }));
    EXPECT_FALSE(p.a.channel->send_text("late").ok());
    EXPECT_FALSE(p.b.channel->send_text("late").ok());
}

TEST(Connection, ClosingOneSideClosesThePeersChannel) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    p.a.pc->close();
    EXPECT_TRUE(p.b.record->wait([&] { return p.b.record->closes == 1; }));
    // Nothing reaches the closed side any more, not even its own channel's close.
    EXPECT_EQ(p.a.record->read([&] { return p.a.record->closes; }), 0);
}

TEST(Connection, EverythingFailsCleanlyAfterClose) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    p.a.pc->close();
    p.a.pc->close();  // idempotent
    EXPECT_FALSE(p.a.channel->send_text("x").ok());
    EXPECT_EQ(p.a.channel->buffered_amount(), 0u);
    EXPECT_FALSE(p.a.channel->close().ok());
    EXPECT_FALSE(p.a.channel->attach({}).ok());
    EXPECT_FALSE(p.a.pc->create_offer());
    EXPECT_FALSE(p.a.pc->create_answer());
    EXPECT_FALSE(p.a.pc->create_channel("duel"));
    EXPECT_FALSE(p.a.pc->set_remote_description({"offer", "v=0"}).ok());
    EXPECT_FALSE(p.a.pc->add_candidate({"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", "0", 0, std::nullopt}).ok());

    // A moved-from connection is closed too, and the moved-to one still works.
    PeerConnection moved = std::move(*p.b.pc);
    EXPECT_FALSE(p.b.pc->create_offer());
    EXPECT_TRUE(moved.create_offer());
}

TEST(Channel, AttachesOnlyOnce) {
    Side a;
    ASSERT_EQ(a.start(), "");
    auto channel = a.pc->create_channel("duel");
    ASSERT_TRUE(channel);
    EXPECT_TRUE((*channel)->attach({}).ok());
    EXPECT_FALSE((*channel)->attach({}).ok());
    EXPECT_FALSE((*channel)->send_text("not open").ok());
    EXPECT_EQ((*channel)->buffered_amount(), 0u);
}

TEST(Candidates, MalformedAreRefused) {
    Side a, b;
    ASSERT_EQ(a.start(), "");
    ASSERT_EQ(b.start(), "");
    ASSERT_TRUE(a.pc->create_channel("duel"));
    auto offer = a.pc->create_offer();
    ASSERT_TRUE(offer);
    const Candidate good{"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", "0", 0, std::nullopt};
    EXPECT_FALSE(b.pc->add_candidate(good).ok()) << "before any remote description";
    ASSERT_TRUE(b.pc->set_remote_description(*offer).ok());
    EXPECT_TRUE(b.pc->add_candidate(good).ok());

    for (const char* text : {
             "candidate:garbage",
             "candidate:1 1 udp 2130706431 127.0.0.1",            // no port
             "candidate:1 1 udp 2130706431 127.0.0.1 port typ host",  // port not a number
             "candidate:1 1 udp notanumber 127.0.0.1 5000 typ host",  // priority not a number
             "candidate:1 1 udp 2130706431 127.0.0.1 5000 host",      // no "typ"
             "nonsense",
         }) {
        EXPECT_FALSE(b.pc->add_candidate({text, "0", 0, std::nullopt}).ok()) << text;
    }
}

TEST(Descriptions, UnreadableAreRefused) {
    Side a;
    ASSERT_EQ(a.start(), "");
    ASSERT_TRUE(a.pc->create_channel("duel"));
    auto offer = a.pc->create_offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, "offer");
    EXPECT_NE(offer->sdp.find("m=application"), std::string::npos);
    EXPECT_NE(offer->sdp.find("a=mid:0"), std::string::npos);  // the signalling assumes this mid

    struct Case {
        const char* name;
        Description description;
    };
    // Each on a fresh peer: pion may keep a refused description's signalling state.
    const std::vector<Case> cases = {
        {"unknown type", {"bogus", offer->sdp}},
        {"not SDP", {"offer", "not sdp"}},
        {"empty", {"offer", ""}},
        {"answer with no offer out", {"answer", offer->sdp}},
    };
    for (const auto& c : cases) {
        Side b;
        ASSERT_EQ(b.start(), "");
        EXPECT_FALSE(b.pc->set_remote_description(c.description).ok()) << c.name;
    }

    Side b;
    ASSERT_EQ(b.start(), "");
    EXPECT_FALSE(b.pc->create_answer()) << "no offer to answer yet";
    ASSERT_TRUE(b.pc->set_remote_description(*offer).ok());
    auto answer = b.pc->create_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, "answer");
    EXPECT_FALSE(b.pc->set_local_description({"offer", answer->sdp}).ok()) << "an answer given as offer";
}

TEST(IceServers, ArePassedToTheStack) {
    struct Case {
        const char* name;
        std::vector<IceServer> servers;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"none", {}, true},
        {"stun, no credentials", {{{"stun:127.0.0.1:3478"}, "", ""}}, true},
        {"several servers and URLs",
         {{{"stun:127.0.0.1:3478", "stun:127.0.0.2:3478"}, "", ""}, {{"turn:127.0.0.1:3478"}, "u", "p"}},
         true},
        {"turn over tcp", {{{"turn:127.0.0.1:3478?transport=tcp"}, "u", "p"}}, true},
        {"turn without credentials", {{{"turn:127.0.0.1:3478"}, "", ""}}, false},
        {"not a url", {{{"nonsense"}, "", ""}}, false},
        {"unknown scheme", {{{"http://127.0.0.1"}, "", ""}}, false},
    };
    for (const auto& c : cases) {
        Side s;
        EXPECT_EQ(s.start(c.servers).empty(), c.ok) << c.name;
    }
}

// Callbacks that are still running when their connection goes away must find everything they
// use alive, and the connection must not wait for them.
TEST(Lifetime, RunningCallbackOutlivesItsConnection) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::weak_ptr<Gate> watch = gate;

    Side a, b;
    ASSERT_EQ(a.start(), "");
    ASSERT_EQ(b.start(), "");
    // a's message handler blocks, as a session's sender does on a full queue.
    auto handlers = record_handlers(a.record);
    handlers.message = [gate](std::string_view, bool) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
    };
    gate.reset();
    ASSERT_EQ(connect(a, b, "duel", handlers), "");
    handlers = {};

    ASSERT_TRUE(b.channel->send_text("block").ok());
    {
        auto g = watch.lock();
        ASSERT_TRUE(g);
        std::unique_lock lock(g->mutex);
        ASSERT_TRUE(g->changed.wait_for(lock, 10s, [&] { return g->entered; }));
    }
    a.pc.reset();  // returns although the handler is blocked inside
    a.channel.reset();
    ASSERT_FALSE(watch.expired()) << "released while a callback was running";
    {
        auto g = watch.lock();
        std::lock_guard lock(g->mutex);
        g->open = true;
        g->changed.notify_all();
    }
    const auto deadline = Clock::now() + 10s;
    while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired()) << "the handlers were never released";
}

TEST(Lifetime, ClosingReleasesEveryCallback) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    // a's record is held by a's connection callbacks and a's channel handlers alone now.
    const std::weak_ptr<Record> watch = p.a.record;
    p.a.record.reset();
    p.a.pc.reset();
    const auto deadline = Clock::now() + 10s;
    while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
}

TEST(Lifetime, NoCallbackStartsAfterClose) {
    Pair p;
    ASSERT_EQ(p.start(), "");
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        while (!stop) {
            (void)p.b.channel->send_text("tick");  // fails once a has gone; that is expected
            std::this_thread::sleep_for(1ms);
        }
    });
    auto received = [&] { return p.a.record->read([&] { return p.a.record->messages.size(); }); };
    EXPECT_TRUE(p.a.record->wait([&] { return p.a.record->messages.size() >= 20; }));
    p.a.pc.reset();
    const std::size_t at_close = received();
    std::this_thread::sleep_for(200ms);  // b goes on sending meanwhile
    stop = true;
    sender.join();
    // A message handler already running when the close began may still finish; no other.
    EXPECT_LE(received(), at_close + 1);
}

class Relay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { turn = new TurnServer; }
    static void TearDownTestSuite() {
        delete turn;
        turn = nullptr;
    }
    void SetUp() override {
        if (!turn->ready()) GTEST_SKIP() << "coturn cannot run on this machine; its output:\n" << turn->log();
    }
    static TurnServer* turn;
};
TurnServer* Relay::turn = nullptr;

bool is_relay(const Candidate& c) { return c.candidate.find(" typ relay") != std::string::npos; }

// With relay candidates only, every pair goes through the TURN server: the channel opening
// proves that the TURN entry, with its user name and credential, reached the stack.
TEST_F(Relay, ConnectsThroughTurnAlone) {
    Side a, b;
    ASSERT_EQ(a.start({{{turn->url()}, TurnServer::user, TurnServer::password}}, {.relay_only = true}), "");
    ASSERT_EQ(b.start(), "");
    ASSERT_EQ(connect(a, b), "") << turn->log();
    a.record->read([&] {
        EXPECT_FALSE(a.record->candidates.empty());
        for (const auto& c : a.record->candidates) EXPECT_TRUE(is_relay(c)) << c.candidate;
        return 0;
    });
    ASSERT_TRUE(a.channel->send_text("through the relay").ok());
    ASSERT_TRUE(b.channel->send_text("and back").ok());
    EXPECT_TRUE(b.record->wait([&] { return b.record->messages.size() == 1; }));
    EXPECT_TRUE(a.record->wait([&] { return a.record->messages.size() == 1; }));
    EXPECT_EQ(b.record->read([&] { return b.record->messages[0].first; }), "through the relay");
    EXPECT_EQ(a.record->read([&] { return a.record->messages[0].first; }), "and back");
}

TEST_F(Relay, GatheringUsesTheCredential) {
    for (const auto& [credential, relays] : {std::pair{TurnServer::password, true}, std::pair{"wrong", false}}) {
        Side a;
        ASSERT_EQ(a.start({{{turn->url()}, TurnServer::user, credential}}, {.relay_only = true}), "");
        ASSERT_TRUE(a.pc->create_channel("duel"));
        auto offer = a.pc->create_offer();
        ASSERT_TRUE(offer);
        ASSERT_TRUE(a.pc->set_local_description(*offer).ok());
        ASSERT_TRUE(a.record->wait([&] { return a.record->gathered; }));
        a.record->read([&, relays = relays, credential = credential] {
            const auto& cs = a.record->candidates;
            EXPECT_EQ(std::any_of(cs.begin(), cs.end(), is_relay), relays) << credential;
            EXPECT_TRUE(std::all_of(cs.begin(), cs.end(), is_relay)) << credential;
            return 0;
        });
    }
}

}  // namespace
