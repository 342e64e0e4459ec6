// The peer session: a WebRTC data channel labelled "duel" carries the match, while the
// server WebSocket carries only the signalling until the channel opens.
//
// The WebRTC stack calls back on its own threads, several at once, and possibly after the
// connection was closed. Its callbacks therefore hold only a shared handle to the bounded
// event queue; run_peer, on the session thread's event loop, is the only reader. Closing the
// queue wakes callbacks waiting for room, so the stack can release them.
#include "peer.h"

#include <atomic>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>

#include "morvel_protocol/lobby.h"
#include "morvel_protocol/protocol.h"
#include "texts.h"

namespace morvel::session {

namespace {

std::atomic<bool> relay_only_for_tests{false};

using namespace std::chrono_literals;

constexpr std::size_t event_capacity = 128;
// Above this many unacknowledged bytes only the final state is still sent.
constexpr std::uint64_t buffered_limit = 2048;
constexpr auto drain_limit = 2s;
constexpr auto drain_step = 10ms;
constexpr std::string_view finished_marker = "\"phase\":\"finished\"";
constexpr const char* opponent_disconnected = "Opponent disconnected.";

// What the callbacks tell run_peer.
struct PeerEvent {
    struct Candidate {
        rtc::Candidate init;
    };
    struct Open {
        std::shared_ptr<rtc::DataChannel> channel;
    };
    struct Message {
        std::string text;
    };
    struct Closed {};

    std::variant<Candidate, Open, Message, Closed> value;
};

// The bounded queue from the callbacks to run_peer: a callback waits for room (the stack then
// holds back its next event, so nothing is lost), and each event wakes run_peer's loop.
using EventQueue = queue::Pair<PeerEvent, queue::Full::wait, queue::Wake::each_item>;
using Events = queue::Sender<PeerEvent, queue::Full::wait, queue::Wake::each_item>;
using EventReceiver = queue::Receiver<PeerEvent, queue::Full::wait, queue::Wake::each_item>;

void attach(const std::shared_ptr<rtc::DataChannel>& channel, const Events& events) {
    rtc::DataChannel::Handlers handlers;
    // Not owning: the connection keeps its channels until it closes.
    handlers.open = [weak = std::weak_ptr<rtc::DataChannel>(channel), events] {
        if (auto channel = weak.lock()) events.send(PeerEvent{PeerEvent::Open{std::move(channel)}});
    };
    handlers.message = [events](std::string_view data, bool text) {
        if (acceptable_peer_message(data, text)) {
            events.send(PeerEvent{PeerEvent::Message{std::string(data)}});
        } else {
            events.send(PeerEvent{PeerEvent::Closed{}});
        }
    };
    handlers.close = [events] { events.send(PeerEvent{PeerEvent::Closed{}}); };
    // A refused attach leaves the channel silent; the set-up limit of the game ends it then.
    (void)channel->attach(std::move(handlers));
}

rtc::PeerCallbacks callbacks(const Events& events, bool accept_channel) {
    rtc::PeerCallbacks c;
    c.candidate = [events](std::optional<rtc::Candidate> candidate) {
        if (!candidate) return;  // end of gathering
        // pion leaves the mid empty; the data m-line is always "0".
        candidate->sdp_mid = "0";
        events.send(PeerEvent{PeerEvent::Candidate{std::move(*candidate)}});
    };
    c.state = [events](rtc::PeerState state) {
        if (state == rtc::PeerState::failed) events.send(PeerEvent{PeerEvent::Closed{}});
    };
    if (accept_channel) {
        c.channel = [events](std::shared_ptr<rtc::DataChannel> channel) {
            if (channel->label() == "duel") attach(channel, events);
        };
    }
    return c;
}

void write_key(std::string& out, std::string_view key) {
    write_string(out, key);
    out += ':';
}

std::string signal_text(const SignalMessage& signal) {
    std::string out;
    write_signal(out, signal);
    return out;
}

std::string signal_description(const rtc::Description& d) {
    std::string value = "{";
    write_key(value, "sdp");
    write_string(value, d.sdp);
    value += ',';
    write_key(value, "type");
    write_string(value, d.type);
    value += '}';
    return signal_text(SignalMessage{std::nullopt, std::move(value)});
}

bool read_description(simdjson::dom::element value, rtc::Description& out) {
    std::string_view type, sdp;
    if (value["type"].get(type) != simdjson::SUCCESS || value["sdp"].get(sdp) != simdjson::SUCCESS) return false;
    if (type != "offer" && type != "answer") return false;
    out.type = type;
    out.sdp = sdp;
    return true;
}

// Waits until everything sent was acknowledged, then closes the channel; gives up at the limit
// and leaves the channel as it is.
asio::awaitable<void> drain_channel(std::shared_ptr<rtc::DataChannel> channel,
                                    asio::steady_timer::duration limit) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    const auto deadline = asio::steady_timer::clock_type::now() + limit;
    while (channel->buffered_amount() != 0) {
        if (asio::steady_timer::clock_type::now() >= deadline) co_return;
        timer.expires_after(drain_step);
        auto wait = timer.async_wait(use_tuple);
        co_await std::move(wait);
    }
    (void)channel->close();
}

// Everything run_peer keeps between events.
struct PeerRun {
    PeerRun(rtc::PeerConnection& pc_, Socket& socket_, const std::string& start_, SessionEnds& ends_)
        : pc(pc_), socket(socket_), start(start_), ends(ends_) {}

    rtc::PeerConnection& pc;
    Socket& socket;
    const std::string& start;  // sorted, compact: what the game gets once the channel opens
    SessionEnds& ends;
    std::shared_ptr<rtc::DataChannel> channel;  // the open channel
    PendingCandidates pending;
    bool remote_set = false;
    bool reading = true;
    bool closing = false;  // the channel refused a text: its close is on the way
};

enum class Step { go_on, done, failed };

// Hands an item to the game. When the game has already dropped the session nothing is wrong
// yet: its last texts (a final state among them) still wait in the text queue, whose closure
// ends the run once they are sent. Failing here would cut the connection before them.
Step deliver(PeerRun& run, Inbound item) {
    if (run.ends.offer(std::move(item))) return Step::go_on;
    return run.ends.inbound.connected() ? Step::failed : Step::go_on;
}

asio::awaitable<Step> on_event(PeerRun& run, PeerEvent event) {
    if (auto* c = std::get_if<PeerEvent::Candidate>(&event.value)) {
        if (run.channel) co_return Step::go_on;
        const std::string text = candidate_signal(c->init);
        auto write = run.socket.write(text);
        const beast::error_code ec = co_await std::move(write);
        co_return ec ? Step::failed : Step::go_on;
    }
    if (auto* open = std::get_if<PeerEvent::Open>(&event.value); open && !run.channel) {
        const std::string ready = "{\"type\":\"ready\"}";
        auto write = run.socket.write(ready);
        if (const beast::error_code ec = co_await std::move(write)) co_return Step::failed;
        run.channel = std::move(open->channel);
        co_return deliver(run, Inbound{Inbound::Text{run.start}});
    }
    if (auto* message = std::get_if<PeerEvent::Message>(&event.value)) {
        co_return deliver(run, Inbound{Inbound::Text{std::move(message->text)}});
    }
    // Closed, or a second channel opening: the opponent is gone.
    run.ends.offer(Inbound{Inbound::Error{opponent_disconnected}});
    co_return Step::done;
}

// A signal message: its candidate first, then its description.
asio::awaitable<Step> on_signal(PeerRun& run, simdjson::dom::element message) {
    simdjson::dom::element candidate_value;
    if (message["candidate"].get(candidate_value) == simdjson::SUCCESS) {
        rtc::Candidate candidate;
        if (!read_candidate(candidate_value, candidate)) co_return Step::failed;
        if (!run.remote_set) {
            run.pending.add(std::move(candidate));
        } else if (!run.pc.add_candidate(candidate)) {
            co_return Step::failed;
        }
    }
    simdjson::dom::element sdp_value;
    if (message["sdp"].get(sdp_value) != simdjson::SUCCESS) co_return Step::go_on;
    rtc::Description description;
    if (!read_description(sdp_value, description)) co_return Step::failed;
    if (!run.pc.set_remote_description(description)) co_return Step::failed;
    run.remote_set = true;
    for (const rtc::Candidate& c : run.pending.take()) {
        if (!run.pc.add_candidate(c)) co_return Step::failed;
    }
    if (description.type != "offer") co_return Step::go_on;
    auto answer = run.pc.create_answer();
    if (!answer || !run.pc.set_local_description(*answer)) co_return Step::failed;
    const std::string text = signal_description(*answer);
    auto write = run.socket.write(text);
    const beast::error_code ec = co_await std::move(write);
    co_return ec ? Step::failed : Step::go_on;
}

asio::awaitable<Step> on_server(PeerRun& run, Incoming in) {
    if (in.kind != Incoming::Kind::text) {
        if (!run.channel) co_return Step::failed;
        // The match runs over the channel now: the server going away ends the reading only.
        run.reading = false;
        co_return Step::go_on;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element message;
    if (parser.parse(in.data).get(message) != simdjson::SUCCESS) co_return run.channel ? Step::go_on : Step::failed;
    std::string_view type;
    if (message["type"].get(type) != simdjson::SUCCESS) co_return Step::go_on;
    // The server's error says that the opponent left before both ends were open. It may come
    // just before or just after this end opened, and a peer that was killed never closes the
    // channel: heeded either way, the game hears the same at the same time.
    if (type == "error") {
        co_return run.ends.offer(Inbound{Inbound::Text{std::move(in.data)}}) ? Step::done : Step::failed;
    }
    // Other texts after the open are of no use.
    if (type != "signal" || run.channel) co_return Step::go_on;
    auto signal = on_signal(run, message);
    co_return co_await std::move(signal);
}

asio::awaitable<Step> on_game_text(PeerRun& run, std::string text) {
    if (!run.channel || run.closing) co_return Step::go_on;
    if (run.channel->buffered_amount() > buffered_limit && text.find(finished_marker) == std::string::npos) {
        co_return Step::go_on;  // a slow link sheds updates instead of queueing them
    }
    // pion refuses a text only once the channel or its connection has closed, and it says so
    // before it has handed over the last messages and reported the close. Ending here would
    // race those (the final state among them): the close event comes after them, and ends it.
    if (!run.channel->send_text(text)) run.closing = true;
    co_return Step::go_on;
}

// The game dropped the session: let its last texts reach the peer first.
asio::awaitable<void> finish(PeerRun& run) {
    if (!run.channel) co_return;
    auto drain = drain_channel(run.channel, drain_limit);
    co_await std::move(drain);
}

asio::awaitable<bool> run_peer(rtc::PeerConnection& pc, Socket& socket, Alarm& bell, const std::string& start,
                               bool offerer, SessionEnds& ends, EventReceiver& events, const Events& sender) {
    PeerRun run(pc, socket, start, ends);
    if (offerer) {
        auto channel = pc.create_channel("duel");
        if (!channel) co_return false;
        attach(*channel, sender);
        auto description = pc.create_offer();
        if (!description || !pc.set_local_description(*description)) co_return false;
        const std::string text = signal_description(*description);
        auto write = socket.write(text);
        if (const beast::error_code ec = co_await std::move(write)) co_return false;
    }

    enum Source : std::size_t { peer_source, server_source, game_source };
    queue::Turns<3> turns;
    for (;;) {
        const auto source = turns.next({events.ready(), run.reading && socket.has_incoming(), ends.texts.ready()});
        if (!source) {
            auto wait = bell.sleep();
            co_await std::move(wait);
            continue;
        }

        Step step = Step::go_on;
        if (source == peer_source) {
            std::optional<PeerEvent> event;
            if (events.try_receive(event) != queue::Status::item) continue;
            auto handle = on_event(run, std::move(*event));
            step = co_await std::move(handle);
        } else if (source == server_source) {
            auto handle = on_server(run, std::move(*socket.take()));
            step = co_await std::move(handle);
        } else {
            std::optional<std::string> text;
            if (ends.texts.try_receive(text) == queue::Status::closed) {
                auto last = finish(run);
                co_await std::move(last);
                co_return true;
            }
            if (!text) continue;
            auto handle = on_game_text(run, std::move(*text));
            step = co_await std::move(handle);
        }
        if (step == Step::done) co_return true;
        if (step == Step::failed) co_return false;
    }
}

}  // namespace

bool PendingCandidates::add(rtc::Candidate candidate) {
    if (list_.size() >= limit) return false;
    list_.push_back(std::move(candidate));
    return true;
}

bool acceptable_peer_message(std::string_view data, bool text) {
    return text && data.size() <= max_message_bytes && simdjson::validate_utf8(data.data(), data.size());
}

std::vector<rtc::IceServer> parse_ice_servers(simdjson::dom::element start) {
    std::vector<rtc::IceServer> servers;
    simdjson::dom::array list;
    if (start["iceServers"].get(list) != simdjson::SUCCESS) return servers;
    for (simdjson::dom::element entry : list) {
        rtc::IceServer server;
        std::string_view text;
        simdjson::dom::array urls;
        if (entry["urls"].get(text) == simdjson::SUCCESS) {
            server.urls.emplace_back(text);
        } else if (entry["urls"].get(urls) == simdjson::SUCCESS) {
            for (simdjson::dom::element url : urls) {
                if (url.get(text) == simdjson::SUCCESS) server.urls.emplace_back(text);
            }
        }
        if (entry["username"].get(text) == simdjson::SUCCESS) server.username = text;
        if (entry["credential"].get(text) == simdjson::SUCCESS) server.credential = text;
        servers.push_back(std::move(server));
    }
    return servers;
}

void write_sorted(std::string& out, simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::OBJECT: {
            std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
            for (auto field : simdjson::dom::object(value)) members.emplace_back(field.key, field.value);
            // A repeated key keeps its last value, as a map would.
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out += '{';
            bool first = true;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
                if (!first) out += ',';
                first = false;
                write_key(out, members[i].first);
                write_sorted(out, members[i].second);
            }
            out += '}';
            break;
        }
        case simdjson::dom::element_type::ARRAY: {
            out += '[';
            bool first = true;
            for (simdjson::dom::element e : simdjson::dom::array(value)) {
                if (!first) out += ',';
                first = false;
                write_sorted(out, e);
            }
            out += ']';
            break;
        }
        case simdjson::dom::element_type::STRING:
            write_string(out, std::string_view(value));
            break;
        case simdjson::dom::element_type::INT64:
            out += std::to_string(std::int64_t(value));
            break;
        case simdjson::dom::element_type::UINT64:
            out += std::to_string(std::uint64_t(value));
            break;
        case simdjson::dom::element_type::DOUBLE:
            write_f64(out, double(value));
            break;
        case simdjson::dom::element_type::BOOL:
            out += bool(value) ? "true" : "false";
            break;
        case simdjson::dom::element_type::NULL_VALUE:
            out += "null";
            break;
    }
}

bool read_candidate(simdjson::dom::element value, rtc::Candidate& out) {
    if (!value.is_object()) return false;
    std::string_view text;
    if (value["candidate"].get(text) != simdjson::SUCCESS) return false;
    out.candidate = text;
    simdjson::dom::element field;
    if (value["sdpMid"].get(field) == simdjson::SUCCESS && !field.is_null()) {
        if (field.get(text) != simdjson::SUCCESS) return false;
        out.sdp_mid = std::string(text);
    }
    if (value["sdpMLineIndex"].get(field) == simdjson::SUCCESS && !field.is_null()) {
        std::uint64_t index = 0;
        if (field.get(index) != simdjson::SUCCESS || index > 0xffff) return false;
        out.sdp_mline_index = static_cast<std::uint16_t>(index);
    }
    if (value["usernameFragment"].get(field) == simdjson::SUCCESS && !field.is_null()) {
        if (field.get(text) != simdjson::SUCCESS) return false;
        out.username_fragment = std::string(text);
    }
    return true;
}

std::string candidate_signal(const rtc::Candidate& c) {
    std::string out = "{";
    write_key(out, "candidate");
    write_string(out, c.candidate);
    out += ',';
    write_key(out, "sdpMLineIndex");
    if (c.sdp_mline_index) {
        out += std::to_string(*c.sdp_mline_index);
    } else {
        out += "null";
    }
    out += ",\"sdpMid\":\"0\",";
    write_key(out, "usernameFragment");
    if (c.username_fragment) {
        write_string(out, *c.username_fragment);
    } else {
        out += "null";
    }
    out += '}';
    return signal_text(SignalMessage{std::move(out), std::nullopt});
}

asio::awaitable<bool> connect_peer(std::shared_ptr<Socket> socket, std::shared_ptr<Alarm> bell, std::string start,
                                   SessionEnds& ends) {
    simdjson::dom::parser parser;
    simdjson::dom::element message;
    if (parser.parse(start).get(message) != simdjson::SUCCESS) co_return false;
    std::string sorted_start;
    write_sorted(sorted_start, message);
    std::int64_t slot = -1;
    const bool offerer = message["match"]["slot"].get(slot) == simdjson::SUCCESS && slot == 0;

    // Callbacks ring the loop (a post); the queue forgets the alarm once its receiver is
    // closed, before the loop can go away.
    EventQueue events = queue::make<PeerEvent, queue::Full::wait, queue::Wake::each_item>(event_capacity);
    events.receiver.on_ready(bell->ringer());
    auto made = rtc::PeerConnection::create(parse_ice_servers(message), callbacks(events.sender, !offerer),
                                            rtc::PeerOptions{relay_only_for_tests.load()});
    if (!made) co_return false;
    rtc::PeerConnection pc = std::move(*made);
    // Callbacks waiting for room give up before the connection closes, so the stack can let go
    // of them. Also when this frame is destroyed unfinished (the loop stopped at program exit):
    // no callback may post to the loop after it.
    struct CloseEventsFirst {
        EventReceiver& events;
        ~CloseEventsFirst() { events.reset(); }
    } close_events_first{events.receiver};

    auto run = run_peer(pc, *socket, *bell, sorted_start, offerer, ends, events.receiver, events.sender);
    const bool ok = co_await std::move(run);
    events.receiver.reset();
    pc.close();
    co_return ok;
}

void testing::force_relay_only(bool on) { relay_only_for_tests.store(on); }

}  // namespace morvel::session
