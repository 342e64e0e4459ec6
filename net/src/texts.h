// The sentences a session ends with, shared by the game side and the session thread.
#pragma once

namespace morvel::text {

inline constexpr const char* invalid_address = "Invalid server address.";
inline constexpr const char* unreachable = "Unable to reach the server. Check your server address.";
inline constexpr const char* connection_lost = "Server connection lost.";
inline constexpr const char* connection_closed = "Connection closed.";
inline constexpr const char* invalid_data = "Invalid match data.";
inline constexpr const char* leaderboard_unavailable = "Leaderboard unavailable.";
inline constexpr const char* opponent_timed_out = "Opponent timed out.";
inline constexpr const char* peer_failed = "Peer connection failed. Try a dedicated room or a server with TURN enabled.";
inline constexpr const char* connecting_to_peer = "Connecting to peer\u2026";

}  // namespace morvel::text
