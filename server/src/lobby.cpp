// The lobby task: joins, the ranked queue, private rooms, signalling relay, hosted matches
// and their results.
#include "lobby.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "codec.h"
#include "names.h"
#include "rankings.h"

namespace vantor_server::lobby {
namespace {

namespace asio = boost::asio;
using morvel::Phase;

// Rule keys a room creator may not change: they belong to the server.
constexpr std::array<std::string_view, 4> server_owned_rules = {"tickRate", "snapshotRate", "inputTimeoutMs",
                                                                "maxRewindMs"};

// {"message":TEXT,"type":KIND}
std::string notice(std::string_view kind, std::string_view text) {
    json::Value v = json::Value::object();
    v.set("message", json::Value(std::string(text)));
    v.set("type", json::Value(std::string(kind)));
    return v.text();
}

void send_text(const OutboxSender& outgoing, std::string text) { (void)outgoing.try_send(WsMessage{std::move(text), false}); }

void send_status(const OutboxSender& outgoing, std::string_view text) { send_text(outgoing, notice("status", text)); }

std::string_view string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    const std::string* s = m != nullptr ? m->string() : nullptr;
    return s != nullptr ? std::string_view(*s) : std::string_view();
}

// Queues a client under a code ("" for the ranked queue) and tells it so.
void queue_client(Lobby& lobby, Mode mode, Client client, const std::string& code) {
    json::Value v = json::Value::object();
    v.set("code", json::Value(code));
    v.set("type", json::Value(std::string("waiting")));
    send_text(client.outgoing, v.text());
    lobby.positions[client.id] = Waiting{code};
    lobby.waiting[code] = {mode, std::move(client)};
}

// The rules a hello asks for, or nothing when they do not read or are not valid.
std::optional<morvel::Rules> requested_rules(const Lobby& lobby, const json::Value& overrides) {
    if (!overrides.is_object()) return std::nullopt;
    json::Value merged = codec::write_rules(lobby.rules);
    for (const auto& [key, value] : overrides.members()) {
        if (std::find(server_owned_rules.begin(), server_owned_rules.end(), key) != server_owned_rules.end()) continue;
        merged.set(key, value);
    }
    auto rules = codec::read_rules(merged);
    if (!rules || !rules->valid()) return std::nullopt;
    return *rules;
}

std::string normalise_code(std::string_view code) {
    std::string out(trim_whitespace(code));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::Ranked: return "ranked";
        case Mode::Dedicated: return "dedicated";
        case Mode::P2p: return "p2p";
    }
    return "";
}

morvel::Duration lobby_time(const Lobby& lobby) {
    return std::chrono::duration_cast<morvel::Duration>(Clock::now() - lobby.start);
}

void send_error(const OutboxSender& outgoing, std::string_view text) { send_text(outgoing, notice("error", text)); }

void hello(Lobby& lobby, json::Value value, OutboxSender outgoing, std::uint64_t id) {
    // Every refusal drops the sender, so the connection ends once the error is out.
    if (string_member(value, "type") != "hello") return send_error(outgoing, "Join a match first.");
    const json::Value* version = value.find("version");
    if (version == nullptr || version->u64() != 1u) {
        return send_error(outgoing, "Client version mismatch. Update and try again.");
    }
    auto name = clean_name(string_member(value, "name"));
    auto player = player_id(string_member(value, "token"));
    if (!name || !player) return send_error(outgoing, "Invalid player name or identity.");

    const std::string_view mode = string_member(value, "mode");
    morvel::Rules rules = lobby.rules;
    if (const json::Value* overrides = value.find("rules"); overrides != nullptr && (mode == "p2p" || mode == "dedicated")) {
        auto requested = requested_rules(lobby, *overrides);
        if (!requested) return send_error(outgoing, "Invalid match rules.");
        rules = *requested;
    }
    const json::Value* msgpack = value.find("msgpack");
    const json::Value* sync = value.find("sync");
    Client client{*player, *name, rules, std::move(outgoing), id,
                  msgpack != nullptr && msgpack->boolean() == true,
                  static_cast<std::uint8_t>(sync != nullptr && (sync->u64() == 1u || sync->u64() == 2u) ? *sync->u64() : 0)};

    if (mode == "join") {
        const std::string code = normalise_code(string_member(value, "code"));
        auto entry = code.size() == 6 ? lobby.waiting.find(code) : lobby.waiting.end();
        if (entry != lobby.waiting.end()) {
            auto [room_mode, waiter] = std::move(entry->second);
            lobby.waiting.erase(entry);
            // The creator's rules apply; the joining player's are not used.
            if (waiter.outgoing.receiver_alive()) return begin(lobby, room_mode, std::move(waiter), std::move(client));
            lobby.positions.erase(waiter.id);
        }
        return send_error(client.outgoing, "Room not found. Check the code and server.");
    }
    if (mode == "ranked") {
        if (!lobby.busy.insert(client.player_id).second) {
            return send_error(client.outgoing, "This profile is already in a ranked duel or queue.");
        }
        auto queued = lobby.waiting.find("");
        if (queued != lobby.waiting.end()) {
            Client waiter = std::move(queued->second.second);
            lobby.waiting.erase(queued);
            if (waiter.outgoing.receiver_alive()) return begin(lobby, Mode::Ranked, std::move(waiter), std::move(client));
            lobby.positions.erase(waiter.id);
            lobby.busy.erase(waiter.player_id);
        }
        return queue_client(lobby, Mode::Ranked, std::move(client), "");
    }
    if (mode == "p2p" || mode == "dedicated") {
        std::string code;
        do {
            code = room_code();
        } while (lobby.waiting.contains(code));
        return queue_client(lobby, mode == "p2p" ? Mode::P2p : Mode::Dedicated, std::move(client), code);
    }
    send_error(client.outgoing, "Invalid game mode.");
}

void begin(Lobby& lobby, Mode mode, Client first, Client second) {
    auto room = std::make_shared<Room>();
    room->mode = mode;
    room->sync = first.sync == second.sync ? first.sync : 0;
    room->msgpack = first.msgpack && second.msgpack && room->sync == 2 && mode != Mode::P2p;
    if (mode != Mode::P2p) room->duel.emplace(first.rules, room->sync != 0, lobby_time(lobby));
    room->clients = {std::move(first), std::move(second)};

    const std::uint64_t id = room->clients[0].id;
    const json::Value rules = codec::write_rules(room->clients[0].rules);
    json::Value names = json::Value::array();
    names.push(json::Value(room->clients[0].name));
    names.push(json::Value(room->clients[1].name));
    for (std::size_t slot = 0; slot < 2; ++slot) {
        lobby.positions[room->clients[slot].id] = InRoom{id, slot};
        json::Value match = json::Value::object();
        match.set("mode", json::Value(std::string(mode_name(mode))));
        if (room->msgpack) match.set("msgpack", json::Value(true));
        match.set("names", names);
        match.set("rules", rules);
        match.set("slot", json::Value(static_cast<std::uint64_t>(slot)));
        match.set("sync", json::Value(static_cast<std::uint64_t>(room->sync)));
        json::Value start = json::Value::object();
        if (mode == Mode::P2p) start.set("iceServers", lobby.ice_servers);
        start.set("match", std::move(match));
        start.set("type", json::Value(std::string("start")));
        send_text(room->clients[slot].outgoing, start.text());
    }
    send_sync(*room);
    lobby.rooms[id] = std::move(room);
}

void message(Lobby& lobby, const json::Value& value, std::uint64_t client) {
    auto pos = lobby.positions.find(client);
    if (pos == lobby.positions.end()) return;
    const auto* in_room = std::get_if<InRoom>(&pos->second);
    if (in_room == nullptr) return;
    auto found = lobby.rooms.find(in_room->room);
    if (found == lobby.rooms.end()) return;
    const json::Value* type_member = value.find("type");
    const std::string* type = type_member != nullptr ? type_member->string() : nullptr;
    if (type == nullptr) return;
    Room& room = *found->second;
    const std::size_t slot = in_room->slot;

    if (!room.duel) {
        if (*type == "ready") {
            room.ready[slot] = true;
            // Both peers are connected: the server keeps nothing more of this match.
            if (room.ready[0] && room.ready[1]) remove_room(lobby, in_room->room);
        } else if (*type == "signal") {
            json::Value relay = json::Value::object();
            relay.set("type", json::Value(std::string("signal")));
            for (const char* key : {"sdp", "candidate"}) {
                if (const json::Value* m = value.find(key)) relay.set(key, *m);
            }
            send_text(room.clients[1 - slot].outgoing, relay.text());
        }
        return;
    }
    if (*type == "input") {
        const json::Value* input_member = value.find("input");
        if (input_member == nullptr) return;
        auto input = codec::read_input(*input_member);
        // A plain input carries no sequence data.
        if (input) room.duel->record(slot, *input, 0, 0, 0, lobby_time(lobby));
    }
}

void command(Lobby& lobby, const morvel::Command& cmd, std::uint64_t client) {
    auto pos = lobby.positions.find(client);
    if (pos == lobby.positions.end()) return;
    const auto* in_room = std::get_if<InRoom>(&pos->second);
    if (in_room == nullptr) return;
    auto found = lobby.rooms.find(in_room->room);
    if (found == lobby.rooms.end()) return;
    Room& room = *found->second;
    if (!room.duel || room.sync == 0) return;
    room.duel->command(in_room->slot, cmd, lobby_time(lobby));
}

void leave(Lobby& lobby, std::uint64_t client) {
    auto pos = lobby.positions.find(client);
    if (pos == lobby.positions.end()) return;
    const Position position = pos->second;
    lobby.positions.erase(pos);
    if (const auto* waiting = std::get_if<Waiting>(&position)) {
        auto entry = lobby.waiting.find(waiting->code);
        if (entry == lobby.waiting.end()) return;
        if (waiting->code.empty()) lobby.busy.erase(entry->second.second.player_id);
        lobby.waiting.erase(entry);
        return;
    }
    const auto& in_room = std::get<InRoom>(position);
    if (lobby.rooms.contains(in_room.room)) end_room(lobby, in_room.room, true, in_room.slot);
}

std::shared_ptr<Room> remove_room(Lobby& lobby, std::uint64_t id) {
    auto found = lobby.rooms.find(id);
    std::shared_ptr<Room> room = std::move(found->second);
    lobby.rooms.erase(found);
    for (const Client& c : room->clients) {
        lobby.positions.erase(c.id);
        if (room->mode == Mode::Ranked) lobby.busy.erase(c.player_id);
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
    for (std::uint64_t id : finished) end_room(lobby, id, false, 0);
}

void send_sync(const Room& room) {
    if (!room.duel) return;
    const morvel::State& state = room.duel->state;
    const bool finished = state.phase == Phase::finished;
    std::array<bool, 2> receive{};
    for (std::size_t slot = 0; slot < 2; ++slot) {
        receive[slot] = finished || room.clients[slot].outgoing.queued() < congestion_limit;
    }
    if (!receive[0] && !receive[1]) return;
    const WsMessage update = codec::update_message(state, room.sync, room.msgpack);
    for (std::size_t slot : {std::size_t{1}, std::size_t{0}}) {
        if (receive[slot]) (void)room.clients[slot].outgoing.try_send(update);
    }
}

void end_room(Lobby& lobby, std::uint64_t id, bool left, std::size_t slot) {
    std::shared_ptr<Room> room = remove_room(lobby, id);
    if (left) {
        const bool first_countdown =
            room->duel && room->duel->state.round == 1 && room->duel->state.phase == Phase::countdown;
        if (room->mode != Mode::Ranked || first_countdown) {
            send_error(room->clients[1 - slot].outgoing, "Opponent disconnected.");
            return;
        }
        // The leaver forfeits.
        morvel::State& state = room->duel->state;
        state.phase = Phase::finished;
        state.time = 0.0f;
        state.winner = static_cast<std::uint8_t>(1 - slot);
        asio::post(*lobby.blocking, [room, rankings = lobby.rankings, slot]() mutable {
            record_result(true, slot, std::move(room), std::move(rankings), 1 - slot);
        });
        return;
    }
    if (room->mode != Mode::Ranked) {
        send_sync(*room);
        return;
    }
    const std::size_t winner = room->duel->state.winner.value_or(0);
    asio::post(*lobby.blocking, [room, rankings = lobby.rankings, winner]() mutable {
        record_result(false, 0, std::move(room), std::move(rankings), winner);
    });
}

void record_result(bool left, std::size_t slot, std::shared_ptr<Room> room, std::shared_ptr<Rankings> rankings,
                   std::size_t winner) {
    if (left) send_status(room->clients[1 - slot].outgoing, "Opponent forfeited");
    const Client& w = room->clients[winner];
    const Client& l = room->clients[1 - winner];
    auto result = rankings->record(RankedPlayer{w.player_id, w.name}, RankedPlayer{l.player_id, l.name});
    if (!result) {
        std::fprintf(stderr, "Score write failed: %s\n", result.error().message.c_str());
        for (const Client& c : room->clients) send_status(c.outgoing, "Result could not be saved.");
    }
    // The finished state goes out only after the write was attempted.
    send_sync(*room);
}

Sender start(asio::any_io_executor executor, std::shared_ptr<Rankings> rankings, json::Value ice_servers,
             const morvel::Rules& rules, asio::thread_pool& blocking) {
    auto lobby = std::make_shared<Lobby>();
    lobby->ice_servers = std::move(ice_servers);
    lobby->rankings = std::move(rankings);
    lobby->start = Clock::now();
    lobby->rules = rules;
    lobby->blocking = &blocking;
    auto strand = asio::make_strand(executor);
    auto events = std::make_shared<Channel>(strand, event_capacity);
    asio::co_spawn(strand, run(std::move(lobby), events), asio::detached);
    return events;
}

asio::awaitable<void> run(std::shared_ptr<Lobby> lobby, Sender events) {
    using namespace asio::experimental;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / static_cast<double>(lobby->rules.tickRate)));
    const Clock::time_point origin = Clock::now();
    Clock::time_point last_tick = origin;
    Clock::time_point next_fire = origin + period;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::mt19937 coin{std::random_device{}()};
    Channel& channel = *events;

    auto handle_batch = [&](std::optional<Event> first) {
        std::size_t handled = 0;
        if (first) {
            handle(*lobby, std::move(*first));
            ++handled;
        }
        while (handled < batch_size) {
            bool got = channel.try_receive([&](boost::system::error_code ec, Event e) {
                if (!ec) handle(*lobby, std::move(e));
            });
            if (!got) break;
            ++handled;
        }
    };
    auto fire = [&](Clock::time_point now) {
        // A late firing catches up in one call; missed firings are skipped.
        const double due = std::round(std::chrono::duration<double>(now - last_tick) / period);
        const auto ticks = static_cast<std::uint32_t>(
            std::clamp(due, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
        last_tick = now;
        const auto periods = (now - origin) / period + 1;
        next_fire = origin + periods * period;
        tick(*lobby, ticks);
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool timer_ready = now >= next_fire;
        const bool events_ready = channel.ready();
        if (timer_ready && (!events_ready || coin() % 2 == 0)) {
            fire(now);
            continue;
        }
        if (events_ready) {
            handle_batch(std::nullopt);
            continue;
        }
        if (!channel.is_open()) co_return;
        // Wait for whichever comes first; an event received while the timer won is kept.
        timer.expires_at(next_fire);
        auto [order, recv_ec, event, timer_ec] =
            co_await make_parallel_group(channel.async_receive(asio::deferred), timer.async_wait(asio::deferred))
                .async_wait(wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)timer_ec;
        if (!recv_ec) {
            handle_batch(std::move(event));
        } else if (recv_ec != channel_errc::channel_cancelled && recv_ec != asio::error::operation_aborted) {
            co_return;  // closed: every sender is gone
        }
    }
}

}  // namespace vantor_server::lobby
