// Test helpers: the real vantor-server as a child process, and a small WebSocket client.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vantor::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A fresh temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/vantor-e2e-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The server program, started with posix_spawn (never fork) and the given environment.
class ServerProcess {
public:
    struct Exit {
        int status = -1;
        std::string out;
        std::string err;
    };

    // `launcher`, when given, is a command that runs the program (as its last argument).
    ServerProcess(const std::string& program, const std::map<std::string, std::string>& env, const fs::path& cwd,
                  const std::vector<std::string>& launcher = {})
        : err_path_(cwd / "server.stderr") {
        int out_pipe[2];
        if (::pipe(out_pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<std::string> entries;
        for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = launcher;
        args.push_back(program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }

    ~ServerProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    // The first line on standard output (the banner), or nothing within the limit.
    std::optional<std::string> banner(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            const ssize_t n = ::read(out_fd_, &c, 1);
            if (n <= 0) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return std::nullopt;
    }

    // The port of "... http://HOST:PORT (serving ...)".
    static int port_of(const std::string& banner) {
        const auto serving = banner.rfind(" (serving ");
        const auto colon = banner.rfind(':', serving);
        return std::stoi(banner.substr(colon + 1, serving - colon - 1));
    }

    // Waits for the process to end by itself.
    std::optional<Exit> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                Exit e;
                e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                char buf[4096];
                ssize_t n;
                while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) e.out.append(buf, static_cast<std::size_t>(n));
                e.err = stderr_text();
                return e;
            }
            ::usleep(10000);
        }
        return std::nullopt;
    }

    std::string stderr_text() const {
        std::ifstream in(err_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits until standard error holds `text` (lines are written as events happen).
    bool stderr_shows(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (stderr_text().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::usleep(10000);
        }
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Kills the process at once (no handler runs) and reaps it.
    void kill() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    fs::path err_path_;
};

// The server on a free loopback port with its database and web root in `dir`; the given
// variables win over those defaults.
inline std::unique_ptr<ServerProcess> start_test_server(const std::string& program, const fs::path& dir,
                                                        std::map<std::string, std::string> env) {
    fs::create_directories(dir / "web");
    env.emplace("HOST", "127.0.0.1");
    env.emplace("PORT", "0");
    env.emplace("DB_PATH", (dir / "db" / "ladder.sqlite").string());
    env.emplace("WEB_ROOT", (dir / "web").string());
    return std::make_unique<ServerProcess>(program, env, dir);
}

// How many times `part` occurs in `text`.
inline int count_of(std::string_view text, std::string_view part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The n-th loopback address after 127.0.0.1 (the whole of 127/8 reaches this machine): for
// tests that open more connections than the server lets one address open in a second, as if
// from as many players.
inline std::uint32_t loopback_address(std::uint32_t n) { return INADDR_LOOPBACK + 1 + n; }

// A plain TCP client for requests the HTTP helpers cannot write, from 127.0.0.1 or the given
// loopback address (host order).
class RawClient {
public:
    explicit RawClient(int port, std::uint32_t from = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(from);
        if (from != INADDR_LOOPBACK && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }

    // Upgrades to a WebSocket on /ws by hand; true when the server answered 101.
    bool upgrade() {
        const std::string request =
            "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            return false;
        }
        std::string head;
        char c = 0;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head.push_back(c);
        return head.rfind("HTTP/1.1 101 ", 0) == 0;
    }

    // Empty ping frames as a client sends them (masked).
    static std::string pings(int count) {
        std::string frames;
        for (int i = 0; i < count; ++i) frames += std::string("\x89\x80\x01\x02\x03\x04", 6);
        return frames;
    }

    // Sends what it can (the server may close early) and reads until the server closes:
    // everything it answered, or nothing if it kept the connection open past the limit.
    std::optional<std::string> exchange(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (fd_ < 0) return std::nullopt;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return answer;  // closed (a reset after the answer counts as closed)
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

// Lets this process, and the servers it starts, hold `wanted` descriptors if the hard limit
// allows.
inline bool allow_descriptors(rlim_t wanted) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    if (r.rlim_cur >= wanted) return true;  // RLIM_INFINITY is the largest value
    if (r.rlim_max < wanted) return false;
    r.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// One received WebSocket message, or the end of the connection.
struct Frame {
    std::string data;
    bool binary = false;
    bool closed = false;   // the connection ended
    bool timeout = false;  // nothing arrived in time
};

// A blocking WebSocket client with time limits.
class WsClient {
public:
    explicit WsClient(int port, std::chrono::milliseconds limit = std::chrono::seconds(5))
        : ws_(io_), limit_(limit) {
        tcp::resolver resolver(io_);
        beast::get_lowest_layer(ws_).expires_after(limit_);
        beast::error_code ec;
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        if (ec) return;
        ws_.read_message_max(1 << 20);
        ws_.handshake("127.0.0.1", "/ws", ec);
        connected_ = !ec;
    }

    bool connected() const { return connected_; }

    bool send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        beast::error_code ec;
        ws_.write(asio::buffer(text), ec);
        return !ec;
    }

    // WebSocket control frames, with an empty payload.
    bool ping() {
        beast::error_code ec;
        ws_.ping({}, ec);
        return !ec;
    }
    bool pong() {
        beast::error_code ec;
        ws_.pong({}, ec);
        return !ec;
    }

    Frame read(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        Frame f;
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code result;
        beast::get_lowest_layer(ws_).expires_after(limit.value_or(limit_));
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        io_.restart();
        io_.run();
        (void)done;
        if (result == beast::error::timeout) {
            f.timeout = true;
            f.closed = true;
            return f;
        }
        if (result) {
            f.closed = true;
            return f;
        }
        f.binary = ws_.got_binary();
        f.data = beast::buffers_to_string(buffer.data());
        return f;
    }

    // The next text message, skipping binary ones.
    Frame read_text(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Frame{{}, false, true, true};
            Frame f = read(left);
            if (f.closed || !f.binary) return f;
        }
    }

    void close() {
        beast::error_code ec;
        ws_.close(beast::websocket::close_code::normal, ec);
    }

    // Drops the TCP connection without a close handshake.
    void drop() {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    asio::io_context io_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    std::chrono::milliseconds limit_;
    bool connected_ = false;
};

// A plain HTTP request; returns the response.
inline std::optional<beast::http::response<beast::http::string_body>> http_request(
    int port, beast::http::verb verb, const std::string& target, const std::string& body = {},
    const std::map<std::string, std::string>& headers = {}) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(5));
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return std::nullopt;
    beast::http::request<beast::http::string_body> req{verb, target, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    beast::http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
}

}  // namespace vantor::testing
