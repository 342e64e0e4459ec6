// The hand-over of a peer-to-peer match from the WebSocket task to the peer session.
#pragma once

#include <simdjson.h>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "morvel_net/peer_connection.h"
#include "morvel_net/transport.h"
#include "socket.h"

namespace morvel::session {

// Runs the peer session of a p2p start (the start's JSON text) over the server WebSocket,
// whose reader is running and rings `bell`. True when it ended by itself after reporting to
// the game; false when it failed (the task then reports the peer failure).
asio::awaitable<bool> connect_peer(std::shared_ptr<Socket> socket, std::shared_ptr<Alarm> bell,
                                   std::string start, SessionEnds& ends);

// The ICE servers of a start message's "iceServers"; empty when it is not an array.
std::vector<rtc::IceServer> parse_ice_servers(simdjson::dom::element start);

// Compact JSON with the keys of every object in sorted order.
void write_sorted(std::string& out, simdjson::dom::element value);

// Remote candidates that came before any remote description, in arrival order.
class PendingCandidates {
public:
    static constexpr std::size_t limit = 100;
    // False (and the candidate dropped) when the list is full.
    bool add(rtc::Candidate candidate);
    std::deque<rtc::Candidate> take() { return std::exchange(list_, {}); }
    std::size_t size() const { return list_.size(); }

private:
    std::deque<rtc::Candidate> list_;
};

// Reads an ICE candidate initialiser ({"candidate":..., "sdpMid":..., "sdpMLineIndex":...,
// "usernameFragment":...}, all but the first optional or null); false when unreadable.
bool read_candidate(simdjson::dom::element value, rtc::Candidate& out);

// The signal message carrying a local candidate (sdpMid always "0").
std::string candidate_signal(const rtc::Candidate& candidate);

// Whether a peer message is acceptable: text, at most max_message_bytes, valid UTF-8.
bool acceptable_peer_message(std::string_view data, bool text);

namespace testing {
// Tests only: peer connections made from now on offer TURN relay candidates only, to prove
// that the start's TURN servers are used.
void force_relay_only(bool on);
}  // namespace testing

}  // namespace morvel::session
