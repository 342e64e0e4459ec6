// The ranked ladder store.
#include "rankings.h"

#include <openssl/evp.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace vantor {
namespace {

constexpr const char* journal_sql = "PRAGMA journal_mode=WAL;";

// The layout this server reads and writes. It has never been stamped into a file, so every
// database it made says 0; a later layout would say more, and be misread here.
constexpr std::int64_t schema_version = 0;
constexpr std::string_view version_sql = "PRAGMA user_version";

// The first row the ladder could not serve: a value of the wrong kind, or a rating beyond
// what a result can be computed from (a signed 32-bit number).
constexpr std::string_view unservable_sql =
    "SELECT substr(quote(id),1,80), typeof(id), typeof(name), typeof(rating), typeof(wins), typeof(losses)"
    " FROM players WHERE typeof(id)<>'text' OR typeof(name)<>'text' OR typeof(rating)<>'integer'"
    " OR typeof(wins)<>'integer' OR typeof(losses)<>'integer' OR rating NOT BETWEEN -2147483648 AND 2147483647"
    " LIMIT 1";

constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS players("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " rating INTEGER NOT NULL,"
    " wins INTEGER NOT NULL,"
    " losses INTEGER NOT NULL"
    " );"
    " CREATE INDEX IF NOT EXISTS standings ON players(rating DESC, wins DESC, id);"
    " CREATE VIEW IF NOT EXISTS ladder AS"
    " SELECT ROW_NUMBER() OVER (ORDER BY rating DESC, wins DESC, id) AS rank, * FROM players;";

constexpr std::string_view top_sql =
    "SELECT ROW_NUMBER() OVER (ORDER BY rating DESC, wins DESC, id) AS rank, name, wins, losses, rating"
    " FROM players ORDER BY rating DESC, wins DESC, id LIMIT 100";

constexpr std::string_view me_sql =
    "SELECT 1"
    " + (SELECT COUNT(*) FROM players WHERE rating > p.rating)"
    " + (SELECT COUNT(*) FROM players WHERE rating = p.rating AND wins > p.wins)"
    " + (SELECT COUNT(*) FROM players WHERE rating = p.rating AND wins = p.wins AND id < p.id)"
    " AS rank, name, wins, losses, rating FROM players AS p WHERE id = ?";

constexpr std::string_view begin_sql = "BEGIN IMMEDIATE";
constexpr std::string_view rating_sql = "SELECT COALESCE((SELECT rating FROM players WHERE id=?),1000) AS rating";
constexpr std::string_view write_sql =
    "INSERT INTO players(id,name,rating,wins,losses) VALUES(?,?,?,?,?)"
    " ON CONFLICT(id) DO UPDATE SET name=excluded.name,rating=excluded.rating,"
    " wins=wins+excluded.wins,losses=losses+excluded.losses";
constexpr std::string_view commit_sql = "COMMIT";

constexpr char hex_digits[] = "0123456789abcdef";

// A column's integer as the row's type; a value beyond it is an error, as for any column.
template <class T>
morvel::Result<T> row_integer(const sqlite::Statement& s, int column) {
    auto v = s.integer(column);
    if (!v) return v.failure();
    if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
        return morvel::Failure{"Integral value out of range: " + std::to_string(*v)};
    }
    return static_cast<T>(*v);
}

// A leaderboard row from the columns rank, name, wins, losses, rating.
morvel::Result<Leader> ladder_row(const sqlite::Statement& s) {
    auto rank = row_integer<std::uint32_t>(s, 0);
    if (!rank) return rank.failure();
    auto name = s.text(1);
    if (!name) return name.failure();
    auto wins = row_integer<std::uint32_t>(s, 2);
    if (!wins) return wins.failure();
    auto losses = row_integer<std::uint32_t>(s, 3);
    if (!losses) return losses.failure();
    auto rating = row_integer<std::int32_t>(s, 4);
    if (!rating) return rating.failure();
    return Leader{*rank, std::move(*name), *wins, *losses, *rating};
}

morvel::Result<std::int32_t> current_rating(sqlite::Connection& conn, const std::string& id) {
    auto s = conn.cached(rating_sql);
    if (!s) return s.failure();
    if (auto b = (*s)->bind(1, id); !b) return b.failure();
    auto row = (*s)->step();
    if (!row) return row.failure();
    if (!*row) return morvel::Failure{"Query returned no rows"};
    auto rating = row_integer<std::int32_t>(**s, 0);
    (*s)->reset();
    return rating;
}

morvel::Result<void> write_player(sqlite::Connection& conn, const RankedPlayer& p, std::int64_t rating,
                                  std::int64_t wins, std::int64_t losses) {
    auto s = conn.cached(write_sql);
    if (!s) return s.failure();
    sqlite::Statement& st = **s;
    for (auto b : {st.bind(1, p.id), st.bind(2, p.name), st.bind(3, rating), st.bind(4, wins), st.bind(5, losses)}) {
        if (!b) return b.failure();
    }
    return st.run();
}

morvel::Result<void> run_cached(sqlite::Connection& conn, std::string_view sql) {
    auto s = conn.cached(sql);
    if (!s) return s.failure();
    return (*s)->run();
}

// A layout from a later release is refused before anything is written into it.
morvel::Result<void> check_version(sqlite::Connection& conn, const std::string& path) {
    auto version = [&]() -> morvel::Result<std::int64_t> {
        auto s = conn.cached(version_sql);
        if (!s) return s.failure();
        auto row = (*s)->step();
        if (!row) return row.failure();
        if (!*row) return morvel::Failure{"no schema version"};
        auto v = (*s)->integer(0);
        (*s)->reset();
        return v;
    }();
    // Reading fails for the same causes as the first write would (a database in WAL mode
    // needs its companion files even to be read): it is reported like one.
    if (!version) return morvel::Failure{"cannot write the database " + path + ": " + version.failure().detail};
    if (*version != schema_version) {
        return morvel::Failure{"cannot serve the database " + path + ": its schema version is " + std::to_string(*version) +
                       ", this server reads version " + std::to_string(schema_version)};
    }
    return {};
}

// Everything the store will ask of the database, asked once at start: each statement
// prepares (the columns and the unique id exist) and every row holds values it can serve.
morvel::Result<void> check_servable(sqlite::Connection& conn) {
    for (const std::string_view sql : {top_sql, me_sql, begin_sql, rating_sql, write_sql, commit_sql}) {
        if (auto s = conn.cached(sql); !s) return s.failure();
    }
    auto s = conn.cached(unservable_sql);
    if (!s) return s.failure();
    auto row = (*s)->step();
    if (!row) return row.failure();
    if (!*row) return {};
    constexpr std::array<std::pair<const char*, const char*>, 5> wanted{
        {{"id", "text"}, {"name", "text"}, {"rating", "integer"}, {"wins", "integer"}, {"losses", "integer"}}};
    auto id = (*s)->text(0);
    const std::string who = "the player " + (id ? *id : std::string("?"));
    for (int column = 0; column < static_cast<int>(wanted.size()); ++column) {
        auto type = (*s)->text(column + 1);
        if (type && *type != wanted[column].second) {
            const std::string message = who + " has a " + wanted[column].first + " of type " + *type;
            (*s)->reset();
            return morvel::Failure{message};
        }
    }
    (*s)->reset();
    return morvel::Failure{who + " has a rating beyond 32 bits"};
}

}  // namespace

std::optional<std::string> player_id(std::string_view token) {
    if (token.size() != 64) return std::nullopt;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
        return std::nullopt;
    }
    std::string id;
    id.reserve(64);
    for (unsigned int i = 0; i < size; ++i) {
        id.push_back(hex_digits[digest[i] >> 4]);
        id.push_back(hex_digits[digest[i] & 15]);
    }
    return id;
}

std::int32_t elo_delta(std::int32_t winner_rating, std::int32_t loser_rating) {
    const double d = (static_cast<double>(winner_rating) - static_cast<double>(loser_rating)) / 400.0;
    const double delta = std::max(std::round(32.0 / (1.0 + std::pow(10.0, d))), 1.0);
    return static_cast<std::int32_t>(delta);
}

morvel::Result<std::shared_ptr<Rankings>> Rankings::open(const std::string& path) {
    auto conn = sqlite::Connection::open(path);
    if (!conn) return conn.failure();
    if (auto r = check_version(*conn, path); !r) return r.failure();
    // Both need to write (WAL also its companion files beside the database): failing here,
    // no result could ever be saved.
    for (const char* sql : {journal_sql, schema_sql}) {
        if (auto r = conn->execute_batch(sql); !r) {
            return morvel::Failure{"cannot write the database " + path + ": " + r.failure().detail};
        }
    }
    if (auto r = check_servable(*conn); !r) return morvel::Failure{"cannot serve the database " + path + ": " + r.failure().detail};
    return std::shared_ptr<Rankings>(new Rankings(std::move(*conn)));
}

morvel::Result<Board> Rankings::board(std::string_view token) {
    std::lock_guard guard(lock_);
    Board answer;

    auto top = conn_.cached(top_sql);
    if (!top) return top.failure();
    for (;;) {
        auto row = (*top)->step();
        if (!row) return row.failure();
        if (!*row) break;
        auto r = ladder_row(**top);
        if (!r) return r.failure();
        answer.top.push_back(std::move(*r));
    }
    (*top)->reset();

    if (const auto id = player_id(token)) {
        auto me = conn_.cached(me_sql);
        if (!me) return me.failure();
        if (auto b = (*me)->bind(1, *id); !b) return b.failure();
        auto row = (*me)->step();
        if (!row) return row.failure();
        if (*row) {
            auto r = ladder_row(**me);
            if (!r) return r.failure();
            answer.me = std::move(*r);
        }
        (*me)->reset();
    }
    return answer;
}

morvel::Result<void> Rankings::record(const RankedPlayer& winner, const RankedPlayer& loser) {
    std::lock_guard guard(lock_);
    if (auto r = run_cached(conn_, begin_sql); !r) return r.failure();
    auto result = record_locked(winner, loser);
    if (!result) {
        // Both players or neither: undo whatever part of the result was written.
        (void)conn_.execute_batch("ROLLBACK");
    }
    return result;
}

morvel::Result<void> Rankings::record_locked(const RankedPlayer& winner, const RankedPlayer& loser) {
    auto w = current_rating(conn_, winner.id);
    if (!w) return w.failure();
    auto l = current_rating(conn_, loser.id);
    if (!l) return l.failure();
    const std::int32_t delta = elo_delta(*w, *l);
    // 64-bit sums: a rating at the edge of the 32-bit range must not overflow here.
    if (auto r = write_player(conn_, winner, std::int64_t{*w} + delta, 1, 0); !r) return r.failure();
    if (auto r = write_player(conn_, loser, std::int64_t{*l} - delta, 0, 1); !r) return r.failure();
    return run_cached(conn_, commit_sql);
}

}  // namespace vantor
