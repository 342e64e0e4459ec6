// The profile file: reading, cleaning, saving and tokens.
#include "profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Each test gets a private home directory and HOME points at it, so what profile_path(), load()
// and save() touch lies under home_. The environment belongs to the whole process, which is why
// MORVEL_SERVER is cleared both before and after a test.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and the test name keeps tests of one run
        // apart.
        home_ = fs::temp_directory_path() / ("profile-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can recur, so a folder left by an earlier run is emptied first; otherwise
        // its profile would be loaded here.
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("MORVEL_SERVER");
    }
    void TearDown() override {
        ::unsetenv("MORVEL_SERVER");
        fs::remove_all(home_);
    }

    // Spelled out instead of derived from profile_path(), so that comparing the two pins the real
    // location.
    fs::path folder() const { return home_ / "Library/Application Support/Vantor 1v1"; }
    // The stream is a temporary and closes at the end of its statement, so the bytes are on disk
    // when this returns.
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so a comparison with expected text fails instead of
    // stopping the run.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path home_;
};

TEST_F(ProfileTest, PathAndDefaults) {
    EXPECT_EQ(profile_path(), folder() / "profile.json");
    const Profile p = Profile::make_default();
    // "Rookie" is 6 characters and 4 hex digits follow, which makes 10.
    ASSERT_EQ(p.name.size(), 10u);
    EXPECT_EQ(p.name.substr(0, 6), "Rookie");
    EXPECT_EQ(p.name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
    EXPECT_EQ(p.server, "http://localhost:8787");
    EXPECT_EQ(p.difficulty, morvel::Difficulty::normal);
    EXPECT_FALSE(p.rules);
    EXPECT_EQ(p.sensitivity, 1.0f);
    EXPECT_EQ(p.volume, 0.55f);
    EXPECT_EQ(p.fov, 72.0f);
    EXPECT_TRUE(p.antialias);
    std::string hex;
    // The bytes 0x00 and 0x0f show that each byte gives two digits: without padding the result
    // would be "3fa00f".
    const std::uint8_t bytes[] = {0x3f, 0xa0, 0x00, 0x0f};
    push_hex(bytes, hex);
    EXPECT_EQ(hex, "3fa0000f");
}

TEST_F(ProfileTest, SavesTheExactBytesOwnerOnly) {
    Profile p = Profile::make_default();
    p.name = "Ann";
    p.rules = morvel::Rules{};
    // Given with b before a, while the expected text lists a first: the file has its tokens in key
    // order, whatever the order of insertion.
    p.tokens = {{"http://b.example", std::string(64, 'b')}, {"http://a.example", std::string(64, 'a')}};
    p.save();
    // Number formatting is part of the comparison: whole floats keep ".0", integers have none, and
    // 0.55f must appear as 0.55, not with the extra digits it shows when widened to double.
    const std::string expected =
        "{\"name\":\"Ann\",\"server\":\"http://localhost:8787\",\"difficulty\":\"normal\",\"rules\":{\"goal\":5,"
        "\"roundTime\":60.0,\"countdown\":3.0,\"freezeTime\":0.0,\"roundEnd\":3.0,\"postRoundMove\":true,"
        "\"postRoundActions\":true,\"swapSides\":false,\"healthTiebreak\":true,\"tickRate\":120,\"snapshotRate\":60,"
        "\"inputTimeoutMs\":250,\"maxRewindMs\":100},\"sensitivity\":1.0,\"volume\":0.55,\"fov\":72.0,"
        "\"antialias\":true,\"tokens\":{\"http://a.example\":\"" +
        std::string(64, 'a') + "\",\"http://b.example\":\"" + std::string(64, 'b') + "\"}}";
    EXPECT_EQ(read(profile_path()), expected);
    struct stat st {};
    ASSERT_EQ(::stat(profile_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The profile must be alone in its folder, so save() has left no temporary file behind.
    for (const auto& entry : fs::directory_iterator(folder())) EXPECT_EQ(entry.path().filename(), "profile.json");

    // A stale temporary file with loose permissions is replaced, not reused.
    fs::path stale = profile_path();
    // Turns profile.json into profile.<pid>.tmp, the name save() uses for its temporary file in
    // this process.
    stale.replace_extension(std::to_string(::getpid()) + ".tmp");
    write(stale, "stale");
    ::chmod(stale.c_str(), 0666);
    p.save();
    EXPECT_FALSE(fs::exists(stale));
    ::stat(profile_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // And it reads back as the same profile.
    EXPECT_EQ(Profile::load(), p);
}

TEST_F(ProfileTest, MalformedFilesGiveDefaults) {
    // One broken rule per entry: a repeated key, an unknown difficulty, a string for a number, a
    // fraction where goal needs an integer, text after the object, an array at the top, no text at
    // all, and tokens that are not an object.
    const std::string cases[] = {
        "{\"name\":\"A\",\"name\":\"B\"}",
        "{\"difficulty\":\"insane\"}",
        "{\"fov\":\"wide\"}",
        "{\"rules\":{\"goal\":5.0}}",
        "{\"fov\":80} x",
        "[\"Ann\"]",
        "",
        "{\"tokens\":[]}",
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(read_profile(text).ok()) << text;
    }
    // The tolerated side: an unknown key is skipped whatever it holds, trailing white space is
    // allowed, a float field takes the integer 80, and absent fields keep their defaults.
    auto partial = read_profile("{\"fov\":80,\"other\":[1,{}]}  \n");
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial->fov, 80.0f);
    EXPECT_EQ(partial->name.substr(0, 6), "Rookie");
    EXPECT_EQ(partial->server, "http://localhost:8787");
    // A null is accepted for rules, and the fields after it are still read.
    auto null_rules = read_profile("{\"rules\":null,\"difficulty\":\"hard\"}");
    ASSERT_TRUE(null_rules.ok());
    EXPECT_EQ(null_rules->difficulty, morvel::Difficulty::hard);
}

TEST_F(ProfileTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
    // The repeated name makes the whole file unreadable, although it holds a token the player
    // would lose if it were simply overwritten.
    const std::string bad = "{\"name\":\"A\",\"name\":\"B\",\"tokens\":{\"http://x\":\"secret\"}}";
    write(profile_path(), bad);
    Profile p = Profile::load();
    EXPECT_EQ(p.name.substr(0, 6), "Rookie");
    EXPECT_EQ(read(profile_path()), bad);  // loading writes nothing
    p.save();
    fs::path aside = profile_path();
    // Appends to the full file name, giving profile.json.bad; replace_extension would drop
    // ".json".
    aside += ".bad";
    EXPECT_EQ(read(aside), bad);
    EXPECT_TRUE(read_profile(read(profile_path())).ok());
    // Only once: a later save does not move the good file aside.
    p.save();
    EXPECT_EQ(read(aside), bad);
}

// Each unreadable profile keeps the tokens of its own time: a later one never replaces an
// earlier one but takes the next free number, also past a gap or a name taken by hand.
TEST_F(ProfileTest, EveryUnreadableFileIsKeptUnderItsOwnName) {
    // The repeated tokens key makes the text unreadable, and the number tells the files apart, so
    // a swapped or overwritten copy shows.
    const auto bad_file = [](int n) {
        return "{\"tokens\":{\"http://x\":\"secret" + std::to_string(n) + "\"},\"tokens\":{}}";
    };
    const auto aside = [&](std::string_view suffix) {
        fs::path p = profile_path();
        p += suffix;
        return p;
    };
    // Takes a number in advance, so the search for a free name must step over it.
    write(aside(".bad.2"), "placed by hand");
    struct Step {
        int bad;
        std::string_view kept_as;
    };
    // The first finds .bad free, the second moves on to .bad.1, the third meets the file placed at
    // .bad.2 and takes .bad.3, and the fourth takes .bad.4.
    const Step steps[] = {{1, ".bad"}, {2, ".bad.1"}, {3, ".bad.3"}, {4, ".bad.4"}};
    for (const Step& step : steps) {
        // The previous round left a good profile here, so each round has to damage it anew.
        write(profile_path(), bad_file(step.bad));
        Profile p = Profile::load();
        p.save();
        EXPECT_EQ(read(aside(step.kept_as)), bad_file(step.bad)) << step.kept_as;
        EXPECT_TRUE(read_profile(read(profile_path())).ok());
    }
    EXPECT_EQ(read(aside(".bad")), bad_file(1));
    EXPECT_EQ(read(aside(".bad.1")), bad_file(2));
    EXPECT_EQ(read(aside(".bad.2")), "placed by hand");
    EXPECT_FALSE(fs::exists(aside(".bad.5")));
}

// What sits at the profile path but is no profile: read without hanging or filling memory,
// then kept aside like a file that does not parse, and replaced by the defaults.
TEST_F(ProfileTest, SomethingOtherThanASmallRegularFileIsADamagedProfile) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"a 100 MB file",
         [](const fs::path& p) {
             // Sparse: valid JSON text up front, the size without the disk.
             std::ofstream(p, std::ios::binary) << "{\"name\":\"Big\"}";
             // Growing the file fills it with zero bytes, so a reader that stopped at the closing
             // brace would wrongly accept it.
             fs::resize_file(p, 100u << 20);
         }},
        {"a file just over the limit",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "{\"name\":\"Big\"}" << std::string(1 << 20, ' '); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Clears the previous case's .bad file as well; with it in place this case's file would be
        // kept as .bad.1 and the check below would look at the wrong one.
        fs::remove_all(folder());
        fs::create_directories(folder());
        k.make(profile_path());
        Profile p = Profile::load();
        EXPECT_EQ(p.name.substr(0, 6), "Rookie");
        p.save();
        fs::path aside = profile_path();
        aside += ".bad";
        // symlink_status looks at the link itself. Following it would test /dev/zero instead of
        // what was kept.
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << "kept aside";
        // Not following links matters here too: it shows that save() put a new file in place of
        // the link and did not write through it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(profile_path())));
        EXPECT_TRUE(read_profile(read(profile_path())).ok());
    }
    // A profile padded with spaces below the limit still reads.
    fs::remove_all(folder());
    write(profile_path(), "{\"name\":\"Padded\"}" + std::string(1000, ' '));
    EXPECT_EQ(Profile::load().name, "Padded");
}

// A run that crashed between writing its temporary file and renaming it left the file behind:
// the next start removes it, unless the process named by it still runs and may be saving.
TEST_F(ProfileTest, TemporaryFilesOfEndedRunsAreRemovedAtStart) {
    // A process that has ended (reaped), one that runs, and this one.
    const pid_t ended = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Until it is reaped, an ended child still occupies its pid and could pass for a running
    // process.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    const auto temp = [&](pid_t pid) { return folder() / ("profile." + std::to_string(pid) + ".tmp"); };
    struct Case {
        std::string what;
        fs::path file;
        bool kept;
    };
    // This process has not saved yet in this test, so a file bearing its own pid can only come
    // from an earlier run. Names without a number between the dots are left alone.
    const Case cases[] = {
        {"its process has ended", temp(ended), false},
        {"its process runs and may be saving", temp(running), true},
        {"this process's pid, from an earlier run", temp(::getpid()), false},
        {"not a temporary file of ours", folder() / "profile.abc.tmp", true},
        {"another file", folder() / "notes.txt", true},
    };
    for (const Case& k : cases) write(k.file, "{}");
    write(profile_path(), "{\"name\":\"Kept\"}");
    EXPECT_EQ(Profile::load().name, "Kept");
    for (const Case& k : cases) EXPECT_EQ(fs::exists(k.file), k.kept) << k.what;

    // A running process's pid on a file last written before that process started: the pid was
    // reused, the file is a crashed run's.
    fs::last_write_time(temp(running), fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(Profile::load().name, "Kept");
    EXPECT_FALSE(fs::exists(temp(running)));
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

// With no profile at the current path, load() reads the one in the older folder, collapses the
// double space in the name and replaces the old server by the default. It writes nothing until
// save().
TEST_F(ProfileTest, LegacyFileAndServerOverride) {
    write(home_ / "Library/Application Support/Morvel One Zeph/profile.json",
          "{\"name\":\"Old  Timer\",\"server\":\"https://play.morvel.invalid\"}");
    Profile p = Profile::load();
    EXPECT_EQ(p.name, "Old Timer");
    EXPECT_EQ(p.server, "http://localhost:8787");
    EXPECT_FALSE(fs::exists(profile_path()));

    ::setenv("MORVEL_SERVER", "  WSS://Example.COM:443/x?y", 1);
    p = Profile::load();
    // The override is trimmed, wss becomes https, the host is lowercased, and port 443 is dropped
    // with the path and query.
    EXPECT_EQ(p.server, "https://example.com");
    p.save();
    EXPECT_NE(read(profile_path()).find("\"server\":\"https://example.com\""), std::string::npos);
}

TEST_F(ProfileTest, NormalizeTable) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Outer blanks go before forbidden characters do, so "!!! Ann" keeps the space that followed
    // the marks. The limit is 20 characters, not bytes: é takes two bytes, and a byte limit would
    // keep only 10 of them.
    const Case names[] = {
        {"  Ann \t\t Lee  ", "Ann Lee"},
        {"Jos\u00e9 \u5f20\u4f1f-1.x_y", "Jos\u00e9 \u5f20\u4f1f-1.x_y"},
        {"!!! Ann", " Ann"},
        {"Ann \U0001F600", "Ann "},
        {std::string(25, 'x'), std::string(20, 'x')},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"?!", ""},
    };
    for (const Case& c : names) {
        Profile p = Profile::make_default();
        p.name = c.name;
        // normalize() reports failure when no usable character of the name is left.
        EXPECT_EQ(p.normalize(), !c.expected.empty()) << c.name;
        EXPECT_EQ(p.name, c.expected) << c.name;
    }

    Profile p = Profile::make_default();
    p.fov = 120;
    p.sensitivity = 0;
    p.volume = 1.5f;
    // Out-of-range numbers are clamped to the nearest bound, but invalid rules are dropped as a
    // whole; neither makes normalize() fail.
    morvel::Rules bad;
    bad.goal = 0;
    p.rules = bad;
    EXPECT_TRUE(p.normalize());
    EXPECT_EQ(p.fov, 95.0f);
    EXPECT_EQ(p.sensitivity, 0.1f);
    EXPECT_EQ(p.volume, 1.0f);
    EXPECT_FALSE(p.rules);
    p.fov = 10;
    p.normalize();
    EXPECT_EQ(p.fov, 55.0f);

    p.server = "ftp://example.com";
    EXPECT_FALSE(p.normalize());
    // A server that cannot be used is left as typed, not replaced by the default.
    EXPECT_EQ(p.server, "ftp://example.com");
    p.server = "duel.morvel.invalid";
    p.server = "https://DUEL.morvel.invalid/";
    EXPECT_TRUE(p.normalize());
    EXPECT_EQ(p.server, "http://localhost:8787");
}

TEST_F(ProfileTest, OneTokenPerServerWrittenOnce) {
    Profile p = Profile::make_default();
    p.server = "http://example.com";
    const std::string first = p.token();
    // 32 bytes written as two hex digits each.
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto written = fs::last_write_time(profile_path());
    // With the file gone, any write by the next token() call would bring it back and be noticed.
    fs::remove(profile_path());
    EXPECT_EQ(p.token(), first);
    EXPECT_FALSE(fs::exists(profile_path()));  // found: nothing written
    (void)written;

    p.server = "http://other.example";
    EXPECT_NE(p.token(), first);
    EXPECT_EQ(p.tokens.size(), 2u);

    // The default server inherits a legacy token, and both entries stay.
    Profile q = Profile::make_default();
    // The token is stored only under an older address, while the server is still the default one.
    q.tokens[std::string(legacy_server_origins[1])] = std::string(64, '7');
    EXPECT_EQ(q.token(), std::string(64, '7'));
    EXPECT_EQ(q.tokens.size(), 2u);
    // The value is copied to the current server's key, so the player keeps the same token there.
    EXPECT_EQ(q.tokens.at("http://localhost:8787"), std::string(64, '7'));
}

}  // namespace
