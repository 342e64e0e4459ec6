// bench_floor: the least a WebSocket server can spend on the traffic of hosted matches, as
// the yardstick for vantor-server's figures (vantor-loadgen --floor runs both).
//
//   HOST=127.0.0.1 PORT=0 bench_floor
//
// It speaks just enough of the match protocol for vantor-loadgen: a "dedicated" hello is
// answered {"code":C,"type":"waiting"}, a "join" hello with that code pairs the two and both
// get a "start" message; from then on each client is sent a MessagePack snapshot of a real
// match state 60 times a second, its tick following the room's 120 Hz clock, and every
// frame it sends is read and dropped. There is no simulation, no lobby and no queue.
//
// One single-threaded event loop per CPU of the affinity mask; a connection stays on the
// loop that accepted it, and one timer per loop writes the snapshots of all its clients.
// Both clients of a room need not share a loop: each keeps the room's start instant.
#include <sched.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "morvel_protocol/protocol.h"
#include "morvel_protocol/room_code.h"
#include "morvel_protocol/snapshot.h"
#include "morvel_sim/duel.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto snapshot_period = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr double ticks_per_second = 120.0;

// A snapshot of the match loadgen plays (both players standing still, facing each other,
// some seconds into the first round), encoded once; each send only writes its tick.
struct SnapshotTemplate {
    morvel::Snapshot snapshot;
    std::vector<std::uint8_t> bytes;  // ["s", tick, ...]: the tick as a MessagePack uint16 at bytes[3..5]
    static constexpr std::size_t tick_at = 3;

    static SnapshotTemplate make() {
        const morvel::Rules rules;
        morvel::Duel duel(rules, true, morvel::Duration{0});
        const auto step = std::chrono::microseconds(8333);
        std::uint32_t seq = 0;
        for (morvel::Duration now{0}; now < std::chrono::seconds(10); now += step) {
            ++seq;
            for (std::size_t slot = 0; slot < 2; ++slot) {
                const morvel::Command cmd{seq, 1, 0.0f, 0.0f, slot == 0 ? 0.0f : 3.1415927f, 0.0f, 0, 0};
                duel.command(slot, cmd, now);
            }
            duel.advance(now);
        }
        const auto update = morvel::Update::for_sync(duel.state, 2);
        SnapshotTemplate t;
        t.snapshot = std::get<morvel::Update::Compact>(update.form).snapshot;
        t.snapshot.tick = 0x100;  // forces the uint16 form
        t.bytes = t.snapshot.encode();
        if (t.bytes.size() < tick_at + 3 || t.bytes[tick_at] != 0xcd) std::abort();  // not the layout written into
        return t;
    }

    // The snapshot of a tick; ticks beyond 16 bits (nine minutes) are encoded in full.
    void write(std::uint32_t tick, std::vector<std::uint8_t>& out) const {
        if (tick > 0xffff) {
            morvel::Snapshot s = snapshot;
            s.tick = tick;
            out = s.encode();
            return;
        }
        out = bytes;
        out[tick_at + 1] = static_cast<std::uint8_t>(tick >> 8);
        out[tick_at + 2] = static_cast<std::uint8_t>(tick);
    }
};

struct Loop;

struct Connection {
    Connection(tcp::socket socket, Loop& loop) : ws(std::move(socket)), loop(loop) {}

    websocket::stream<beast::tcp_stream> ws;
    Loop& loop;
    std::deque<std::string> texts;  // waiting and start messages, sent before any snapshot (a deque: queued
                                    // texts stay put while the first is written)
    std::vector<std::uint8_t> out;   // the snapshot being written
    bool writing = false;
    bool playing = false;
    bool closed = false;
    Clock::time_point origin;  // the room's start: tick 0
};

struct Loop {
    asio::io_context io{1};
    asio::steady_timer timer{io};
    std::vector<std::shared_ptr<Connection>> connections;
    std::thread thread;
};

// Rooms waiting for their second player, by code; touched only while matches are set up.
struct Rooms {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Connection>> waiting;
    std::uint64_t next = 0;
};

const SnapshotTemplate& snapshot_template() {
    static const SnapshotTemplate t = SnapshotTemplate::make();
    return t;
}

void write_next(const std::shared_ptr<Connection>& c);

void on_written(const std::shared_ptr<Connection>& c, beast::error_code ec) {
    c->writing = false;
    if (ec) {
        c->closed = true;
        return;
    }
    if (!c->texts.empty()) write_next(c);
}

// Writes the first queued text; on the connection's own loop, one write at a time.
void write_next(const std::shared_ptr<Connection>& c) {
    if (c->writing || c->texts.empty() || c->closed) return;
    c->writing = true;
    c->ws.text(true);
    c->ws.async_write(asio::buffer(c->texts.front()), [c](beast::error_code ec, std::size_t) {
        c->texts.pop_front();
        on_written(c, ec);
    });
}

void send_text(const std::shared_ptr<Connection>& c, std::string text) {
    c->texts.push_back(std::move(text));
    write_next(c);
}

// A client that is still writing its previous snapshot skips this one, as the game server's
// congestion rule would.
void send_snapshot(const std::shared_ptr<Connection>& c, Clock::time_point now) {
    if (!c->playing || c->writing || c->closed || !c->texts.empty()) return;
    const double elapsed = std::chrono::duration<double>(now - c->origin).count();
    snapshot_template().write(static_cast<std::uint32_t>(std::llround(elapsed * ticks_per_second)), c->out);
    c->writing = true;
    c->ws.binary(true);
    c->ws.async_write(asio::buffer(c->out), [c](beast::error_code ec, std::size_t) { on_written(c, ec); });
}

asio::awaitable<void> run_timer(Loop& loop) {
    auto next = Clock::now();
    for (;;) {
        next += snapshot_period;
        loop.timer.expires_at(next);
        co_await loop.timer.async_wait(use_tuple);
        const auto now = Clock::now();
        auto& all = loop.connections;
        for (std::size_t i = 0; i < all.size();) {
            if (all[i]->closed && !all[i]->writing) {
                all[i] = std::move(all.back());
                all.pop_back();
                continue;
            }
            send_snapshot(all[i], now);
            ++i;
        }
    }
}

std::string start_text(int slot) {
    std::string rules;
    morvel::write_rules(rules, morvel::Rules{});
    return "{\"match\":{\"mode\":\"dedicated\",\"msgpack\":true,\"names\":[\"Bot A\",\"Bot B\"],\"rules\":" + rules +
           ",\"slot\":" + std::to_string(slot) + ",\"sync\":2},\"type\":\"start\"}";
}

std::string room_code(std::uint64_t n) {
    std::string code(morvel::room_code_length, 'A');
    for (auto i = code.rbegin(); i != code.rend(); ++i, n /= 26) *i = static_cast<char>('A' + n % 26);
    return code;
}

// Answers a hello: queues a "dedicated" room, or pairs a "join" with its room and starts both.
void on_hello(const std::shared_ptr<Connection>& c, const std::string& hello, Rooms& rooms) {
    const auto at = hello.find("\"code\":\"");
    if (hello.find("\"mode\":\"join\"") == std::string::npos || at == std::string::npos) {
        std::string code;
        {
            std::lock_guard lock(rooms.mutex);
            code = room_code(rooms.next++);
            rooms.waiting[code] = c;
        }
        return send_text(c, "{\"code\":\"" + code + "\",\"type\":\"waiting\"}");
    }
    std::shared_ptr<Connection> first;
    {
        std::lock_guard lock(rooms.mutex);
        auto found = rooms.waiting.find(hello.substr(at + 8, morvel::room_code_length));
        if (found == rooms.waiting.end()) return send_text(c, R"({"message":"Room not found.","type":"error"})");
        first = std::move(found->second);
        rooms.waiting.erase(found);
    }
    const auto origin = Clock::now();
    c->origin = origin;
    c->playing = true;
    send_text(c, start_text(1));
    // The first player lives on its own loop: it is touched only there.
    asio::post(first->loop.io, [first, origin] {
        first->origin = origin;
        first->playing = true;
        send_text(first, start_text(0));
    });
}

asio::awaitable<void> serve(std::shared_ptr<Connection> c, Rooms& rooms) {
    c->ws.read_message_max(morvel::max_message_bytes);  // the game server's limit: reads cost the same
    c->ws.auto_fragment(false);
    auto [accept_ec] = co_await c->ws.async_accept(use_tuple);
    if (accept_ec) co_return;
    c->loop.connections.push_back(c);
    beast::flat_buffer buffer;
    bool greeted = false;
    for (;;) {
        buffer.clear();
        auto [ec, n] = co_await c->ws.async_read(buffer, use_tuple);
        if (ec) break;
        if (!greeted) {
            greeted = true;
            on_hello(c, beast::buffers_to_string(buffer.data()), rooms);
        }
    }
    c->closed = true;
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).socket().close(ignored);
}

// Accepts on the first loop and deals the connections out to every loop in turn.
asio::awaitable<void> accept(tcp::acceptor& acceptor, std::vector<std::unique_ptr<Loop>>& loops, Rooms& rooms) {
    for (std::size_t turn = 0;; ++turn) {
        Loop& loop = *loops[turn % loops.size()];
        auto [ec, socket] = co_await acceptor.async_accept(loop.io, use_tuple);
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);
        auto c = std::make_shared<Connection>(std::move(socket), loop);
        asio::co_spawn(loop.io, serve(std::move(c), rooms), asio::detached);
    }
}

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

}  // namespace

int main() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    const int threads = std::max(1, CPU_COUNT(&cpus));
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < threads; ++i) loops.push_back(std::make_unique<Loop>());
    Rooms rooms;

    boost::system::error_code ec;
    const auto address = asio::ip::make_address(env("HOST", "127.0.0.1"), ec);
    const int port = std::atoi(env("PORT", "8787").c_str());
    if (ec || port < 0 || port > 65535) {
        std::fprintf(stderr, "Error: bad HOST or PORT\n");
        return 1;
    }
    tcp::acceptor acceptor(loops[0]->io);
    acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
        return 1;
    }
    const auto local = acceptor.local_endpoint();
    std::printf("bench_floor listening on http://%s:%u (%d loops, snapshots of %zu bytes)\n",
                local.address().to_string().c_str(), local.port(), threads, snapshot_template().bytes.size());
    std::fflush(stdout);

    asio::co_spawn(loops[0]->io, accept(acceptor, loops, rooms), asio::detached);
    for (auto& loop : loops) asio::co_spawn(loop->io, run_timer(*loop), asio::detached);
    for (std::size_t i = 1; i < loops.size(); ++i) loops[i]->thread = std::thread([&io = loops[i]->io] { io.run(); });
    loops[0]->io.run();
    for (std::size_t i = 1; i < loops.size(); ++i) loops[i]->thread.join();
    return 0;
}
