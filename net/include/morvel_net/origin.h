// Server addresses typed by the player: their canonical origin and the URLs of its routes.
// Apart from Net (morvel_origin), so that the profile and a fuzz target read addresses without
// the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel {

// The canonical origin ("scheme://host[:port]", default ports left out) of a server address
// typed by the player, or none when it is unusable. Also the key of the profile's tokens.
std::optional<std::string> origin(std::string_view address);
// The WebSocket URL of an origin's match route: http becomes ws, https becomes wss.
std::string match_url(std::string_view origin);
// The URL the leaderboard is posted to.
std::string leaderboard_url(std::string_view origin);

}  // namespace morvel
