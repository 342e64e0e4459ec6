// The ranked ladder: player ids, Elo, ordering, the board text and atomic results.
#include "rankings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vantor {
namespace {

namespace fs = std::filesystem;

// A fresh database file in its own temporary folder.
class RankingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rankings-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "ladder.sqlite").string();
        auto r = Rankings::open(path_);
        ASSERT_TRUE(r.ok()) << r.error().message;
        store_ = *r;
    }
    void TearDown() override {
        store_.reset();
        fs::remove_all(dir_);
    }

    // Runs SQL through a second connection, as another process would.
    void outside(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // A valid token whose player id is that of the given number.
    static std::string token(int n) {
        std::string t(64, '0');
        const std::string digits = std::to_string(n);
        t.replace(64 - digits.size(), digits.size(), digits);
        return t;
    }
    static RankedPlayer player(int n, std::string name) { return {*player_id(token(n)), std::move(name)}; }

    fs::path dir_;
    std::string path_;
    std::shared_ptr<Rankings> store_;
};

TEST(PlayerId, HashesOnlyLowerCaseHexTokensOf64Digits) {
    EXPECT_EQ(player_id("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
              "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e");
    EXPECT_EQ(player_id(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "g", std::string(), std::string(63, 'a') + '\0'}) {
        EXPECT_EQ(player_id(bad), std::nullopt) << bad;
    }
}

TEST(Elo, DeltaIsRoundedAndAtLeastOne) {
    struct Case {
        int winner, loser, delta;
    };
    for (const Case c : {Case{1000, 1000, 16}, Case{1000, 1400, 29}, Case{1400, 1000, 3}, Case{2200, 1000, 1},
                         Case{-5000, 5000, 32}}) {
        EXPECT_EQ(elo_delta(c.winner, c.loser), c.delta) << c.winner << " vs " << c.loser;
    }
}

TEST_F(RankingsTest, EmptyDatabaseAnswersNoRows) {
    for (const std::string& t : {token(1), std::string(), std::string("x")}) {
        auto b = store_->board(t);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b->json(), "{\"me\":null,\"top\":[]}");
    }
}

TEST_F(RankingsTest, FirstResultMovesSixteenPointsAndWritesTheExactBoard) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo \"B\"")).ok());
    auto b = store_->board(token(2));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->json(),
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
    ASSERT_TRUE(store_->record(player(2, "Bob"), player(1, "Annie")).ok());
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b->me);
    EXPECT_EQ(b->me->name, "Annie");
    EXPECT_EQ(b->me->wins, 1);
    EXPECT_EQ(b->me->losses, 1);
    // 1016 vs 984: the loser of the first match gains more than 16 back.
    const std::int32_t back = elo_delta(984, 1016);
    EXPECT_EQ(back, 17);
    EXPECT_EQ(b->me->rating, 1016 - back);
}

TEST_F(RankingsTest, TiesAreOrderedByIdAndMeMatchesItsPosition) {
    // Four players, all at 1016 with one win, or 984 with one loss.
    ASSERT_TRUE(store_->record(player(1, "a"), player(2, "b")).ok());
    ASSERT_TRUE(store_->record(player(3, "c"), player(4, "d")).ok());
    auto b = store_->board("");
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->top.size(), 4u);
    for (int n = 1; n <= 4; ++n) {
        auto mine = store_->board(token(n));
        ASSERT_TRUE(mine.ok());
        ASSERT_TRUE(mine->me);
        const auto pos = static_cast<std::size_t>(mine->me->rank - 1);
        ASSERT_LT(pos, 4u);
        EXPECT_EQ(b->top[pos], *mine->me);
    }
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
    outside(sql + "COMMIT;");
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->top.size(), 100u);
    EXPECT_EQ(b->top.front().name, "p101");
    EXPECT_EQ(b->top.back().rank, 100);
    ASSERT_TRUE(b->me);
    EXPECT_EQ(b->me->rank, 101);
    EXPECT_EQ(b->me->name, "p1");
}

TEST_F(RankingsTest, AFailedWriteLeavesBothPlayersUntouched) {
    // The loser's write fails after the winner's went through: the transaction must undo it.
    outside("CREATE TRIGGER refuse BEFORE INSERT ON players WHEN NEW.losses = 1 BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END;");
    auto r = store_->record(player(1, "Ann"), player(2, "Bo"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("refused"), std::string::npos);
    auto b = store_->board(token(1));
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(b->top.empty());

    // The store is usable again once the cause is gone.
    outside("DROP TRIGGER refuse;");
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
}

TEST_F(RankingsTest, StoredValuesOfTheWrongKindAreErrors) {
    outside("INSERT INTO players VALUES('" + *player_id(token(1)) + "','x','high',0,0);");
    EXPECT_FALSE(store_->board("").ok());
    EXPECT_FALSE(store_->record(player(1, "x"), player(2, "y")).ok());
    outside("UPDATE players SET rating = 3000000000;");
    EXPECT_FALSE(store_->record(player(1, "x"), player(2, "y")).ok());
}

TEST_F(RankingsTest, ReopeningKeepsTheLadderAndUsesWal) {
    ASSERT_TRUE(store_->record(player(1, "Ann"), player(2, "Bo")).ok());
    store_.reset();
    auto again = Rankings::open(path_);
    ASSERT_TRUE(again.ok());
    auto b = (*again)->board(token(1));
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b->me);
    EXPECT_EQ(b->me->rating, 1016);
    EXPECT_TRUE(fs::exists(path_ + "-wal"));
}

TEST(RankingsOpen, RefusesPathsItCannotOpen) {
    EXPECT_FALSE(Rankings::open(std::string("ladder\0.sqlite", 14)).ok());
    EXPECT_FALSE(Rankings::open("/nonexistent-folder/for/sure/ladder.sqlite").ok());
}

}  // namespace
}  // namespace vantor
