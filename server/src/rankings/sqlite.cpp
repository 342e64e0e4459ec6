// The SQLite connection wrapper.
#include "rankings/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantor::sqlite {

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        cache_.clear();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    // Statements first: a connection closes cleanly only once they are finalised.
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Failure Connection::last_error() const { return Failure{db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"}; }

Result<Connection> Connection::open(const std::string& path) {
    // sqlite3_open_v2 stops at the first NUL, which would open some other file.
    if (path.find('\0') != std::string::npos) return Failure{"path contains a NUL character"};
    // A missing file is created owner-only here, as SQLite would make it readable by all, and
    // it gives its journal files the database's mode. A file that exists keeps the mode its
    // operator chose. Names that are no plain file (temporary, in memory, URI) go to SQLite as
    // they are.
    const bool plain_file = !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
    if (plain_file) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            return Failure{"cannot create the database " + path + ": " + std::strerror(errno)};
        }
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection conn(db);
    if (rc != SQLITE_OK) return Failure{"cannot open the database " + path + ": " + conn.last_error().detail};
    // SQLite falls back to read-only when it may not write; every result would then fail.
    if (sqlite3_db_readonly(db, "main") != 0) {
        return Failure{"cannot write the database " + path + ": it opens only read-only"};
    }
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return conn.last_error();
    return conn;
}

Result<void> Connection::execute_batch(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Failure e{message != nullptr ? message : sqlite3_errmsg(db_)};
        sqlite3_free(message);
        return e;
    }
    return {};
}

Result<Statement*> Connection::cached(std::string_view sql) {
    auto found = std::find_if(cache_.begin(), cache_.end(), [&](const auto& s) { return s->sql() == sql; });
    if (found != cache_.end()) {
        // Most recently used last, so the front is the one to drop.
        std::rotate(found, found + 1, cache_.end());
        Statement* s = cache_.back().get();
        s->reset();
        return s;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return last_error();
    }
    if (cache_.size() == cache_capacity) cache_.erase(cache_.begin());
    cache_.push_back(std::make_unique<Statement>(db_, stmt, std::string(sql)));
    return cache_.back().get();
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql) : db_(db), stmt_(stmt), sql_(std::move(sql)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Failure Statement::failure() const { return Failure{sqlite3_errmsg(db_)}; }

Failure Statement::type_error(int column, std::string_view wanted) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return Failure{"Invalid column type for column \"" + std::string(name != nullptr ? name : "?") + "\": expected " +
                 std::string(wanted)};
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return failure();
    }
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return failure();
    return {};
}

Result<bool> Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return failure();
    }
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return row.failure();
        if (!*row) return {};
    }
}

Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return type_error(column, "integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::string> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return type_error(column, "text");
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

}  // namespace vantor::sqlite
