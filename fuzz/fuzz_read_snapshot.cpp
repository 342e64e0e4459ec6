// Fuzz target: the JSON snapshot reader and unpacking.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "finite.h"
#include "morvel_protocol/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto snapshot = morvel::read_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!snapshot) return 0;
    const auto state = snapshot->unpack();
    (void)state;
    // The MessagePack form holds every float; the text form only finite ones.
    const auto decoded = morvel::Snapshot::decode(snapshot->encode());
    if (!decoded || decoded->encode() != snapshot->encode()) __builtin_trap();
    if (!fuzz::finite(*snapshot)) return 0;
    const auto text = morvel::write_update(morvel::Update(morvel::Update::Compact{*snapshot}));
    const auto again = morvel::read_snapshot(text);
    if (!again || morvel::write_update(morvel::Update(morvel::Update::Compact{*again})) != text) __builtin_trap();
    return 0;
}
