// vantor-loadgen: N concurrent dedicated matches of scripted clients against a real
// vantor-server on loopback. Every client sends a command each tick (120 Hz) and reads
// MessagePack snapshots (60 Hz). Once every match is set up and a warm-up has passed, it
// measures a steady window and prints per target: snapshots/s per client, how late snapshots
// arrive against the match's own tick clock, and the server's CPU time, context switches
// (and, with --futex, futex calls) per delivered snapshot.
//
//   vantor-loadgen [options] <vantor-server> <matches> [seconds]
//   vantor-loadgen [options] --server-url HOST:PORT [--server-pid PID] <matches> [seconds]
//
// Each loadgen thread runs its own single-threaded event loop, and both clients of a match
// live on one of them, so no client is ever touched by two threads. With --floor the same
// matches then run against bench_floor, a bare WebSocket server with the same traffic and no
// game logic, and the two are printed side by side.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "morvel_protocol/room_code.h"
#include "morvel_protocol/snapshot.h"
#include "process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes an awaited operation return its error code in a tuple instead of throwing. The coroutines
// here are detached, so a dropped connection has to show up as a value that the caller can test.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr const char* usage_text =
    "usage: vantor-loadgen [options] <vantor-server> <matches> [seconds]\n"
    "       vantor-loadgen [options] --server-url HOST:PORT [--server-pid PID] <matches> [seconds]\n"
    "  seconds            length of the measured window (default 20)\n"
    "  --warmup S         seconds between the last match set-up and the window (default 5)\n"
    "  --threads N        loadgen's own event loops (default: the CPUs it may run on)\n"
    "  --pin CPUS         start the server (and the floor) on these CPUs, e.g. 0-3\n"
    "  --client-pin CPUS  run loadgen's own threads on these CPUs, e.g. 4-7\n"
    "  --floor PATH       then run the same matches against this bare server (bench_floor)\n"
    "                     with the same pinning, and print both side by side\n"
    "  --futex            count the server's futex calls in the window with perf stat\n"
    "  --server-url H:P   measure a server that is already running (numeric address);\n"
    "  --server-pid PID   its process, for the CPU and context-switch figures\n";

// Ends with the usage text; figures go to standard output, this to standard error.
constexpr int usage_status = 2;

// Filled by parse_options and then passed by const reference to each target, so the server and the
// floor run with the same matches, timing and pinning. Zero threads stands for "not given"; main
// replaces it before any loop is created.
struct Options {
    std::string server;  // path of the program to start, empty with --server-url
    std::string url_host = "127.0.0.1";
    int url_port = 0;
    // With -1 there is no process to look at: measure_window skips the usage readings and the
    // futex count, and the server figures stay at zero.
    pid_t server_pid = -1;
    int matches = 0;
    int seconds = 20;
    int warmup = 5;
    int threads = 0;
    std::optional<cpu_set_t> pin;
    std::optional<cpu_set_t> client_pin;
    std::string floor;
    bool futex = false;
};

// The measured window, set by the main thread and read by every loop on each snapshot.
struct Window {
    // Both bounds start at the largest value, so contains is false for every arrival until the
    // main thread stores begin. With begin set and end still at the maximum the window is open,
    // and storing end closes it.
    std::atomic<Clock::rep> begin{std::numeric_limits<Clock::rep>::max()};
    std::atomic<Clock::rep> end{std::numeric_limits<Clock::rep>::max()};

    // The range is half-open: an arrival exactly at begin counts, one exactly at end does not.
    // Relaxed loads are enough because each bound stands alone and no other data is published
    // through them.
    bool contains(Clock::time_point t) const {
        const auto at = t.time_since_epoch().count();
        return at >= begin.load(std::memory_order_relaxed) && at < end.load(std::memory_order_relaxed);
    }
};

// State of one connection. The loop's list and the reader and writer coroutines share ownership,
// so it outlives whichever of them finishes first, and its figures can still be read after the
// loop's thread has been joined.
struct Client {
    explicit Client(asio::any_io_executor ex) : ws(ex), pacer(ex) {}

    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer pacer;  // the writer's 120 Hz clock
    // Set on the loop's own thread by the handler that stop_clients posts, which is why a plain
    // bool is enough for the reader and writer coroutines.
    bool stopping = false;
    bool lost = false;  // the connection ended before loadgen stopped it
    // Length of one server tick. match overwrites it from the start message before the reader is
    // spawned, since changing it later would shift every offset computed from tick numbers.
    double tick_ms = 1000.0 / 120.0;
    // Arrival minus the snapshot's tick time, relative to the first snapshot; the smallest
    // over the client's life is its baseline, so a late first snapshot hides no delay.
    std::optional<double> first_offset_ms;
    // Starts at infinity so that the first snapshot replaces it. That snapshot has a relative
    // offset of 0, so after any snapshot the value is 0 or below.
    double min_offset_ms = std::numeric_limits<double>::infinity();
    // Raw relative offsets, not yet lateness: the baseline can still drop while the window is
    // open, so client_figures subtracts it only after the run.
    std::vector<float> window_offsets_ms;
    std::size_t window_bytes = 0;
    // The longest time between two snapshots that both arrived in the window.
    std::optional<Clock::time_point> last_in_window;
    double longest_gap_ms = 0;
};

// One single-threaded event loop and the clients that live on it.
struct Loop {
    // The hint 1 promises that a single thread runs this context. Being declared first, it is
    // destroyed last, after the work guard and the client list that refer to it.
    asio::io_context io{1};
    // Keeps io.run() from returning while the loop has nothing to do, as between the start of its
    // thread and the first match spawned on it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::shared_ptr<Client>> clients;  // touched on this loop's thread, read after it ends
    std::thread thread;
};

// Shared by reference with the coroutines on all loops, so it has to outlive them. The endpoint is
// written before the first match is spawned; what changes afterwards is atomic.
struct Run {
    tcp::endpoint server;
    std::atomic<int> started{0};
    std::atomic<int> failed{0};
    Window window;
};

// Pads the number to 64 hexadecimal digits, so player 26 gets 62 zeros followed by "1a". The
// buffer has one more byte for the terminating zero.
std::string token(int n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", n);
    return buf;
}

// Builds the JSON by joining strings without escaping, so mode and code must not contain quotes or
// backslashes. The player number goes into both name and token, which keeps the clients of a run
// distinct.
std::string hello(int player, const std::string& mode, const std::string& code) {
    return "{\"type\":\"hello\",\"version\":1,\"sync\":2,\"msgpack\":true,\"name\":\"Bot " + std::to_string(player) +
           "\",\"token\":\"" + token(player) + "\",\"mode\":\"" + mode + "\",\"code\":\"" + code + "\"}";
}

// With the server on this machine, each player connects from a loopback address of its own (all
// of 127/8 reaches it), as players connect from their own: the server lets one address open only
// so many connections a second.
asio::awaitable<bool> connect(Client& c, tcp::endpoint server, int player) {
    if (server.address().is_v4() && server.address().is_loopback()) {
        tcp::socket& socket = beast::get_lowest_layer(c.ws).socket();
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        if (!ec) socket.bind(tcp::endpoint(asio::ip::address_v4(0x7F000001u + static_cast<unsigned>(player)), 0), ec);
        if (ec) co_return false;
    }
    auto [ec] = co_await beast::get_lowest_layer(c.ws).async_connect(server, use_tuple);
    if (ec) co_return false;
    // Commands are small and frequent. Without this option the TCP stack could hold one back to
    // merge it with later data, and the traffic would no longer be evenly paced.
    beast::get_lowest_layer(c.ws).socket().set_option(tcp::no_delay(true), ec);
    auto [hec] = co_await c.ws.async_handshake("127.0.0.1", "/ws", use_tuple);
    co_return !hec;
}

// Returns an empty string when the read fails. The callers search the text for a key they need, so
// a lost connection and an unexpected reply both end as a failed match.
asio::awaitable<std::string> read_text(Client& c) {
    beast::flat_buffer b;
    auto [ec, n] = co_await c.ws.async_read(b, use_tuple);
    if (ec) co_return std::string();
    co_return beast::buffers_to_string(b.data());
}

// The "tickRate" of the rules in a start message; 120 when it cannot be read.
double tick_ms_of(const std::string& start) {
    const auto at = start.find("\"tickRate\":");
    // 11 is the length of the searched key with its quotes and colon, so atoi starts at the first
    // character of the value. A rate of 60 gives 16.67 ms per tick; zero or a negative number
    // falls back to 120.
    const int rate = at == std::string::npos ? 120 : std::atoi(start.c_str() + at + 11);
    return 1000.0 / (rate > 0 ? rate : 120);
}

// 120 commands a second until stopped.
asio::awaitable<void> write_commands(std::shared_ptr<Client> c, int slot) {
    auto next = Clock::now();
    std::uint32_t seq = 0;
    while (!c->stopping) {
        // Each deadline is derived from the previous deadline, not from the current time, so a
        // late wake-up does not lower the rate: overdue deadlines expire at once and the writer
        // catches up. 120 steps of 8333 us take 999.96 ms, just under a second.
        next += std::chrono::microseconds(8333);
        c->pacer.expires_at(next);
        co_await c->pacer.async_wait(use_tuple);
        // stop_clients cancels the timer, which ends the wait early, so the flag is tested again
        // before anything is written to a socket that is being closed.
        if (c->stopping) break;
        // The sequence number is incremented before use, so the first command carries 1. The two
        // slots send the same command except for the fifth field, which is 0 for slot 0 and pi for
        // slot 1.
        const morvel::Command cmd{++seq, 1, 0.0f, 0.0f, slot == 0 ? 0.0f : 3.1415927f, 0.0f, 0, 0};
        const std::string text = morvel::write_command(cmd);
        c->ws.text(true);
        // The text lives in the coroutine frame until the write completes, as the buffer only
        // refers to it. Awaiting each write also keeps to one outstanding write per stream, which
        // Beast requires; the reader's concurrent read is allowed.
        auto [ec, n] = co_await c->ws.async_write(asio::buffer(text), use_tuple);
        if (ec) break;
    }
}

// Compares arrival with the time the tick number implies. At 120 Hz, let tick 100 arrive first and
// tick 102 arrive 18.67 ms later: 16.67 ms were due, so the relative offset is 2.0. Should a later
// snapshot come in at -1.0, that becomes the baseline and the earlier one counts as 3.0 ms late.
void on_snapshot(Client& c, const morvel::Snapshot& snap, std::size_t bytes, Clock::time_point now, const Window& window) {
    const double offset = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count() - snap.tick * c.tick_ms;
    if (!c.first_offset_ms) c.first_offset_ms = offset;
    const double relative = offset - *c.first_offset_ms;
    // Updated outside the window too, so the warm-up already helps to find the client's fastest
    // delivery.
    c.min_offset_ms = std::min(c.min_offset_ms, relative);
    if (window.contains(now)) {
        // The float is precise enough because the value is relative to the first snapshot; the raw
        // offset contains the clock's full reading and would lose its fractions.
        c.window_offsets_ms.push_back(static_cast<float>(relative));
        c.window_bytes += bytes;
        // Empty for the first snapshot in the window, so a gap that began before the window opened
        // is not counted.
        if (c.last_in_window) {
            const double gap = std::chrono::duration<double, std::milli>(now - *c.last_in_window).count();
            c.longest_gap_ms = std::max(c.longest_gap_ms, gap);
        }
        c.last_in_window = now;
    }
}

asio::awaitable<void> read_snapshots(std::shared_ptr<Client> c, Run& run) {
    beast::flat_buffer b;
    while (!c->stopping) {
        // The buffer is reused for the life of the connection. async_read appends to it, so
        // without the clear the next message would be decoded together with the previous one.
        b.clear();
        auto [ec, n] = co_await c->ws.async_read(b, use_tuple);
        if (ec) {
            // A read also fails when loadgen closes the socket itself. The flag is set before that
            // close on the same thread, so only an end that loadgen did not cause is recorded as
            // lost.
            c->lost = !c->stopping;
            break;
        }
        // Snapshots come as binary messages; text messages are skipped and enter no figure.
        if (!c->ws.got_binary()) continue;
        const auto data = b.data();
        auto snap = morvel::Snapshot::decode(std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
        // The arrival time is taken after decoding, so the decoding time is part of the offset. A
        // message that does not decode is dropped without ending the reader.
        if (snap) on_snapshot(*c, *snap, data.size(), Clock::now(), run.window);
    }
}

// Starts the writer and the reader as independent coroutines on the client's own executor. Both
// therefore run on one thread and can share the client without locks.
void play(const std::shared_ptr<Client>& c, int slot, Run& run) {
    auto ex = c->ws.get_executor();
    asio::co_spawn(ex, write_commands(c, slot), asio::detached);
    asio::co_spawn(ex, read_snapshots(c, run), asio::detached);
}

// Sets one match up as a dedicated room and its code, then plays it.
asio::awaitable<void> match(int index, Loop& loop, Run& run) {
    auto ex = co_await asio::this_coro::executor;
    auto a = std::make_shared<Client>(ex);
    auto b = std::make_shared<Client>(ex);
    // Registered before connecting, so that stop_clients can also close a client whose match is
    // stuck in set-up.
    loop.clients.push_back(a);
    loop.clients.push_back(b);
    // Numbers start at 1 and do not repeat across matches: index 0 gives 1 and 2, index 3 gives 7
    // and 8. Tokens and loopback addresses are derived from them, so those differ as well.
    const int player_a = 2 * index + 1, player_b = 2 * index + 2;
    if (!co_await connect(*a, run.server, player_a) || !co_await connect(*b, run.server, player_b)) {
        ++run.failed;
        co_return;
    }
    // Client a opens the room and its reply holds the code that client b needs to join, so this
    // exchange has to finish before b says hello. Start messages are awaited only after that.
    const std::string ha = hello(player_a, "dedicated", "");
    co_await a->ws.async_write(asio::buffer(ha), use_tuple);
    const std::string waiting = co_await read_text(*a);
    const auto at = waiting.find("\"code\":\"");
    if (at == std::string::npos) {
        ++run.failed;
        co_return;
    }
    // 8 is the length of the searched key including the opening quote of its value, so the
    // substring begins at the code's first character.
    const std::string hb = hello(player_b, "join", waiting.substr(at + 8, morvel::room_code_length));
    co_await b->ws.async_write(asio::buffer(hb), use_tuple);
    const std::string start_a = co_await read_text(*a);
    const std::string start_b = co_await read_text(*b);
    if (start_a.find("\"start\"") == std::string::npos || start_b.find("\"start\"") == std::string::npos) {
        ++run.failed;
        co_return;
    }
    a->tick_ms = tick_ms_of(start_a);
    b->tick_ms = tick_ms_of(start_b);
    // Each path through match raises either started or failed once; await_setup relies on their
    // sum to know when all matches are settled.
    ++run.started;
    play(a, 0, run);
    play(b, 1, run);
}

// Called from the main thread, so the work on the clients is posted to the loop that owns them.
// The work guard is released only after the post, otherwise an idle loop could return before the
// handler is queued.
void stop_clients(Loop& loop) {
    asio::post(loop.io, [&loop] {
        for (auto& c : loop.clients) {
            // The flag comes first because cancelling and closing wake the coroutines with errors,
            // and they look at it to tell a wanted stop from a lost connection.
            c->stopping = true;
            c->pacer.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(c->ws).socket().close(ignored);
        }
    });
    loop.work.reset();
}

// Results for one target, filled in stages: set-up by measure, window length and loadgen's load by
// measure_window, then client_figures, then server_figures. The last two divide by values from the
// stages before them.
struct Figures {
    std::string name;
    int matches = 0, started = 0, failed = 0, lost = 0;
    double setup_s = 0, window_s = 0;
    double rate_min = 0, rate_median = 0;
    double late_p50 = 0, late_p99 = 0, late_p999 = 0, late_max = 0;
    double gap_max = 0;
    double snapshots = 0, snapshot_bytes = 0;
    // Relative to one core, so a server that keeps two cores busy shows 200.
    double cpu_percent = 0, cpu_us_per_snapshot = 0;
    double voluntary_per_snapshot = 0, involuntary_per_snapshot = 0;
    // Stays empty when no count was taken, which the output treats differently from a count of
    // zero.
    std::optional<double> futex_per_snapshot;
    long rss_mib = 0;
    double loadgen_cpu_percent = 0;
    // Run-queue wait as % of one core: threads that were ready but found no CPU.
    double server_wait_percent = 0, loadgen_wait_percent = 0;
};

// Picks the nearest rank without interpolation: for 1000 values p = 0.99 gives index 989 and p =
// 0.999 gives 998. It reorders the vector, which does not disturb later percentiles or the
// maximum. The empty case is handled first because size() - 1 would wrap around.
double percentile(std::vector<float>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(std::llround(p * static_cast<double>(v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The client side of the figures, from every client of every loop after they stopped.
void client_figures(const std::vector<std::unique_ptr<Loop>>& loops, Figures& f) {
    std::vector<float> rates, lateness;
    std::size_t bytes = 0;
    for (const auto& loop : loops) {
        for (const auto& c : loop->clients) {
            if (!c->first_offset_ms) continue;  // never played
            f.lost += c->lost ? 1 : 0;
            rates.push_back(static_cast<float>(static_cast<double>(c->window_offsets_ms.size()) / f.window_s));
            // The baseline is each client's own, so differences in when clients joined or in their
            // first snapshot's delay do not mix into the pooled percentiles.
            for (float o : c->window_offsets_ms) lateness.push_back(o - static_cast<float>(c->min_offset_ms));
            f.snapshots += static_cast<double>(c->window_offsets_ms.size());
            bytes += c->window_bytes;
            f.gap_max = std::max(f.gap_max, c->longest_gap_ms);
        }
    }
    if (!rates.empty()) f.rate_min = *std::min_element(rates.begin(), rates.end());
    f.rate_median = percentile(rates, 0.5);
    f.late_p50 = percentile(lateness, 0.5);
    f.late_p99 = percentile(lateness, 0.99);
    f.late_p999 = percentile(lateness, 0.999);
    if (!lateness.empty()) f.late_max = *std::max_element(lateness.begin(), lateness.end());
    if (f.snapshots > 0) f.snapshot_bytes = static_cast<double>(bytes) / f.snapshots;
}

// Waits until every match has started or failed, at most a minute.
void await_setup(const Run& run, int matches) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (run.started.load() + run.failed.load() < matches && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}


// The server's counters and loadgen's own CPU time around the measured window.
struct Counters {
    std::optional<loadgen::Usage> before, after;
    loadgen::Usage own_before, own_after;
    std::optional<long> futex_calls;
};

// Takes the first readings just before the window opens and the last just after it closes, so the
// counters cover slightly more than the window. The futex count encloses both readings. A count
// that fails to start or finish is reported on standard error and the measurement goes on without
// it.
Counters measure_window(const Options& o, pid_t pid, Run& run, Figures& f) {
    Counters k;
    std::optional<loadgen::FutexCount> futex;
    if (o.futex && pid > 0) {
        auto started = loadgen::start_futex_count(pid);
        if (started) futex = *started;
        else std::fprintf(stderr, "futex count: %s\n", started.failure().detail.c_str());
    }
    auto read = [pid]() -> std::optional<loadgen::Usage> {
        if (pid <= 0) return std::nullopt;
        auto u = loadgen::usage(pid);
        return u ? std::optional(*u) : std::nullopt;
    };
    k.before = read();
    k.own_before = loadgen::own_usage();
    const auto begun = Clock::now();
    run.window.begin = begun.time_since_epoch().count();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    const auto ended = Clock::now();
    run.window.end = ended.time_since_epoch().count();
    k.after = read();
    k.own_after = loadgen::own_usage();
    // The measured length replaces the requested one in all rates, since a sleep may last longer
    // than asked.
    f.window_s = std::chrono::duration<double>(ended - begun).count();
    f.loadgen_cpu_percent = 100.0 * (k.own_after.cpu_seconds - k.own_before.cpu_seconds) / f.window_s;
    f.loadgen_wait_percent = 100.0 * (k.own_after.run_queue_seconds - k.own_before.run_queue_seconds) / f.window_s;
    if (futex) {
        auto counted = loadgen::finish_futex_count(*futex);
        if (counted) k.futex_calls = *counted;
        else std::fprintf(stderr, "futex count: %s\n", counted.failure().detail.c_str());
    }
    return k;
}

// Runs after client_figures because the per-snapshot figures divide by f.snapshots. For example, 4
// s of CPU in a 20 s window is 20%, and spread over 120,000 snapshots it is 33.33 us each. Without
// both readings the figures remain zero.
void server_figures(const Counters& k, Figures& f) {
    if (!k.before || !k.after) return;
    const double cpu = k.after->cpu_seconds - k.before->cpu_seconds;
    f.cpu_percent = 100.0 * cpu / f.window_s;
    f.server_wait_percent = 100.0 * (k.after->run_queue_seconds - k.before->run_queue_seconds) / f.window_s;
    f.rss_mib = k.after->rss_kib / 1024;
    if (f.snapshots <= 0) return;
    f.cpu_us_per_snapshot = 1e6 * cpu / f.snapshots;
    f.voluntary_per_snapshot = static_cast<double>(k.after->voluntary - k.before->voluntary) / f.snapshots;
    f.involuntary_per_snapshot = static_cast<double>(k.after->involuntary - k.before->involuntary) / f.snapshots;
    if (k.futex_calls) f.futex_per_snapshot = static_cast<double>(*k.futex_calls) / f.snapshots;
}

// Plays o.matches matches against the server at `server` (process `pid`, or none) and measures.
Figures measure(const Options& o, const std::string& name, tcp::endpoint server, pid_t pid) {
    Figures f;
    f.name = name;
    f.matches = o.matches;
    Run run;
    run.server = server;
    // Declared after run, so the loops and their suspended coroutines are destroyed while the Run
    // they refer to still exists. The pointers keep each Loop at a fixed address, which its thread
    // and coroutines depend on.
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < o.threads; ++i) loops.push_back(std::make_unique<Loop>());
    for (auto& loop : loops) loop->thread = std::thread([&io = loop->io] { io.run(); });

    const auto setup_begun = Clock::now();
    for (int i = 0; i < o.matches; ++i) {
        // Deals the matches out in turn: with 4 loops, matches 0, 4 and 8 share the first. The
        // remainder needs at least one loop, which main ensures.
        Loop& loop = *loops[static_cast<std::size_t>(i) % loops.size()];
        asio::co_spawn(loop.io, match(i, loop, run), asio::detached);
    }
    await_setup(run, o.matches);
    f.setup_s = std::chrono::duration<double>(Clock::now() - setup_begun).count();
    f.started = run.started.load();
    // Derived from started rather than from run.failed, so a match still being set up when the
    // wait ran out is counted as failed too.
    f.failed = o.matches - f.started;
    std::this_thread::sleep_for(std::chrono::seconds(o.warmup));

    const Counters counters = measure_window(o, pid, run, f);
    // All loops are told to stop before the first join, so they shut down side by side rather than
    // one after another.
    for (auto& loop : loops) stop_clients(*loop);
    for (auto& loop : loops) loop->thread.join();
    client_figures(loops, f);
    server_figures(counters, f);
    return f;
}

std::string fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// One row: a label, a value per target, and with two targets the first over the second.
void row(const char* label, const std::vector<Figures>& all, double (*value)(const Figures&), int decimals, bool ratio) {
    std::printf("%-34s", label);
    for (const auto& f : all) std::printf("%14s", fixed(value(f), decimals).c_str());
    if (ratio && all.size() == 2 && value(all[1]) != 0) std::printf("%14s", fixed(value(all[0]) / value(all[1]), 2).c_str());
    std::printf("\n");
}

void print_table(const std::vector<Figures>& all) {
    std::printf("%-34s", "");
    for (const auto& f : all) std::printf("%14s", f.name.c_str());
    if (all.size() == 2) std::printf("%14s", (all[0].name + "/" + all[1].name).c_str());
    std::printf("\n");
    row("matches started", all, [](const Figures& f) { return double(f.started); }, 0, false);
    row("matches failed", all, [](const Figures& f) { return double(f.failed); }, 0, false);
    row("clients lost in the run", all, [](const Figures& f) { return double(f.lost); }, 0, false);
    row("set-up s", all, [](const Figures& f) { return f.setup_s; }, 1, false);
    row("window s", all, [](const Figures& f) { return f.window_s; }, 1, false);
    row("snapshots/s per client, min", all, [](const Figures& f) { return f.rate_min; }, 1, false);
    row("snapshots/s per client, median", all, [](const Figures& f) { return f.rate_median; }, 1, false);
    row("snapshot bytes, mean", all, [](const Figures& f) { return f.snapshot_bytes; }, 1, false);
    row("lateness ms, p50", all, [](const Figures& f) { return f.late_p50; }, 2, true);
    row("lateness ms, p99", all, [](const Figures& f) { return f.late_p99; }, 2, true);
    row("lateness ms, p99.9", all, [](const Figures& f) { return f.late_p999; }, 2, true);
    row("lateness ms, max", all, [](const Figures& f) { return f.late_max; }, 2, true);
    row("longest gap between snapshots ms", all, [](const Figures& f) { return f.gap_max; }, 2, true);
    row("server CPU % of one core", all, [](const Figures& f) { return f.cpu_percent; }, 0, true);
    row("server CPU us per snapshot", all, [](const Figures& f) { return f.cpu_us_per_snapshot; }, 2, true);
    row("voluntary switches per snapshot", all, [](const Figures& f) { return f.voluntary_per_snapshot; }, 3, true);
    row("involuntary switches per snapshot", all, [](const Figures& f) { return f.involuntary_per_snapshot; }, 3, true);
    // The row dereferences the optional for each target, so it is printed only when every target
    // has a count.
    if (std::all_of(all.begin(), all.end(), [](const Figures& f) { return f.futex_per_snapshot.has_value(); })) {
        row("futex calls per snapshot", all, [](const Figures& f) { return *f.futex_per_snapshot; }, 3, true);
    }
    row("server run-queue wait % of one core", all, [](const Figures& f) { return f.server_wait_percent; }, 0, false);
    row("server RSS MiB", all, [](const Figures& f) { return double(f.rss_mib); }, 0, false);
    row("loadgen CPU % of one core", all, [](const Figures& f) { return f.loadgen_cpu_percent; }, 0, false);
    row("loadgen run-queue wait % of one core", all, [](const Figures& f) { return f.loadgen_wait_percent; }, 0, false);
}

// One line per target for scripts: "result target=NAME key=value ...".
void print_result_line(const Figures& f) {
    std::printf(
        "result target=%s matches=%d started=%d lost=%d setup_s=%.1f window_s=%.1f rate_min=%.1f rate_median=%.1f "
        "bytes=%.1f late_p50=%.2f late_p99=%.2f late_p999=%.2f late_max=%.2f gap_max=%.2f cpu_pct=%.1f "
        "cpu_us_per_snap=%.2f vcsw_per_snap=%.3f ivcsw_per_snap=%.3f",
        f.name.c_str(), f.matches, f.started, f.lost, f.setup_s, f.window_s, f.rate_min, f.rate_median,
        f.snapshot_bytes, f.late_p50, f.late_p99, f.late_p999, f.late_max, f.gap_max, f.cpu_percent, f.cpu_us_per_snapshot,
        f.voluntary_per_snapshot, f.involuntary_per_snapshot);
    // This key is absent when nothing was counted, so scripts should look values up by key and not
    // by position.
    if (f.futex_per_snapshot) std::printf(" futex_per_snap=%.3f", *f.futex_per_snapshot);
    std::printf(" server_wait_pct=%.0f rss_mib=%ld loadgen_cpu_pct=%.0f loadgen_wait_pct=%.0f\n", f.server_wait_percent,
                f.rss_mib, f.loadgen_cpu_percent, f.loadgen_wait_percent);
}

// Accepts whole decimal numbers from 1 to 1,000,000. "12x", "0" and an empty argument give
// nothing, and a number too large for long is clamped by strtol and then fails the upper limit.
std::optional<int> positive(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v <= 0 || v > 1'000'000) return std::nullopt;
    return static_cast<int>(v);
}

// Options and positional arguments may be mixed in any order: the loop collects the positional
// ones, and they are interpreted afterwards, once it is known whether --server-url was given.
morvel::Result<Options> parse_options(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    auto fail = [](std::string what) { return morvel::Failure{std::move(what)}; };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        // This helper and the next one advance i past the option's value, so the loop does not see
        // the value again as an argument. The target is left unchanged when the value does not
        // parse.
        auto cpus = [&](std::optional<cpu_set_t>& into) -> bool {
            if (!has_value) return false;
            auto set = loadgen::parse_cpus(argv[++i]);
            if (set) into = *set;
            return set.ok();
        };
        auto count = [&](int& into) -> bool {
            if (!has_value) return false;
            auto v = positive(argv[++i]);
            if (v) into = *v;
            return v.has_value();
        };
        bool ok = true;
        if (arg == "--pin") ok = cpus(o.pin);
        else if (arg == "--client-pin") ok = cpus(o.client_pin);
        else if (arg == "--threads") ok = count(o.threads);
        else if (arg == "--warmup") ok = has_value && (o.warmup = std::atoi(argv[++i])) >= 0;
        else if (arg == "--floor") ok = has_value && !(o.floor = argv[++i]).empty();
        else if (arg == "--futex") o.futex = true;
        else if (arg == "--server-pid") {
            int pid = 0;
            ok = count(pid);
            o.server_pid = pid;
        } else if (arg == "--server-url") {
            const std::string url = has_value ? argv[++i] : "";
            // The last colon separates host and port, so an IPv6 address may contain others:
            // "::1:9000" splits into "::1" and 9000.
            const auto colon = url.rfind(':');
            ok = colon != std::string::npos && positive(url.c_str() + colon + 1).has_value();
            if (ok) o.url_host = url.substr(0, colon), o.url_port = *positive(url.c_str() + colon + 1);
        } else if (arg.starts_with("--")) ok = false;
        else positional.push_back(arg);
        if (!ok) return fail("bad option " + arg);
    }
    // A parsed port is at least 1, so zero means that --server-url was not given and the first
    // positional argument is the program. "srv 50 30" then means 50 matches for 30 seconds, while
    // with a URL "50 30" is enough.
    const std::size_t first = o.url_port != 0 ? 0 : 1;  // where <matches> stands
    if (positional.size() < first + 1 || positional.size() > first + 2) return fail("wrong number of arguments");
    if (first == 1) o.server = positional[0];
    const auto matches = positive(positional[first].c_str());
    const auto seconds = positional.size() > first + 1 ? positive(positional[first + 1].c_str()) : std::optional(20);
    if (!matches || !seconds) return fail("matches and seconds are positive numbers");
    o.matches = *matches;
    o.seconds = *seconds;
    return o;
}

// Starts the program at `path` (unless it is a running server) and measures it.
morvel::Result<Figures> measure_target(const Options& o, const std::string& name, const std::string& path) {
    if (path.empty()) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(o.url_host, ec);
        if (ec) return morvel::Failure{"--server-url needs a numeric address"};
        return measure(o, name, tcp::endpoint(address, static_cast<unsigned short>(o.url_port)), o.server_pid);
    }
    auto spawned = loadgen::spawn_server(path, o.pin ? &*o.pin : nullptr);
    if (!spawned) return spawned.failure();
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(spawned->port));
    Figures f = measure(o, name, at, spawned->pid);
    loadgen::stop_server(*spawned);
    return f;
}

// Joins neighbouring CPUs into ranges: 0, 1, 2, 3 and 6 become "0-3,6".
std::string cpu_list(const cpu_set_t& set) {
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        if (!out.empty()) out += ",";
        out += last == cpu ? std::to_string(cpu) : std::to_string(cpu) + "-" + std::to_string(last);
        // Continues after the range just written; the loop's own increment then moves to the CPU
        // behind it.
        cpu = last;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "%s\n%s", parsed.failure().detail.c_str(), usage_text);
        return usage_status;
    }
    Options o = std::move(*parsed);
    ::signal(SIGPIPE, SIG_IGN);
    // Has to happen before any loop thread exists, because a thread takes over the affinity of its
    // creator only at the moment it is created.
    if (o.client_pin && sched_setaffinity(0, sizeof *o.client_pin, &*o.client_pin) != 0) {
        std::fprintf(stderr, "cannot pin loadgen to %s\n", cpu_list(*o.client_pin).c_str());
        return 1;
    }
    // Loadgen's own threads inherit the main thread's affinity; the servers get --pin when they start.
    const cpu_set_t mine = loadgen::own_cpus();
    // The mask was read after pinning, so --client-pin 4-7 leads to four loops unless --threads
    // says otherwise.
    if (o.threads == 0) o.threads = std::max(1, CPU_COUNT(&mine));
    std::printf("matches=%d window=%ds warmup=%ds loadgen threads=%d on CPUs %s, server CPUs %s\n", o.matches,
                o.seconds, o.warmup, o.threads, cpu_list(mine).c_str(), o.pin ? cpu_list(*o.pin).c_str() : "any");
    // The run can take minutes, and output to a file or pipe is buffered, so without the flush
    // this line would appear only at the end.
    std::fflush(stdout);

    std::vector<Figures> all;
    // The server comes first, which makes the ratio column server over floor: above 1 means the
    // server costs more or is later than the bare one.
    std::vector<std::pair<std::string, std::string>> targets{{"server", o.server}};
    if (!o.floor.empty()) targets.emplace_back("floor", o.floor);
    for (const auto& [name, path] : targets) {
        auto f = measure_target(o, name, path);
        if (!f) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), f.failure().detail.c_str());
            // If one target cannot be measured, the program ends without a table, even when the
            // other already has figures.
            return 1;
        }
        all.push_back(std::move(*f));
    }
    print_table(all);
    for (const auto& f : all) print_result_line(f);
    // The status says only that each target was measured; failed matches and lost clients are
    // reported in the table and do not change it.
    return 0;
}
