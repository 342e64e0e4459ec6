// Fuzz target: the client's reader of incoming JSON messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "finite.h"
#include "morvel_net/messages.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto packet = morvel::read_packet(text);
    if (packet) {
        // A state that reads must write and read back to the same text (when it can: an
        // infinite float reads, but is written as null).
        const auto* s = std::get_if<morvel::Packet::State>(&packet->value);
        if (s && fuzz::finite(s->state)) {
            std::string first;
            morvel::write_state(first, s->state);
            const auto again = morvel::read_state(first);
            if (!again) __builtin_trap();
            std::string second;
            morvel::write_state(second, *again);
            if (first != second) __builtin_trap();
        }
    }
    return 0;
}
