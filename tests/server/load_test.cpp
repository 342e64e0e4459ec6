// Tests that load the machine with hundreds of connections or a gigabyte over loopback; they
// run alone, so as not to upset the timing of other suites.
#include "http.h"
#include "loops.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sys/resource.h>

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
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        Upload& u = uploads[i];
        // Each from an address of its own: one address may open only so many a second.
        u.client = std::make_unique<RawClient>(port, loopback_address(static_cast<std::uint32_t>(i)));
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
    ASSERT_TRUE(health) << server->stderr_text();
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
            // Each from an address of its own: one address may open only so many a second.
            c.conn = std::make_unique<RawClient>(server.port(), loopback_address(static_cast<std::uint32_t>(i)));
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

TEST(RequestTimeout, BoundsIdlenessNotADownloadInProgress) {
    constexpr auto timeout = 2s;
    TempDir dir;
    InProcessServer server(dir.path, timeout);
    ASSERT_NE(server.port(), 0);
    // Eight times what the server's socket may hold: at the reader's pace the download lasts
    // two time-outs.
    constexpr std::size_t size = 32 << 20;
    constexpr double bytes_per_second = 8e6;
    {
        std::ofstream out(dir.path / "web" / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'b');
        for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
    }
    struct Case {
        const char* what;
        std::chrono::milliseconds stall;  // before reading anything
        bool completes;
    };
    for (const Case c : {Case{"a slow reader that keeps reading", 0ms, true},
                         Case{"a reader that stops for longer than the time-out", 3000ms, false}}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int window = 256 * 1024;  // a bounded window, so the server's side fills up
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(c.stall);
        // Reads at a steady pace until the server ends the response.
        std::size_t received = 0;
        std::vector<char> buf(64 * 1024);
        const auto begun = std::chrono::steady_clock::now();
        const auto deadline = begun + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            const double allowed = bytes_per_second * elapsed - static_cast<double>(received);
            if (allowed < 1.0) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), static_cast<std::size_t>(allowed)), 0);
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (c.completes) {
            EXPECT_GT(received, size) << c.what << ": the file and its head";
        } else {
            EXPECT_LT(received, size) << c.what;
        }
    }
}

// The CPU time a process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stoll(field);  // utime, stime
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST(AcceptFailures, OutOfDescriptorsIsLoggedOnceWithoutSpinningAndPasses) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime checks whether memory is readable through a pipe: in a process out
    // of descriptors that check fails and UBSan reports a sound object as having an invalid vptr.
    // The plain build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes for itself";
#endif
    TempDir dir;
    auto server = start_test_server(VANTOR_SERVER_PATH, dir.path, {});
    const auto banner = server->banner();
    ASSERT_TRUE(banner) << server->stderr_text();
    const int port = ServerProcess::port_of(*banner);
    // Leave the server room for a few connections only.
    const auto open_now = std::distance(fs::directory_iterator("/proc/" + std::to_string(server->pid()) + "/fd"),
                                        fs::directory_iterator());
    const rlim_t room = static_cast<rlim_t>(open_now) + 4;
    rlimit limit{room, room};
    ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_GE(clients.back()->fd(), 0);
        ASSERT_EQ(::send(clients.back()->fd(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    const std::string line = "WARN server: cannot accept connections: Too many open files; pausing";
    ASSERT_TRUE(server->stderr_shows(line)) << server->stderr_text();
    // Exhausted for a while: the listener stays ready, and the server must not spin on it.
    const auto cpu_before = cpu_time(server->pid());
    std::this_thread::sleep_for(1500ms);
    const auto cpu_used = cpu_time(server->pid()) - cpu_before;
    EXPECT_LT(cpu_used, 500ms) << "CPU time used while out of descriptors";
    EXPECT_EQ(count_of(server->stderr_text(), "cannot accept"), 1) << server->stderr_text();

    // Room again once the clients leave: a new one is served.
    clients.clear();
    auto health = http_request(port, beast::http::verb::get, "/health");
    ASSERT_TRUE(health) << server->stderr_text();
    EXPECT_EQ(health->result(), beast::http::status::ok);
}

}  // namespace
}  // namespace vantor::testing
