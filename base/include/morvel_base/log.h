// One format for every diagnostic line: "<LEVEL> <module>: <text>" on standard error.
//
//   morvel::log::warn("profile", "cannot read profile.json: too large");
//   -> WARN profile: cannot read profile.json: too large
//
// Lines the programs must print word for word (a server's start-up "Error: ..." and the like) are
// written where they are made, not through here. One fprintf per line: stdio locks the stream, so lines
// from several threads never interleave.
#pragma once

#include <cstdio>
#include <string_view>

namespace morvel::log {

enum class Level { info, warn, error };

constexpr const char* level_name(Level level) {
    switch (level) {
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    }
    return "ERROR";  // should not happen: every level is named above
}

// Writes one line; a newline inside `text` is the caller's mistake and is written as it is.
inline void write(Level level, std::string_view module, std::string_view text) {
    std::fprintf(stderr, "%s %.*s: %.*s\n", level_name(level), static_cast<int>(module.size()), module.data(),
                 static_cast<int>(text.size()), text.data());
}

inline void info(std::string_view module, std::string_view text) { write(Level::info, module, text); }
inline void warn(std::string_view module, std::string_view text) { write(Level::warn, module, text); }
inline void error(std::string_view module, std::string_view text) { write(Level::error, module, text); }

}  // namespace morvel::log
