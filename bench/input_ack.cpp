// Figures: how long a client's input takes to come back acknowledged, over loopback against
// the real vantor-server. Two Nets play a dedicated room; one turns its view a little at the
// tick rate (as a player moving the mouse does), so that every step sends a new command, and
// each command's time runs from Net::send until a polled state's ack reaches its sequence
// number. Never pass/fail.
//
//   bench_input_ack [seconds] [path to vantor-server]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "morvel_net/net.h"
#include "server_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using morvel::Event;
using vantor::testing::ServerProcess;
using vantor::testing::TempDir;

constexpr auto poll_step = 250us;  // finer than any figure we want to see
constexpr auto start_limit = 10s;

struct Player {
    morvel::Net net;
    std::optional<Event::Start> start;
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::uint32_t> ack;  // of this player, in the newest state

    void poll() {
        for (Event& e : net.poll()) {
            if (auto* w = std::get_if<Event::Waiting>(&e.value)) code = w->code;
            if (auto* s = std::get_if<Event::Start>(&e.value)) start = *s;
            if (auto* s = std::get_if<Event::State>(&e.value); s && s->state.sync && start) {
                ack = s->state.sync->ack[start->slot];
            }
            if (auto* f = std::get_if<Event::Error>(&e.value)) error = f->message;
        }
    }
};

template <class Done>
bool pump(std::initializer_list<Player*> players, Done done) {
    const auto deadline = Clock::now() + start_limit;
    while (Clock::now() < deadline) {
        for (Player* p : players) p->poll();
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string server_path = argc > 2 ? argv[2] : VANTOR_SERVER_PATH;

    TempDir dir;
    auto server = vantor::testing::start_test_server(server_path, dir.path, {});
    const auto banner = server->banner();
    if (!banner) {
        std::fprintf(stderr, "the server did not start: %s\n", server->stderr_text().c_str());
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(ServerProcess::port_of(*banner));

    // A long round that starts at once, so that every command is used as it arrives.
    morvel::Rules rules;
    rules.goal = 50;
    rules.roundTime = 600.0f;
    rules.countdown = 0.0f;
    rules.freezeTime = 0.0f;
    Player a, b;
    a.net.connect_with_rules(address, "A", std::string(64, 'a'), "dedicated", "", rules);
    if (!pump({&a}, [&] { return a.code || a.error; }) || !a.code) {
        std::fprintf(stderr, "no room: %s\n", a.error.value_or("no answer").c_str());
        return 1;
    }
    b.net.connect_with_rules(address, "B", std::string(64, 'b'), "join", *a.code, std::nullopt);
    if (!pump({&a, &b}, [&] { return (a.start && b.start) || a.error || b.error; }) || a.error || b.error) {
        std::fprintf(stderr, "no match: %s\n", a.error.value_or(b.error.value_or("no start")).c_str());
        return 1;
    }

    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / a.start->rules.tickRate));
    std::map<std::uint32_t, Clock::time_point> sent;  // seq -> when Net::send queued it
    std::vector<double> ms;
    morvel::Input input;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next_step = Clock::now();
    while (Clock::now() < end && !a.error && !b.error) {
        const auto now = Clock::now();
        if (now >= next_step) {
            input.yaw += 0.001f;
            const std::uint32_t seq = a.net.send(input);
            if (seq != 0) sent.emplace(seq, Clock::now());
            b.net.send(morvel::Input{});
            next_step += step;
        }
        a.poll();
        b.poll();
        if (a.ack) {
            const auto acked = Clock::now();
            for (auto it = sent.begin(); it != sent.end() && it->first <= *a.ack; it = sent.erase(it)) {
                ms.push_back(std::chrono::duration<double, std::milli>(acked - it->second).count());
            }
        }
        std::this_thread::sleep_for(poll_step);
    }
    if (a.error || b.error || ms.empty()) {
        std::fprintf(stderr, "the match broke off: %s\n", a.error.value_or(b.error.value_or("no ack")).c_str());
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("input -> ack over loopback: median %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms (%zu inputs, "
                "tick %u Hz, snapshots %u Hz)\n",
                percentile(ms, 0.5), percentile(ms, 0.95), ms.front(), ms.back(), ms.size(), a.start->rules.tickRate,
                a.start->rules.snapshotRate);
    return 0;
}
