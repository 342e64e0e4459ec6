// The operator's log: one line per notable event (start, a store failure, accepts failing for
// want of descriptors, a client closed for abuse, an unexpected connection error) on standard
// error, in the shared format ("WARN server: ...").
//
//   oplog::warn("abuse", "closed client 7 (10.0.0.2:51234): too many messages");
//
// Events of one kind are written at most once per quiet period: an attacker who triggers the
// same event a million times costs one line every ten seconds, and that line tells how many
// like it were held back since the last. Lines whose words are fixed are written as they are:
// "Score write failed: ..." through `verbatim`, held back the same way (a full disk fails every
// result); "Error: ..." at start-up and the listening banner, once each, where they are made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "morvel_base/log.h"

namespace vantor::oplog {

class Limiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Sink = std::function<void(morvel::log::Level, std::string_view text)>;

    static constexpr Clock::duration default_quiet = std::chrono::seconds(10);

    // `now` and `sink` are for tests; the defaults read the steady clock and write the line.
    explicit Limiter(Clock::duration quiet = default_quiet, Now now = Clock::now, Sink sink = {});

    // Writes the line unless one of the same kind went out within the quiet period. Safe from
    // any thread.
    void write(morvel::log::Level level, std::string_view kind, std::string_view text);

private:
    struct Seen {
        Clock::time_point last;
        std::uint64_t held_back = 0;
    };

    Clock::duration quiet_;
    Now now_;
    Sink sink_;
    std::mutex lock_;
    std::map<std::string, Seen, std::less<>> kinds_;
};

// The process-wide log.
Limiter& log();
// The process-wide log of lines whose words are fixed: each written as it is, on its own line.
Limiter& verbatim_log();

inline void info(std::string_view kind, std::string_view text) { log().write(morvel::log::Level::info, kind, text); }
inline void warn(std::string_view kind, std::string_view text) { log().write(morvel::log::Level::warn, kind, text); }
inline void verbatim(std::string_view kind, std::string_view text) {
    verbatim_log().write(morvel::log::Level::warn, kind, text);
}

}  // namespace vantor::oplog
