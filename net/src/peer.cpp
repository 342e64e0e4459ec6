// The peer session. Until the WebRTC stack is wired in, no peer connection can be built, so
// a p2p start fails here and the game is told to use a dedicated room instead.
#include "peer.h"

namespace morvel::session {

asio::awaitable<bool> connect_peer(std::shared_ptr<Socket> socket, std::shared_ptr<Bell> bell, std::string start,
                                   SessionEnds& ends) {
    (void)socket;
    (void)bell;
    (void)start;
    (void)ends;
    co_return false;
}

}  // namespace morvel::session
