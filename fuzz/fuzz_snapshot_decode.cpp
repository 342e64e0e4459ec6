// Fuzz target: the MessagePack snapshot decoder and unpacking.
#include <cstddef>
#include <cstdint>
#include <span>

#include "morvel_protocol/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto snapshot = morvel::Snapshot::decode(std::span<const std::uint8_t>(data, size));
    if (!snapshot) return 0;
    const auto state = snapshot->unpack();
    (void)state;
    // Re-encoding what decoded must decode to the same bytes again.
    const auto bytes = snapshot->encode();
    const auto again = morvel::Snapshot::decode(bytes);
    if (!again || again->encode() != bytes) __builtin_trap();
    return 0;
}
