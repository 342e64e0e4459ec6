// The modes of a match by their wire names, shared by client and server.
//
// A hello names the mode the player wants ("ranked", "dedicated", "p2p") or "join" for the
// second player of a room; a start names the room's mode. "practice" never travels: it is
// the client's own match against the bot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel {

namespace modes {
inline constexpr std::string_view ranked = "ranked";
inline constexpr std::string_view dedicated = "dedicated";
inline constexpr std::string_view p2p = "p2p";
inline constexpr std::string_view join = "join";
inline constexpr std::string_view practice = "practice";
}  // namespace modes

// The modes a server hosts a match in, in the order of `match_mode_names`.
enum class MatchMode : std::uint8_t { ranked, dedicated, p2p };

inline constexpr std::array<std::string_view, 3> match_mode_names{modes::ranked, modes::dedicated, modes::p2p};

constexpr std::string_view mode_name(MatchMode mode) {
    const auto i = static_cast<std::size_t>(mode);
    return i < match_mode_names.size() ? match_mode_names[i] : std::string_view{};
}

// The mode of a wire name; none for "join", "practice" or anything else.
constexpr std::optional<MatchMode> find_match_mode(std::string_view name) {
    for (std::size_t i = 0; i < match_mode_names.size(); ++i)
        if (match_mode_names[i] == name) return static_cast<MatchMode>(i);
    return std::nullopt;
}

}  // namespace morvel
