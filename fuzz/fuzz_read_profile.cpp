// Fuzz target: the client's profile reader, as the program uses it at start-up (read, then
// cleaned). A profile it keeps must survive its own save: written and read again, the same
// profile and the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = read_profile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    Profile profile = std::move(*read);
    if (!profile.normalize()) return 0;
    const std::string text = write_profile(profile);
    const auto again = read_profile(text);
    if (!again || !(*again == profile) || write_profile(*again) != text) __builtin_trap();
    return 0;
}
