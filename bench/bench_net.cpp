// Figures for the client's per-frame and per-tick networking paths, through an in-memory
// transport: ns per call, never pass/fail.
#include <benchmark/benchmark.h>

#include "morvel_net/net.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"

namespace {

using namespace morvel;

const std::string start_text =
    "{\"match\":{\"mode\":\"ranked\",\"msgpack\":true,\"names\":[\"A\",\"B\"],\"slot\":1,\"sync\":2},\"type\":\"start\"}";

// A Net with a started sync-2 MessagePack match; the benchmark plays the session thread.
struct Started {
    Instant now = Instant(std::chrono::hours(1));
    std::optional<SessionEnds> ends;
    Net net{[this] { return now; },
            [this](std::string, std::string, bool) {
                auto linked = Transport::link();
                ends = std::move(linked.ends);
                return std::move(linked.transport);
            }};

    Started() {
        net.connect_with_rules("127.0.0.1:3000", "A", std::string(64, 'a'), "ranked", "", std::nullopt);
        ends->inbound.try_send(Inbound{Inbound::Text{start_text}});
        net.poll();
    }
};

// A moving, firing state as the server sends it.
std::vector<std::uint8_t> snapshot_bytes(std::uint32_t tick) {
    Rules rules;
    rules.countdown = 0.0f;
    State s = initial_state(rules);
    s.sync = SyncFrame{tick, {tick, tick}};
    s.players[0].vx = 3.5f;
    s.players[0].movement.aim = 0.5f;
    s.players[1].lastShot = Shot{1.0f, 1.6f, 14.0f, false, true};
    return std::get<Update::Compact>(Update::for_sync(s, 2).form).snapshot.encode();
}

// One frame's poll with a full queue of 256 MessagePack snapshots (all merged into one event).
void BM_PollSnapshots(benchmark::State& bench) {
    Started started;
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint32_t tick = 1;
    for (auto _ : bench) {
        bench.PauseTiming();
        for (int i = 0; i < 256; ++i) started.ends->inbound.try_send(Inbound{Inbound::Binary{snapshot_bytes(tick++)}});
        std::optional<std::string> drained;
        while (started.ends->texts.try_receive(drained) == queue::Status::item) {
        }
        started.now += std::chrono::milliseconds(16);
        bench.ResumeTiming();
        auto events = started.net.poll();
        benchmark::DoNotOptimize(events);
    }
    bench.SetItemsProcessed(bench.iterations() * 256);
}
BENCHMARK(BM_PollSnapshots);

// One simulation step's send of a changing input (a command text queued every time), with the
// session thread's take of it.
void BM_SendPerTick(benchmark::State& bench) {
    Started started;
    Input in;
    in.z = 1.0f;
    std::optional<std::string> text;
    for (auto _ : bench) {
        in.yaw += 0.001f;
        benchmark::DoNotOptimize(started.net.send(in));
        started.ends->texts.try_receive(text);
    }
}
BENCHMARK(BM_SendPerTick);

// The same with an unchanged input inside the resend interval: suppressed, nothing queued.
void BM_SendUnchanged(benchmark::State& bench) {
    Started started;
    Input in;
    started.net.send(in);
    for (auto _ : bench) benchmark::DoNotOptimize(started.net.send(in));
}
BENCHMARK(BM_SendUnchanged);

}  // namespace

BENCHMARK_MAIN();
