// The real vantor-server, driven over HTTP and WebSocket on loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>


#include <cmath>
#include <thread>

#include "json.h"
#include "morvel_protocol/snapshot.h"
#include "rankings.h"
#include "server_process.h"

namespace vantor::testing {
namespace {

namespace http = beast::http;
using namespace std::chrono_literals;

// Builds a 64-character identity by writing the decimal digits of `n` over the right end of a row
// of zeros: token(12) is 62 zeros followed by "12". Equal numbers give equal identities, which is
// how the tests come back as the same player. A negative `n` would put a minus sign into the text.
std::string token(int n) {
    std::string t(64, '0');
    const std::string digits = std::to_string(n);
    t.replace(64 - digits.size(), digits.size(), digits);
    return t;
}

// The fields of a hello message, with defaults that make a valid ranked join. Tests set only what
// they care about through designated initializers, which must follow the declaration order, so
// moving a member breaks those tests at compile time.
struct Hello {
    std::string mode = "ranked";
    std::string name = "Player";
    int player = 1;
    std::string code;
    std::string rules;  // raw JSON text of "rules", or empty for none
    // Tests that follow the match state as JSON text pass 0 here. With the default 2 and `msgpack`
    // set, a dedicated match sends its snapshots as binary frames instead.
    int sync = 2;
    bool msgpack = true;

    // Joins the fields into JSON by hand and escapes nothing, so a name or code holding a quote or
    // backslash would break the message. `rules` goes in raw, which lets a test send invalid
    // rules, and lets it send "rules":null, which is not the same as leaving the key out.
    std::string text() const {
        // The spacing matters: RefusedJoinsGetTheirTextAndEnd looks for the exact characters
        // "version":1 in this text and swaps them for a float.
        std::string s = "{\"type\":\"hello\",\"version\":1,\"sync\":" + std::to_string(sync) +
                        ",\"msgpack\":" + (msgpack ? "true" : "false");
        if (!rules.empty()) s += ",\"rules\":" + rules;
        return s + ",\"name\":\"" + name + "\",\"token\":\"" + token(player) + "\",\"mode\":\"" + mode +
               "\",\"code\":\"" + code + "\"}";
    }
};

// Returns a value, so it can only record a failure and not stop the test: bad JSON marks the test
// as failed and yields a default Json, and the caller carries on with that.
Json parse(const Frame& f) {
    auto v = parse_json(f.data);
    EXPECT_TRUE(v.ok()) << f.data;
    return v.ok() ? *v : Json();
}

// A missing "type" and one that is not a string both give "", which equals none of the type names
// the tests compare with.
std::string type_of(const Json& v) {
    const Json* t = v.find("type");
    return t != nullptr && t->type() == Json::Type::string ? t->as_string() : "";
}

std::string str(const Json& v, std::string_view key) {
    const Json* m = v.find(key);
    return m != nullptr && m->type() == Json::Type::string ? m->as_string() : "<none>";
}

// Runs one server process per test on its own temporary folder. The helpers talk to it through
// `port_`, which start() reads from the banner, so nothing may connect before start() has
// returned. A test that needs other settings calls start() again and gets a new server on the same
// folder and a new port.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(std::map<std::string, std::string> env) {
        // The old server object is destroyed before the new one is made. Assigning directly would
        // build the new one first, while the old one was still there with the same folder and
        // ladder.
        server_.reset();
        server_ = start_test_server(VANTOR_SERVER_PATH, dir_.path, std::move(env));
        const auto banner = server_->banner();
        // A fatal failure here leaves only start(). Under SetUp() googletest then skips the test
        // body, but after a second start() inside a test the body goes on with the old `port_`.
        ASSERT_TRUE(banner) << server_->stderr_text();
        port_ = ServerProcess::port_of(*banner);
    }

    // A client that has sent its hello.
    std::unique_ptr<WsClient> join(const Hello& hello) {
        // Returns as soon as the hello is sent, without waiting for an answer. Where the order of
        // joining matters, the test must read the first player's "waiting" before it lets the
        // second one join; otherwise the server could take the two hellos in either order.
        auto c = std::make_unique<WsClient>(port_);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->send(hello.text()));
        return c;
    }

    // The next text message, parsed.
    Json next(WsClient& c, std::chrono::milliseconds limit = 5s) {
        // An ended connection is recorded as a failure and gives a default Json. Tests that expect
        // the end call read_text() themselves and look at `closed`.
        const Frame f = c.read_text(limit);
        EXPECT_FALSE(f.closed) << "connection ended";
        return f.closed ? Json() : parse(f);
    }

    // Runs SQL on the ladder through a second connection while the server has it in use, to plant
    // bad rows or triggers. `err` stays null on success, and sqlite3_free accepts null. The tables
    // exist by then, because start() has already waited for the banner.
    void outside(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path / "db" / "ladder.sqlite").c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // Declared before `server_`, so it is destroyed after it: the server object is gone before the
    // folder with its ladder is removed.
    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
    int port_ = 0;
};

// ---- HTTP -----------------------------------------------------------------------------

TEST_F(ServerTest, HealthAndLeaderboardCarryTheRouteHeaders) {
    auto health = http_request(port_, http::verb::get, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->result(), http::status::ok);
    EXPECT_EQ(health->body(), "{\"ok\":true}");
    EXPECT_EQ((*health)[http::field::cache_control], "no-store");
    EXPECT_EQ((*health)[http::field::access_control_allow_origin], "*");

    auto board = http_request(port_, http::verb::get, "/api/leaderboard");
    ASSERT_TRUE(board);
    // A GET names no player, so "me" is null. The POST below does send an identity, but that
    // player has no row yet, so the answer is the same text.
    EXPECT_EQ(board->body(), "{\"me\":null,\"top\":[]}");
    auto posted = http_request(port_, http::verb::post, "/api/leaderboard", token(1));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->result(), http::status::ok);
    EXPECT_EQ(posted->body(), "{\"me\":null,\"top\":[]}");

    // One character past the 64 of an identity, so 65 bytes are enough for a 413. The refusal must
    // still carry the route's no-store header, so errors go through the same header layer as
    // answers.
    auto too_big = http_request(port_, http::verb::post, "/api/leaderboard", token(1) + "0");
    ASSERT_TRUE(too_big);
    EXPECT_EQ(too_big->result(), http::status::payload_too_large);
    EXPECT_EQ((*too_big)[http::field::cache_control], "no-store");

    // Two bytes that cannot occur in UTF-8. They are well within the length limit, so the status
    // tells a bad encoding (400) from a body that is too long (413).
    auto not_utf8 = http_request(port_, http::verb::post, "/api/leaderboard", std::string("\xff\xfe"));
    ASSERT_TRUE(not_utf8);
    EXPECT_EQ(not_utf8->result(), http::status::bad_request);

    auto preflight = http_request(port_, http::verb::options, "/api/leaderboard", "",
                                  {{"Origin", "http://example.test"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->result(), http::status::ok);
    EXPECT_EQ((*preflight)[http::field::access_control_allow_origin], "*");
    EXPECT_EQ((*preflight)[http::field::cache_control], "no-store");
}

TEST_F(ServerTest, StaticFilesHaveNoRouteHeadersAndStayInTheRoot) {
    // The stream reports nothing if the web folder is missing; that would only show as a failed
    // status for "/" below. The secret file lies beside the web folder and really exists, so a 404
    // for it further down means the path was refused and not merely that nothing was there.
    std::ofstream(dir_.path / "web" / "index.html") << "<h1>hi</h1>";
    std::ofstream(dir_.path / "secret.txt") << "outside";
    auto index = http_request(port_, http::verb::get, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->result(), http::status::ok);
    EXPECT_EQ(index->body(), "<h1>hi</h1>");
    EXPECT_EQ((*index)[http::field::content_type], "text/html");
    // The missing headers are what tells a static answer from a route's answer; the 404s below are
    // checked the same way.
    EXPECT_EQ(index->find(http::field::cache_control), index->end());
    EXPECT_EQ(index->find(http::field::access_control_allow_origin), index->end());

    fs::create_directories(dir_.path / "web" / "sub");
    std::ofstream(dir_.path / "web" / "sub" / "a.txt") << "a";
    // Three ways of climbing out of the root: plain dots, encoded dots and an encoded slash. The
    // last two targets name files that exist but add a directory-like ending, which must not be
    // dropped to find the file.
    for (const char* target : {"/nothing.html", "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                               "/index.html/", "/sub/a.txt/."}) {
        auto r = http_request(port_, http::verb::get, target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->result(), http::status::not_found) << target;
        EXPECT_EQ(r->find(http::field::cache_control), r->end()) << target;
    }
}

TEST_F(ServerTest, OnlyRoutesTakeABodyAndNoneIsBufferedForTheStaticFiles) {
    std::ofstream(dir_.path / "web" / "index.html") << "<h1>hi</h1>";
    struct Case {
        std::string request;
        std::string status_line;
        // Whether the answer must carry "Cache-Control: no-store", the sign that a route produced
        // it and not the static file handler.
        bool route_layers;
    };
    const std::string host = " HTTP/1.1\r\nHost: x\r\n";
    // exchange() gives an answer only once the server has closed the connection. The two requests
    // that succeed therefore ask for "Connection: close", while the refused ones do not: there,
    // closing is part of what is tested. Chunk sizes are hexadecimal, so 41 announces the 65 bytes
    // of an identity plus one character, and 40 announces exactly the 64 of an identity.
    const Case cases[] = {
        {"GET /" + host + "Content-Length: 5\r\n\r\nhello", "HTTP/1.1 413 ", false},
        {"POST /index.html" + host + "Content-Length: 2\r\n\r\nhi", "HTTP/1.1 413 ", false},
        {"HEAD /missing" + host + "Content-Length: 1\r\n\r\nx", "HTTP/1.1 413 ", false},
        {"GET /" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 413 ", false},
        // Declared far beyond anything: refused with the head, the body never read.
        {"PUT /x" + host + "Content-Length: 1099511627776\r\n\r\n", "HTTP/1.1 413 ", false},
        {"GET /" + host + "Content-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 ", false},
        {"POST /api/leaderboard" + host + "Transfer-Encoding: chunked\r\n\r\n41\r\n" + token(1) + "0\r\n0\r\n\r\n",
         "HTTP/1.1 413 ", true},
        {"POST /api/leaderboard" + host + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n40\r\n" + token(1) +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 200 ", true},
    };
    for (const Case& c : cases) {
        RawClient client(port_);
        const auto answer = client.exchange(c.request);
        ASSERT_TRUE(answer) << "still open after: " << c.request;
        EXPECT_EQ(answer->rfind(c.status_line, 0), 0u) << c.request << "\n" << *answer;
        // Compares two booleans, so it fails both when a route's answer lacks the header and when
        // a static answer has it.
        EXPECT_EQ(answer->find("Cache-Control: no-store") != std::string::npos, c.route_layers) << *answer;
    }

    // A megabyte sent in full, as a browser would, still gets to read its answer.
    auto big = http_request(port_, http::verb::post, "/upload", std::string(1 << 20, 'a'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->result(), http::status::payload_too_large);
    EXPECT_FALSE(big->keep_alive());
}

TEST_F(ServerTest, MalformedFramingIsAnswered400AndNothingBehindItIsRead) {
    // Each request is followed by a pipelined one that must never be answered: a proxy in
    // front that framed the first differently would have sent it as a request of its own.
    const std::string behind = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Both heads stop after the Host line without the blank line, so that each case can add its
    // own headers and end the head itself.
    const std::string post = "POST /api/leaderboard HTTP/1.1\r\nHost: x\r\n";
    const std::string get = "GET /health HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::string request;
    };
    // The first case shows the danger. Its body is "3\r\nabc\r\n0\r\n\r\n": read by length 3 it
    // ends after "3\r\n" and "abc" starts the next request, while read as chunked it ends after
    // the last blank line. Two readers that choose differently disagree on where the next request
    // begins. The NUL is built with std::string(1, '\0'), because a literal converted to a string
    // would stop there. The last case keeps only the request line of `get` and puts an indented
    // header straight after it.
    const Case cases[] = {
        {"length, then chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"chunked, then length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"identity, then length", post + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc"},
        {"conflicting lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabc"},
        {"conflicting length list", post + "Content-Length: 3, 4\r\n\r\nabc"},
        {"signed length", post + "Content-Length: +3\r\n\r\nabc"},
        {"bare LF throughout", "GET /health HTTP/1.1\nHost: x\n\n"},
        {"bare LF in one header", get + "X-A: a\nX-B: b\r\n\r\n"},
        {"NUL in a header", get + "X-A: a" + std::string(1, '\0') + "b\r\n\r\n"},
        {"xchunked", get + "Transfer-Encoding: xchunked\r\n\r\n"},
        {"identity", get + "Transfer-Encoding: identity\r\n\r\n"},
        {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"a bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        // Obsolete line folding: joined to the line before by us, maybe not by a proxy.
        {"a folded header", get + "X-A: a\r\n b\r\n\r\n"},
        {"a header folded with a tab", get + "X-A: a\r\n\tb\r\n\r\n"},
        {"a folded length", post + "Content-Length:\r\n 3\r\n\r\nabc"},
        {"white space before the first header", get.substr(0, get.find("\r\n") + 2) + " Host: y\r\n\r\n"},
    };
    // More connections than one address may open at once: each case from an address of its own.
    std::uint32_t from = 0;
    for (const Case& c : cases) {
        RawClient client(port_, loopback_address(from++));
        const auto answer = client.exchange(c.request + behind);
        ASSERT_TRUE(answer) << c.what << ": still open";
        // rfind with position 0 can match only at the start, so this asks whether the answer
        // begins with the status line without searching the rest.
        EXPECT_EQ(answer->rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.what << "\n" << *answer;
        EXPECT_NE(answer->find("Connection: close\r\n"), std::string::npos) << c.what << "\n" << *answer;
        // The search starts at 1 to skip the status line already checked at 0. Another "HTTP/1.1 "
        // further on would be a second answer, one to the request behind.
        EXPECT_EQ(answer->find("HTTP/1.1 ", 1), std::string::npos) << c.what << ": the request behind was answered\n"
                                                                   << *answer;
    }

    // Sound framing, for comparison: both requests are answered.
    for (const std::string& first :
         {get + "\r\n", get + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", get + "Content-Length: 0\r\n\r\n"}) {
        // `from` goes on from the loop above: the 18 cases took addresses 0 to 17, and these three
        // take 18 to 20, so no address is used twice. The request behind asks for "Connection:
        // close", which ends the exchange once both answers are in.
        RawClient client(port_, loopback_address(from++));
        const auto answer = client.exchange(first + behind);
        ASSERT_TRUE(answer) << first;
        EXPECT_EQ(answer->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first << "\n" << *answer;
        EXPECT_NE(answer->find("HTTP/1.1 200 OK\r\n", 1), std::string::npos) << first << "\n" << *answer;
    }
}

TEST_F(ServerTest, OversizedHeadersAre431AndClose) {
    std::string many_headers = "GET / HTTP/1.1\r\nHost: x\r\n";
    // 10000 headers of 8 to 11 bytes each come to 108890 bytes. No single line is long, so this
    // case tests the head as a whole, while the other two each have one overlong part: a header
    // value and a request target. The long target is expected to get 431 as well, not a status of
    // its own.
    for (int i = 0; i < 10000; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
    const std::string cases[] = {
        "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
        many_headers + "\r\n",
        "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const std::string& request : cases) {
        RawClient client(port_);
        const auto answer = client.exchange(request);
        ASSERT_TRUE(answer) << "still open";
        EXPECT_EQ(answer->rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << *answer;
        EXPECT_NE(answer->find("Connection: close\r\n"), std::string::npos) << *answer;
    }
    // A head just under the limit is still fine.
    auto fine = http_request(port_, http::verb::get, "/health", "", {{"X-Pad", std::string(7000, 'a')}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->result(), http::status::ok);
}

TEST_F(ServerTest, DirectoryRedirectsStayOnThisHost) {
    fs::create_directories(dir_.path / "web" / "sub");
    std::ofstream(dir_.path / "web" / "sub" / "index.html") << "sub";
    struct Case {
        const char* target;
        const char* location;
    };
    // A Location of "//sub" would be read by a browser as another host named "sub". The leading
    // slashes must therefore shrink to one before the redirect is written, with the query kept:
    // "///sub?q=1" becomes "/sub/?q=1".
    for (const Case c : {Case{"//sub", "/sub/"}, Case{"///sub?q=1", "/sub/?q=1"}, Case{"/./sub", "/sub/"}}) {
        auto r = http_request(port_, http::verb::get, c.target);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->result(), http::status::temporary_redirect) << c.target;
        EXPECT_EQ((*r)[http::field::location], c.location) << c.target;
    }
    // Browsers take a backslash for a slash, so these spellings could also turn into a foreign
    // host if they were echoed in a redirect. They are not treated as separators here and simply
    // find no file. The first target is the two characters slash and backslash followed by "sub".
    for (const char* target : {"/\\sub", "/%5csub", "/%2f%2fsub"}) {
        auto r = http_request(port_, http::verb::get, target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->result(), http::status::not_found) << target;
    }
}

// ---- Start-up -------------------------------------------------------------------------

TEST(ServerStartup, FailuresPrintTheErrorAndExitWithStatusOne) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;  // part of the error line
    };
    // A closing quote right after "Invalid MATCH_RULES" means the whole message is expected: the
    // JSON was well formed but a value was refused. With a colon instead, the text could not be
    // read as rules at all, and a detail follows that the test leaves open.
    const Case cases[] = {
        {{{"PORT", "-1"}}, "PORT"},
        {{{"PORT", "70000"}}, "PORT"},
        {{{"PORT", "80a"}}, "PORT"},
        {{{"PORT", ""}}, "PORT"},
        {{{"PORT", "+"}}, "PORT"},
        {{{"ICE_SERVERS", "{}"}}, "\"ICE_SERVERS must be a JSON array\""},
        {{{"ICE_SERVERS", "["}}, "\"Invalid ICE_SERVERS: "},
        {{{"MATCH_RULES", "{\"roundTime\":0.5}"}}, "\"Invalid MATCH_RULES\""},
        {{{"MATCH_RULES", "{\"goal\":3,\"goal\":3}"}}, "\"Invalid MATCH_RULES: "},
        {{{"MATCH_RULES", "{\"goal\":3} x"}}, "\"Invalid MATCH_RULES: "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto env = c.env;
        // emplace leaves an existing key alone. A case that sets PORT keeps its bad value, while
        // the others get port 0 and can fail only over the setting they are about.
        env.emplace("PORT", "0");
        env.emplace("HOST", "127.0.0.1");
        // The database is put in a subfolder that does not exist, so the check at the end of the
        // loop can tell whether the server got as far as creating it.
        env.emplace("DB_PATH", (dir.path / "db" / "x.sqlite").string());
        ServerProcess p(VANTOR_SERVER_PATH, env, dir.path);
        const auto exit = p.wait();
        ASSERT_TRUE(exit) << c.expected;
        EXPECT_EQ(exit->status, 1) << c.expected;
        // The banner goes to standard output, so an empty output shows that the server did not
        // announce itself before failing.
        EXPECT_EQ(exit->out, "") << c.expected;
        EXPECT_EQ(exit->err.rfind("Error: ", 0), 0u) << exit->err;
        EXPECT_NE(exit->err.find(c.expected), std::string::npos) << exit->err;
        // Nothing is created before configuration succeeds.
        EXPECT_FALSE(fs::exists(dir.path / "db")) << c.expected;
    }
}

// Root writes files whatever their mode: the server then runs without that privilege.
std::optional<std::vector<std::string>> as_plain_user() {
    // Three results to keep apart: an empty list when no launcher is needed, no value when the
    // test cannot be run, and otherwise the command to put before the server's own.
    if (::geteuid() != 0) return std::vector<std::string>{};
    const char* setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) return std::nullopt;
    // The user stays root; only the capabilities that let root pass over file modes are taken out
    // of the bounding set. They are then missing once the server is executed, and the owner's mode
    // bits apply to it.
    return std::vector<std::string>{setpriv, "--bounding-set=-dac_override,-dac_read_search,-fowner"};
}

TEST(ServerStartup, ADatabaseItCannotWriteEndsStartUp) {
    const auto launcher = as_plain_user();
    // This asks whether the optional has a value. An empty list, which an ordinary user gets, has
    // one, and the test goes on.
    if (!launcher) GTEST_SKIP() << "running as root without setpriv";
    TempDir dir;
    const fs::path read_only_file = dir.path / "old" / "ladder.sqlite";
    fs::create_directories(read_only_file.parent_path());
    // Makes a complete ladder before write permission is taken away. Without it the server would
    // meet a missing file, which is the second case below and has a different message.
    ASSERT_TRUE(Rankings::open(read_only_file.string()).ok());
    fs::permissions(read_only_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path read_only_dir = dir.path / "locked";
    fs::create_directories(read_only_dir);
    // Read and execute let the server enter and list the folder but not add a file to it.
    fs::permissions(read_only_dir, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string uri = "file:" + read_only_file.string() + "?mode=ro";

    struct Case {
        std::string db_path;
        std::string expected;
    };
    const Case cases[] = {
        {read_only_file.string(), "cannot write the database " + read_only_file.string() + ": "},
        {(read_only_dir / "new.sqlite").string(), "cannot create the database " + (read_only_dir / "new.sqlite").string() + ": "},
        {uri, "cannot write the database " + uri + ": "},
    };
    for (const Case& c : cases) {
        ServerProcess p(VANTOR_SERVER_PATH, {{"PORT", "0"}, {"HOST", "127.0.0.1"}, {"DB_PATH", c.db_path}}, dir.path,
                        *launcher);
        const auto exit = p.wait();
        ASSERT_TRUE(exit) << c.db_path;
        EXPECT_EQ(exit->status, 1) << c.db_path;
        EXPECT_EQ(exit->out, "") << c.db_path;
        // Compares only up to the colon; the reason after it comes from below the server's own
        // wording. The path must appear just as it was given, for the URI with its "file:" and
        // "?mode=ro" too.
        EXPECT_EQ(exit->err.rfind("Error: \"" + c.expected, 0), 0u) << exit->err;
    }
    fs::permissions(read_only_dir, fs::perms::owner_all);
}

TEST(ServerStartup, ADatabaseItCannotServeEndsStartUp) {
    struct Case {
        const char* sql;
        std::string expected;  // after the path
    };
    // In the second case the text gets into an INTEGER column because SQLite keeps a value it
    // cannot convert as it is. The server has to notice the stored type itself, as the schema does
    // not rule it out.
    const Case cases[] = {
        {"PRAGMA user_version=5;", ": its schema version is 5, this server reads version 0\"\n"},
        {"CREATE TABLE players(id TEXT PRIMARY KEY, name TEXT NOT NULL, rating INTEGER NOT NULL,"
         " wins INTEGER NOT NULL, losses INTEGER NOT NULL); INSERT INTO players VALUES('a','A','high',0,0);",
         ": the player 'a' has a rating of type text\"\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path db_path = dir.path / "ladder.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.sql;
        // Closed before the server starts, so that this connection holds nothing on the file while
        // the server opens it.
        sqlite3_close(db);
        ServerProcess p(VANTOR_SERVER_PATH, {{"PORT", "0"}, {"HOST", "127.0.0.1"}, {"DB_PATH", db_path.string()}},
                        dir.path);
        const auto exit = p.wait();
        ASSERT_TRUE(exit) << c.sql;
        EXPECT_EQ(exit->status, 1) << c.sql;
        EXPECT_EQ(exit->out, "") << c.sql;
        // The whole of standard error is compared, newline included, so a single further log line
        // would fail the test.
        EXPECT_EQ(exit->err, "Error: \"cannot serve the database " + db_path.string() + c.expected) << c.sql;
    }
}

TEST(ServerStartup, DefaultsAndAPlusSignedPort) {
    TempDir dir;
    // Port 0, here with a plus sign, lets the system pick a free port, so the banner check leaves
    // the number open. DB_PATH is not set, and the default path is looked for below the server's
    // working directory, the last argument.
    ServerProcess p(VANTOR_SERVER_PATH, {{"PORT", "+0"}, {"HOST", "127.0.0.1"}}, dir.path);
    const auto banner = p.banner();
    ASSERT_TRUE(banner) << p.stderr_text();
    EXPECT_EQ(banner->rfind("Vantor 1v1 listening on http://127.0.0.1:", 0), 0u) << *banner;
    EXPECT_NE(banner->find(" (serving web)"), std::string::npos);
    const fs::path db = dir.path / "data" / "morvel-zeph.sqlite";
    ASSERT_TRUE(fs::exists(db));
    // The ladder is for the server alone.
    EXPECT_EQ(static_cast<int>(fs::status(db).permissions() & fs::perms::all), 0600);
}

TEST(ServerStartup, TheFoldersItMakesForTheLadderAreOwnerOnly) {
    TempDir dir;
    fs::create_directories(dir.path / "kept");
    fs::permissions(dir.path / "kept", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Whatever the umask lets through: here, everything.
    const mode_t saved = ::umask(0);
    // A child process takes over the umask of its parent when it is created, so the wide-open mask
    // needs to be in force only during this constructor. The strict modes checked below must then
    // come from the server itself. The relative DB_PATH is resolved in the server's working
    // directory, where "kept" exists but "a" and "b" do not.
    ServerProcess p(VANTOR_SERVER_PATH, {{"PORT", "0"}, {"HOST", "127.0.0.1"}, {"DB_PATH", "kept/a/b/ladder.sqlite"}},
                    dir.path);
    ::umask(saved);
    ASSERT_TRUE(p.banner()) << p.stderr_text();
    const auto mode = [&](const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::all); };
    EXPECT_EQ(mode(dir.path / "kept" / "a"), 0700);
    EXPECT_EQ(mode(dir.path / "kept" / "a" / "b"), 0700);
    EXPECT_EQ(mode(dir.path / "kept" / "a" / "b" / "ladder.sqlite"), 0600);
    EXPECT_EQ(mode(dir.path / "kept"), 0750);  // a folder that was there keeps its mode
}

// ---- Lobby ----------------------------------------------------------------------------

TEST_F(ServerTest, RankedPairsTwoPlayersAndRefusesABusyProfile) {
    auto a = join(Hello{.name = "  Ann   Lee ", .player = 1});
    // Reading this first makes sure Ann is in the queue before the others join, and the order of
    // the names checked below depends on that. The outer spaces of her name are cut and the inner
    // run becomes one space: "Ann Lee".
    Json waiting = next(*a);
    EXPECT_EQ(to_text(waiting), "{\"code\":\"\",\"type\":\"waiting\"}");

    // The same identity as `a` under the default name: what counts as busy is the token, not the
    // name. Only this second connection ends; `a` keeps its place and is paired afterwards.
    auto again = join(Hello{.player = 1});
    EXPECT_EQ(to_text(next(*again)),
              "{\"message\":\"This profile is already in a ranked duel or queue.\",\"type\":\"error\"}");
    EXPECT_TRUE(again->read_text().closed);

    auto b = join(Hello{.name = "Bo", .player = 2});
    for (auto* c : {a.get(), b.get()}) {
        Json start = next(*c);
        EXPECT_EQ(type_of(start), "start");
        const Json& match = *start.find("match");
        EXPECT_EQ(str(match, "mode"), "ranked");
        EXPECT_EQ(to_text(*match.find("names")), "[\"Ann Lee\",\"Bo\"]");
        // Compared as text so that number forms count too: times in seconds are written as floats
        // ("3.0"), counts and rates as integers ("5").
        EXPECT_EQ(to_text(*match.find("rules")),
                  "{\"countdown\":3.0,\"freezeTime\":0.0,\"goal\":5,\"healthTiebreak\":true,\"inputTimeoutMs\":250,"
                  "\"maxRewindMs\":100,\"postRoundActions\":true,\"postRoundMove\":true,\"roundEnd\":3.0,"
                  "\"roundTime\":60.0,\"snapshotRate\":60,\"swapSides\":false,\"tickRate\":120}");
        EXPECT_EQ(match.find("sync")->as_u64(), 2u);
        EXPECT_TRUE(match.find("msgpack")->as_bool());
        // The servers for peer connections are sent only where the players connect to each other;
        // the p2p test below expects them in its start message.
        EXPECT_EQ(start.find("iceServers"), nullptr);
    }
}

TEST_F(ServerTest, RefusedJoinsGetTheirTextAndEnd) {
    struct Case {
        std::string hello;
        std::string error;
    };
    // The variants share one identity. That works because each of these joins is refused, so the
    // identity does not become busy between cases.
    Hello base;
    base.player = 7;
    Hello bad_name = base;
    bad_name.name = "!!!";
    Hello bad_mode = base;
    bad_mode.mode = "solo";
    Hello bad_rules = base;
    bad_rules.mode = "dedicated";
    bad_rules.rules = "{\"roundTime\":0.5}";
    Hello null_rules = base;
    null_rules.mode = "p2p";
    null_rules.rules = "null";
    Hello unknown_room = base;
    unknown_room.mode = "join";
    unknown_room.code = "ABCDE";
    std::string float_version = base.text();
    // 11 is the length of the text "version":1 with its quotes. The new value 1.0 equals 1 as a
    // number but is written as a float, and the server must refuse it.
    float_version.replace(float_version.find("\"version\":1"), 11, "\"version\":1.0");
    const Case cases[] = {
        {"{\"type\":\"ping\",\"at\":1}", "Join a match first."},
        {"[1,2]", "Join a match first."},
        {float_version, "Client version mismatch. Update and try again."},
        {bad_name.text(), "Invalid player name or identity."},
        {bad_mode.text(), "Invalid game mode."},
        {bad_rules.text(), "Invalid match rules."},
        {null_rules.text(), "Invalid match rules."},
        {unknown_room.text(), "Room not found. Check the code and server."},
        {"{not json", "Invalid message."},
    };
    for (const Case& c : cases) {
        // Each case needs a connection of its own, since the refusal ends it, as the last check of
        // the loop confirms.
        WsClient client(port_);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.hello));
        const Frame f = client.read_text();
        ASSERT_FALSE(f.closed) << c.hello;
        EXPECT_EQ(f.data, "{\"message\":\"" + c.error + "\",\"type\":\"error\"}") << c.hello;
        EXPECT_TRUE(client.read_text().closed) << c.hello;
    }
}

TEST_F(ServerTest, PrivateRoomJoinedByALowerCasePaddedCode) {
    Hello creator{.mode = "dedicated", .name = "Host", .player = 1, .rules = "{\"goal\":2,\"tickRate\":60}"};
    auto a = join(creator);
    Json waiting = next(*a);
    const std::string code = str(waiting, "code");
    ASSERT_EQ(code.size(), 6u);
    std::string lower = code;
    // tolower is undefined for a negative char, hence the step through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // A true prefix of the code must not match. The failed attempt must also leave the room open,
    // because the guest still joins it next.
    auto short_code = join(Hello{.mode = "join", .player = 3, .code = code.substr(0, 5)});
    EXPECT_EQ(str(next(*short_code), "message"), "Room not found. Check the code and server.");

    auto b = join(Hello{.mode = "join", .name = "Guest", .player = 2, .code = "  " + lower + " "});
    Json start = next(*b);
    ASSERT_EQ(type_of(start), "start");
    const Json& match = *start.find("match");
    EXPECT_EQ(str(match, "mode"), "dedicated");
    // The joiner gets slot 1 and the creator slot 0, which is read from the creator's own start
    // message below.
    EXPECT_EQ(match.find("slot")->as_u64(), 1u);
    // The creator's rules, with the server's own tick rate kept.
    EXPECT_EQ(match.find("rules")->find("goal")->as_u64(), 2u);
    EXPECT_EQ(match.find("rules")->find("tickRate")->as_u64(), 120u);
    // The pointers from find() lead into the temporary that next() returns, so the whole chain has
    // to stay within one expression.
    EXPECT_EQ(next(*a).find("match")->find("slot")->as_u64(), 0u);
}

TEST_F(ServerTest, PeerToPeerRelaysSignalsAndForgetsTheRoomWhenBothAreReady) {
    auto a = join(Hello{.mode = "p2p", .name = "A", .player = 1});
    const std::string code = str(next(*a), "code");
    auto b = join(Hello{.mode = "join", .name = "B", .player = 2, .code = code});
    std::uint64_t slot = 0;
    // `a` created the room, so it comes first and `slot` counts 0, 1 along with the loop. The rest
    // of the text is the same for both players.
    for (auto* c : {a.get(), b.get()}) {
        // The whole text to the byte: keys sorted at every level, no "msgpack" in a p2p room.
        const Frame f = c->read_text();
        ASSERT_FALSE(f.closed);
        EXPECT_EQ(f.data,
                  "{\"iceServers\":[{\"urls\":\"stun:stun.l.google.com:19302\"}],\"match\":{\"mode\":\"p2p\","
                  "\"names\":[\"A\",\"B\"],\"rules\":{\"countdown\":3.0,\"freezeTime\":0.0,\"goal\":5,"
                  "\"healthTiebreak\":true,\"inputTimeoutMs\":250,\"maxRewindMs\":100,\"postRoundActions\":true,"
                  "\"postRoundMove\":true,\"roundEnd\":3.0,\"roundTime\":60.0,\"snapshotRate\":60,"
                  "\"swapSides\":false,\"tickRate\":120},\"slot\":" +
                      std::to_string(slot++) + ",\"sync\":2},\"type\":\"start\"}");
    }
    // Only "candidate" and "sdp" are passed on; the added "extra" is dropped. The next two signals
    // cover the edges: a null candidate is relayed as null and not left out, and a signal with
    // neither member still arrives as its bare type.
    a->send("{\"type\":\"signal\",\"candidate\":{\"candidate\":\"c\",\"sdpMid\":\"0\"},\"extra\":1}");
    EXPECT_EQ(b->read_text().data, "{\"candidate\":{\"candidate\":\"c\",\"sdpMid\":\"0\"},\"type\":\"signal\"}");
    b->send("{\"type\":\"signal\",\"sdp\":{\"type\":\"answer\",\"sdp\":\"v=0\"},\"candidate\":null}");
    EXPECT_EQ(a->read_text().data, "{\"candidate\":null,\"sdp\":{\"sdp\":\"v=0\",\"type\":\"answer\"},\"type\":\"signal\"}");
    b->send("{\"type\":\"signal\"}");
    EXPECT_EQ(a->read_text().data, "{\"type\":\"signal\"}");
    // Inputs mean nothing in a peer-to-peer room.
    a->send("{\"type\":\"input\",\"input\":[0,0,0,0,false,false,false,false,false,0,false,false,true,false]}");
    a->send("{\"type\":\"ready\"}");
    b->send("{\"type\":\"ready\"}");
    // The first thing each side reads is the end of the connection, which also shows that the
    // input sent before drew neither an answer nor an error.
    EXPECT_TRUE(a->read_text().closed);
    EXPECT_TRUE(b->read_text().closed);
}

TEST_F(ServerTest, LeavingAPeerRoomBeforeReadyTellsTheOther) {
    auto a = join(Hello{.mode = "p2p", .player = 1});
    const std::string code = str(next(*a), "code");
    auto b = join(Hello{.mode = "join", .player = 2, .code = code});
    // Takes the start messages off both connections, so that the next text `a` reads is the one
    // caused by `b` leaving.
    next(*a);
    next(*b);
    b->close();
    EXPECT_EQ(a->read_text().data, "{\"message\":\"Opponent disconnected.\",\"type\":\"error\"}");
    EXPECT_TRUE(a->read_text().closed);
}

TEST_F(ServerTest, ConnectionRulesPingsCommandsAndLimits) {
    auto a = join(Hello{.mode = "p2p", .player = 1});
    next(*a);
    // The number must come back in the form it was sent: 1500.5 as a fraction here, and 42 below
    // as an integer without ".0".
    a->send("{\"type\":\"ping\",\"at\":1500.5}");
    EXPECT_EQ(a->read_text().data, "{\"at\":1500.5,\"type\":\"pong\"}");
    a->send("{\"type\":\"ping\",\"at\":42}", true);  // binary frames are read alike
    EXPECT_EQ(a->read_text().data, "{\"at\":42,\"type\":\"pong\"}");
    a->send("[1,2]");
    EXPECT_EQ(a->read_text().data, "{\"message\":\"Invalid command.\",\"type\":\"error\"}");
    EXPECT_TRUE(a->read_text().closed);

    // Oversized messages end the connection without an answer.
    auto big = join(Hello{.mode = "p2p", .player = 2});
    next(*big);
    big->send("{\"type\":\"x\",\"pad\":\"" + std::string(16385 - 24, 'a') + "\"}");
    EXPECT_TRUE(big->read_text().closed);

    // 300 frames within a second pass; the 301st ends the connection.
    auto chatty = join(Hello{.mode = "p2p", .player = 3});
    next(*chatty);
    for (int i = 0; i < 300; ++i) chatty->send("{\"type\":\"noise\"}");
    chatty->send("{\"type\":\"noise\"}");
    // The noise messages are accepted but not answered, so the error is the first text waiting to
    // be read.
    EXPECT_EQ(chatty->read_text().data, "{\"message\":\"Too many messages.\",\"type\":\"error\"}");
    EXPECT_TRUE(chatty->read_text().closed);
}

TEST_F(ServerTest, ControlFramesCountAgainstTheMessageLimit) {
    // Pings and pongs cost the server as much as messages (every ping is answered): 300
    // frames of any kind pass within a second, the 301st ends the connection.
    struct Case {
        const char* what;
        bool joined;
        bool pings;  // or unasked-for pongs
    };
    // Raised before each join, so the joined cases use players 11 and 12.
    int player = 10;
    for (const Case c : {Case{"pings", true, true}, Case{"pongs", true, false}, Case{"pings before joining", false, true}}) {
        std::unique_ptr<WsClient> client;
        if (c.joined) {
            client = join(Hello{.mode = "p2p", .player = ++player});
            next(*client);
        } else {
            client = std::make_unique<WsClient>(port_);
            ASSERT_TRUE(client->connected());
        }
        // For a joined client: 1 hello, 298 control frames and 1 ping message make 300, and the
        // control frame after that is number 301. A client that has not joined sends 300 control
        // frames, and the next one is again number 301. The count holds only if the frames arrive
        // within one second.
        const int before = c.joined ? 298 : 300;  // the hello and a ping message make up the rest
        for (int i = 0; i < before; ++i) ASSERT_TRUE(c.pings ? client->ping() : client->pong()) << c.what;
        if (c.joined) {
            // Still served: a message that makes 300 is answered.
            client->send("{\"type\":\"ping\",\"at\":7}");
            EXPECT_EQ(client->read_text().data, "{\"at\":7,\"type\":\"pong\"}") << c.what;
        }
        (void)(c.pings ? client->ping() : client->pong());
        const Frame f = client->read_text();
        // The client that has not joined gets this text too, not "Join a match first.", so the
        // limit applies before the hello as well.
        EXPECT_EQ(f.data, "{\"message\":\"Too many messages.\",\"type\":\"error\"}") << c.what;
        EXPECT_TRUE(client->read_text().closed) << c.what;
    }
    // One line for the operator; the floods after it within the quiet period are held back.
    const std::string log = server_->stderr_text();
    EXPECT_EQ(count_of(log, "WARN server: closed client "), 1) << log;
    EXPECT_NE(log.find("): more than 300 frames in a second\n"), std::string::npos) << log;
}

TEST_F(ServerTest, AFloodThatNeverStopsIsCutWithoutWaitingOutTheSendLimit) {
    // A client that pings as fast as it can and never answers the Close frame: the server
    // must not keep a thread reading its flood until the 5 s send limit.
    RawClient client(port_);
    ASSERT_TRUE(client.upgrade());
    ::fcntl(client.fd(), F_SETFL, O_NONBLOCK);
    // A block of ping frames that is sent again and again, so one system call puts many frames on
    // the connection.
    const std::string pings = RawClient::pings(1000);
    const auto begun = std::chrono::steady_clock::now();
    bool cut = false;
    std::vector<char> buf(1 << 16);
    while (!cut && std::chrono::steady_clock::now() - begun < 10s) {
        pollfd p{client.fd(), POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        // Reading comes before sending, so the server's pongs are taken off the connection and it
        // is not held up by a client that does not read.
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = ::recv(client.fd(), buf.data(), buf.size(), 0);
            // A result of 0 is an orderly end, and an error other than EAGAIN, such as a reset, is
            // an end too. EAGAIN only means that nothing is there to read yet.
            cut = n == 0 || (n < 0 && errno != EAGAIN);
        }
        // Without MSG_NOSIGNAL, writing after the server has cut the connection would raise
        // SIGPIPE and end the whole test program.
        if (!cut && (p.revents & POLLOUT)) (void)::send(client.fd(), pings.data(), pings.size(), MSG_NOSIGNAL);
    }
    const auto lasted = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(cut) << "still open after 10 s";
    // Well below the 5 s send limit, so a server that merely waits for that limit fails here
    // although the connection does end.
    EXPECT_LT(lasted, 3s);
}

TEST_F(ServerTest, AFailedLeaderboardReadIsAnswered500AndLoggedOnce) {
    // Waits for the start line before anything goes wrong; the line count at the end relies on it
    // being there: one line for the start and one for the failure make 2.
    EXPECT_TRUE(server_->stderr_shows("INFO server: started on 127.0.0.1:")) << server_->stderr_text();
    // The text 'high' lands in the rating column of the running server's ladder. The same kind of
    // row stops a server at start-up, but here the check at the start has already passed.
    outside("INSERT INTO players VALUES('x','X','high',0,0);");
    for (int i = 0; i < 3; ++i) {
        auto r = http_request(port_, http::verb::get, "/api/leaderboard");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result(), http::status::internal_server_error);
        EXPECT_EQ(r->body(), "");
    }
    const std::string log = server_->stderr_text();
    EXPECT_EQ(count_of(log, "WARN server: leaderboard read failed: "), 1) << log;
    EXPECT_EQ(count_of(log, "\n"), 2) << log;  // the start and the failure: nothing else
}

// A short dedicated match: both strafe to x > 2 (clear of the centre block), then player 0
// fires straight ahead until player 1 is down.
struct Scripted {
    // Raised before use, so the first command carries 1. Each player needs an object of its own,
    // because the numbers run separately for the two.
    std::uint32_t seq = 0;
    // Builds one command in the protocol's text form. `round` and `view_tick` are to come from the
    // latest snapshot, so that the command refers to the round and the moment the player sees.
    std::string next(std::uint32_t round, std::uint32_t view_tick, int slot, bool fire, float strafe) {
        ++seq;
        // Slot 1 faces the other way, so its left is our right.
        const float x = slot == 0 ? strafe : -strafe;
        const float yaw = slot == 0 ? 0.0f : 3.1415927f;
        morvel::Command c{seq, round, x, 0.0f, yaw, 0.0f, static_cast<std::uint16_t>(fire ? morvel::button::fire : 0),
                          view_tick};
        return morvel::write_command(c);
    }
};

// Plays until a finished state arrives at `a`; returns that state message and what came before.
struct MatchLog {
    // Stays a default Json if the time runs out or the connection ends first, so callers must
    // check its type before looking inside.
    Json finished;
    // Counts the binary frames received, including those that fail to decode.
    int binary_snapshots = 0;
    std::vector<std::string> texts;
};

// Drives both players from one loop: send a command for each, then wait for one frame at `a`. The
// frames arriving at `a` thus set the pace, and the round and tick they carry go into the next
// commands of both players. The loop ends on the finished state, on the end of the connection or
// after `limit`.
MatchLog play_out(WsClient& a, WsClient& b, std::chrono::seconds limit) {
    MatchLog log;
    Scripted sa, sb;
    std::uint32_t round = 1, view = 0;
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < limit) {
        const float t = std::chrono::duration<float>(std::chrono::steady_clock::now() - begun).count();
        // During the first second both players move sideways with the trigger off; after that they
        // stand still and only player 0 fires.
        const bool strafing = t < 1.0f;
        a.send(sa.next(round, view, 0, !strafing, strafing ? 1.0f : 0.0f));
        b.send(sb.next(round, view, 1, false, strafing ? 1.0f : 0.0f));
        // b never reads: a client timeout here would drop its connection, and the
        // server's congestion rule keeps b's backlog small anyway.
        const Frame f = a.read(2s);
        if (f.closed) break;
        if (f.binary) {
            ++log.binary_snapshots;
            auto snap = morvel::Snapshot::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size()));
            // A frame that does not decode leaves the last known round and tick in use.
            if (snap) {
                round = snap->round;
                view = snap->tick;
            }
            continue;
        }
        log.texts.push_back(f.data);
        Json v = parse(f);
        // The order of the two conditions matters: "state" is looked up and dereferenced only once
        // the type says that it is there.
        if (type_of(v) == "state" && str(*v.find("state"), "phase") == "finished") {
            log.finished = v;
            break;
        }
    }
    return log;
}

TEST_F(ServerTest, DedicatedMatchStreamsMessagePackAndEndsWithAJsonState) {
    // One won round decides the match, and no countdown delays it, which keeps the script short.
    const std::string rules = "{\"goal\":1,\"countdown\":0}";
    auto a = join(Hello{.mode = "dedicated", .name = "A", .player = 1, .rules = rules});
    const std::string code = str(next(*a), "code");
    auto b = join(Hello{.mode = "join", .name = "B", .player = 2, .code = code});
    ASSERT_EQ(type_of(next(*a)), "start");
    ASSERT_EQ(type_of(next(*b)), "start");
    const MatchLog log = play_out(*a, *b, 20s);
    EXPECT_GT(log.binary_snapshots, 10);
    // If the match did not finish, the last text that arrived is printed, as it may be the
    // server's error message.
    ASSERT_EQ(type_of(log.finished), "state") << (log.texts.empty() ? "" : log.texts.back());
    const Json& state = *log.finished.find("state");
    EXPECT_EQ(state.find("winner")->as_u64(), 0u);
    EXPECT_EQ(to_text(*state.find("score")), "[1,0]");
    EXPECT_TRUE(a->read_text().closed);
}

TEST_F(ServerTest, RankedMatchRecordsTheResultBeforeTheFinalState) {
    // A ranked match takes its rules from the server, not from the players, so they are set in the
    // environment and the server is started again.
    start({{"MATCH_RULES", "{\"goal\":1,\"countdown\":0}"}});
    auto a = join(Hello{.name = "Ann", .player = 1});
    next(*a);
    auto b = join(Hello{.name = "Bo", .player = 2});
    next(*a);
    next(*b);
    const MatchLog log = play_out(*a, *b, 20s);
    ASSERT_EQ(type_of(log.finished), "state");
    // No status message came first.
    for (const std::string& t : log.texts) EXPECT_EQ(t.find("\"status\""), std::string::npos) << t;
    // Asked right after the final state, without waiting or trying again. That is the actual test:
    // the result must already be stored when that state is sent. The winner gains what the loser
    // gives up, 16 points either side of 1000: 1016 and 984.
    auto board = http_request(port_, http::verb::post, "/api/leaderboard", token(1));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->body(),
              "{\"me\":{\"losses\":0,\"name\":\"Ann\",\"rank\":1,\"rating\":1016,\"wins\":1},"
              "\"top\":[{\"losses\":0,\"name\":\"Ann\",\"rank\":1,\"rating\":1016,\"wins\":1},"
              "{\"losses\":1,\"name\":\"Bo\",\"rank\":2,\"rating\":984,\"wins\":0}]}");
}

TEST_F(ServerTest, RankedLeaverDuringTheFirstCountdownRecordsNothing) {
    auto a = join(Hello{.name = "Ann", .player = 1});
    next(*a);
    auto b = join(Hello{.name = "Bo", .player = 2});
    next(*a);
    next(*b);
    // The countdown lasts 3 s by default, so leaving straight after the start messages falls
    // within it. No result is recorded, and the other player gets an error, not the forfeit
    // status.
    b->drop();
    EXPECT_EQ(a->read_text().data, "{\"message\":\"Opponent disconnected.\",\"type\":\"error\"}");
    EXPECT_TRUE(a->read_text().closed);
    auto board = http_request(port_, http::verb::get, "/api/leaderboard");
    EXPECT_EQ(board->body(), "{\"me\":null,\"top\":[]}");
    // The profile is free again.
    auto again = join(Hello{.name = "Bo", .player = 2});
    EXPECT_EQ(type_of(next(*again)), "waiting");
}

TEST_F(ServerTest, RankedLeaverDuringPlayForfeits) {
    start({{"MATCH_RULES", "{\"countdown\":0}"}});
    // With `sync` 0 the states arrive as text, so next() sees them; the tests of leaving rely on
    // that to know when play has begun.
    auto a = join(Hello{.name = "Ann", .player = 1, .sync = 0});
    next(*a);
    auto b = join(Hello{.name = "Bo", .player = 2, .sync = 0});
    next(*a);
    next(*b);
    // With no countdown, the first state shows that the match is being played, so what follows
    // counts as a forfeit and not as a leaver before the start.
    ASSERT_EQ(type_of(next(*a)), "state");  // the first update
    b->close();
    Json status;
    // States sent before the server noticed the leaver may still be waiting and are skipped, 200
    // at most, so that a missing status message fails the test instead of hanging it.
    for (int i = 0; i < 200; ++i) {
        status = next(*a);
        if (type_of(status) != "state") break;
    }
    EXPECT_EQ(to_text(status), "{\"message\":\"Opponent forfeited\",\"type\":\"status\"}");
    Json final_state = next(*a);
    ASSERT_EQ(type_of(final_state), "state");
    const Json& s = *final_state.find("state");
    EXPECT_EQ(str(s, "phase"), "finished");
    EXPECT_EQ(s.find("winner")->as_u64(), 0u);
    // Ending by forfeit leaves no time on the clock, although the round had hardly begun.
    EXPECT_EQ(s.find("time")->as_f64(), 0.0);
    EXPECT_TRUE(a->read_text().closed);
    auto board = http_request(port_, http::verb::post, "/api/leaderboard", token(1));
    EXPECT_NE(board->body().find("\"me\":{\"losses\":0,\"name\":\"Ann\",\"rank\":1,\"rating\":1016"), std::string::npos)
        << board->body();
}

TEST_F(ServerTest, FailedResultWritesAreLoggedOnceAQuietPeriod) {
    // A full disk fails every result: one line tells the operator, not one per match.
    start({{"MATCH_RULES", "{\"countdown\":0}"}});
    outside("CREATE TRIGGER refuse BEFORE INSERT ON players BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    // Each match uses two new identities: 1 and 2, then 3 and 4, then 5 and 6. The refused writes
    // therefore concern different players, and still only one line may be logged.
    for (int match = 0; match < 3; ++match) {
        auto a = join(Hello{.name = "Ann", .player = 2 * match + 1, .sync = 0});
        next(*a);
        auto b = join(Hello{.name = "Bo", .player = 2 * match + 2, .sync = 0});
        next(*a);
        next(*b);
        b->close();
        bool reported = false;
        for (int i = 0; i < 300 && !reported; ++i) {
            // Read directly and not through next(), so that an early end breaks the loop and is
            // reported once, with the number of the match.
            const Frame f = a->read_text();
            if (f.closed) break;
            reported = f.data == "{\"message\":\"Result could not be saved.\",\"type\":\"status\"}";
        }
        ASSERT_TRUE(reported) << "match " << match;
    }
    const std::string log = server_->stderr_text();
    EXPECT_EQ(count_of(log, "Score write failed: "), 1) << log;
    // The newline in front makes sure the message starts a line of its own; the start-up line
    // comes before it.
    EXPECT_NE(log.find("\nScore write failed: database or disk is full\n"), std::string::npos) << log;
}

TEST_F(ServerTest, AFailedResultWriteIsReportedBeforeTheFinalState) {
    start({{"MATCH_RULES", "{\"countdown\":0}"}});
    outside("CREATE TRIGGER refuse BEFORE INSERT ON players BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    auto a = join(Hello{.name = "Ann", .player = 1, .sync = 0});
    next(*a);
    auto b = join(Hello{.name = "Bo", .player = 2, .sync = 0});
    next(*a);
    next(*b);
    b->close();
    std::vector<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        const Frame f = a->read_text();
        if (f.closed) break;
        // Leaves out the states of the running round, whose number depends on timing. What remains
        // has a fixed order: the forfeit, the failed save, the finished state.
        if (f.data.find("\"phase\":\"live\"") == std::string::npos) seen.push_back(f.data);
    }
    // Must stop the test when it fails, because the lines below index into the list.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "{\"message\":\"Opponent forfeited\",\"type\":\"status\"}");
    EXPECT_EQ(seen[1], "{\"message\":\"Result could not be saved.\",\"type\":\"status\"}");
    EXPECT_NE(seen[2].find("\"phase\":\"finished\""), std::string::npos);
    EXPECT_NE(server_->stderr_text().find("Score write failed: disk says no"), std::string::npos)
        << server_->stderr_text();
}

}  // namespace
}  // namespace vantor::testing
