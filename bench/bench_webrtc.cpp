// Figures for peer-to-peer matches over loopback: time until the "duel" channel is open at both
// ends, and the round trip of a 200-byte text. Never pass/fail.
#include <benchmark/benchmark.h>

#include "peer_pair.h"

namespace {

using namespace morvel::rtc;
using namespace morvel::rtc::testing;

// From creating both connections to the channel open at both ends, signalling done in-process.
// A pair learnt from a check rather than from signalling is nominated at once (by default pion
// waits 1 s for those, and single runs came out near 5 ms or near 1 s).
void BM_ChannelOpen(benchmark::State& bench) {
    for (auto _ : bench) {
        const auto start = Clock::now();
        Side a, b;
        if (!a.start().empty() || !b.start().empty() || !connect(a, b).empty()) {
            bench.SkipWithError("the channel did not open");
            break;
        }
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_ChannelOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)
    ->ReportAggregatesOnly(true);

// b sends 200 bytes, a echoes them from its message handler, b waits for the echo.
void BM_RoundTrip200(benchmark::State& bench) {
    Side a, b;
    auto echo_to = std::make_shared<std::shared_ptr<DataChannel>>();
    auto handlers = record_handlers(a.record);
    handlers.message = [echo_to](std::string_view data, bool) { (void)(*echo_to)->send_text(data); };
    if (!a.start().empty() || !b.start().empty() || !connect(a, b, "duel", handlers).empty()) {
        bench.SkipWithError("the channel did not open");
        return;
    }
    *echo_to = a.channel;
    const std::string text(200, 'r');
    std::size_t sent = 0;
    for (auto _ : bench) {
        if (!b.channel->send_text(text)) {
            bench.SkipWithError("send failed");
            break;
        }
        ++sent;
        if (!b.record->wait([&] { return b.record->messages.size() == sent; }, 5s)) {
            bench.SkipWithError("no echo");
            break;
        }
    }
}
BENCHMARK(BM_RoundTrip200)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
