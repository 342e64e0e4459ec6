// vantor-duel: a headless bot-against-bot match, with an optional bit-exact trace.
//
//   vantor-duel --levels <easy|normal|hard> <easy|normal|hard> [--max-ticks N] [--trace --every K]
//
// Each tick the bot input is computed for slot 0, then slot 1, from the current state, and
// the match steps once. The trace prints every value as the 8 hex digits of its bits, so
// two builds or machines can be compared exactly.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "morvel_sim/bot.h"
#include "morvel_sim/sim.h"

namespace {

using namespace morvel;

std::optional<Difficulty> parse_level(std::string_view s) {
    if (s == "easy") return Difficulty::easy;
    if (s == "normal") return Difficulty::normal;
    if (s == "hard") return Difficulty::hard;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_count(std::string_view s) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

const char* phase_name(Phase p) {
    switch (p) {
        case Phase::countdown: return "countdown";
        case Phase::live: return "live";
        case Phase::roundEnd: return "roundEnd";
        case Phase::finished: return "finished";
    }
    return "?";
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

void print_player(const char* label, const Player& p) {
    std::printf(" %s=%08x,%08x,%08x,%08x,%08x,%08x,%08x,%08x", label, bits(p.x), bits(p.y), bits(p.z), bits(p.yaw),
                bits(p.pitch), p.hp, p.ammo, bits(p.movement.stance));
}

void print_trace(std::uint64_t tick, const State& s) {
    std::printf("t=%llu", static_cast<unsigned long long>(tick));
    print_player("p0", s.players[0]);
    print_player("p1", s.players[1]);
    std::printf("\n");
}

int usage() {
    std::fprintf(stderr,
                 "usage: vantor-duel --levels <easy|normal|hard> <easy|normal|hard> [--max-ticks N] "
                 "[--trace --every K]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Difficulty> levels[2];
    std::uint64_t max_ticks = 0;  // 0: until the match finishes
    bool trace = false;
    std::uint64_t every = 1;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--levels" && i + 2 < argc) {
            levels[0] = parse_level(argv[++i]);
            levels[1] = parse_level(argv[++i]);
            if (!levels[0] || !levels[1]) return usage();
        } else if (arg == "--max-ticks" && i + 1 < argc) {
            const auto n = parse_count(argv[++i]);
            if (!n || *n == 0) return usage();
            max_ticks = *n;
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--every" && i + 1 < argc) {
            const auto n = parse_count(argv[++i]);
            if (!n || *n == 0) return usage();
            every = *n;
        } else {
            return usage();
        }
    }
    if (!levels[0] || !levels[1]) return usage();

    const Rules rules;
    State state = initial_state(rules);
    std::uint64_t tick = 0;
    if (trace) print_trace(tick, state);
    while (state.phase != Phase::finished && (max_ticks == 0 || tick < max_ticks)) {
        const Input a = bot_input_with_rules(state, 0, *levels[0], rules);
        const Input b = bot_input_with_rules(state, 1, *levels[1], rules);
        step_with_rules(state, {a, b}, rules);
        ++tick;
        if (trace && tick % every == 0) print_trace(tick, state);
    }
    if (trace && tick % every != 0) print_trace(tick, state);

    const char* winner = "none";
    if (state.phase == Phase::finished && state.winner) winner = *state.winner == 0 ? "0" : "1";
    const Player& p0 = state.players[0];
    const Player& p1 = state.players[1];
    std::printf("ticks=%llu round=%u phase=%s score=%u-%u winner=%s hp=%u,%u shots=%u,%u hits=%u,%u\n",
                static_cast<unsigned long long>(tick), state.round, phase_name(state.phase), state.score[0],
                state.score[1], winner, p0.hp, p1.hp, p0.shots, p1.shots, p0.hits, p1.hits);
    return 0;
}
