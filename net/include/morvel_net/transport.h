// The game's end of one session: two bounded queues to and from a detached session thread.
//
// The session thread does all network work of a session (the leaderboard request, or the
// WebSocket to the server's /ws route); the game thread only tries the queues and never
// waits. Dropping a Transport closes the text queue, which wakes the session thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morvel_base/queue.h"

namespace morvel {

// What the session thread hands the game.
struct Inbound {
    struct Text {
        std::string text;  // a server or peer message, or the leaderboard reply body
    };
    struct Binary {
        std::vector<std::uint8_t> bytes;  // a MessagePack snapshot frame
    };
    struct Error {
        std::string message;  // why the session thread ended; nothing follows it
    };

    std::variant<Text, Binary, Error> value;
};

// Texts queued toward the session thread: a game queues at most an input and a ping per frame,
// so a dozen covers several frames of a session thread busy with the network.
inline constexpr std::size_t outbound_capacity = 12;
// Items queued toward the game: about two seconds of updates at the highest tick rate (120),
// so that a game frame that stalls loses no state.
inline constexpr std::size_t inbound_capacity = 256;
// Below this many free text slots only a match's final state is still queued.
inline constexpr std::size_t outbound_reserve = 4;

// The session thread's ends of the two queues.
struct SessionEnds {
    queue::Sender<Inbound> inbound;
    queue::Receiver<std::string> texts;

    // Queues an item for the game. Texts and frames leave the last slot free, so that the
    // error ending a session whose game fell behind still reaches it and says why.
    bool offer(Inbound item) const {
        const bool error = std::holds_alternative<Inbound::Error>(item.value);
        return inbound.try_send_if(std::move(item), [error](std::size_t free) { return error || free > 1; });
    }
};

class Transport {
public:
    // Starts a detached session thread for the URL. The first text is the hello of a match
    // connection or the token posted to the leaderboard.
    static Transport open(std::string url, std::string first_text, bool for_leaderboard);

    // A transport without a thread that reports one error and then a disconnect, and
    // refuses every text.
    static Transport failed(std::string message);

    struct Linked;
    // Both ends of the queues and no thread: the caller plays the session thread (tests,
    // and Transport::open itself). Tests may ask for a larger inbound queue.
    static Linked link(std::size_t inbound = inbound_capacity);

    // Queues a text toward the session thread without waiting; false when it was dropped
    // (queue closed, full, or too full for anything but a final state).
    bool send(std::string text);

    // Takes one item without waiting: the item, `empty`, or `closed` (the session thread
    // has gone and everything it sent has been taken).
    queue::Status receive(std::optional<Inbound>& out) { return inbound_.try_receive(out); }

private:
    queue::Receiver<Inbound> inbound_;
    queue::Sender<std::string> outbound_;
};

struct Transport::Linked {
    Transport transport;
    SessionEnds ends;
};

// The session thread's body: runs the transport task on its own event loop until it ends.
void session_thread(std::string url, std::string first_text, bool for_leaderboard, SessionEnds ends);

}  // namespace morvel
