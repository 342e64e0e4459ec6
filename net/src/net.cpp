// Net: opening sessions, sending inputs, and turning what the session thread delivered into
// the game's events (with every check, time limit, ping and, on a hosting client, the match).
#include "morvel_net/net.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "morvel_protocol/fields.h"
#include "morvel_protocol/modes.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"
#include "morvel_sim/movement.h"
#include "texts.h"

namespace morvel {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t max_items_per_poll = 256;
constexpr auto first_answer_limit = 10s;
constexpr auto peer_setup_limit = 25s;
constexpr auto silence_limit = 12s;
constexpr auto ping_interval = 1500ms;
constexpr auto firing_resend_interval = 4ms;
constexpr double max_latency_ms = 12000.0;

// Every value of a received state that the game relies on, in range: the bounds of the
// field tables, and the movement's own. NaN fails each test.
bool state_in_bounds(const State& s) {
    if (!within_bounds(s)) return false;
    for (const Player& p : s.players)
        if (!p.movement.valid()) return false;
    return true;
}

bool finite_axes(const Input& in) {
    return std::isfinite(in.x) && std::isfinite(in.z) && std::isfinite(in.yaw) && std::isfinite(in.pitch);
}

// round(now - at) with halves away from zero, held within 0..12000 (NaN counts as 0).
std::uint32_t latency_ms(double now_ms, double at) {
    const double v = std::round(now_ms - at);
    if (!(v > 0.0)) return 0;
    if (v > max_latency_ms) return static_cast<std::uint32_t>(max_latency_ms);
    return static_cast<std::uint32_t>(v);
}

// Appends an event, built in place (moving whole variants trips GCC 12's uninitialised-use
// warning).
template <class T>
void add(std::vector<Event>& events, T value) {
    events.emplace_back().value.template emplace<T>(std::move(value));
}

// One call of Net::poll: the clock read once, the list being built, and the way to end the
// session. Every handler below returns Flow::ended once the session is gone; poll then
// returns the list as it is.
enum class Flow { go_on, ended };

struct PollCall {
    Net& net;
    Session& current;  // the net's session, until `end` drops it
    std::vector<Event>& events;
    Instant now;
    Duration since_start;  // the session's own clock: every Duel call
    double now_ms;         // the same in ms: ping times

    Session& session() { return current; }

    // Ends the session with an error as the list's last event.
    Flow end(std::string message) {
        add<Event::Error>(events, {std::move(message)});
        net.close();
        return Flow::ended;
    }
    // Ends the session after its last event (a board, a finished state).
    Flow end_quietly() {
        net.close();
        return Flow::ended;
    }
};

// The checks and bookkeeping of a received state.
Flow accept_state(PollCall& call, State state) {
    Session& s = call.session();
    if (!s.started || s.host_duel || !state_in_bounds(state)) return call.end(text::invalid_data);
    const bool finished = state.phase == Phase::finished;
    if (state.sync) {
        if (s.last_sync_tick && state.sync->tick <= *s.last_sync_tick && !finished) return Flow::go_on;  // stale
        s.last_sync_tick = state.sync->tick;
    }
    if (state.round != s.current_round) {
        s.last_sent_at.reset();  // a new round: the next input goes out at once
        s.current_round = state.round;
    }
    std::vector<Event>& events = call.events;
    Event::State* last = events.empty() ? nullptr : std::get_if<Event::State>(&events.back().value);
    if (last && last->state.phase == state.phase && last->state.round == state.round) {
        last->state = std::move(state);
    } else {
        add<Event::State>(events, {std::move(state)});
    }
    return finished ? call.end_quietly() : Flow::go_on;
}

// The messages of the catalogue, one handler per tag.
Flow on_message(PollCall& call, Packet::Waiting& message) {
    Session& s = call.session();
    if (s.started) return call.end(text::invalid_data);
    s.deadline.reset();
    add<Event::Waiting>(call.events, {std::move(message.code)});
    return Flow::go_on;
}

Flow on_message(PollCall& call, Packet::Start& message) {
    Session& s = call.session();
    const Match& match = message.match;
    const std::optional<MatchMode> mode = find_match_mode(match.mode);
    const bool valid =
        !s.started && match.rules.valid() && (match.sync == 0 || match.sync == 2) && match.slot <= 1 && mode;
    if (!valid) return call.end(text::invalid_data);
    s.compact = match.sync == 2;
    s.binary = match.sync == 2 && match.msgpack && mode != MatchMode::p2p;
    if (match.sync == 2) s.resend_interval = std::min(std::chrono::milliseconds(match.rules.inputTimeoutMs / 2), 100ms);
    s.started = true;
    s.deadline = call.now + silence_limit;
    add<Event::Start>(call.events, {match.names, match.mode, match.rules, static_cast<std::uint32_t>(match.slot)});
    if (match.slot == 0 && mode == MatchMode::p2p) {
        s.host_duel.emplace(match.rules, s.compact, call.since_start);
        s.transport.send(write_update(Update(s.host_duel->state)));
        add<Event::State>(call.events, {s.host_duel->state});
    }
    return Flow::go_on;
}

Flow on_message(PollCall& call, Packet::State& message) { return accept_state(call, std::move(message.state)); }

Flow on_message(PollCall& call, Packet::Input& message) {
    Session& s = call.session();
    if (!s.host_duel || !finite_axes(message.input)) return call.end(text::invalid_data);
    s.host_duel->record(1, message.input, 0, 0, 0, call.since_start);
    return Flow::go_on;
}

Flow on_message(PollCall& call, Packet::Error& message) { return call.end(std::move(message.message)); }

Flow on_message(PollCall& call, Packet::Status& message) {
    Session& s = call.session();
    if (!s.started) s.deadline = call.now + peer_setup_limit;
    add<Event::Status>(call.events, {std::move(message.message)});
    return Flow::go_on;
}

Flow on_message(PollCall& call, Packet::Ping& message) {
    call.session().transport.send(write_packet(Outgoing{Outgoing::Pong{message.at}}));
    return Flow::go_on;
}

Flow on_message(PollCall& call, Packet::Pong& message) {
    add<Event::Latency>(call.events, {latency_ms(call.now_ms, message.at)});
    return Flow::go_on;
}

// A MessagePack snapshot frame.
Flow on_binary(PollCall& call, const std::vector<std::uint8_t>& bytes) {
    if (!call.session().binary || bytes.size() > max_message_bytes) return call.end(text::invalid_data);
    const auto snapshot = Snapshot::decode(bytes);
    auto state = snapshot ? snapshot->unpack() : std::nullopt;
    if (!state) return call.end(text::invalid_data);
    return accept_state(call, std::move(*state));
}

// A text from the server or the peer: at sync level 2 an array is a command (on the hosting
// client) or a snapshot; anything else is a message of the catalogue.
Flow on_text(PollCall& call, std::string& body) {
    Session& s = call.session();
    if (body.size() > max_message_bytes) return call.end(text::invalid_data);
    if (s.compact && !body.empty() && body.front() == '[') {
        if (s.host_duel) {
            const auto command = read_command(body);
            if (!command) return call.end(text::invalid_data);
            s.host_duel->command(1, *command, call.since_start);
            return Flow::go_on;
        }
        const auto snapshot = read_snapshot(body);
        auto state = snapshot ? snapshot->unpack() : std::nullopt;
        if (!state) return call.end(text::invalid_data);
        return accept_state(call, std::move(*state));
    }
    auto packet = read_packet(body);
    if (!packet) return call.end(text::invalid_data);
    return std::visit([&](auto& message) { return on_message(call, message); }, packet->value);
}

// The one reply of a leaderboard session: the board, which ends the session either way.
Flow on_board(PollCall& call, Inbound& item) {
    const auto* reply = std::get_if<Inbound::Text>(&item.value);
    auto board = reply ? read_board(reply->text) : Result<Board>(Failure{"binary item"});
    if (!board) return call.end(text::leaderboard_unavailable);
    add<Event::Board>(call.events, {std::move(*board)});
    return call.end_quietly();
}

// One item from the session thread.
Flow on_item(PollCall& call, Inbound item) {
    if (auto* error = std::get_if<Inbound::Error>(&item.value)) return call.end(std::move(error->message));
    Session& s = call.session();
    if (s.for_leaderboard) return on_board(call, item);
    if (s.started) s.deadline = call.now + silence_limit;  // every item counts, whatever follows
    if (auto* binary = std::get_if<Inbound::Binary>(&item.value)) return on_binary(call, binary->bytes);
    return on_text(call, std::get<Inbound::Text>(item.value).text);
}

Flow on_deadline(PollCall& call) {
    Session& s = call.session();
    if (!s.deadline || call.now < *s.deadline) return Flow::go_on;
    if (s.for_leaderboard) return call.end(text::leaderboard_unavailable);
    if (s.started) return call.end(text::opponent_timed_out);
    // A status pushed the limit past the set-up time: the peer never connected.
    return call.end(call.now - s.started_at < peer_setup_limit ? text::unreachable : text::peer_failed);
}

void send_ping(PollCall& call) {
    Session& s = call.session();
    if (!s.started || call.now < s.next_ping_at) return;
    s.transport.send(write_packet(Outgoing{Outgoing::Ping{call.now_ms}}));
    s.next_ping_at = call.now + ping_interval;
}

// On the hosting client: the match itself, and its update to the peer when one is due.
void advance_host_duel(PollCall& call) {
    Session& s = call.session();
    if (!s.host_duel || !s.host_duel->advance(call.since_start)) return;
    const State& state = s.host_duel->state;
    if (state.sync) {
        s.last_sync_tick = state.sync->tick;
    } else {
        s.last_sync_tick.reset();
    }
    s.current_round = state.round;
    s.transport.send(write_update(Update(state)));
    add<Event::State>(call.events, {state});
    if (state.phase == Phase::finished) call.end_quietly();
}

}  // namespace

Session::Session(Transport transport_, bool for_leaderboard_, Instant now)
    : transport(std::move(transport_)),
      started_at(now),
      next_ping_at(now),
      deadline(now + first_answer_limit),
      for_leaderboard(for_leaderboard_) {}

Net::Net() : Net([] { return std::chrono::steady_clock::now(); }, &Transport::open) {}

Net::Net(Clock clock, Opener opener) : clock_(std::move(clock)), opener_(std::move(opener)) {}

void Net::leaderboard(std::string_view address, std::string_view token) {
    connect(address, std::string(token), true);
}

void Net::connect_with_rules(std::string_view address, std::string_view name, std::string_view token,
                             std::string_view mode, std::string_view code, const std::optional<Rules>& rules) {
    Outgoing::Hello hello;
    // Ranked matches play the server's rules.
    if (const auto hosted = find_match_mode(mode); hosted && hosted != MatchMode::ranked) hello.rules = rules;
    hello.name = name;
    hello.token = token;
    hello.mode = mode;
    hello.code = code;
    connect(address, write_packet(Outgoing{hello}), false);
}

void Net::connect(std::string_view address, std::string first_text, bool for_leaderboard) {
    close();
    const auto canonical = origin(address);
    Transport transport = [&] {
        if (!canonical) return Transport::failed(text::invalid_address);
        std::string url = for_leaderboard ? leaderboard_url(*canonical) : match_url(*canonical);
        return opener_(std::move(url), std::move(first_text), for_leaderboard);
    }();
    session_.emplace(std::move(transport), for_leaderboard, clock_());
}

void Net::close() { session_.reset(); }

std::uint32_t Net::send(const Input& input) {
    if (!session_ || !session_->started) return 0;
    Session& s = *session_;
    const Instant now = clock_();

    if (s.host_duel) {
        s.seq += 1;
        s.host_duel->record(0, input, s.seq, s.current_round, s.last_sync_tick.value_or(0),
                            std::max(Duration::zero(), Duration(now - s.started_at)));
        return s.seq;
    }

    const std::chrono::nanoseconds interval =
        (s.compact && input.fire) ? std::chrono::nanoseconds(firing_resend_interval) : s.resend_interval;
    if (s.last_sent_at && input == s.last_input && now - *s.last_sent_at < interval) return s.seq;

    s.seq += 1;
    std::string text;
    if (s.compact) {
        Command command;
        command.seq = s.seq;
        command.round = s.current_round;
        command.x = input.x;
        command.z = input.z;
        command.yaw = input.yaw;
        command.pitch = input.pitch;
        command.buttons = input_buttons(input);
        command.view_tick = s.last_sync_tick.value_or(0);
        text = write_command(command);
    } else {
        text = write_packet(Outgoing{Outgoing::Input{input}});
    }
    if (s.transport.send(std::move(text))) {
        s.last_input = input;
        s.last_sent_at = now;
    } else {
        s.last_sent_at.reset();
    }
    return s.seq;
}

std::vector<Event> Net::poll() {
    std::vector<Event> events;
    if (!session_) return events;
    const Instant now = clock_();
    const auto since_start = now - session_->started_at;
    PollCall call{*this, *session_, events, now, std::max(Duration::zero(), Duration(since_start)),
                  std::chrono::duration<double, std::milli>(since_start).count()};

    // 1. Drain.
    for (std::size_t n = 0; n < max_items_per_poll; ++n) {
        std::optional<Inbound> item;
        const queue::Status status = session_->transport.receive(item);
        if (status == queue::Status::empty) break;
        if (status == queue::Status::closed) {
            call.end(text::connection_closed);
            return events;
        }
        if (on_item(call, std::move(*item)) == Flow::ended) return events;
    }
    // 2. Deadline, 3. ping, 4. the hosted match.
    if (on_deadline(call) == Flow::ended) return events;
    send_ping(call);
    advance_host_duel(call);
    return events;
}

}  // namespace morvel
