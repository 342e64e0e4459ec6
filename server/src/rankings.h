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

#include "rankings/sqlite.h"

namespace vantor {

using DbError = sqlite::Error;

// The player id of a token: SHA-256 of exactly 64 lower-case hex digits, as lower-case
// hex; nothing for any other text.
std::optional<std::string> player_id(std::string_view token);

// One leaderboard row.
struct LadderRow {
    std::int64_t rank = 0;
    std::string name;
    std::int64_t wins = 0;
    std::int64_t losses = 0;
    std::int64_t rating = 0;

    friend bool operator==(const LadderRow&, const LadderRow&) = default;
};

// The leaderboard answer: the top of the ladder and the caller's own row.
struct LadderAnswer {
    std::optional<LadderRow> me;
    std::vector<LadderRow> top;

    // {"me":ROW or null,"top":[ROW,...]}, rows as {"losses":L,"name":N,"rank":R,"rating":X,"wins":W}.
    std::string json() const;
};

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
    static sqlite::Result<std::shared_ptr<Rankings>> open(const std::string& path);

    // The leaderboard answer for a caller's token (at most 100 rows on top).
    sqlite::Result<LadderAnswer> board(std::string_view token);

    // Records a ranked result: both players are updated together or not at all.
    sqlite::Result<void> record(const RankedPlayer& winner, const RankedPlayer& loser);

private:
    explicit Rankings(sqlite::Connection conn) : conn_(std::move(conn)) {}
    sqlite::Result<void> record_locked(const RankedPlayer& winner, const RankedPlayer& loser);

    std::mutex lock_;  // serialises every use of the connection
    sqlite::Connection conn_;
};

}  // namespace vantor
