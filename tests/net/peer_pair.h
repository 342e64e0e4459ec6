// Test helper: two peer connections in one process, signalled directly (no server).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvel_net/peer_connection.h"

namespace morvel::rtc::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one side's callbacks saw. Shared with the callbacks, which may outlive the side.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Candidate> candidates;
    bool gathered = false;
    std::vector<PeerState> states;
    std::vector<std::shared_ptr<DataChannel>> offered;  // channels the peer opened
    int opens = 0;
    int closes = 0;
    std::vector<std::pair<std::string, bool>> messages;  // data, is text
    bool message_before_open = false;

    template <class F>
    void update(F&& f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    // Waits at most `limit` for pred(), which is checked under the lock.
    template <class P>
    bool wait(P&& pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, std::forward<P>(pred));
    }
    template <class F>
    auto read(F&& f) {
        std::lock_guard lock(mutex);
        return f();
    }
};

inline DataChannel::Handlers record_handlers(const std::shared_ptr<Record>& r) {
    return {
        [r] { r->update([&] { ++r->opens; }); },
        [r](std::string_view data, bool text) {
            r->update([&] {
                if (r->opens == 0) r->message_before_open = true;
                r->messages.emplace_back(data, text);
            });
        },
        [r] { r->update([&] { ++r->closes; }); },
    };
}

// Records everything into r and attaches every channel the peer opens.
inline PeerCallbacks record_callbacks(const std::shared_ptr<Record>& r) {
    return {
        [r](std::optional<Candidate> c) {
            r->update([&] {
                if (c)
                    r->candidates.push_back(std::move(*c));
                else
                    r->gathered = true;
            });
        },
        [r](PeerState s) { r->update([&] { r->states.push_back(s); }); },
        [r](std::shared_ptr<DataChannel> channel) {
            (void)channel->attach(record_handlers(r));
            r->update([&] { r->offered.push_back(std::move(channel)); });
        },
    };
}

struct Side {
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::optional<PeerConnection> pc;
    std::shared_ptr<DataChannel> channel;  // the one it made, or the one the peer opened

    // "" on success.
    std::string start(const std::vector<IceServer>& servers = {}, PeerOptions options = {}) {
        auto made = PeerConnection::create(servers, record_callbacks(record), options);
        if (!made) return made.failure().detail;
        pc.emplace(std::move(*made));
        return "";
    }
};

// Hands `from`'s candidates not yet sent to `to`, with sdpMid "0" as the session signals them.
inline std::string forward(Side& from, Side& to, std::size_t& sent) {
    std::vector<Candidate> fresh = from.record->read([&] {
        std::vector<Candidate> v(from.record->candidates.begin() + static_cast<std::ptrdiff_t>(sent),
                                 from.record->candidates.end());
        sent = from.record->candidates.size();
        return v;
    });
    for (auto& c : fresh) {
        c.sdp_mid.emplace("0");
        if (auto r = to.pc->add_candidate(c); !r) return "candidate " + c.candidate + ": " + r.failure().detail;
    }
    return "";
}

// a makes a channel labelled `label` and offers, b answers; candidates trickle both ways until
// both ends of the channel are open. a's channel gets `handlers` (counting opens in a's record),
// by default a's record handlers. "" on success.
inline std::string connect(Side& a, Side& b, const std::string& label = "duel",
                           std::optional<DataChannel::Handlers> handlers = std::nullopt,
                           std::chrono::milliseconds limit = 15s) {
    auto channel = a.pc->create_channel(label);
    if (!channel) return "channel: " + channel.failure().detail;
    a.channel = *channel;
    if (auto r = a.channel->attach(handlers ? std::move(*handlers) : record_handlers(a.record)); !r)
        return "attach: " + r.failure().detail;

    auto offer = a.pc->create_offer();
    if (!offer) return "offer: " + offer.failure().detail;
    if (auto r = a.pc->set_local_description(*offer); !r) return "local offer: " + r.failure().detail;
    if (auto r = b.pc->set_remote_description(*offer); !r) return "remote offer: " + r.failure().detail;
    auto answer = b.pc->create_answer();
    if (!answer) return "answer: " + answer.failure().detail;
    if (auto r = b.pc->set_local_description(*answer); !r) return "local answer: " + r.failure().detail;
    if (auto r = a.pc->set_remote_description(*answer); !r) return "remote answer: " + r.failure().detail;

    std::size_t sent_a = 0, sent_b = 0;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (auto e = forward(a, b, sent_a); !e.empty()) return e;
        if (auto e = forward(b, a, sent_b); !e.empty()) return e;
        const bool a_open = a.record->read([&] { return a.record->opens > 0; });
        auto b_channel = b.record->read([&] {
            return b.record->opens > 0 ? b.record->offered.front() : std::shared_ptr<DataChannel>();
        });
        if (a_open && b_channel) {
            b.channel = std::move(b_channel);
            return "";
        }
        std::this_thread::sleep_for(1ms);
    }
    return "the channel did not open on both sides";
}

}  // namespace morvel::rtc::testing
