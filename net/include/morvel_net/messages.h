// The client's side of the message catalogue: what it reads (Packet; the start's Match and the
// leaderboard's Board are the lobby's records, morvel_protocol/lobby.h) and what it writes
// (Outgoing).
//
// Every JSON message is an object tagged by "type". Readers take the keys in any order, skip
// keys they do not know, and fail on a repeated key, a missing field or a value of the
// wrong kind; their failure detail is for diagnosis only (the session shows its own text).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_base/result.h"
#include "morvel_protocol/lobby.h"
#include "morvel_sim/types.h"

namespace morvel {

// One incoming JSON message.
struct Packet {
    struct Waiting {
        std::string code;  // a private room's code, "" in the ranked queue
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Start {
        Match match;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct State {
        morvel::State state;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Input {
        morvel::Input input;
        friend bool operator==(const Input&, const Input&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Status {
        std::string message;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Ping {
        double at = 0.0;  // the sender's clock, ms
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        double at = 0.0;  // the "at" of the ping answered
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    std::variant<Waiting, Start, State, Input, Error, Status, Ping, Pong> value;

    friend bool operator==(const Packet&, const Packet&) = default;
};

// The messages the client sends.
struct Outgoing {
    struct Hello {
        std::uint32_t version = 1;
        std::uint8_t sync = 2;
        bool msgpack = true;
        std::optional<Rules> rules;  // written only when present
        std::string name;
        std::string token;
        std::string mode;
        std::string code;  // always written, possibly empty
    };
    struct Input {
        morvel::Input input;
    };
    struct Ping {
        double at = 0.0;  // ms since the session began
    };
    struct Pong {
        double at = 0.0;
    };

    std::variant<Hello, Input, Ping, Pong> value;
};

// Reads one incoming JSON message (at most max_message_bytes; only white space may follow it).
Result<Packet> read_packet(std::string_view text);
// The text of an outgoing message, keys in the catalogue's order.
std::string write_packet(const Outgoing& message);

}  // namespace morvel
