// Tests that load the machine with hundreds of connections or a gigabyte over loopback; they
// run alone, so as not to upset the timing of other suites.
#include "http.h"
#include "loops.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <thread>

#include "rankings.h"
#include "server_process.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// A value in kB from /proc/<pid>/status ("VmRSS", "VmHWM").
std::int64_t status_kb(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(std::string(key) + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return -1;
}

// The HTTP layer in this process, for a setting the program does not take (a short request
// timeout): the routes served on a loopback port by as many threads as the program runs (at
// least four, so that handlers of one connection can meet on different threads).
class InProcessServer {
public:
    InProcessServer(const fs::path& dir, std::chrono::steady_clock::duration request_timeout) {
        fs::create_directories(dir / "web");
        auto store = Rankings::open((dir / "ladder.sqlite").string());
        if (!store) return;
        auto routes = std::make_shared<http::Routes>();
        routes->rankings = *store;
        routes->blocking = &blocking_;
        routes->web_root = dir / "web";
        routes->request_timeout = request_timeout;
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        // As the program runs it: one loop per CPU, connections dealt out among them.
        asio::co_spawn(loops_.at(0), http::serve(acceptor_, routes, [this] { return loops_.next(); }), asio::detached);
        loops_.start();
    }
    ~InProcessServer() {
        loops_.stop();
        blocking_.join();
    }

    int port() const { return port_; }

private:
    Loops loops_{std::max(4u, usable_cpus())};
    asio::thread_pool blocking_{2};
    tcp::acceptor acceptor_{loops_.at(0)};
    int port_ = 0;
};

TEST(StaticBodies, ManyLargeOnesLeaveTheServersMemoryFlat) {
    constexpr int connections = 1000;
    constexpr std::size_t body_size = 1 << 20;
    ASSERT_TRUE(allow_descriptors(2 * connections + 256)) << "the descriptor limit is too low for this test";
    TempDir dir;
    auto server = start_test_server(VANTOR_SERVER_PATH, dir.path, {});  // inherits the raised limit
    const auto banner = server->banner();
    ASSERT_TRUE(banner) << server->stderr_text();
    const int port = ServerProcess::port_of(*banner);
    ASSERT_TRUE(http_request(port, beast::http::verb::get, "/health"));
    const pid_t pid = server->pid();
    const std::int64_t rss_before = status_kb(pid, "VmRSS");
    const std::int64_t peak_before = status_kb(pid, "VmHWM");
    ASSERT_GT(rss_before, 0);

    struct Upload {
        std::unique_ptr<RawClient> client;
        std::size_t sent = 0;
        bool sending = true;
        bool reading = true;
        std::string answer;
    };
    const std::string head = "POST /files/upload.bin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(body_size) + "\r\n\r\n";
    const std::string chunk(64 * 1024, 'z');
    std::vector<Upload> uploads(connections);
    for (Upload& u : uploads) {
        u.client = std::make_unique<RawClient>(port);
        ASSERT_GE(u.client->fd(), 0);
        ASSERT_EQ(::send(u.client->fd(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        ::fcntl(u.client->fd(), F_SETFL, O_NONBLOCK);
    }
    // Every client pushes its whole body while reading whatever comes back, until the
    // server has answered and closed.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t open = uploads.size();
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        std::vector<Upload*> owners;
        for (Upload& u : uploads) {
            if (!u.reading) continue;
            fds.push_back({u.client->fd(), static_cast<short>(POLLIN | (u.sending ? POLLOUT : 0)), 0});
            owners.push_back(&u);
        }
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Upload& u = *owners[i];
            if (u.sending && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n = ::send(u.client->fd(), chunk.data(), std::min(chunk.size(), body_size - u.sent),
                                         MSG_NOSIGNAL);
                if (n > 0) u.sent += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN) || u.sent == body_size) u.sending = false;
            }
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                char buf[4096];
                const ssize_t n = ::recv(u.client->fd(), buf, sizeof buf, 0);
                if (n > 0) {
                    u.answer.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    u.reading = false;
                    u.sending = false;
                    --open;
                }
            }
        }
    }
    const std::int64_t rss_after = status_kb(pid, "VmRSS");
    const std::int64_t peak_after = status_kb(pid, "VmHWM");
    EXPECT_EQ(open, 0u) << "connections still open";
    int refused = 0;
    for (const Upload& u : uploads) refused += u.answer.rfind("HTTP/1.1 413 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(refused, connections);
    // A gigabyte went out; the server must have kept next to none of it. (AddressSanitizer's
    // redzones and its quarantine of freed blocks make every allocation count more.)
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::int64_t bound_kb = 128 * 1024;
#else
    constexpr std::int64_t bound_kb = 64 * 1024;
#endif
    EXPECT_LT(rss_after - rss_before, bound_kb) << "VmRSS " << rss_before << " kB -> " << rss_after << " kB";
    EXPECT_LT(peak_after - peak_before, bound_kb) << "VmHWM " << peak_before << " kB -> " << peak_after << " kB";
    auto health = http_request(port, beast::http::verb::get, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->result(), beast::http::status::ok);
}

TEST(RequestTimeout, IdleAndSlowConnectionsEndAndTheServerGoesOn) {
    constexpr int idle = 400;
    constexpr int slow = 300;
    constexpr int rounds = 5;
    constexpr auto timeout = 300ms;
    ASSERT_TRUE(allow_descriptors(4 * (idle + slow) + 256)) << "the descriptor limit is too low for this test";
    TempDir dir;
    InProcessServer server(dir.path, timeout);
    ASSERT_NE(server.port(), 0);

    struct Client {
        std::unique_ptr<RawClient> conn;
        int fd = -1;
        bool slow = false;
        std::chrono::steady_clock::time_point connected;
        std::optional<std::chrono::steady_clock::duration> lasted;  // until the server closed it
        std::string received;
    };
    const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (int round = 0; round < rounds; ++round) {
        std::vector<Client> clients(idle + slow);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            c.slow = i % 7 < 3;  // the two kinds mixed, about 3 in 7 slow
            c.connected = std::chrono::steady_clock::now();
            c.conn = std::make_unique<RawClient>(server.port());
            c.fd = c.conn->fd();
            ASSERT_GE(c.fd, 0);
            if (c.slow) {
                ASSERT_EQ(::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
            }
        }
        // The slow ones send a header byte every 20 ms, never ending the head; each client
        // waits for the server to close it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::size_t open = clients.size();
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds;
            std::vector<Client*> owners;
            for (Client& c : clients) {
                if (c.lasted) continue;
                if (c.slow) (void)::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                fds.push_back({c.fd, POLLIN, 0});
                owners.push_back(&c);
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Client& c = *owners[i];
                char buf[256];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    c.received.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    c.lasted = std::chrono::steady_clock::now() - c.connected;
                    --open;
                }
            }
        }
        for (const Client& c : clients) {
            ASSERT_TRUE(c.lasted) << "round " << round << ": a " << (c.slow ? "slow" : "idle")
                                  << " connection outlived the request timeout";
            EXPECT_GE(*c.lasted, timeout) << "round " << round;
            EXPECT_EQ(c.received, "") << "round " << round;
        }
    }

    auto health = http_request(server.port(), beast::http::verb::get, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->result(), beast::http::status::ok);
    EXPECT_EQ(health->body(), "{\"ok\":true}");
}

}  // namespace
}  // namespace vantor::testing
