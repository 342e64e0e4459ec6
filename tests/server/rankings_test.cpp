// The ranked ladder: player ids, Elo, ordering, the board text and atomic results.
#include "rankings.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantor {
namespace {

namespace fs = std::filesystem;

// The answer's text, as the leaderboard route sends it.
std::string text_of(const Board& board) {
    std::string out;
    morvel::write_board(out, board);
    return out;
}

// A fresh database file in its own temporary folder.
class RankingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep apart the folders of test programs running side by
        // side and of the tests within one program.
        dir_ = fs::temp_directory_path() / ("rankings-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left behind by an earlier process with the same id would otherwise bring its
        // old ladder into this test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "ladder.sqlite").string();
        auto r = Rankings::open(path_);
        ASSERT_TRUE(r.ok()) << r.failure().detail;
        store_ = *r;
    }
    void TearDown() override {
        // Lets go of the fixture's store before its files are deleted. For tests that have already
        // reset it, this does nothing.
        store_.reset();
        fs::remove_all(dir_);
    }

    // Runs SQL through a second connection, as another process would.
    void outside(const std::string& sql) {
        sqlite3* db = nullptr;
        // A failed assertion here returns from this helper only, so the calling test still goes
        // on, marked as failed.
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        // An expectation rather than an assertion, so that the message is freed and the connection
        // closed even when the SQL fails. On success err stays null, which sqlite3_free accepts.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // A valid token whose player id is that of the given number.
    static std::string token(int n) {
        // The decimal digits overwrite the end of 64 zeros: 12 gives 62 zeros and then "12".
        // Decimal digits are also lower-case hex digits, so the token is valid for any number that
        // is not negative; a minus sign would spoil it.
        std::string t(64, '0');
        const std::string digits = std::to_string(n);
        t.replace(64 - digits.size(), digits.size(), digits);
        return t;
    }
    // The id is dereferenced unchecked, which relies on token() making only valid tokens.
    static RankedPlayer player(int n, std::string name) { return {*player_id(token(n)), std::move(name)}; }

    fs::path dir_;
    std::string path_;
    // Tests that reopen, copy or lock the database file reset this first, so that its connection
    // is closed and the file is complete on its own.
    std::shared_ptr<Rankings> store_;
};

TEST(PlayerId, HashesOnlyLowerCaseHexTokensOf64Digits) {
    // The expected ids are written out in full because the ladder's rows are keyed by them: if the
    // hash changed, players already stored would no longer be found by their tokens.
    EXPECT_EQ(player_id("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
              "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e");
    EXPECT_EQ(player_id(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    // Each of these breaks one rule: upper case, one digit short, one too many, a letter beyond f,
    // nothing at all, and a NUL as the 64th character. The fourth and the last have the right
    // length, so a check of the length alone would let them through.
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "g", std::string(), std::string(63, 'a') + '\0'}) {
        EXPECT_EQ(player_id(bad), std::nullopt) << bad;
    }
}

TEST(Elo, DeltaIsRoundedAndAtLeastOne) {
    struct Case {
        int winner, loser, delta;
    };
    // The numbers follow the usual Elo formula with a factor of 32. For 1000 against 1400 the
    // winner was expected to score 1/11, so it gains 32 * 10/11 = 29.09, rounded to 29. For 2200
    // against 1000 the gain is about 0.03, which the minimum lifts to 1. With the widest gap the
    // gain reaches the full 32.
    for (const Case c : {Case{1000, 1000, 16}, Case{1000, 1400, 29}, Case{1400, 1000, 3}, Case{2200, 1000, 1},
                         Case{-5000, 5000, 32}}) {
        EXPECT_EQ(elo_delta(c.winner, c.loser), c.delta) << c.winner << " vs " << c.loser;
    }
}

TEST_F(RankingsTest, EmptyDatabaseAnswersNoRows) {
    // A valid token without a row, an empty one and a malformed one all get a successful answer
    // with a null "me", not an error.
    for (const std::string& t : {token(1), std::string(), std::string("x")}) {
        auto b = store_->board(t);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(text_of(*b), "{\"me\":null,\"top\":[]}");
    }
}

TEST_F(RankingsTest, FirstResultMovesSixteenPointsAndWritesTheExactBoard) {
    // The winner is the first argument. Both start at 1000, so 16 points move and they end at 1016
    // and 984. The quotes in the second name check the escaping in the JSON.
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo \"B\"")).ok());
    auto b = store_->board(token(2));
    ASSERT_TRUE(b.ok());
    // Comparing the whole text also pins the order of the keys and the absence of white space. The
    // asking player appears twice, as "me" and again in "top".
    EXPECT_EQ(text_of(*b),
              "{\"me\":{\"losses\":1,\"name\":\"Bo \\\"B\\\"\",\"rank\":2,\"rating\":984,\"wins\":0},"
              "\"top\":[{\"losses\":0,\"name\":\"Ann\",\"rank\":1,\"rating\":1016,\"wins\":1},"
              "{\"losses\":1,\"name\":\"Bo \\\"B\\\"\",\"rank\":2,\"rating\":984,\"wins\":0}]}");

    // Upper-case hex, a short token and a valid token without a row all give no "me".
    for (const std::string& t : {token(3), token(2).substr(1), std::string(64, 'F')}) {
        auto other = store_->board(t);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(other->me, std::nullopt) << t;
        EXPECT_EQ(other->top.size(), 2u);
    }
}

TEST_F(RankingsTest, CountsAddUpAndTheLatestNameWins) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
    // The same two players with the roles swapped and new names: the names must be replaced, while
    // the counts add to the rows already there.
    ASSERT_TRUE(store_->record(player(2, "Bob"), player(1, "Annie")).ok());
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b->me);
    EXPECT_EQ(b->me->name, "Annie");
    EXPECT_EQ(b->me->wins, 1);
    EXPECT_EQ(b->me->losses, 1);
    // 1016 vs 984: the loser of the first match gains more than 16 back.
    const std::int32_t back = elo_delta(984, 1016);
    // The winner at 984 was expected to score about 0.454, so it gains 32 * 0.546 = 17.47, rounded
    // to 17. The other player drops from 1016 to 999.
    EXPECT_EQ(back, 17);
    EXPECT_EQ(b->me->rating, 1016 - back);
}

TEST_F(RankingsTest, TiesAreOrderedByIdAndMeMatchesItsPosition) {
    // Four players, all at 1016 with one win, or 984 with one loss.
    ASSERT_TRUE(store_->record(player(1, "a"), player(2, "b")).ok());
    // A second pair of new players repeats the first result, which makes two ties: two players at
    // 1016 and two at 984.
    ASSERT_TRUE(store_->record(player(3, "c"), player(4, "d")).ok());
    auto b = store_->board("");
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->top.size(), 4u);
    for (int n = 1; n <= 4; ++n) {
        auto mine = store_->board(token(n));
        ASSERT_TRUE(mine.ok());
        ASSERT_TRUE(mine->me);
        // Ranks start at 1 and indexes at 0. A rank of 0 would turn into a huge unsigned number
        // and fail the bound check below instead of reading outside the list.
        const auto pos = static_cast<std::size_t>(mine->me->rank - 1);
        ASSERT_LT(pos, 4u);
        // Whole rows are compared, so a rank that breaks ties differently from the list shows up
        // as another player's row.
        EXPECT_EQ(b->top[pos], *mine->me);
    }
    // The ids are hashes, so their order need not follow the token numbers. The test works out
    // which of the two winners comes first.
    const std::string id1 = *player_id(token(1));
    const std::string id3 = *player_id(token(3));
    EXPECT_EQ(b->top[0].name, id1 < id3 ? "a" : "c");
    EXPECT_EQ(b->top[0].rating, 1016);
    EXPECT_EQ(b->top[3].rating, 984);
}

TEST_F(RankingsTest, TopHoldsOneHundredRowsAndMeRanksBeyondIt) {
    // 101 players, rating 1000 + n, so player n ranks 102 - n.
    std::string sql = "BEGIN;";
    for (int n = 1; n <= 101; ++n) {
        sql += "INSERT INTO players VALUES('" + *player_id(token(n)) + "','p" + std::to_string(n) + "'," +
               std::to_string(1000 + n) + ",0,0);";
    }
    // One transaction holds all 101 inserts, so they are committed once rather than row by row.
    outside(sql + "COMMIT;");
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->top.size(), 100u);
    EXPECT_EQ(b->top.front().name, "p101");
    EXPECT_EQ(b->top.back().rank, 100);
    ASSERT_TRUE(b->me);
    // Player 1 has the lowest rating, 1001, and falls one place past the end of the list, so its
    // rank cannot come from the rows in "top".
    EXPECT_EQ(b->me->rank, 101);
    EXPECT_EQ(b->me->name, "p1");
}

TEST_F(RankingsTest, AFailedWriteLeavesBothPlayersUntouched) {
    // The loser's write fails after the winner's went through: the transaction must undo it.
    outside("CREATE TRIGGER refuse BEFORE INSERT ON players WHEN NEW.losses = 1 BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END;");
    // Ann's new row has no losses and passes the trigger; Bo's has one and is refused.
    // RAISE(ABORT) undoes only the statement that failed, so Ann's row goes away only if the
    // transaction is rolled back as well.
    auto r = store_->record(player(1, "Ann"), player(2, "Bo"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.failure().detail.find("refused"), std::string::npos);
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(b->top.empty());

    // The store is usable again once the cause is gone.
    outside("DROP TRIGGER refuse;");
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
}

TEST_F(RankingsTest, StoredValuesOfTheWrongKindAreErrors) {
    // SQLite keeps text that does not look like a number as text even in an integer column, so
    // this insert succeeds and the wrong type is met only on reading.
    outside("INSERT INTO players VALUES('" + *player_id(token(1)) + "','x','high',0,0);");
    EXPECT_FALSE(store_->board("").ok());
    EXPECT_FALSE(store_->record(player(1, "x"), player(2, "y")).ok());
    // This value is a proper 64-bit integer for SQLite but lies above 2147483647, the largest
    // 32-bit one. It must be reported, not cut down to fit.
    outside("UPDATE players SET rating = 3000000000;");
    EXPECT_FALSE(store_->record(player(1, "x"), player(2, "y")).ok());
}

TEST_F(RankingsTest, RefusesAtOpenWhatItCouldNotServe) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
    // In WAL mode recent rows may still be in the "-wal" file. Closing the last connection moves
    // them into the main file, the only one copied below; without this a copy could lack Ann's
    // row.
    store_.reset();
    // The quotes serve twice: as the SQL literal in the updates and as part of the expected
    // messages.
    const std::string ann = "'" + *player_id(token(1)) + "'";
    struct Case {
        const char* what;
        std::string sql;    // run on a copy of a sound ladder
        std::string error;  // after "cannot serve the database PATH: "
    };
    // In the last case the new table has the right columns and no rows, so the refusal cannot come
    // from a stored value. It comes from SQLite rejecting an ON CONFLICT clause that has no key on
    // id to match.
    const Case cases[] = {
        {"a later layout", "PRAGMA user_version=1;", "its schema version is 1, this server reads version 0"},
        {"a layout never made", "PRAGMA user_version=-3;", "its schema version is -3, this server reads version 0"},
        {"a rating in text", "UPDATE players SET rating='high' WHERE id=" + ann + ";",
         "the player " + ann + " has a rating of type text"},
        {"a fractional rating", "UPDATE players SET rating=1000.5 WHERE id=" + ann + ";",
         "the player " + ann + " has a rating of type real"},
        {"a name in bytes", "UPDATE players SET name=X'414e' WHERE id=" + ann + ";",
         "the player " + ann + " has a name of type blob"},
        {"wins in text", "UPDATE players SET wins='one' WHERE id=" + ann + ";",
         "the player " + ann + " has a wins of type text"},
        {"a rating beyond 32 bits", "UPDATE players SET rating=3000000000 WHERE id=" + ann + ";",
         "the player " + ann + " has a rating beyond 32 bits"},
        {"ids that are not unique",
         "DROP VIEW ladder; ALTER TABLE players RENAME TO old; CREATE TABLE players(id TEXT, name TEXT NOT NULL,"
         " rating INTEGER NOT NULL, wins INTEGER NOT NULL, losses INTEGER NOT NULL); DROP TABLE old;",
         "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
    };
    for (const Case& c : cases) {
        const fs::path copy = dir_ / "copy.sqlite";
        // copy_file throws when its target exists, so the copy of the previous case has to go
        // first.
        fs::remove(copy);
        fs::copy_file(path_, copy);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << c.what << ": " << err;
        sqlite3_close(db);
        auto r = Rankings::open(copy.string());
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.failure().detail, "cannot serve the database " + copy.string() + ": " + c.error) << c.what;
    }

    // A later layout is left as it was found: nothing created, the journal mode untouched.
    const fs::path later = dir_ / "later.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(later.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=2; CREATE TABLE standings(x);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(Rankings::open(later.string()).ok());
    ASSERT_EQ(sqlite3_open(later.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name='players'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_FALSE(fs::exists(later.string() + "-wal"));

    // The sound ladder itself still opens.
    EXPECT_TRUE(Rankings::open(path_).ok());
}

TEST_F(RankingsTest, ReopeningKeepsTheLadderAndUsesWal) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
    // Closes the first store, so the ladder read next must come from the files.
    store_.reset();
    auto again = Rankings::open(path_);
    ASSERT_TRUE(again.ok());
    auto b = (*again)->board(token(1));
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b->me);
    EXPECT_EQ(b->me->rating, 1016);
    // This has to be checked while the reopened store is alive, since SQLite normally deletes the
    // "-wal" file when the last connection closes.
    EXPECT_TRUE(fs::exists(path_ + "-wal"));
}

// Drops, for this thread, the privilege to override file permissions (root holds it, other
// users never do), so that a read-only file is read-only for the test as for any user.
class WithoutFileOverride {
public:
    WithoutFileOverride() {
        // When the current capabilities cannot be read, dropped_ stays false and the destructor
        // leaves the thread as it is.
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set is reduced. The permitted set keeps the bits, which is what
        // allows the destructor to raise them again. All three capabilities have numbers below 32
        // and so lie in the first of the two words.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileOverride() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    bool dropped() const { return dropped_; }

private:
    // Process id 0 stands for the calling thread, so other threads keep their privileges.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// The permission bits of a file, as in "ls" (0600).
int mode_of(const fs::path& file) { return static_cast<int>(fs::status(file).permissions() & fs::perms::all); }

TEST_F(RankingsTest, NewDatabaseFilesAreOwnerOnlyAndExistingOnesKeepTheirMode) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
    // The "-wal" and "-shm" files are there only while the database is in use, so the store stays
    // open during these checks.
    for (const std::string& file : {path_, path_ + "-wal", path_ + "-shm"}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(mode_of(file), 0600) << file;
    }

    // An operator's own file, shared with a group, stays as it was set up.
    const fs::path shared = dir_ / "shared.sqlite";
    // SQLite takes an empty file for a new database, so the store can set up its tables in it.
    std::ofstream(shared).close();
    // The mode is set explicitly because the one given at creation depends on the umask.
    fs::permissions(shared, static_cast<fs::perms>(0640));
    auto other = Rankings::open(shared.string());
    ASSERT_TRUE(other.ok()) << other.failure().detail;
    ASSERT_TRUE((*other)->record(player(1, "Ann"), player(2, "Bo")).ok());
    EXPECT_EQ(mode_of(shared), 0640);
}

TEST_F(RankingsTest, RefusesADatabaseItCannotWrite) {
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // Without the write bit nothing can be created in the folder, while the execute bit still lets
    // existing files in it be reached.
    const auto locked = fs::perms::owner_read | fs::perms::owner_exec;
    store_.reset();
    // A ladder in a read-only file; an empty read-only file; a folder where nothing can be
    // created, for a new database and for one that needs its WAL files there.
    const std::string ladder = (dir_ / "ladder.sqlite").string();
    fs::copy_file(path_, dir_ / "frozen.sqlite");
    fs::permissions(dir_ / "frozen.sqlite", read_only);
    std::ofstream(dir_ / "empty.sqlite").close();
    fs::permissions(dir_ / "empty.sqlite", read_only);
    fs::create_directories(dir_ / "locked");
    // The store returned here is a temporary, closed at the end of the statement. This leaves a
    // finished database in the folder before the folder is locked.
    ASSERT_TRUE(Rankings::open((dir_ / "locked" / "old.sqlite").string()).ok());
    fs::permissions(dir_ / "locked", locked);

    struct Case {
        std::string path;
        std::string error;  // the start of the error, or empty when it opens
    };
    const std::string frozen = (dir_ / "frozen.sqlite").string();
    const std::string empty = (dir_ / "empty.sqlite").string();
    const std::string fresh = (dir_ / "locked" / "new.sqlite").string();
    const std::string old = (dir_ / "locked" / "old.sqlite").string();
    // In SQLite's URI form mode=ro asks for a read-only connection, so this case is refused
    // although the file and its folder can be written.
    const std::string uri = "file:" + ladder + "?mode=ro";
    const Case cases[] = {
        {ladder, ""},
        {frozen, "cannot write the database " + frozen + ": "},
        {empty, "cannot write the database " + empty + ": "},
        {fresh, "cannot create the database " + fresh + ": Permission denied"},
        {old, "cannot write the database " + old + ": "},
        {uri, "cannot write the database " + uri + ": "},
    };
    {
        WithoutFileOverride plain_user;
        // If root kept its override, it could write in spite of the modes and the cases below
        // would fail for a misleading reason, so the test stops here.
        ASSERT_TRUE(plain_user.dropped() || ::geteuid() != 0);
        for (const Case& c : cases) {
            auto r = Rankings::open(c.path);
            if (c.error.empty()) {
                EXPECT_TRUE(r.ok()) << c.path << ": " << r.failure().detail;
            } else {
                ASSERT_FALSE(r.ok()) << c.path;
                // Searching backwards from position 0 can match only at the start, so a result of
                // 0 means that the detail begins with the expected text. What SQLite or the system
                // adds after it is left open.
                EXPECT_EQ(r.failure().detail.rfind(c.error, 0), 0u) << r.failure().detail;
            }
        }
    }
    EXPECT_FALSE(fs::exists(fresh));
    // TearDown has to delete the file inside this folder, which an ordinary user can do only with
    // write permission on the folder.
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST(RankingsOpen, RefusesPathsItCannotOpen) {
    // The explicit length, 6 + 1 + 7 = 14, keeps the NUL and what follows it in the string. Read
    // as a C string the path would end at "ladder" and name a different file.
    EXPECT_FALSE(Rankings::open(std::string("ladder\0.sqlite", 14)).ok());
    EXPECT_FALSE(Rankings::open("/nonexistent-folder/for/sure/ladder.sqlite").ok());
}

}  // namespace
}  // namespace vantor
