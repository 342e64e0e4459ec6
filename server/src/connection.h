// One WebSocket connection on /ws: decoding, rate limit, keep-alive, and the hand-over of
// its outgoing queue to the lobby.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "http.h"
#include "json.h"
#include "lobby.h"
#include "morvel_protocol/protocol.h"
#include "morvel_sim/types.h"

namespace vantor::connection {

// Largest WebSocket message and frame, in bytes: the protocol's.
inline constexpr std::size_t max_message = morvel::max_message_bytes;
// At most this many frames (messages, pings and pongs) per rate window of one second.
inline constexpr std::uint32_t rate_limit = 300;

// Time limits; tests may shorten them.
struct Timing {
    std::chrono::milliseconds keep_alive{15000};  // ping period; the first tick ends a connection that never joined
    std::chrono::milliseconds silence{30000};     // longest silence a joined connection survives
    std::chrono::milliseconds send{5000};         // limit of one send
    std::chrono::milliseconds rate_window{1000};
    // How long a connection closed for abuse stays open after our Close frame, so that what we
    // sent before it can reach the client. Nothing it sends is read any more (its answer to the
    // Close frame neither): a flood must not keep a thread busy.
    std::chrono::milliseconds abusive_close{100};
};

struct DecodedJoin {
    Json value;
};
struct DecodedJson {
    Json value;
};
struct DecodedCommand {
    morvel::Command command;
};
struct DecodedPong {
    std::string text;
};
struct DecodeError {
    std::string_view text;  // "Invalid message." or "Invalid command."
};
using Decoded = std::variant<DecodedJoin, DecodedJson, DecodedCommand, DecodedPong, DecodeError>;

// Classifies one incoming frame; no side effects.
Decoded decode(std::string_view bytes, bool not_joined);

// {"message":TEXT,"type":"error"}
std::string error_text(std::string_view message);

// Runs the connection until it ends. Takes over an upgraded HTTP connection.
void handle_socket(boost::beast::tcp_stream stream, http::Request request, lobby::Sender lobby,
                   Timing timing = {});

}  // namespace vantor::connection
