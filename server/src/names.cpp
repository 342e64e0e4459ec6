// Name cleaning (Unicode classes from ICU) and room codes.
#include "names.h"

#include <sys/random.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "morvel_base/unicode.h"
#include "morvel_base/utf8.h"

namespace vantor::lobby {
namespace {

// A character beyond U+FFFF takes two units, so a name made only of such letters ends after 10.
constexpr std::size_t max_name_units = 20;  // UTF-16 code units

std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT advances i even over malformed bytes, so the loop ends; it sets c negative for
        // them.
        U8_NEXT(bytes, i, length, c);
        // Invalid UTF-8 cannot reach here from a JSON string; drop it if it ever does.
        if (c >= 0) out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::string> clean_name(std::string_view name) {
    std::vector<UChar32> chars = code_points(name);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && u_isUWhiteSpace(chars[begin])) ++begin;
    while (end > begin && u_isUWhiteSpace(chars[end - 1])) --end;

    std::vector<UChar32> kept;
    std::size_t units = 0;
    bool any_letter_or_digit = false;
    for (std::size_t i = begin; i < end; ++i) {
        const UChar32 c = chars[i];
        // Compares with the last kept character, not the previous input one, so dropping a
        // character between two spaces leaves one space: "a ! b" becomes "a b".
        if (c == ' ' && !kept.empty() && kept.back() == ' ') continue;
        const bool alnum = morvel::is_letter_or_digit(c);
        if (!(alnum || c == ' ' || c == '.' || c == '_' || c == '-')) continue;
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        // Stops instead of skipping, so no later, narrower character slips in after a gap: at 19
        // units a two-unit letter ends the name.
        if (units + width > max_name_units) break;
        kept.push_back(c);
        units += width;
        any_letter_or_digit = any_letter_or_digit || alnum;
    }
    if (!any_letter_or_digit) return std::nullopt;

    // Trims again, as filtering or the cut can expose a space: "! Bob" loses its "!" and then
    // starts with one. At least one letter or digit was kept, so the result is not empty.
    std::size_t first = 0;
    std::size_t last = kept.size();
    while (first < last && kept[first] == ' ') ++first;
    while (last > first && kept[last - 1] == ' ') --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) morvel::utf8::append(out, static_cast<char32_t>(kept[i]));
    return out;
}

std::string room_code_from(const unsigned char (&bytes)[morvel::room_code_length]) {
    std::string code(morvel::room_code_length, ' ');
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Characters are equally likely only while the alphabet's size divides 256; with 32 of
        // them, byte 37 picks index 5.
        code[i] = morvel::room_code_alphabet[bytes[i] % morvel::room_code_alphabet.size()];
    }
    return code;
}

std::string room_code() {
    unsigned char bytes[morvel::room_code_length];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked, so each pass requests only the rest.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without entropy the lobby cannot hand out unguessable codes.
            std::fputs("system entropy\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    return room_code_from(bytes);
}

}  // namespace vantor::lobby
