// Net: the game's only door to the network.
//
// The game keeps one Net on its main thread. It opens a match connection or a leaderboard
// request (each replaces the previous session), sends the local input once per simulation
// step and drains what happened once per frame with poll. No call ever blocks: the network
// work runs on the session's own thread (transport.h), and every time limit of a match is
// kept here, in poll. On the client that hosts a peer-to-peer match, poll also runs the
// match (Duel) and sends its updates.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_net/messages.h"
#include "morvel_net/origin.h"
#include "morvel_net/transport.h"
#include "morvel_sim/duel.h"
#include "morvel_sim/types.h"

namespace morvel {

using Instant = std::chrono::steady_clock::time_point;

// What poll reports, in the order it arose.
struct Event {
    struct Waiting {
        std::string code;  // the room code; empty in the ranked queue
    };
    struct Start {
        std::array<std::string, 2> names;  // display names by slot
        std::string mode;                  // "ranked", "dedicated" or "p2p"
        Rules rules;
        std::uint32_t slot = 0;  // this client's player index
    };
    struct State {
        morvel::State state;  // a new authoritative match state
    };
    struct Error {
        std::string message;  // always the last event of its list; the session has ended
    };
    struct Status {
        std::string message;
    };
    struct Latency {
        std::uint32_t ms = 0;  // round trip, 0..12000
    };
    struct Board {
        morvel::Board board;  // the last event of its list; the session has ended
    };

    std::variant<Waiting, Start, State, Error, Status, Latency, Board> value;
};

// The game-side record of one session.
struct Session {
    // The initial record of a session created at `now`.
    Session(Transport transport, bool for_leaderboard, Instant now);

    std::optional<Duel> host_duel;          // slot 0 of a p2p match only: this client runs it
    Transport transport;
    std::optional<std::uint32_t> last_sync_tick;  // of the last accepted state
    Instant started_at;                     // time base of pings and of every Duel call
    Instant next_ping_at;
    std::chrono::milliseconds resend_interval{14};  // an unchanged input waits this long
    std::optional<Instant> deadline;        // the session fails when nothing arrives by then
    Input last_input;                       // last input queued by send
    std::optional<Instant> last_sent_at;
    std::uint32_t seq = 0;                  // input sequence; the first input carries 1
    std::uint32_t current_round = 1;        // round of the last accepted state
    bool for_leaderboard = false;
    bool compact = false;                   // sync level 2
    bool binary = false;                    // MessagePack snapshot frames accepted
    bool started = false;                   // a valid start has been accepted
};

class Net {
public:
    using Clock = std::function<Instant()>;
    // Starts a session's transport; Transport::open unless a test puts its own in.
    using Opener = std::function<Transport(std::string url, std::string first_text, bool for_leaderboard)>;

    // Idle, on the steady clock, with real session threads.
    Net();
    Net(Clock clock, Opener opener);

    // Replaces any session by a leaderboard request for the player's token.
    void leaderboard(std::string_view address, std::string_view token);
    // Replaces any session by a match connection. `mode` is "ranked", "dedicated", "p2p" or
    // "join"; the rules travel only for "dedicated" and "p2p".
    void connect_with_rules(std::string_view address, std::string_view name, std::string_view token,
                            std::string_view mode, std::string_view code, const std::optional<Rules>& rules);
    // Drains what the session delivered (at most 256 items), keeps its time limits and, on
    // a hosting client, runs the match.
    std::vector<Event> poll();
    // Sends (on the hosting client: records) one simulation step's input; its sequence
    // number, or 0 without a started match.
    std::uint32_t send(const Input& input);
    // Drops the session, if any.
    void close();

    // The current session, or null when there is none; changed only by the calls above.
    const Session* session() const { return session_ ? &*session_ : nullptr; }

private:
    // The common step of `leaderboard` and `connect_with_rules`.
    void connect(std::string_view address, std::string first_text, bool for_leaderboard);

    // The exit probe (a test program) queues raw texts on the session's transport.
    friend struct NetProbe;

    Clock clock_;
    Opener opener_;
    std::optional<Session> session_;
};

}  // namespace morvel
