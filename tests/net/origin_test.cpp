// Server addresses as players type them, and the URLs built from their origins.
#include <gtest/gtest.h>

#include "morvel_net/net.h"

namespace morvel {
namespace {

struct OriginCase {
    const char* address;
    std::optional<std::string> expected;
};

TEST(Origin, CanonicalFormsAndRefusals) {
    const OriginCase cases[] = {
        // No scheme: http; blanks (ASCII and other Unicode white space) around it go.
        {"  example.com:8080  ", "http://example.com:8080"},
        {"\t127.0.0.1:3000\n", "http://127.0.0.1:3000"},
        {"\u00a0localhost\u2003", "http://localhost"},
        // Scheme and host are lower-cased; ws and wss become http and https.
        {"WSS://Game.Example.COM/path/x", "https://game.example.com"},
        {"ws://example.com:80", "http://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"http://example.com:80", "http://example.com"},
        {"ws://example.com:443", "http://example.com:443"},
        {"wss://example.com:80", "https://example.com:80"},
        {"https://example.com:9000", "https://example.com:9000"},
        // Path, query and fragment never survive.
        {"http://example.com:8080/a/b?c=d#e", "http://example.com:8080"},
        {"example.com/leaderboard?x=1", "http://example.com"},
        // Credentials of any kind are refused; an empty "@" is not a credential.
        {"http://user@example.com", std::nullopt},
        {"http://user:secret@example.com", std::nullopt},
        {"http://:secret@example.com", std::nullopt},
        {"user@example.com", std::nullopt},
        {"http://@example.com", "http://example.com"},
        // Other schemes, and nothing at all.
        {"ftp://example.com", std::nullopt},
        {"file:///tmp/x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u3000", std::nullopt},
        // Hosts: IDNA for non-ASCII names, IPv4 number forms, IPv6, forbidden characters.
        {"B\u00fccher.Example:8080", "http://xn--bcher-kva.example:8080"},
        {"http://0x7f.1", "http://127.0.0.1"},
        {"http://256.1.1.1", std::nullopt},
        {"[::1]:9000", "http://[::1]:9000"},
        {"http://[0:0::1]", "http://[::1]"},
        {"http://exa mple.com", std::nullopt},
        {"http://exa%20mple.com", std::nullopt},
        {"http://", std::nullopt},
        // Ports: digits only, at most 65535, an empty one is none.
        {"example.com:", "http://example.com"},
        {"example.com:0080", "http://example.com"},
        {"example.com:65536", std::nullopt},
        {"example.com:8o", std::nullopt},
        // Slashes and backslashes before the host are skipped, as browsers do.
        {"http:///example.com", "http://example.com"},
        {"http://\\example.com\\x", "http://example.com"},
        {"http:\\\\example.com", "http://http"},  // no "://": the scheme is the host
    };
    for (const OriginCase& c : cases) {
        EXPECT_EQ(origin(c.address), c.expected) << '"' << c.address << '"';
    }
}

TEST(Origin, MatchAndLeaderboardUrls) {
    EXPECT_EQ(match_url("https://example.com:9000"), "wss://example.com:9000/ws");
    EXPECT_EQ(leaderboard_url("https://example.com:9000"), "https://example.com:9000/api/leaderboard");
    EXPECT_EQ(match_url("http://127.0.0.1:3000"), "ws://127.0.0.1:3000/ws");
    EXPECT_EQ(leaderboard_url("http://127.0.0.1:3000"), "http://127.0.0.1:3000/api/leaderboard");
    // Only the scheme's "http" changes, whatever the host says.
    EXPECT_EQ(match_url("http://http.example"), "ws://http.example/ws");
}

}  // namespace
}  // namespace morvel
