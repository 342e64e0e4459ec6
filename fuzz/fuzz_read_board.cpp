// Fuzz target: the leaderboard answer reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvel_net/messages.h"

// Passes the raw bytes to read_board and ignores the result, so failures show only as crashes,
// hangs or sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto board = morvel::read_board(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)board;
    return 0;
}
