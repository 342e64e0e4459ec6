// The hand-over of a peer-to-peer match from the WebSocket task to the peer session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morvel_net/transport.h"
#include "socket.h"

namespace morvel::session {

// Runs the peer session of a p2p start (the start's JSON text) over the server WebSocket,
// whose reader is running and rings `bell`. True when it ended by itself after reporting to
// the game; false when it failed (the task then reports the peer failure).
asio::awaitable<bool> connect_peer(std::shared_ptr<Socket> socket, std::shared_ptr<Bell> bell,
                                   std::string start, SessionEnds& ends);

}  // namespace morvel::session
