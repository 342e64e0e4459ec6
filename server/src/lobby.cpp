// The lobby task: joins, the ranked queue, private rooms, signalling relay, hosted matches
// and their results.
#include "lobby.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <limits>
#include <utility>

#include "codec.h"
#include "morvel_base/unicode.h"
#include "morvel_protocol/lobby.h"
#include "morvel_protocol/room_code.h"
#include "morvel_protocol/snapshot.h"
#include "names.h"
#include "oplog.h"
#include "rankings.h"

namespace vantor::lobby {
namespace {

namespace asio = boost::asio;
using morvel::Phase;

// A rule key a room creator may not change: the server's value stays.
bool server_owned(std::string_view key) {
    // A key that matches no rule field counts as not server-owned, so requested_rules copies it
    // into the merged object and leaves the verdict to read_rules.
    const morvel::RuleField* field = morvel::find_rule_field(key);
    return field != nullptr && field->server_owned;
}

// {"message":TEXT,"type":KIND}
std::string notice(std::string_view kind, std::string_view text) {
    Json v = Json::object({});
    v.set("message", Json(std::string(text)));
    v.set("type", Json(std::string(kind)));
    return to_text(v);
}

// The result is dropped on purpose: when the client's queue is full or gone the message is lost,
// because the lobby must never wait for one client.
void send_text(const OutboxSender& outgoing, std::string text) { (void)outgoing.try_send(WsMessage{std::move(text), false}); }

void send_status(const OutboxSender& outgoing, std::string_view text) { send_text(outgoing, notice("status", text)); }

// A missing member and one that is not a string both give an empty view. The view points into `v`,
// so it must not outlive that value.
std::string_view string_member(const Json& v, std::string_view key) {
    const Json* m = v.find(key);
    return m != nullptr && m->type() == Json::Type::string ? std::string_view(m->as_string()) : std::string_view();
}

// Queues a client under a code ("" for the ranked queue) and tells it so.
void queue_client(Lobby& lobby, Mode mode, Client client, const std::string& code) {
    // The notice has to go out before the last line, which moves `client` and its outgoing queue
    // into the waiting map.
    Json v = Json::object({});
    v.set("code", Json(code));
    v.set("type", Json(std::string("waiting")));
    send_text(client.outgoing, to_text(v));
    lobby.positions[client.id] = Waiting{code};
    // This assignment would replace a client already waiting under the same code. hello prevents
    // that: it empties the ranked slot first and draws room codes until one is unused.
    lobby.waiting[code] = {mode, std::move(client)};
}

// The rules a hello asks for, or nothing when they do not read or are not valid.
std::optional<morvel::Rules> requested_rules(const Lobby& lobby, const Json& overrides) {
    if (overrides.type() != Json::Type::object) return std::nullopt;
    // Starting from the server's full rule set lets a hello name only the rules it changes; the
    // others keep the server's values.
    Json merged = write_rules(lobby.rules);
    for (const auto& [key, value] : overrides.as_object()) {
        // A server-owned key is skipped silently rather than refused, so a client may send back a
        // complete rule set.
        if (server_owned(key)) continue;
        merged.set(key, value);
    }
    // Values are checked only after merging, so a combination of overridden and kept rules is
    // judged as a whole.
    auto rules = read_rules(merged);
    if (!rules || !rules->valid()) return std::nullopt;
    return *rules;
}

// The sync level a hello asks for: the integer 1 or 2, anything else 0.
std::uint8_t requested_sync(const Json* sync) {
    // The type is tested before the value is read, so the string "2" gives 0, as does the integer
    // 3.
    if (sync == nullptr || sync->type() != Json::Type::u64) return 0;
    const std::uint64_t level = sync->as_u64();
    return level == 1 || level == 2 ? static_cast<std::uint8_t>(level) : 0;
}

// Trims first, then raises ASCII letters only, so " abc " becomes "ABC" while bytes outside a-z
// stay as they are, whatever the locale.
std::string normalise_code(std::string_view code) {
    std::string out(morvel::trim_unicode_space(code));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The update of a state in the room's agreed form: MessagePack snapshots when agreed,
// otherwise JSON text (a snapshot array or the full state message).
WsMessage update_message(const morvel::State& state, std::uint8_t sync, bool msgpack) {
    const morvel::Update update = morvel::Update::for_sync(state, sync);
    if (msgpack) {
        // Only the compact form has a binary encoding. Any other form falls through to the JSON
        // text below, even when `msgpack` is set.
        if (const auto* compact = std::get_if<morvel::Update::Compact>(&update.form)) {
            const std::vector<std::uint8_t> bytes = compact->snapshot.encode();
            return WsMessage{std::string(bytes.begin(), bytes.end()), true};
        }
    }
    return WsMessage{morvel::write_update(update), false};
}

}  // namespace

morvel::Duration lobby_time(const Lobby& lobby) {
    // The clock is steady, so changes to the system time cannot move a duel's time backwards.
    return std::chrono::duration_cast<morvel::Duration>(Clock::now() - lobby.start);
}

void send_error(const OutboxSender& outgoing, std::string_view text) { send_text(outgoing, notice("error", text)); }

// The checks down to the rules change no lobby state, so a refusal there has nothing to undo. A
// client that passes ends up in `positions`, through queue_client or begin, and that entry is what
// message, command and leave look up later.
void hello(Lobby& lobby, Json value, OutboxSender outgoing, std::uint64_t id) {
    // Every refusal drops the sender, so the connection ends once the error is out.
    if (string_member(value, "type") != "hello") return send_error(outgoing, "Join a match first.");
    const Json* version = value.find("version");
    // The version must be the integer 1; a missing member or the string "1" gets the same refusal
    // as a different number.
    if (version == nullptr || version->type() != Json::Type::u64 || version->as_u64() != 1) {
        return send_error(outgoing, "Client version mismatch. Update and try again.");
    }
    auto name = clean_name(string_member(value, "name"));
    auto player = player_id(string_member(value, "token"));
    if (!name || !player) return send_error(outgoing, "Invalid player name or identity.");

    namespace modes = morvel::modes;
    const std::string_view mode = string_member(value, "mode");
    const std::optional<Mode> hosted = morvel::find_match_mode(mode);
    morvel::Rules rules = lobby.rules;
    // Overrides count only for modes that open a private room. A ranked hello that carries rules
    // is not refused; its rules are ignored and the server's apply.
    if (const Json* overrides = value.find("rules"); overrides != nullptr && hosted && hosted != Mode::ranked) {
        auto requested = requested_rules(lobby, *overrides);
        if (!requested) return send_error(outgoing, "Invalid match rules.");
        rules = *requested;
    }
    const Json* msgpack = value.find("msgpack");
    const Json* sync = value.find("sync");
    // `outgoing` is moved into the client here, so every later reply must go through
    // `client.outgoing`.
    Client client{*player, *name, rules, std::move(outgoing), id,
                  msgpack != nullptr && msgpack->type() == Json::Type::boolean && msgpack->as_bool(),
                  requested_sync(sync)};

    if (mode == modes::join) {
        const std::string code = normalise_code(string_member(value, "code"));
        // The length test also keeps an empty code away from the map, where "" is the ranked
        // queue; without it a join without a code could take the waiting ranked player.
        auto entry = code.size() == morvel::room_code_length ? lobby.waiting.find(code) : lobby.waiting.end();
        if (entry != lobby.waiting.end()) {
            // The waiter is moved out before the erase, which destroys the map entry. Erasing at
            // once also uses up the code, so a third client cannot join with it.
            auto [room_mode, waiter] = std::move(entry->second);
            lobby.waiting.erase(entry);
            // The creator's rules apply; the joining player's are not used.
            if (waiter.outgoing.receiver_alive()) return begin(lobby, room_mode, std::move(waiter), std::move(client));
            // The waiter's connection has ended but its Leave has not been handled yet. With the
            // position gone, that Leave finds nothing to do.
            lobby.positions.erase(waiter.id);
        }
        return send_error(client.outgoing, "Room not found. Check the code and server.");
    }
    if (hosted == Mode::ranked) {
        // The insert is both the test and the reservation. It also rules out pairing a player with
        // itself. The id is released by leave while queued, by remove_room once in a room, or
        // below for a dead waiter.
        if (!lobby.busy.insert(client.player_id).second) {
            return send_error(client.outgoing, "This profile is already in a ranked duel or queue.");
        }
        // At most one client waits here, since the next ranked arrival either plays against it or
        // takes its place.
        auto queued = lobby.waiting.find("");
        if (queued != lobby.waiting.end()) {
            Client waiter = std::move(queued->second.second);
            lobby.waiting.erase(queued);
            if (waiter.outgoing.receiver_alive()) return begin(lobby, Mode::ranked, std::move(waiter), std::move(client));
            lobby.positions.erase(waiter.id);
            // With its position erased, the dead waiter's later Leave returns early and would not
            // free this id, so the player would stay locked out of ranked play. It cannot be the
            // new client's id, because the insert above would have failed.
            lobby.busy.erase(waiter.player_id);
        }
        return queue_client(lobby, Mode::ranked, std::move(client), "");
    }
    if (hosted) {
        std::string code;
        // Only waiting rooms are compared. A code may come up again once its match has begun, as
        // running rooms are keyed by client id.
        do {
            code = room_code();
        } while (lobby.waiting.contains(code));
        return queue_client(lobby, *hosted, std::move(client), code);
    }
    send_error(client.outgoing, "Invalid game mode.");
}

// Both clients must already be out of the waiting map. `first` is the one that waited: it takes
// slot 0, and its rules govern the match.
void begin(Lobby& lobby, Mode mode, Client first, Client second) {
    auto room = std::make_shared<Room>();
    room->mode = mode;
    // Differing levels do not settle on the lower one: 2 and 1 give 0, as do 2 and 0.
    room->sync = first.sync == second.sync ? first.sync : 0;
    room->msgpack = first.msgpack && second.msgpack && room->sync == 2 && mode != Mode::p2p;
    // This must precede the move of `first` below, because it reads the rules. A peer-to-peer room
    // stays without a duel, and that absence is how message, command, tick and send_sync tell the
    // two kinds apart.
    if (mode != Mode::p2p) room->duel.emplace(first.rules, room->sync != 0, lobby_time(lobby));
    room->clients = {std::move(first), std::move(second)};

    // The room takes the id of its slot 0 client, so no separate counter is needed as long as
    // client ids are unique.
    const std::uint64_t id = room->clients[0].id;
    morvel::StartMessage start;
    morvel::Match& match = start.match;
    match.rules = room->clients[0].rules;
    match.sync = room->sync;
    match.msgpack = room->msgpack;
    match.names = {room->clients[0].name, room->clients[1].name};
    match.mode = std::string(mode_name(mode));
    if (mode == Mode::p2p) start.ice_servers = lobby.ice_servers;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // For the client that waited, this replaces its Waiting position; from here on its leave
        // ends the room.
        lobby.positions[room->clients[slot].id] = InRoom{id, slot};
        // Both clients get the same start message except for this field, so one object is reused
        // and written out twice.
        match.slot = slot;
        std::string text;
        morvel::write_start(text, start);
        send_text(room->clients[slot].outgoing, std::move(text));
    }
    // The first state follows the start messages, so a client knows its slot before any update.
    // The waiting notice and the start make two messages, still under the congestion limit of 3.
    // Without a duel this sends nothing.
    send_sync(*room);
    lobby.rooms[id] = std::move(room);
}

namespace {

// Where a client plays: its room and its slot there. Nothing for a client that waits or is
// unknown, and nothing once its room is gone.
struct Seat {
    std::uint64_t room_id;
    // Borrowed from the lobby's `rooms`; it dangles as soon as remove_room or end_room has dropped
    // the room.
    Room* room;
    std::size_t slot;
};

std::optional<Seat> seat_of(Lobby& lobby, std::uint64_t client) {
    auto pos = lobby.positions.find(client);
    if (pos == lobby.positions.end()) return std::nullopt;
    const auto* in_room = std::get_if<InRoom>(&pos->second);
    if (in_room == nullptr) return std::nullopt;
    auto found = lobby.rooms.find(in_room->room);
    if (found == lobby.rooms.end()) return std::nullopt;
    return Seat{in_room->room, found->second.get(), in_room->slot};
}

}  // namespace

void message(Lobby& lobby, const Json& value, std::uint64_t client) {
    const std::optional<Seat> seat = seat_of(lobby, client);
    if (!seat) return;
    const Json* type_member = value.find("type");
    // Malformed messages are ignored without a reply, and the client keeps its seat.
    if (type_member == nullptr || type_member->type() != Json::Type::string) return;
    const std::string* type = &type_member->as_string();
    Room& room = *seat->room;
    const std::size_t slot = seat->slot;

    if (!room.duel) {
        if (*type == "ready") {
            // Repeating "ready" changes nothing. When the second slot turns ready, the room is
            // destroyed, so `room` must not be used after that; later messages and leaves from
            // either peer find no position and have no effect.
            room.ready[slot] = true;
            // Both peers are connected: the server keeps nothing more of this match.
            if (room.ready[0] && room.ready[1]) remove_room(lobby, seat->room_id);
        } else if (*type == "signal") {
            // The values go on unread, each only when the sender gave it.
            morvel::SignalMessage relay;
            if (const Json* m = value.find("candidate")) relay.candidate = to_text(*m);
            if (const Json* m = value.find("sdp")) relay.sdp = to_text(*m);
            std::string text;
            morvel::write_signal(text, relay);
            // With two slots, `1 - slot` is the other peer: 0 gives 1 and 1 gives 0.
            send_text(room.clients[1 - slot].outgoing, std::move(text));
        }
        return;
    }
    if (*type == "input") {
        const Json* input_member = value.find("input");
        if (input_member == nullptr) return;
        auto input = read_input(*input_member);
        // A plain input carries no sequence data.
        if (input) room.duel->record(slot, *input, 0, 0, 0, lobby_time(lobby));
    }
}

void command(Lobby& lobby, const morvel::Command& cmd, std::uint64_t client) {
    const std::optional<Seat> seat = seat_of(lobby, client);
    if (!seat) return;
    Room& room = *seat->room;
    // Commands count only in hosted rooms that agreed on a sync level; a room at level 0 is driven
    // by "input" messages instead.
    if (!room.duel || room.sync == 0) return;
    room.duel->command(seat->slot, cmd, lobby_time(lobby));
}

void leave(Lobby& lobby, std::uint64_t client) {
    auto pos = lobby.positions.find(client);
    if (pos == lobby.positions.end()) return;
    // Copied because the erase on the next line destroys the stored position.
    const Position position = pos->second;
    lobby.positions.erase(pos);
    if (const auto* waiting = std::get_if<Waiting>(&position)) {
        auto entry = lobby.waiting.find(waiting->code);
        if (entry == lobby.waiting.end()) return;
        // This reads the player id from the entry, so it has to come before the entry is erased.
        // Private rooms never enter the busy set.
        if (waiting->code.empty()) lobby.busy.erase(entry->second.second.player_id);
        lobby.waiting.erase(entry);
        return;
    }
    const auto& in_room = std::get<InRoom>(position);
    // end_room drops the positions of both players, so the opponent's own Leave later returns
    // early and a match cannot be forfeited twice.
    if (lobby.rooms.contains(in_room.room)) end_room(lobby, in_room.room, Ending::player_left, in_room.slot);
}

std::shared_ptr<Room> remove_room(Lobby& lobby, std::uint64_t id) {
    // The id must name an existing room, as the iterator is used unchecked. Callers pass ids they
    // have just found in `rooms`.
    auto found = lobby.rooms.find(id);
    std::shared_ptr<Room> room = std::move(found->second);
    lobby.rooms.erase(found);
    for (const Client& c : room->clients) {
        lobby.positions.erase(c.id);
        // Ranked players are released before their result is stored, so they can queue again while
        // the write is still pending.
        if (room->mode == Mode::ranked) lobby.busy.erase(c.player_id);
    }
    return room;
}

void handle(Lobby& lobby, Event event) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Join>) {
                hello(lobby, std::move(e.value), std::move(e.outgoing), e.client);
            } else if constexpr (std::is_same_v<E, Message>) {
                message(lobby, e.value, e.client);
            } else if constexpr (std::is_same_v<E, Command>) {
                command(lobby, e.command, e.client);
            } else {
                leave(lobby, e.client);
            }
        },
        event);
}

void tick(Lobby& lobby, std::uint32_t ticks) {
    const morvel::Duration now = lobby_time(lobby);
    // Ids are collected first because end_room erases from `rooms`, which would invalidate the
    // iterator of the loop below.
    std::vector<std::uint64_t> finished;
    for (auto& [id, room] : lobby.rooms) {
        if (!room->duel || !room->duel->advance_ticks(now, ticks)) continue;
        // A finished match's final state goes out with its ending, not here.
        if (room->duel->state.phase == Phase::finished) {
            finished.push_back(id);
        } else {
            send_sync(*room);
        }
    }
    for (std::uint64_t id : finished) end_room(lobby, id, Ending::played_out);
}

void send_sync(const Room& room) {
    if (!room.duel) return;
    const morvel::State& state = room.duel->state;
    const bool finished = state.phase == Phase::finished;
    std::array<bool, 2> receive{};
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // With two unsent messages a client still gets the update; with three it misses this one.
        // The finished state ignores the limit, since no later update would make up for it.
        receive[slot] = finished || room.clients[slot].outgoing.queued() < congestion_limit;
    }
    if (!receive[0] && !receive[1]) return;
    // Encoded once for both slots, and not at all when neither can take it.
    const WsMessage update = update_message(state, room.sync, room.msgpack);
    for (std::size_t slot : {std::size_t{1}, std::size_t{0}}) {
        if (receive[slot]) (void)room.clients[slot].outgoing.try_send(update);
    }
}

void end_room(Lobby& lobby, std::uint64_t id, Ending ending, std::size_t leaver) {
    // The room leaves the lobby first, while the shared pointer keeps it alive. Nothing in the
    // lobby can reach it any more, so the pool thread that records the result can work on its
    // state.
    std::shared_ptr<Room> room = remove_room(lobby, id);
    if (ending == Ending::player_left) {
        // A ranked match abandoned before its first round starts is not counted. Leaving in the
        // countdown of round 2 is already a forfeit.
        const bool first_countdown =
            room->duel && room->duel->state.round == 1 && room->duel->state.phase == Phase::countdown;
        if (room->mode != Mode::ranked || first_countdown) {
            send_error(room->clients[1 - leaver].outgoing, "Opponent disconnected.");
            return;
        }
        // The leaver forfeits.
        morvel::State& state = room->duel->state;
        // The duel did not end by itself, so its state is completed by hand: if slot 0 leaves, the
        // winner is 1. The finished phase also lets send_sync deliver it to a congested client.
        state.phase = Phase::finished;
        state.time = 0.0f;
        state.winner = static_cast<std::uint8_t>(1 - leaver);
        // Recording may block, so it runs on the thread pool and the lobby goes on ticking other
        // rooms. The lambda is mutable so that it can move its captured pointers on.
        asio::post(*lobby.blocking, [room, rankings = lobby.rankings, leaver]() mutable {
            record_result(Ending::player_left, leaver, std::move(room), std::move(rankings), 1 - leaver);
        });
        return;
    }
    if (room->mode != Mode::ranked) {
        send_sync(*room);
        return;
    }
    const std::size_t winner = room->duel->state.winner.value_or(0);
    // The final state is not sent here; record_result sends it after the write.
    asio::post(*lobby.blocking, [room, rankings = lobby.rankings, winner]() mutable {
        record_result(Ending::played_out, 0, std::move(room), std::move(rankings), winner);
    });
}

void record_result(Ending ending, std::size_t leaver, std::shared_ptr<Room> room, std::shared_ptr<Rankings> rankings,
                   std::size_t winner) {
    // Runs on a pool thread. The remaining player hears of the forfeit before the write, which may
    // take time. `leaver` has no meaning for a match that was played out.
    if (ending == Ending::player_left) send_status(room->clients[1 - leaver].outgoing, "Opponent forfeited");
    const Client& w = room->clients[winner];
    const Client& l = room->clients[1 - winner];
    auto result = rankings->record(RankedPlayer{w.player_id, w.name}, RankedPlayer{l.player_id, l.name});
    // A failed write does not hold back the ending: the detail goes to the log only, both players
    // get a general notice, and the final state still follows.
    if (!result) {
        oplog::verbatim("score-write", "Score write failed: " + result.failure().detail);
        for (const Client& c : room->clients) send_status(c.outgoing, "Result could not be saved.");
    }
    // The finished state goes out only after the write was attempted.
    send_sync(*room);
}

Events::Events(std::size_t capacity, asio::any_io_executor lobby_loop)
    : queue_(morvel::queue::make<Event, morvel::queue::Full::wait, morvel::queue::Wake::when_parked>(capacity)),
      lobby_(std::make_shared<morvel::Alarm>(std::move(lobby_loop))) {
    queue_.receiver.on_ready(lobby_->ringer());
}

bool Events::try_send(Event& event) {
    std::uint64_t unused = 0;
    // Success means queued and nothing else; a full queue and a closed one both give false.
    return queue_.sender.try_send_or_wait(event, nullptr, unused) == morvel::queue::Sent::queued;
}

asio::awaitable<bool> Events::send(Event event) { return morvel::queue::send(queue_.sender, std::move(event)); }

void Events::take(std::vector<Event>& out, std::size_t max) { (void)queue_.receiver.take(out, max); }

// `closed_` is tested first because close() resets the receiver, which must not be asked
// afterwards.
bool Events::ready() { return !closed_ && queue_.receiver.ready(); }

asio::awaitable<void> Events::wait_until(Clock::time_point deadline) {
    return morvel::queue::wait(queue_.receiver, *lobby_, deadline);
}

void Events::close() {
    closed_ = true;
    queue_.receiver.reset();
}

Sender start(asio::any_io_executor executor, std::shared_ptr<Rankings> rankings, Json ice_servers,
             const morvel::Rules& rules, asio::thread_pool& blocking) {
    auto lobby = std::make_shared<Lobby>();
    // Turned into text once, so each peer-to-peer start reuses the same string.
    lobby->ice_servers = to_text(ice_servers);
    lobby->rankings = std::move(rankings);
    lobby->start = Clock::now();
    lobby->rules = rules;
    // Only borrowed: the pool must outlive the lobby task.
    lobby->blocking = &blocking;
    auto events = std::make_shared<Events>(event_capacity, executor);
    // The lobby's executor runs on one thread (its own loop), so the task needs no strand.
    asio::co_spawn(executor, run(std::move(lobby), events), asio::detached);
    return events;
}

// GCC 12 inlines Asio's frame allocator (aligned_alloc, released with free) into this
// coroutine and then mistakes the pair for a mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> run(std::shared_ptr<Lobby> lobby, Sender events) {
    // The tick rate becomes a clock period, for example 20 ms at 50 ticks per second.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / static_cast<double>(lobby->rules.tickRate)));
    const Clock::time_point origin = Clock::now();
    Clock::time_point last_tick = origin;
    Clock::time_point next_fire = origin + period;
    // The tick and the event queue take turns when both are due (morvel::queue::Turns), so
    // that neither a busy queue delays ticks nor ticks delay events by more than one turn.
    morvel::queue::Turns<2> turns;
    // The order must match the array given to `turns.next` below, since the returned index is
    // compared with these values.
    enum Source : std::size_t { timer_source, event_source };
    Events& queue = *events;
    std::vector<Event> batch;
    batch.reserve(batch_size);

    auto handle_batch = [&] {
        // The batch is capped, so a long backlog is worked off in pieces with ticks in between.
        // The vector is reused and keeps its capacity.
        queue.take(batch, batch_size);
        for (Event& e : batch) handle(*lobby, std::move(e));
        batch.clear();
    };
    auto fire = [&](Clock::time_point now) {
        // A late firing catches up in one call; missed firings are skipped.
        const double due = std::round(std::chrono::duration<double>(now - last_tick) / period);
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined.
        const auto ticks = static_cast<std::uint32_t>(
            std::clamp(due, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
        last_tick = now;
        // The next firing stays on the grid counted from `origin`, so delays do not add up. At 65
        // ms with a 20 ms period, the integer division gives 3, plus 1 is 4, and the next firing
        // is at 80 ms, later than `now` in every case.
        const auto periods = (now - origin) / period + 1;
        next_fire = origin + periods * period;
        tick(*lobby, ticks);
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        // One reading of the clock decides whether the tick is due and is passed on to `fire`, so
        // both work with the same moment.
        const auto source = turns.next({now >= next_fire, queue.ready()});
        if (source == timer_source) {
            fire(now);
        } else if (source == event_source) {
            handle_batch();
        } else {
            // Sleep until an event arrives or the tick is due.
            co_await queue.wait_until(next_fire);
        }
    }
}
#pragma GCC diagnostic pop

}  // namespace vantor::lobby
