// Net sessions against the real vantor-server on loopback: matches to their finish, the
// leaderboard, and every way the connection can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "morvel_net/net.h"
#include "server_process.h"
#include "peer.h"
#include "turn_server.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;
using morvel::Event;
using morvel::Net;

const std::string unreachable = "Unable to reach the server. Check your server address.";

// Waits for what a loaded machine slows down most: a (sanitized) program starting, and two
// peers opening their channel. Each wait ends as soon as its event comes.
constexpr auto start_limit = 60s;  // a program's first line, or its end
// Past the client's own 25 s limit for setting up a peer connection: a channel that never
// opens shows as that client's error, not as the test giving up first.
constexpr auto open_limit = 40s;

std::string token(int n) {
    std::string t(64, '0');
    const std::string digits = std::to_string(n);
    t.replace(64 - digits.size(), digits.size(), digits);
    return t;
}

// One game client: its Net and everything it reported.
struct Client {
    Net net;
    std::vector<Event> events;
    std::optional<Event::Start> start;
    std::optional<morvel::State> last_state;
    std::optional<std::string> error;
    std::chrono::steady_clock::time_point started_at;
    std::chrono::nanoseconds cpu{0};  // this thread's CPU time spent in poll and send
    int states = 0;                   // State events seen
    std::vector<std::uint32_t> latencies;

    static std::chrono::nanoseconds thread_cpu() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    void poll() {
        const auto before = thread_cpu();
        auto events_now = net.poll();
        cpu += thread_cpu() - before;
        for (Event& e : events_now) {
            if (std::holds_alternative<Event::State>(e.value)) ++states;
            if (auto* l = std::get_if<Event::Latency>(&e.value)) latencies.push_back(l->ms);
            if (auto* s = std::get_if<Event::Start>(&e.value)) {
                start = *s;
                started_at = std::chrono::steady_clock::now();
            }
            if (auto* s = std::get_if<Event::State>(&e.value)) last_state = s->state;
            if (auto* s = std::get_if<Event::Error>(&e.value)) error = s->message;
            events.push_back(std::move(e));
        }
    }

    template <class T>
    const T* find() const {
        for (const Event& e : events) {
            if (const auto* v = std::get_if<T>(&e.value)) return v;
        }
        return nullptr;
    }

    bool finished() const { return last_state && last_state->phase == morvel::Phase::finished; }

    // What went wrong for this client, with how far its match had come: enough to tell which
    // end of a pair saw an error, and when.
    std::string report(std::string_view who) const {
        std::string out(who);
        out += ": " + error.value_or("no error") + " after " + std::to_string(states) + " states";
        if (last_state) {
            out += ", the last in round " + std::to_string(last_state->round) + " phase " +
                   std::to_string(static_cast<int>(last_state->phase)) + " with " +
                   std::to_string(last_state->time) + " s left";
        }
        return out + "\n";
    }

    // Both strafe off the centre line for a second, then slot 0 fires at its opponent. It aims
    // at where its last state has the opponent: on a loaded machine the two strafe for different
    // times, as the clock counts it, and end up out of line.
    void play() {
        if (!start || !net.session()) return;
        const float t = std::chrono::duration<float>(std::chrono::steady_clock::now() - started_at).count();
        morvel::Input in;
        const bool strafing = t < 1.0f;
        in.x = strafing ? (start->slot == 0 ? 1.0f : -1.0f) : 0.0f;
        in.yaw = start->slot == 0 ? 0.0f : 3.1415927f;
        if (start->slot == 0 && last_state) {
            const auto& me = last_state->players[0];
            const auto& them = last_state->players[1];
            in.yaw = std::atan2(me.x - them.x, me.z - them.z);
        }
        in.fire = start->slot == 0 && !strafing;
        const auto before = thread_cpu();
        net.send(in);
        cpu += thread_cpu() - before;
    }
};

// Polls until the condition holds or the limit passes.
template <class Done>
bool pump(std::initializer_list<Client*> clients, Done done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (Client* c : clients) {
            c->poll();
            c->play();
        }
        if (done()) return true;
        std::this_thread::sleep_for(4ms);
    }
    return false;
}

class NetServerTest : public ::testing::Test {
protected:
    void SetUp() override { start_server({}); }

    void start_server(std::map<std::string, std::string> env) {
        server_.reset();
        server_ = start_test_server(VANTOR_SERVER_PATH, dir_.path, std::move(env));
        const auto banner = server_->banner(start_limit);
        ASSERT_TRUE(banner) << server_->stderr_text();
        address_ = "127.0.0.1:" + std::to_string(ServerProcess::port_of(*banner));
    }

    void join(Client& c, int player, const std::string& mode = "ranked", const std::string& code = "",
              const std::optional<morvel::Rules>& rules = std::nullopt) {
        c.net.connect_with_rules(address_, "P" + std::to_string(player), token(player), mode, code, rules);
    }

    morvel::Board leaderboard(int player) {
        Client c;
        c.net.leaderboard(address_, token(player));
        EXPECT_TRUE(pump({&c}, [&] { return c.find<Event::Board>() || c.error; }, 10s));
        EXPECT_FALSE(c.error) << *c.error;
        EXPECT_FALSE(c.net.session());
        const auto* board = c.find<Event::Board>();
        return board ? board->board : morvel::Board{};
    }

    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
    std::string address_;
};

TEST_F(NetServerTest, ARankedMatchToItsFinishAndTheLeaderboardBeforeAndAfter) {
    start_server({{"MATCH_RULES", "{\"goal\":1,\"countdown\":0}"}});
    const morvel::Board before = leaderboard(1);
    EXPECT_TRUE(before.top.empty());
    EXPECT_FALSE(before.me);

    Client a, b;
    join(a, 1);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    EXPECT_EQ(a.find<Event::Waiting>()->code, "");
    join(b, 2);
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.start && b.start; }));
    EXPECT_EQ(a.start->mode, "ranked");
    EXPECT_NE(a.start->slot, b.start->slot);
    EXPECT_EQ(a.start->names, (std::array<std::string, 2>{"P1", "P2"}));
    // Both asked for sync 2 with MessagePack: binary snapshots during play.
    ASSERT_TRUE(a.net.session() && b.net.session());
    EXPECT_TRUE(a.net.session()->binary && a.net.session()->compact);

    ASSERT_TRUE(pump({&a, &b}, [&] { return a.finished() && b.finished(); }))
        << (a.error ? *a.error : "") << (b.error ? *b.error : "");
    // The final state ended both sessions without an error.
    EXPECT_FALSE(a.net.session());
    EXPECT_FALSE(b.net.session());
    EXPECT_FALSE(a.error);
    EXPECT_FALSE(b.error);
    EXPECT_EQ(a.last_state->winner, 0u);
    EXPECT_EQ(a.last_state->score, (std::array<std::uint32_t, 2>{1, 0}));
    EXPECT_GT(a.last_state->players[0].hits, 0u);

    const int winner = a.start->slot == 0 ? 1 : 2;
    const morvel::Board after = leaderboard(winner);
    ASSERT_EQ(after.top.size(), 2u);
    ASSERT_TRUE(after.me);
    EXPECT_EQ(after.me->name, "P" + std::to_string(winner));
    EXPECT_EQ(after.me->rank, 1u);
    EXPECT_EQ(after.me->wins, 1u);
    EXPECT_EQ(after.me->rating, 1016);
    EXPECT_EQ(after.top[1].losses, 1u);
}

TEST_F(NetServerTest, ADedicatedRoomWithRulesJoinedByItsCode) {
    morvel::Rules rules;
    rules.goal = 1;
    rules.countdown = 0.0f;
    rules.roundTime = 45.0f;
    Client a, b;
    join(a, 1, "dedicated", "", rules);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    const std::string code = a.find<Event::Waiting>()->code;
    EXPECT_EQ(code.size(), 6u);
    join(b, 2, "join", code, rules);  // a joining player's rules do not travel
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.start && b.start; })) << (b.error ? *b.error : "");
    for (const Client* c : {&a, &b}) {
        EXPECT_EQ(c->start->mode, "dedicated");
        EXPECT_EQ(c->start->rules.goal, 1u);
        EXPECT_EQ(c->start->rules.roundTime, 45.0f);
        EXPECT_EQ(c->start->rules.countdown, 0.0f);
    }
    EXPECT_EQ(a.start->slot, 0u);
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.finished() && b.finished(); }));
    EXPECT_EQ(b.last_state->winner, 0u);
    EXPECT_FALSE(a.error || b.error);
}

// A peer-to-peer room: the server only relays the signalling; slot 0 hosts the Duel inside
// Net::poll and the guest's commands and the host's states cross the data channel.
TEST_F(NetServerTest, APeerToPeerMatchToItsFinish) {
    start_server({{"ICE_SERVERS", "[]"}});
    morvel::Rules rules;
    rules.goal = 1;
    rules.countdown = 0.0f;
    Client a, b;
    join(a, 1, "p2p", "", rules);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    const auto opening = std::chrono::steady_clock::now();
    join(b, 2, "join", a.find<Event::Waiting>()->code);
    ASSERT_TRUE(pump({&a, &b}, [&] { return (a.start && b.start) || a.error || b.error; }, open_limit))
        << "the channel did not open";
    ASSERT_FALSE(a.error || b.error) << a.report("first") << b.report("second");
    const auto open_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening).count();
    RecordProperty("open_ms", static_cast<int>(open_ms));
    for (const Client* c : {&a, &b}) {
        const auto* status = c->find<Event::Status>();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->message, "Connecting to peer\u2026");
        EXPECT_EQ(c->start->mode, "p2p");
        EXPECT_EQ(c->start->rules.goal, 1u);
    }
    EXPECT_EQ(a.start->slot, 0u);
    EXPECT_EQ(b.start->slot, 1u);
    ASSERT_TRUE(a.net.session() && b.net.session());
    EXPECT_TRUE(a.net.session()->host_duel);
    EXPECT_FALSE(b.net.session()->host_duel);
    EXPECT_TRUE(b.net.session()->compact);
    EXPECT_FALSE(b.net.session()->binary);

    const auto host_cpu = a.cpu;
    const int host_states = a.states;
    ASSERT_TRUE(pump({&a, &b}, [&] { return (a.finished() && b.finished()) || a.error || b.error; }))
        << "the match did not finish\n" << a.report("first") << b.report("second");
    // Figure for the notes: the host's CPU in Net::poll and Net::send per hosted update.
    if (a.states > host_states) {
        std::printf("p2p host: %.1f us CPU per hosted update (%d updates)\n",
                    std::chrono::duration<double, std::micro>(a.cpu - host_cpu).count() / (a.states - host_states),
                    a.states - host_states);
    }
    // Figure for the notes: ping round trips over the channel, as the game sees them (each
    // includes up to a polling interval on both sides).
    for (Client* c : {&a, &b}) {
        if (c->latencies.empty()) continue;
        std::sort(c->latencies.begin(), c->latencies.end());
        std::printf("p2p slot %u: median round trip %u ms over %zu pings\n", c->start->slot,
                    c->latencies[c->latencies.size() / 2], c->latencies.size());
    }
    EXPECT_FALSE(a.error) << a.error.value_or("");
    EXPECT_FALSE(b.error) << b.error.value_or("");
    // The final state ended both sessions.
    EXPECT_FALSE(a.net.session());
    EXPECT_FALSE(b.net.session());
    ASSERT_TRUE(a.finished() && b.finished());
    EXPECT_EQ(b.last_state->winner, 0u);
    EXPECT_EQ(b.last_state->score, (std::array<std::uint32_t, 2>{1, 0}));
    EXPECT_GT(b.last_state->players[0].hits, 0u);
    // The guest's strafing, sent as commands over the channel, moved it on the host.
    const auto* first = b.find<Event::State>();
    ASSERT_TRUE(first);
    EXPECT_NE(first->state.players[1].x, b.last_state->players[1].x);
}

// With relay candidates only on both sides, the channel can open only through the TURN server
// that the start's ICE servers name.
TEST_F(NetServerTest, APeerToPeerMatchThroughTheTurnServerAlone) {
    morvel::rtc::testing::TurnServer turn;
    if (!turn.ready()) GTEST_SKIP() << "coturn cannot run on this machine; its output:\n" << turn.log();
    start_server({{"ICE_SERVERS", "[{\"urls\":[\"" + turn.url() + "\"],\"username\":\"" +
                                      morvel::rtc::testing::TurnServer::user + "\",\"credential\":\"" +
                                      morvel::rtc::testing::TurnServer::password + "\"}]"}});
    struct RelayOnly {
        RelayOnly() { morvel::session::testing::force_relay_only(true); }
        ~RelayOnly() { morvel::session::testing::force_relay_only(false); }
    } relay_only;
    morvel::Rules rules;
    rules.goal = 1;
    rules.countdown = 0.0f;
    Client a, b;
    join(a, 1, "p2p", "", rules);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    join(b, 2, "join", a.find<Event::Waiting>()->code);
    ASSERT_TRUE(pump({&a, &b}, [&] { return (a.start && b.start) || a.error || b.error; }, open_limit))
        << "the channel did not open; coturn said:\n" << turn.log();
    ASSERT_FALSE(a.error || b.error) << a.report("first") << b.report("second");
    // States flow through the relay until the finish.
    ASSERT_TRUE(pump({&a, &b}, [&] { return (a.finished() && b.finished()) || a.error || b.error; }))
        << "the match did not finish\n" << a.report("first") << b.report("second");
    EXPECT_FALSE(a.error || b.error) << a.report("first") << b.report("second");
}

// The guest leaving mid-match closes the channel: the host is told its opponent left.
TEST_F(NetServerTest, APeerLeavingMidMatch) {
    start_server({{"ICE_SERVERS", "[]"}});
    for (const bool host_leaves : {false, true}) {
        Client a, b;
        join(a, 1, "p2p");
        ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
        join(b, 2, "join", a.find<Event::Waiting>()->code);
        ASSERT_TRUE(pump({&a, &b}, [&] { return (a.start && b.start) || a.error || b.error; }, open_limit));
        ASSERT_FALSE(a.error || b.error) << a.report("first") << b.report("second");
        ASSERT_TRUE(pump({&a, &b}, [&] { return b.states > 5; }));
        Client& leaver = host_leaves ? a : b;
        Client& stayer = host_leaves ? b : a;
        leaver.net.close();
        ASSERT_TRUE(pump({&stayer}, [&] { return stayer.error.has_value(); }, 10s)) << host_leaves;
        EXPECT_EQ(*stayer.error, "Opponent disconnected.") << (host_leaves ? "host left" : "guest left");
    }
}

// A program may end while its peer session is live; a host process that dies mid-match
// leaves its guest to the silence limit, which comes before the stack reports the failure.
TEST_F(NetServerTest, APeerProcessThatEndsOrIsKilled) {
    start_server({{"ICE_SERVERS", "[]"}});
    for (const std::string mode : {"p2p-exit", "p2p-play"}) {
        ServerProcess probe(NET_EXIT_PROBE_PATH, {{"PROBE_ADDRESS", address_}, {"PROBE_MODE", mode}}, dir_.path);
        ASSERT_TRUE(probe.running());
        const auto waiting = probe.banner(start_limit);
        ASSERT_TRUE(waiting && waiting->rfind("waiting ", 0) == 0) << mode << ": " << probe.stderr_text();
        Client b;
        join(b, 2, "join", waiting->substr(8));
        ASSERT_TRUE(pump({&b}, [&] { return b.start || b.error; }, open_limit)) << mode;
        ASSERT_TRUE(b.start) << mode << ": " << b.error.value_or("");
        EXPECT_EQ(probe.banner(start_limit), "open") << mode;
        if (mode == "p2p-exit") {
            // The host may already be gone by now.
            const auto exit = probe.wait(start_limit);
            ASSERT_TRUE(exit) << "the program did not end";
            EXPECT_EQ(exit->status, 0) << exit->err;
            ASSERT_TRUE(pump({&b}, [&] { return b.error.has_value(); }, 20s));
            EXPECT_EQ(*b.error, "Opponent disconnected.");
        } else {
            ASSERT_TRUE(pump({&b}, [&] { return b.states > 5 || b.error; }));
            ASSERT_FALSE(b.error) << *b.error;
            probe.kill();
            ASSERT_TRUE(pump({&b}, [&] { return b.error.has_value(); }, 20s));
            EXPECT_EQ(*b.error, "Opponent timed out.");
        }
    }
}

// Figures for the notes: time from the joining player's hello to both channels open.
TEST_F(NetServerTest, PeerToPeerOpenTimes) {
    start_server({{"ICE_SERVERS", "[]"}});
    std::vector<long> times;
    for (int run = 0; run < 5; ++run) {
        Client a, b;
        join(a, 10 + 2 * run, "p2p");
        ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
        const auto opening = std::chrono::steady_clock::now();
        join(b, 11 + 2 * run, "join", a.find<Event::Waiting>()->code);
        ASSERT_TRUE(pump({&a, &b}, [&] { return (a.start && b.start) || a.error || b.error; }, open_limit));
        ASSERT_FALSE(a.error || b.error) << a.report("first") << b.report("second");
        times.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening).count()));
    }
    std::sort(times.begin(), times.end());
    RecordProperty("open_ms_median", static_cast<int>(times[times.size() / 2]));
    std::printf("p2p open times (ms), sorted:");
    for (long t : times) std::printf(" %ld", t);
    std::printf("\n");
}

TEST_F(NetServerTest, AJoinCodeWithoutARoom) {
    Client a;
    join(a, 1, "join", "ZZZZZZ");
    ASSERT_TRUE(pump({&a}, [&] { return a.error.has_value(); }));
    EXPECT_EQ(*a.error, "Room not found. Check the code and server.");
}

TEST_F(NetServerTest, AddressesThatLeadNowhere) {
    Client invalid;
    invalid.net.connect_with_rules("ftp://" + address_, "P", token(1), "ranked", "", std::nullopt);
    ASSERT_TRUE(pump({&invalid}, [&] { return invalid.error.has_value(); }));
    EXPECT_EQ(*invalid.error, "Invalid server address.");

    // A port nobody listens on any more.
    std::string nowhere;
    {
        asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        nowhere = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    Client lost;
    lost.net.connect_with_rules(nowhere, "P", token(1), "ranked", "", std::nullopt);
    ASSERT_TRUE(pump({&lost}, [&] { return lost.error.has_value(); }));
    EXPECT_EQ(*lost.error, unreachable);
}

TEST_F(NetServerTest, AServerThatGoesAwayBeforeTheStart) {
    Client a;
    join(a, 1);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    server_.reset();  // killed
    ASSERT_TRUE(pump({&a}, [&] { return a.error.has_value(); }));
    EXPECT_EQ(*a.error, unreachable);
}

TEST_F(NetServerTest, AServerThatGoesAwayAfterTheStart) {
    Client a, b;
    join(a, 1);
    ASSERT_TRUE(pump({&a}, [&] { return a.find<Event::Waiting>() != nullptr; }));
    join(b, 2);
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.start && b.start; }));
    server_.reset();
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.error && b.error; }));
    EXPECT_EQ(*a.error, "Server connection lost.");
    EXPECT_EQ(*b.error, "Server connection lost.");
}

TEST_F(NetServerTest, TheProgramLeavesWithALiveSession) {
    for (const char* mode : {"scope", "static", "leak", "exit", "sending"}) {
        ServerProcess probe(NET_EXIT_PROBE_PATH, {{"PROBE_ADDRESS", address_}, {"PROBE_MODE", mode}}, dir_.path);
        ASSERT_TRUE(probe.running());
        EXPECT_EQ(probe.banner(start_limit), "waiting") << mode << ": " << probe.stderr_text();
        const auto exit = probe.wait(start_limit);
        ASSERT_TRUE(exit) << mode << ": the program did not end";
        EXPECT_EQ(exit->status, 0) << mode << ": " << exit->err;
    }
    // The server sees the last probe leave (at once or soon): its profile may queue again.
    bool queued = false;
    for (int attempt = 0; attempt < 50 && !queued; ++attempt) {
        Client again;
        again.net.connect_with_rules(address_, "Probe", std::string(64, 'e'), "ranked", "", std::nullopt);
        ASSERT_TRUE(pump({&again}, [&] { return again.find<Event::Waiting>() || again.error; }));
        queued = again.find<Event::Waiting>() != nullptr;
        if (!queued) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(queued);
}

}  // namespace
}  // namespace vantor::testing
