// The C++ face of the Go WebRTC shim: owns the callback tables the shim calls into.
#include "morvel_net/peer_connection.h"

#include <mutex>

#include "shim.h"

namespace morvel::rtc {

// The peer callback table's target. The shim holds one shared reference (given as `user`)
// until it releases the table; the PeerConnection holds another until it closes.
struct PeerConnection::Sink {
    // Set in create before the shim gets the table and only read after that, so the trampolines
    // use it without the mutex.
    PeerCallbacks callbacks;
    // Guards `channels` alone: create_channel appends from its caller's thread while peer_channel
    // appends from a Go thread.
    std::mutex mutex;
    std::vector<std::shared_ptr<DataChannel>> channels;  // every channel made or offered

    // Puts the channel in the list before handing it out, so it stays alive as long as the Sink
    // even if the receiver drops its pointer.
    std::shared_ptr<DataChannel> keep(std::uint64_t id, std::string label) {
        auto channel = make_channel(id, std::move(label));
        std::lock_guard lock(mutex);
        channels.push_back(channel);
        return channel;
    }
};

namespace {

using Sink = PeerConnection::Sink;

// Takes over a text the shim allocated.
std::string adopt(char* text) {
    // Copied before the free, since the text is the shim's memory; a null text becomes an empty
    // string.
    std::string s = text ? text : "";
    morvel_rtc_free(text);
    return s;
}

// The stack's answer to a step: no text when it went through, otherwise why it refused.
Result<void> outcome(char* error) {
    // A null error is success. Any other text is adopted, and so freed, on its way into the
    // Failure.
    if (!error) return {};
    return Failure{adopt(error)};
}

// Null means absent, which differs from a present but empty string. The pointer borrows from `s`,
// so the optional must outlive the call that uses it.
const char* c_optional(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// The reverse of c_optional, but it copies, so the result does not depend on the shim's buffer.
std::optional<std::string> optional_text(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// `user` is the heap-allocated shared_ptr from create, hence two dereferences: one to the
// shared_ptr, one to the Sink. It is valid until peer_release.
Sink& sink_of(void* user) { return **static_cast<std::shared_ptr<Sink>*>(user); }

// The trampolines run on Go threads. noexcept: an exception must not unwind into Go.
void peer_candidate(void* user, const char* candidate, const char* mid, int index, const char* ufrag) noexcept {
    auto& callback = sink_of(user).callbacks.candidate;
    if (!callback) return;
    // A null candidate reaches the callback as nullopt, so it can be told from a candidate with
    // text.
    if (!candidate) {
        callback(std::nullopt);
        return;
    }
    Candidate c{candidate, optional_text(mid), std::nullopt, optional_text(ufrag)};
    // A negative index leaves the field unset, while 0 is a real index and is stored.
    // add_candidate uses -1 for the same case in the other direction.
    if (index >= 0) c.sdp_mline_index = static_cast<std::uint16_t>(index);
    callback(std::move(c));
}

void peer_state(void* user, int state) noexcept {
    // The cast checks nothing, so the values of PeerState must agree with the numbers the shim
    // sends.
    if (auto& callback = sink_of(user).callbacks.state) callback(static_cast<PeerState>(state));
}

void peer_channel(void* user, morvel_rtc_id id, const char* label) noexcept {
    Sink& sink = sink_of(user);
    // Kept even when no channel callback is set; the callback then receives a second reference.
    auto channel = sink.keep(id, label);
    if (sink.callbacks.channel) sink.callbacks.channel(std::move(channel));
}

// Deletes the shim's reference, not the Sink itself, which lives on while the PeerConnection still
// holds sink_.
void peer_release(void* user) noexcept { delete static_cast<std::shared_ptr<Sink>*>(user); }

// A channel's table points at its handlers alone, owned by the shim until released.
using Handlers = DataChannel::Handlers;

// Here `user` is a plain Handlers, not a shared_ptr as in the peer trampolines. An unset handler
// means the event is ignored.
void channel_open(void* user) noexcept {
    if (auto& handler = static_cast<Handlers*>(user)->open) handler();
}

void channel_message(void* user, const char* data, size_t size, int is_text) noexcept {
    // The handler gets a view of the shim's buffer, not a copy. The length comes from `size`, so
    // zero bytes inside a message are kept.
    if (auto& handler = static_cast<Handlers*>(user)->message) handler(std::string_view(data, size), is_text != 0);
}

void channel_close(void* user) noexcept {
    if (auto& handler = static_cast<Handlers*>(user)->close) handler();
}

void channel_release(void* user) noexcept { delete static_cast<Handlers*>(user); }

}  // namespace

Result<void> DataChannel::attach(Handlers handlers) {
    // On the heap because the handlers are called after attach has returned. The shim owns them
    // once it accepts the table, and channel_release deletes them.
    auto* target = new Handlers(std::move(handlers));
    const morvel_rtc_channel_callbacks table{target, channel_open, channel_message, channel_close, channel_release};
    if (char* error = morvel_rtc_channel_attach(id_, &table)) {
        delete target;  // a refused table is never used
        return Failure{adopt(error)};
    }
    return {};
}

Result<void> DataChannel::send_text(std::string_view text) {
    // The length is passed along, so the view needs no terminating zero. The last argument marks
    // text (1) or binary (0).
    return outcome(morvel_rtc_channel_send(id_, text.data(), text.size(), 1));
}

Result<void> DataChannel::send_binary(std::string_view bytes) {
    return outcome(morvel_rtc_channel_send(id_, bytes.data(), bytes.size(), 0));
}

std::uint64_t DataChannel::buffered_amount() const { return morvel_rtc_channel_buffered_amount(id_); }

Result<void> DataChannel::close() { return outcome(morvel_rtc_channel_close(id_)); }

std::shared_ptr<DataChannel> PeerConnection::make_channel(std::uint64_t id, std::string label) {
    return std::shared_ptr<DataChannel>(new DataChannel(id, std::move(label)));
}

Result<PeerConnection> PeerConnection::create(const std::vector<IceServer>& servers, PeerCallbacks callbacks,
                                              PeerOptions options) {
    // One list of URL pointers per server, alive until the shim call below returns. Two servers
    // with 2 and 1 URLs give table entries with counts 2 and 1. The strings themselves are
    // borrowed from `servers`.
    std::vector<std::vector<const char*>> urls(servers.size());
    std::vector<morvel_rtc_ice_server> table;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // The list must be complete before its data() goes into the table, since a later push_back
        // could move the array.
        for (const auto& url : servers[i].urls) urls[i].push_back(url.c_str());
        table.push_back({urls[i].data(), urls[i].size(), servers[i].username.c_str(), servers[i].credential.c_str()});
    }
    auto sink = std::make_shared<Sink>();
    sink->callbacks = std::move(callbacks);
    // The C table carries only a raw pointer, so the shim's share of the Sink is a shared_ptr of
    // its own on the heap.
    auto* user = new std::shared_ptr<Sink>(sink);
    const morvel_rtc_peer_callbacks peer_table{user, peer_candidate, peer_state, peer_channel, peer_release};
    morvel_rtc_id id = 0;
    if (char* error = morvel_rtc_peer_new(table.data(), table.size(), options.relay_only ? 1 : 0, &peer_table, &id)) {
        // After a refusal peer_release does not run for this table, so the reference is deleted
        // here; the Sink goes with the local `sink`.
        delete user;
        return Failure{adopt(error)};
    }
    return PeerConnection(id, std::move(sink));
}

// Leaves `other` with id 0, which makes its close do nothing; otherwise both objects would close
// the same peer.
PeerConnection::PeerConnection(PeerConnection&& other) noexcept
    : id_(std::exchange(other.id_, 0)), sink_(std::move(other.sink_)) {}

PeerConnection& PeerConnection::operator=(PeerConnection&& other) noexcept {
    if (this != &other) {
        // The peer held so far is closed first, or its id would be overwritten and nothing could
        // close it.
        close();
        id_ = std::exchange(other.id_, 0);
        sink_ = std::move(other.sink_);
    }
    return *this;
}

PeerConnection::~PeerConnection() { close(); }

Result<std::shared_ptr<DataChannel>> PeerConnection::create_channel(const std::string& label) {
    morvel_rtc_id id = 0;
    // Needs an open peer: after close or a move, id_ is 0 and sink_ is null.
    if (char* error = morvel_rtc_peer_create_channel(id_, label.c_str(), &id)) return Failure{adopt(error)};
    return sink_->keep(id, label);
}

Result<Description> PeerConnection::create_offer() {
    char* sdp = nullptr;
    if (char* error = morvel_rtc_peer_create_offer(id_, &sdp)) return Failure{adopt(error)};
    // Only returns the offer; applying it is a separate call to set_local_description.
    return Description{"offer", adopt(sdp)};
}

Result<Description> PeerConnection::create_answer() {
    char* sdp = nullptr;
    if (char* error = morvel_rtc_peer_create_answer(id_, &sdp)) return Failure{adopt(error)};
    return Description{"answer", adopt(sdp)};
}

Result<void> PeerConnection::set_local_description(const Description& d) {
    return outcome(morvel_rtc_peer_set_local_description(id_, d.type.c_str(), d.sdp.c_str()));
}

Result<void> PeerConnection::set_remote_description(const Description& d) {
    return outcome(morvel_rtc_peer_set_remote_description(id_, d.type.c_str(), d.sdp.c_str()));
}

Result<void> PeerConnection::add_candidate(const Candidate& c) {
    // An int holds every 16-bit index as well as -1 for a missing one.
    const int index = c.sdp_mline_index ? *c.sdp_mline_index : -1;
    return outcome(morvel_rtc_peer_add_candidate(id_, c.candidate.c_str(), c_optional(c.sdp_mid), index,
                                               c_optional(c.username_fragment)));
}

void PeerConnection::close() {
    // Id 0 means closed or moved from, so closing twice is harmless and the destructor can always
    // call this.
    if (id_ == 0) return;
    // The id is cleared as it is passed on. Callbacks still arriving use the shim's own reference,
    // so dropping sink_ next does not take the Sink from them.
    morvel_rtc_peer_close(std::exchange(id_, 0));
    sink_.reset();
}

}  // namespace morvel::rtc
