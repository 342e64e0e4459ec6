// WebRTC peer connections and data channels: a C++ face of the Go shim over pion/webrtc.
//
// Threads: every method may be called from any thread. Callbacks and handlers run on the
// stack's own threads, several at once; they must be thread-safe, must not throw, and must not
// close or destroy the connection they belong to. A channel's open comes before its messages,
// which come one at a time and in order, and its close after the last of them (a close with no
// message before it may overlap the open); connection states may arrive out of order.
//
// Lifetime: a callback may still be running, and finish, after its PeerConnection was closed
// or destroyed; no new one starts after that. The callback objects themselves are kept alive
// by the stack until the last call returns, so anything they capture must be shared-owned
// (a shared_ptr or similar), never a reference into the object that owns the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_base/result.h"

namespace morvel::rtc {

// One STUN or TURN server; user name and credential empty when it has none.
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

// An ICE candidate initialiser; absent fields stay empty.
struct Candidate {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
};

// A session description: type "offer" or "answer", and its SDP text.
struct Description {
    std::string type;
    std::string sdp;
};

enum class PeerState { new_ = 1, connecting, connected, disconnected, failed, closed };

// Every step that the stack may refuse returns Result<void>: its failure says why.

class PeerConnection;

// A data channel. Made only by PeerConnection and handed out shared: the connection keeps every
// channel it made or was offered alive until it is closed, like the stack itself does.
class DataChannel {
public:
    struct Handlers {
        std::function<void()> open;
        std::function<void(std::string_view data, bool text)> message;  // data valid during the call
        std::function<void()> close;
    };

    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    const std::string& label() const { return label_; }

    // Installs the handlers, once. Events before it are lost, so attach right after creating a
    // channel, or inside the channel callback for one the peer opened.
    Result<void> attach(Handlers handlers);

    // Fails unless the channel is open.
    Result<void> send_text(std::string_view text);
    // Only a misbehaving peer sends binary; tests play that peer.
    Result<void> send_binary(std::string_view bytes);

    // Bytes sent but not yet acknowledged by the peer; 0 without transport or after the
    // connection closed.
    std::uint64_t buffered_amount() const;

    Result<void> close();

private:
    friend class PeerConnection;
    DataChannel(std::uint64_t id, std::string label) : id_(id), label_(std::move(label)) {}

    std::uint64_t id_;
    std::string label_;
};

// What a peer connection reports; any of them may be empty.
struct PeerCallbacks {
    // A local candidate as pion gives it (sdpMid "", no user name fragment); nullopt at the end
    // of gathering.
    std::function<void(std::optional<Candidate>)> candidate;
    std::function<void(PeerState)> state;
    // A channel the peer opened; attach it here to receive its events.
    std::function<void(std::shared_ptr<DataChannel>)> channel;
};

struct PeerOptions {
    bool relay_only = false;  // for tests: TURN relay candidates only
};

class PeerConnection {
public:
    // Default settings and interceptors, loopback candidates included.
    static Result<PeerConnection> create(const std::vector<IceServer>& servers, PeerCallbacks callbacks,
                                         PeerOptions options = {});

    PeerConnection(PeerConnection&& other) noexcept;
    PeerConnection& operator=(PeerConnection&& other) noexcept;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;
    ~PeerConnection();  // closes

    // An ordered, reliable channel. Attach it before the offer is answered.
    Result<std::shared_ptr<DataChannel>> create_channel(const std::string& label);

    Result<Description> create_offer();
    Result<Description> create_answer();
    Result<void> set_local_description(const Description& description);
    Result<void> set_remote_description(const Description& description);
    // Fails before a remote description is set and for a candidate the stack cannot read.
    Result<void> add_candidate(const Candidate& candidate);

    // Stops the callbacks from starting, closes every channel and the connection, waiting at
    // most about 1 s for the stack. Idempotent; afterwards every operation fails cleanly.
    void close();

    struct Sink;  // what the stack calls into; outlives this object as long as it needs to

private:
    PeerConnection(std::uint64_t id, std::shared_ptr<Sink> sink) : id_(id), sink_(std::move(sink)) {}
    static std::shared_ptr<DataChannel> make_channel(std::uint64_t id, std::string label);

    std::uint64_t id_ = 0;
    std::shared_ptr<Sink> sink_;
};

}  // namespace morvel::rtc
