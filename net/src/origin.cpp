// Canonical server origins from addresses typed by players.
//
// The parse follows the WHATWG URL Standard for the four schemes that can end up usable
// (http, https, ws, wss); every other scheme gives no origin anyway, so it is not parsed
// further. Only the parts an origin needs are read: scheme, credentials, host and port.
#include <unicode/uidna.h>

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_base/unicode.h"
#include "morvel_net/origin.h"

namespace morvel {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Compares the range directly rather than calling std::isdigit, so the answer does not depend on
// the locale and a negative char is harmless.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes in one pass and never rescans its output, so "%2541" becomes "%41" and not "A". A "%"
// without two hex digits after it is copied as it stands. The result may hold any byte, so
// parse_host checks for forbidden characters only after this step.
std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (is_ascii_digit(c)) return c - '0';
        c = ascii_lower(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex(text[i + 1]);
            const int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two hex digits; the loop's own increment then steps past the "%".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The WHATWG IPv4 number parser: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // An empty part is no number, which makes parse_ipv4 refuse an address with a gap such as
    // "1..2".
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        // A lone "0" stays decimal because the octal branch needs a second character. "010" drops
        // its leading 0 and is read in base 8, giving 8.
        radix = 8;
        part.remove_prefix(1);
    }
    // Nothing is left after a bare "0x", which counts as zero and not as an error.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            digit = ascii_lower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Catches decimal digits too big for the radix, such as the 8 in "08".
        if (digit >= radix) return std::nullopt;
        // Saturates: anything this large is out of range for every part.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                        std::uint64_t{1} << 40);
    }
    return value;
}

// The result has at least one part, so callers may use back() without a check: an empty host gives
// one empty part, and "a.b." gives "a", "b" and "". The parts are views into the host and must not
// outlive its text.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(host.substr(start));
            return parts;
        }
        parts.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
}

// True when the host's last label makes the standard read it as an IPv4 address.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is allowed, so the label before it decides. A host that is empty altogether
    // has no such label.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    return ipv4_number(parts.back()).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view p : parts) {
        const auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each part but the last stands for exactly one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The number of bytes the last part covers: 1 with four parts, 4 with a single one. Its limit
    // is therefore 256 in the first case and 2^32 in the second.
    const std::size_t rest = 5 - numbers.size();
    if (numbers.back() >= (std::uint64_t{1} << (8 * rest))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Takes an unsigned char because a plain char may be negative, and bytes from 0x80 up would then
// pass the first comparison as control characters.
bool forbidden_domain_code_point(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?':
        case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// UTS-46 ToASCII with the URL Standard's settings (no hyphen or DNS length checks).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    const std::uint32_t options =
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A first guess at the size. If it is too small, ICU reports the length it needs and the
    // conversion runs again with exactly that much room.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions return at once when handed a failed status, so it must be cleared before
        // the second call.
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), '\0');
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                        static_cast<std::int32_t>(out.size()), &info, &status);
    }
    // Closed before the status is checked, so that a failed conversion releases the handle too.
    uidna_close(idna);
    if (U_FAILURE(status)) return std::nullopt;
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                  UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports faults in the name through info.errors while status still says success, so both
    // have to be checked.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // Mapping can remove every character, for example from a host that is only a soft hyphen.
    if (out.empty()) return std::nullopt;
    return out;
}

// The host of a special URL in its serialised form, or none when the standard fails it.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        // Also refuses a lone "[", so the input has at least two characters when the next line
        // subtracts 2.
        if (input.back() != ']') return std::nullopt;
        auto v6 = boost::urls::parse_ipv6_address(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return "[" + v6->to_string() + "]";
    }
    // The order matters: escapes are decoded first, then the name is mapped, and only the mapped
    // text is checked. Mapping can itself produce a forbidden character, as when a full-width
    // slash becomes "/".
    const auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    for (char c : *ascii) {
        if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace

std::optional<std::string> origin(std::string_view address) {
    const std::string_view trimmed = trim_unicode_space(address);
    // Without the prefix, "localhost:3000" would be read as a scheme named "localhost".
    std::string text = trimmed.find("://") != std::string_view::npos ? std::string(trimmed)
                                                                     : "http://" + std::string(trimmed);

    // The standard strips C0 controls and spaces around the input and every tab and newline.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0_or_space(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), c0_or_space);
    text.erase(text.begin(), first);
    std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

    // Scheme: an ASCII letter, then letters, digits, "+", "-" and ".", up to ":".
    if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
    // Starts at 1 because the first character has just been checked.
    std::size_t colon = 1;
    while (colon < text.size() && (std::isalnum(static_cast<unsigned char>(text[colon])) != 0 ||
                                   text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    std::string scheme = text.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
    // WebSocket schemes are folded into their HTTP counterparts before the default port is chosen,
    // so "ws" gets 80 and "wss" gets 443. match_url turns them back.
    if (scheme == "ws") scheme = "http";
    if (scheme == "wss") scheme = "https";
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::uint32_t default_port = scheme == "http" ? 80 : 443;

    // Special URLs take any run of slashes and backslashes before the authority.
    std::string_view rest = std::string_view(text).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // Path, query and fragment are dropped here. When none is present, end is npos and substr
    // keeps the whole rest.
    const std::size_t end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, end);

    // Credentials: anything but an empty user name and password is refused.
    const std::size_t at = authority.rfind('@');
    // The last "@" separates the credentials, so in "a@b@host" the user name is "a@b" and the
    // address is refused.
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (!userinfo.empty() && userinfo != ":") return std::nullopt;
        authority.remove_prefix(at + 1);
    }

    // The port begins at the first ":" outside brackets.
    std::size_t port_colon = std::string_view::npos;
    // Keeps the colons of an IPv6 address from being taken for the port: in "[::1]:8080" the port
    // colon is the one at index 5.
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            port_colon = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, port_colon);
    // Stays empty for "host" and for "host:", which is different from an explicit port 0.
    std::optional<std::uint32_t> port;
    if (port_colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(port_colon + 1);
        std::uint32_t value = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so value never exceeds 655359 and cannot wrap however many
            // digits follow. Leading zeros are harmless: "00080" is 80.
            if (value > 65535) return std::nullopt;
        }
        if (!digits.empty()) port = value;
    }

    const auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    std::string result = scheme + "://" + *host;
    if (port && *port != default_port) result += ":" + std::to_string(*port);
    return result;
}

std::string match_url(std::string_view origin) {
    std::string url(origin);
    const std::size_t http = url.find("http");
    if (http != std::string::npos) url.replace(http, 4, "ws");
    return url + "/ws";
}

// Expects no trailing slash, which holds for what origin() returns.
std::string leaderboard_url(std::string_view origin) { return std::string(origin) + "/api/leaderboard"; }

}  // namespace morvel
