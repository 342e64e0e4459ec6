// Fuzz target: the server's MATCH_RULES reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto rules = vantor::read_rules(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rules && rules.failure().detail.find('\n') != std::string::npos) __builtin_trap();  // one line
    return 0;
}
