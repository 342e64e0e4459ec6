// The rate-limited operator log.
#include "oplog.h"

#include <cstdio>
#include <utility>

namespace vantor::oplog {

Limiter::Limiter(Clock::duration quiet, Now now, Sink sink)
    : quiet_(quiet), now_(std::move(now)), sink_(std::move(sink)) {
    if (!sink_) sink_ = [](morvel::log::Level level, std::string_view text) { morvel::log::write(level, "server", text); };
}

void Limiter::write(morvel::log::Level level, std::string_view kind, std::string_view text) {
    const Clock::time_point now = now_();
    std::uint64_t held_back = 0;
    {
        std::lock_guard guard(lock_);
        auto found = kinds_.find(kind);
        if (found == kinds_.end()) {
            // The first event of a kind is written at once. Entries are never removed, so varying
            // details belong in the text, not the kind.
            kinds_.emplace(std::string(kind), Seen{now, 0});
        } else if (now - found->second.last < quiet_) {
            // The time of the last line stays put, so a steady stream still gets a line once the
            // period ends. With 10 seconds, events at 0, 3, 7 and 12 write at 0 and 12, the latter
            // telling of 2 more.
            ++found->second.held_back;
            return;
        } else {
            held_back = std::exchange(found->second.held_back, 0);
            found->second.last = now;
        }
    }
    // Written outside the lock: a slow standard error must not hold up other threads' checks.
    if (held_back == 0) {
        sink_(level, text);
    } else {
        sink_(level, std::string(text) + " (and " + std::to_string(held_back) + " more like it since the last line)");
    }
}

Limiter& log() {
    static Limiter limiter;
    return limiter;
}

Limiter& verbatim_log() {
    // Has its own table of kinds, so a kind used in both logs is limited separately. The level is
    // ignored, but a held-back count is still appended.
    static Limiter limiter(Limiter::default_quiet, Limiter::Clock::now, [](morvel::log::Level, std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    return limiter;
}

}  // namespace vantor::oplog
