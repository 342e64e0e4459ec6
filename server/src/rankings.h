// The ranked ladder: one SQLite file with a row per player (name, Elo rating, wins,
// losses). Players are known only by the hash of their secret token.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_protocol/lobby.h"
#include "rankings/sqlite.h"

namespace vantor {

// The player id of a token: SHA-256 of exactly 64 lower-case hex digits, as lower-case
// hex; nothing for any other text.
std::optional<std::string> player_id(std::string_view token);

// The leaderboard answer (the top of the ladder and the caller's own row) is the lobby's
// record, written by morvel::write_board.
using morvel::Board;
using morvel::Leader;

// One side of a ranked result: only the id and the name are stored.
struct RankedPlayer {
    std::string id;
    std::string name;
};

// The Elo change for the winner (and against the loser), K = 32: always 1..32.
std::int32_t elo_delta(std::int32_t winner_rating, std::int32_t loser_rating);

class Rankings {
public:
    // Opens (creating, owner-only) the database, switches it to WAL and creates the schema if
    // absent; a database it cannot write is an error.
    static morvel::Result<std::shared_ptr<Rankings>> open(const std::string& path);

    // The leaderboard answer for a caller's token (at most 100 rows on top).
    morvel::Result<Board> board(std::string_view token);

    // Records a ranked result: both players are updated together or not at all.
    morvel::Result<void> record(const RankedPlayer& winner, const RankedPlayer& loser);

private:
    explicit Rankings(sqlite::Connection conn) : conn_(std::move(conn)) {}
    morvel::Result<void> record_locked(const RankedPlayer& winner, const RankedPlayer& loser);

    std::mutex lock_;  // serialises every use of the connection
    sqlite::Connection conn_;
};

}  // namespace vantor
