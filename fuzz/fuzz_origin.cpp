// Fuzz target: the reader of server addresses typed by the player. An origin it gives is
// canonical: read again, it is itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvel_net/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto origin = morvel::origin(std::string_view(reinterpret_cast<const char*>(data), size));
    if (origin && morvel::origin(*origin) != origin) __builtin_trap();
    return 0;
}
