// The operator's log holds back repeats of one kind of event, and says how many it held.
#include "oplog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::oplog {
namespace {

using namespace std::chrono_literals;

TEST(OperatorLog, OneLinePerKindPerQuietPeriodCountingTheRest) {
    Limiter::Clock::time_point now{};
    std::vector<std::string> lines;
    Limiter log(10s, [&] { return now; },
                [&](morvel::log::Level level, std::string_view text) {
                    lines.push_back(std::string(morvel::log::level_name(level)) + " " + std::string(text));
                });
    struct Step {
        Limiter::Clock::duration at;
        const char* kind;
        const char* text;
        const char* line;  // what is written, or nullptr when held back
    };
    const Step steps[] = {
        {0s, "abuse", "a1", "WARN a1"},
        {1s, "abuse", "a2", nullptr},
        {2s, "store", "s1", "WARN s1"},  // another kind has its own period
        {9s, "abuse", "a3", nullptr},
        {10s, "abuse", "a4", "WARN a4 (and 2 more like it since the last line)"},
        {19s, "abuse", "a5", nullptr},
        {40s, "abuse", "a6", "WARN a6 (and 1 more like it since the last line)"},
        {60s, "abuse", "a7", "WARN a7"},  // nothing held back in between
    };
    for (const Step& s : steps) {
        now = Limiter::Clock::time_point{} + s.at;
        const std::size_t before = lines.size();
        log.write(morvel::log::Level::warn, s.kind, s.text);
        if (s.line == nullptr) {
            EXPECT_EQ(lines.size(), before) << s.text;
        } else {
            ASSERT_EQ(lines.size(), before + 1) << s.text;
            EXPECT_EQ(lines.back(), s.line);
        }
    }
}

}  // namespace
}  // namespace vantor::oplog
