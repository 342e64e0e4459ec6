// A thin RAII layer over the SQLite C API: one connection, prepared statements with a
// small cache, and failures carried with SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_base/result.h"

namespace vantor::sqlite {

// A database failure carries SQLite's own message as its detail.
using morvel::Failure;
using morvel::Result;

class Statement;

class Connection {
public:
    // Opens read-write, creating the file (owner-only), accepting URI file names, without
    // SQLite's own per-connection mutex (callers serialise every use). A database that can
    // only be opened read-only is an error.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Runs one or more statements that return no rows we need.
    Result<void> execute_batch(const char* sql);

    // The prepared statement for this text, reset and with its bindings cleared; prepared
    // once and then kept in the cache (room for `cache_capacity`, oldest dropped first).
    Result<Statement*> cached(std::string_view sql);

    static constexpr std::size_t cache_capacity = 16;

private:
    explicit Connection(sqlite3* db);
    Failure last_error() const;

    sqlite3* db_ = nullptr;
    std::vector<std::unique_ptr<Statement>> cache_;
    friend class Statement;
};

// One prepared statement; owned by the connection's cache.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const { return sql_; }
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, std::int64_t value);

    // Advances to the next row: true for a row, false when done.
    Result<bool> step();
    // Runs the statement to completion, ignoring rows.
    Result<void> run();

    // Column readers that refuse a value of another type.
    Result<std::int64_t> integer(int column) const;
    Result<std::string> text(int column) const;

    void reset();

private:
    Failure failure() const;
    Failure type_error(int column, std::string_view wanted) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::string sql_;
};

}  // namespace vantor::sqlite
