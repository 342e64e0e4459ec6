// Fuzz target: the compact command reader (server and peer-to-peer host).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "finite.h"
#include "morvel_protocol/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto command = morvel::read_command(std::string_view(reinterpret_cast<const char*>(data), size));
    if (command && fuzz::finite(*command)) {
        // What reads must write and read back to the same command (an infinite float reads
        // but is written as null).
        const auto again = morvel::read_command(morvel::write_command(*command));
        if (!again || !(*again == *command)) __builtin_trap();
    }
    return 0;
}
