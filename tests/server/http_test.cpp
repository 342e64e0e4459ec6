// The HTTP layer run in this process, on loopback, for what needs settings the program does
// not take: a short request timeout.
#include "http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "rankings.h"
#include "server_process.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// The routes served on a loopback port by as many threads as the program runs (at least four,
// so that handlers of one connection can meet on different threads).
class InProcessServer {
public:
    // If the store can't be opened, the constructor returns early with port_ still 0 and no
    // threads started; the test checks the port for that reason.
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
        // Port 0 makes the kernel pick a free port, so parallel runs do not collide;
        // local_endpoint() reads the chosen one back.
        acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        // Spawned before the threads start, so that run() finds work waiting; with none it would
        // return at once and the thread would end.
        asio::co_spawn(io_, http::serve(acceptor_, routes), asio::detached);
        const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    // stop() makes run() return without waiting for open connections, so the joins can't hang on
    // an idle client. Jobs already in the blocking pool are then waited for.
    ~InProcessServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
        blocking_.join();
    }

    int port() const { return port_; }

private:
    // Declared first and so destroyed last: the acceptor is built on this context and must go
    // before it.
    asio::io_context io_;
    asio::thread_pool blocking_{2};
    tcp::acceptor acceptor_{io_};
    std::vector<std::thread> threads_;
    int port_ = 0;
};

// Returns a blocking socket that the caller must close, or -1.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(RequestTimeout, IdleAndSlowConnectionsEndAndTheServerGoesOn) {
    constexpr int idle = 400;
    constexpr int slow = 300;
    constexpr int rounds = 5;
    constexpr auto timeout = 300ms;
    // Both ends of each connection live in this process, so 700 clients take about 1400
    // descriptors; the limit asked for is 3056.
    ASSERT_TRUE(allow_descriptors(4 * (idle + slow) + 256)) << "the descriptor limit is too low for this test";
    TempDir dir;
    InProcessServer server(dir.path, timeout);
    ASSERT_NE(server.port(), 0);

    struct Client {
        int fd = -1;
        bool slow = false;
        std::chrono::steady_clock::time_point connected;
        // Empty while the connection is open, so it also tells the poll loop which clients to
        // skip.
        std::optional<std::chrono::steady_clock::duration> lasted;  // until the server closed it
        std::string received;
    };
    // Without the closing blank line, each further "a" only lengthens the X-Slow value.
    const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (int round = 0; round < rounds; ++round) {
        std::vector<Client> clients(idle + slow);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            // 700 is 100 groups of 7, which gives exactly 300 slow and 400 idle clients.
            c.slow = i % 7 < 3;  // the two kinds mixed, about 3 in 7 slow
            // Taken before connecting, so the measured time can't come out shorter than the
            // server's own wait.
            c.connected = std::chrono::steady_clock::now();
            c.fd = connect_loopback(server.port());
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
            // Rebuilt on each pass without the closed clients; owners[i] is the client behind
            // fds[i].
            std::vector<pollfd> fds;
            std::vector<Client*> owners;
            for (Client& c : clients) {
                if (c.lasted) continue;
                // The result is ignored because a send may fail once the server has closed; the
                // recv below notices that.
                if (c.slow) (void)::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                fds.push_back({c.fd, POLLIN, 0});
                owners.push_back(&c);
            }
            // The wait also paces the slow senders: a pass without events lasts 20 ms.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Client& c = *owners[i];
                char buf[256];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    c.received.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    // End of stream and errors such as a reset both count as closed; EAGAIN alone
                    // leaves the client open.
                    c.lasted = std::chrono::steady_clock::now() - c.connected;
                    --open;
                }
            }
        }
        for (const Client& c : clients) {
            ::close(c.fd);
            ASSERT_TRUE(c.lasted) << "round " << round << ": a " << (c.slow ? "slow" : "idle")
                                  << " connection outlived the request timeout";
            EXPECT_GE(*c.lasted, timeout) << "round " << round;
            // The server must close silently, without sending an error response first.
            EXPECT_EQ(c.received, "") << "round " << round;
        }
    }

    // After 3500 timed-out connections an ordinary request must still be answered.
    auto health = http_request(server.port(), beast::http::verb::get, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->result(), beast::http::status::ok);
    EXPECT_EQ(health->body(), "{\"ok\":true}");
}

}  // namespace
}  // namespace vantor::testing
