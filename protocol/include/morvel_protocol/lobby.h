// The lobby's messages and the leaderboard, one record each for the client and the server:
// the start of a match, the signal relayed between peers, and the leaderboard's rows.
//
// The server builds these, so their writers put the keys of every object in ascending byte
// order, as it writes every message it makes (the state message aside). Readers take the
// keys in any order and skip keys they do not know.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "morvel_base/result.h"
#include "morvel_protocol/fields.h"
#include "morvel_sim/types.h"

namespace morvel {

// The rules a start message without "rules" stands for. Valid by Rules::valid.
Rules fallback_rules();

// The match description of a start message.
struct Match {
    Rules rules = fallback_rules();
    std::uint8_t sync = 0;       // agreed sync level (the session accepts 0 and 2)
    bool msgpack = false;        // MessagePack snapshots agreed
    std::uint64_t slot = 0;      // this client's player index (the session accepts 0 and 1)
    std::array<std::string, 2> names;  // display names by slot
    std::string mode;            // "ranked", "dedicated" or "p2p" (checked by the session)

    friend bool operator==(const Match&, const Match&) = default;
};

// The reader takes the keys in this order from an array; the server writes them sorted.
template <>
inline constexpr auto fields<Match> = std::tuple{
    field("rules", &Match::rules).optional(),  // missing: the fallback rules (null still fails)
    field("sync", &Match::sync).optional(),
    field("msgpack", &Match::msgpack).optional().omitted_when_absent(),  // written only when true
    field("slot", &Match::slot),
    field("names", &Match::names),
    field("mode", &Match::mode),
};

// The start message: the match and, in a peer-to-peer room only, the server's ICE servers.
struct StartMessage {
    Match match;
    // The configured array as JSON text, written as it is; empty: no "iceServers".
    std::string ice_servers;
};

// A signal message between two peers. The server relays its values without reading them,
// so they are JSON texts; each is written only when present.
struct SignalMessage {
    std::optional<std::string> candidate;  // an ICE candidate initialiser
    std::optional<std::string> sdp;        // a session description
};

// One row of the leaderboard.
struct Leader {
    std::uint32_t rank = 0;
    std::string name;
    std::uint32_t wins = 0;
    std::uint32_t losses = 0;
    std::int32_t rating = 0;

    friend bool operator==(const Leader&, const Leader&) = default;
};

// The leaderboard answer: the top rows and the caller's own row, if it has one.
struct Board {
    std::vector<Leader> top;
    std::optional<Leader> me;

    friend bool operator==(const Board&, const Board&) = default;
};

// The tables list the keys in the order they are written (ascending), which is also the
// order of their array forms.
template <>
inline constexpr auto fields<Leader> = std::tuple{
    field("losses", &Leader::losses),
    field("name", &Leader::name),
    field("rank", &Leader::rank),
    field("rating", &Leader::rating),
    field("wins", &Leader::wins),
};

template <>
inline constexpr auto fields<Board> = std::tuple{
    field("me", &Board::me).optional(),  // missing or null: no row of the caller's
    field("top", &Board::top),
};

// Rules with their keys in ascending byte order and their floats widened to f64, so that
// the text shows each f32's exact value (2.7 as 2.700000047683716).
void write_rules_sorted(std::string& out, const Rules& rules);

// {"iceServers":I,"match":{"mode":M,"msgpack":true,"names":[N0,N1],"rules":R,"slot":K,"sync":S},
// "type":"start"}: "iceServers" only when given, "msgpack" only when true, R as
// write_rules_sorted writes it.
void write_start(std::string& out, const StartMessage& start);

// {"candidate":C,"sdp":D,"type":"signal"} with whichever of the two is present.
void write_signal(std::string& out, const SignalMessage& signal);

// {"losses":L,"name":N,"rank":R,"rating":X,"wins":W}
void write_leader(std::string& out, const Leader& row);
// {"me":ROW or null,"top":[ROW,...]}
void write_board(std::string& out, const Board& board);

// Reads a match description on its own (the start message's "match").
Result<Match> read_match(std::string_view text);
// Reads the leaderboard answer; nothing but white space may follow the object.
Result<Board> read_board(std::string_view text);
Result<Leader> read_leader(std::string_view text);

}  // namespace morvel
