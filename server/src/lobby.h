// The lobby: one task that owns matchmaking (the ranked queue, private rooms), the rooms
// in play with their hosted duels, and the busy set of ranked players. Connection tasks
// reach it only through its bounded event queue; it answers only through each client's
// outgoing queue, never waiting for a slow client.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "json.h"
#include "morvel_protocol/modes.h"
#include "morvel_sim/duel.h"
#include "morvel_sim/types.h"
#include "outbox.h"
#include "morvel_base/alarm.h"
#include "morvel_base/queue.h"

namespace vantor {

class Rankings;

namespace lobby {

// Capacity of the lobby's event queue; connection tasks wait when it is full.
inline constexpr std::size_t event_capacity = 2048;
// Capacity of each client's outgoing queue; the lobby drops messages when it is full.
inline constexpr std::size_t outgoing_capacity = 32;
// Events handled in one batch between ticks.
inline constexpr std::size_t batch_size = 64;
// A client with this many unsent messages misses updates while its match runs.
inline constexpr std::size_t congestion_limit = 3;

struct Join {
    Json value;
    OutboxSender outgoing;
    std::uint64_t client = 0;
};
struct Message {
    Json value;
    std::uint64_t client = 0;
};
struct Command {
    morvel::Command command;
    std::uint64_t client = 0;
};
struct Leave {
    std::uint64_t client = 0;
};
using Event = std::variant<Join, Message, Command, Leave>;

// The lobby's bounded event queue (one of morvel_base/queue.h's): many connection loops send,
// the lobby task receives. A sender wakes the lobby only when it is parked; while it is busy,
// events pile up and are taken in batches. A sender that finds the queue full waits (on its
// own loop) for room.
class Events {
public:
    // `lobby_loop` is the lobby's own (single-threaded) loop.
    Events(std::size_t capacity, boost::asio::any_io_executor lobby_loop);

    // Queues the event, waiting while the queue is full; false once the lobby is gone. Called
    // on the sender's own single-threaded loop.
    boost::asio::awaitable<bool> send(Event event);
    // Queues the event (moving from it) unless the queue is full or closed.
    bool try_send(Event& event);

    // Lobby side. Moves up to `max` events to `out`, in queue order, and lets waiting
    // senders in.
    void take(std::vector<Event>& out, std::size_t max);
    bool ready();
    // Sleeps until an event is queued or `deadline` passes.
    boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline);
    // The lobby is gone: senders fail from now on.
    void close();

private:
    using Queue = morvel::queue::Pair<Event, morvel::queue::Full::wait, morvel::queue::Wake::when_parked>;
    Queue queue_;
    std::shared_ptr<morvel::Alarm> lobby_;
    bool closed_ = false;  // lobby side only
};

using Sender = std::shared_ptr<Events>;

using Mode = morvel::MatchMode;
using morvel::mode_name;

struct Client {
    std::string player_id;
    std::string name;
    morvel::Rules rules;
    OutboxSender outgoing;
    std::uint64_t id = 0;
    bool msgpack = false;
    std::uint8_t sync = 0;
};

struct Room {
    std::optional<morvel::Duel> duel;  // ranked and dedicated rooms
    std::array<Client, 2> clients;     // slot 0 waited, slot 1 arrived second
    std::array<bool, 2> ready{};       // peer-to-peer rooms only
    bool msgpack = false;
    std::uint8_t sync = 0;
    Mode mode = Mode::ranked;
};

struct Waiting {
    std::string code;  // "" for the ranked queue
};
struct InRoom {
    std::uint64_t room = 0;
    std::size_t slot = 0;
};
using Position = std::variant<Waiting, InRoom>;

using Clock = std::chrono::steady_clock;

struct Lobby {
    std::string ice_servers;  // the configured array's text, sent in peer-to-peer starts
    std::map<std::string, std::pair<Mode, Client>> waiting;  // "" is the ranked queue
    std::map<std::uint64_t, Position> positions;
    std::set<std::string> busy;  // player ids in the ranked queue or a ranked room
    std::map<std::uint64_t, std::shared_ptr<Room>> rooms;
    std::shared_ptr<Rankings> rankings;
    Clock::time_point start;
    morvel::Rules rules;
    boost::asio::thread_pool* blocking = nullptr;  // runs result recording
};

// Time since the lobby started, as the duels take it.
morvel::Duration lobby_time(const Lobby& lobby);

// Creates the lobby task on `executor` and returns its queue's sender.
Sender start(boost::asio::any_io_executor executor, std::shared_ptr<Rankings> rankings, Json ice_servers,
             const morvel::Rules& rules, boost::asio::thread_pool& blocking);

// The task body; ends only when the queue is closed.
boost::asio::awaitable<void> run(std::shared_ptr<Lobby> lobby, Sender events);

void hello(Lobby& lobby, Json value, OutboxSender outgoing, std::uint64_t client);
void message(Lobby& lobby, const Json& value, std::uint64_t client);
void command(Lobby& lobby, const morvel::Command& command, std::uint64_t client);
void leave(Lobby& lobby, std::uint64_t client);
void handle(Lobby& lobby, Event event);

void begin(Lobby& lobby, Mode mode, Client first, Client second);
std::shared_ptr<Room> remove_room(Lobby& lobby, std::uint64_t room);

void tick(Lobby& lobby, std::uint32_t ticks);
void send_sync(const Room& room);
// How a room ends: its match played out, or the player in slot `leaver` left it.
enum class Ending { played_out, player_left };
void end_room(Lobby& lobby, std::uint64_t room, Ending ending, std::size_t leaver = 0);
void record_result(Ending ending, std::size_t leaver, std::shared_ptr<Room> room, std::shared_ptr<Rankings> rankings,
                   std::size_t winner);

// Queues {"message":TEXT,"type":"error"} without waiting.
void send_error(const OutboxSender& outgoing, std::string_view text);

}  // namespace lobby
}  // namespace vantor
