// vantor-loadgen: N concurrent dedicated matches of scripted clients against a real
// vantor-server on loopback. Every client sends a command each tick (120 Hz) and reads
// MessagePack snapshots (60 Hz). Prints the snapshot rate per client, how late snapshots
// arrive against the match's own tick clock, and the server's CPU time and memory.
//
//   vantor-loadgen <path to vantor-server> <matches> [seconds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "morvel_sim/snapshot.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Stats {
    std::mutex mutex;
    std::vector<double> lateness_ms;
    std::vector<double> rates;
    std::atomic<int> started{0};
    std::atomic<int> failed{0};
};

std::string token(int n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", n);
    return buf;
}

std::string hello(int player, const std::string& mode, const std::string& code) {
    return "{\"type\":\"hello\",\"version\":1,\"sync\":2,\"msgpack\":true,\"name\":\"Bot " + std::to_string(player) +
           "\",\"token\":\"" + token(player) + "\",\"mode\":\"" + mode + "\",\"code\":\"" + code + "\"}";
}

struct Client {
    websocket::stream<beast::tcp_stream> ws;
    explicit Client(asio::any_io_executor ex) : ws(ex) {}
};

asio::awaitable<bool> connect(Client& c, int port) {
    auto [ec] = co_await beast::get_lowest_layer(c.ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), use_tuple);
    if (ec) co_return false;
    auto [hec] = co_await c.ws.async_handshake("127.0.0.1", "/ws", use_tuple);
    co_return !hec;
}

asio::awaitable<std::string> read_text(Client& c) {
    beast::flat_buffer b;
    auto [ec, n] = co_await c.ws.async_read(b, use_tuple);
    if (ec) co_return std::string();
    co_return beast::buffers_to_string(b.data());
}

// Sends a command every tick until the deadline while reading snapshots.
asio::awaitable<void> play(std::shared_ptr<Client> c, int slot, Clock::time_point until, Stats& stats) {
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<bool>(false);
    // Writer: 120 commands a second.
    asio::co_spawn(
        ex,
        [c, slot, until, done]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor);
            auto next = Clock::now();
            std::uint32_t seq = 0;
            while (!*done && Clock::now() < until) {
                next += std::chrono::microseconds(8333);
                t.expires_at(next);
                co_await t.async_wait(use_tuple);
                morvel::Command cmd{++seq, 1, 0.0f, 0.0f, slot == 0 ? 0.0f : 3.1415927f, 0.0f, 0, 0};
                const std::string text = morvel::write_command(cmd);
                c->ws.text(true);
                auto [ec, n] = co_await c->ws.async_write(asio::buffer(text), use_tuple);
                if (ec) break;
            }
        },
        asio::detached);

    bool have_origin = false;
    std::uint32_t origin_tick = 0;
    Clock::time_point origin_wall;
    std::size_t snapshots = 0;
    Clock::time_point first_wall;
    std::vector<double> late;
    while (Clock::now() < until) {
        beast::flat_buffer b;
        auto [ec, n] = co_await c->ws.async_read(b, use_tuple);
        if (ec) break;
        if (!c->ws.got_binary()) continue;
        const auto data = b.data();
        auto snap = morvel::Snapshot::decode(
            std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
        if (!snap) continue;
        const auto now = Clock::now();
        if (!have_origin) {
            have_origin = true;
            origin_tick = snap->tick;
            origin_wall = now;
            first_wall = now;
        } else {
            const double expected = (snap->tick - origin_tick) / 120.0;
            const double actual = std::chrono::duration<double>(now - origin_wall).count();
            late.push_back((actual - expected) * 1000.0);
        }
        ++snapshots;
    }
    *done = true;
    if (have_origin && !late.empty()) {
        // Lateness is measured against the earliest arrival, so a late first snapshot does not hide delays.
        const double base = *std::min_element(late.begin(), late.end());
        std::lock_guard lock(stats.mutex);
        for (double l : late) stats.lateness_ms.push_back(l - std::min(base, 0.0));
        stats.rates.push_back(snapshots / std::chrono::duration<double>(Clock::now() - first_wall).count());
    }
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).socket().close(ignored);
}

asio::awaitable<void> match(int index, int port, Clock::time_point until, Stats& stats) {
    auto ex = co_await asio::this_coro::executor;
    auto a = std::make_shared<Client>(ex);
    auto b = std::make_shared<Client>(ex);
    if (!co_await connect(*a, port) || !co_await connect(*b, port)) {
        ++stats.failed;
        co_return;
    }
    const std::string ha = hello(2 * index + 1, "dedicated", "");
    co_await a->ws.async_write(asio::buffer(ha), use_tuple);
    const std::string waiting = co_await read_text(*a);
    const auto at = waiting.find("\"code\":\"");
    if (at == std::string::npos) {
        ++stats.failed;
        co_return;
    }
    const std::string code = waiting.substr(at + 8, 6);
    const std::string hb = hello(2 * index + 2, "join", code);
    co_await b->ws.async_write(asio::buffer(hb), use_tuple);
    if ((co_await read_text(*a)).find("start") == std::string::npos ||
        (co_await read_text(*b)).find("start") == std::string::npos) {
        ++stats.failed;
        co_return;
    }
    ++stats.started;
    asio::co_spawn(ex, play(a, 0, until, stats), asio::detached);
    asio::co_spawn(ex, play(b, 1, until, stats), asio::detached);
}

struct ProcessUsage {
    double cpu_seconds = 0;
    long rss_kib = 0;
};

ProcessUsage usage(pid_t pid) {
    ProcessUsage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    u.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stol(line.substr(6));
    }
    return u;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantor-loadgen <vantor-server> <matches> [seconds]\n");
        return 2;
    }
    const int matches = std::atoi(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

    // The server, on a free port with a throwaway database.
    char dir[] = "/tmp/vantor-loadgen-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string db = std::string("DB_PATH=") + dir + "/ladder.sqlite";
    std::vector<std::string> env{"HOST=127.0.0.1", "PORT=0", db, std::string("WEB_ROOT=") + dir};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* args[] = {argv[1], nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, args, envp.data()) != 0) return 1;
    ::close(out[1]);
    std::string banner;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') banner.push_back(ch);
    const auto serving = banner.rfind(" (serving ");
    const int port = std::stoi(banner.substr(banner.rfind(':', serving) + 1));

    asio::io_context io;
    Stats stats;
    const auto before = usage(pid);
    const auto begun = Clock::now();
    const auto until = begun + std::chrono::seconds(seconds);
    for (int i = 0; i < matches; ++i) asio::co_spawn(io, match(i, port, until, stats), asio::detached);
    std::vector<std::thread> threads;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([&] { io.run(); });
    std::this_thread::sleep_until(until);
    const auto after = usage(pid);
    for (auto& t : threads) t.join();

    const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
    std::printf("matches=%d started=%d failed=%d seconds=%.1f\n", matches, stats.started.load(), stats.failed.load(),
                elapsed);
    std::printf("snapshot rate per client: median %.1f/s, p1 %.1f/s (ideal 60)\n", percentile(stats.rates, 0.5),
                percentile(stats.rates, 0.01));
    std::printf("snapshot lateness: p50 %.1f ms, p99 %.1f ms\n", percentile(stats.lateness_ms, 0.5),
                percentile(stats.lateness_ms, 0.99));
    std::printf("server: cpu %.0f%% of one core, rss %ld MiB\n",
                100.0 * (after.cpu_seconds - before.cpu_seconds) / seconds, after.rss_kib / 1024);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
