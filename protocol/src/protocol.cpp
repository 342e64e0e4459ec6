// JSON forms of the match types: float text, writers, and the text readers over simdjson.
#include "morvel_protocol/protocol.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <utility>

#include "morvel_base/utf8.h"
#include "morvel_protocol/fields.h"
#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "write_value.h"

namespace morvel {

namespace {

// value = d1.d2...dn x 10^exp with no trailing zeros; fixed notation for lo <= exp <= hi.
void layout_decimal(std::string& out, std::string_view digits, int exp, int lo, int hi) {
    const int n = static_cast<int>(digits.size());
    // Digits 125 with exp 1 stand for 12.5. The three fixed layouts differ in where the point
    // falls: before the digits, among them or after them.
    if (exp >= lo && exp <= hi) {
        // Digits 15 with exp -4 give "0.", then three zeros, then 15, which is 0.00015.
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else if (exp < n - 1) {
            // Here the point falls inside the digits: 1234 with exp 1 keeps exp + 1 = 2 digits in
            // front and gives 12.34.
            out += digits.substr(0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exp + 1));
        } else {
            // Digits 12 with exp 3 need 3 - 2 + 1 = 2 zeros, giving 1200.0. The closing ".0" keeps
            // a whole value recognisable as a float, since integer_token refuses a token with a
            // fraction.
            out += digits;
            out.append(static_cast<std::size_t>(exp - n + 1), '0');
            out += ".0";
        }
        return;
    }
    out += digits[0];
    // A single digit takes no point, so the result is 1e-7 and not 1.e-7.
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    // The exponent's sign is written even when positive, and abs() then keeps a minus from
    // appearing twice.
    out += exp < 0 ? '-' : '+';
    out += std::to_string(std::abs(exp));
}

// std::to_chars in scientific form gives the shortest round-trip digits (nearest to the
// value among the shortest); this takes them apart and lays them out our way.
template <class F>
void write_float(std::string& out, F value, int lo, int hi) {
    // JSON has no text for NaN or the infinities.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign bit is tested rather than value < 0, so that negative zero comes out as -0.0. It
    // has to be read before fabs clears it.
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if constexpr (sizeof(F) == 4) {
        // Of all f32 values only +-7.038531e-26 (checked over every bit pattern) have a
        // shortest text that a reader going through f64 rounds to a neighbour; one more
        // digit reads back right on every path.
        if (std::bit_cast<std::uint32_t>(value) == 0x15AE43FDu) {
            res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 7);
        }
    }
    // to_chars writes no terminating zero, so the end of the text comes from res.ptr.
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "d.ddde+XX"
    const std::size_t e = sci.find('e');
    // Room to spare: the shortest form of an f64 has at most 17 significant digits.
    char digits[24];
    std::size_t n = 0;
    for (std::size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits[n++] = sci[i];
    const char* exp_begin = sci.data() + e + 1;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    if (*exp_begin == '+') ++exp_begin;
    int exp = 0;
    std::from_chars(exp_begin, sci.data() + sci.size(), exp);
    layout_decimal(out, std::string_view(digits, n), exp, lo, hi);
}

using emit::write_record;

}  // namespace

// The answer read_command and read_snapshot give before any parsing starts, so there is no
// position in the text to report.
Failure message_too_long() {
    return Failure{"message longer than " + std::to_string(max_message_bytes) + " bytes", 0};
}

// Fixed notation runs from 1e-6 up to just below 1e13: 1e12 is written as 1000000000000.0, but
// 1e13 as 1e+13 and 1e-7 as 1e-7.
void write_f32(std::string& out, float value) { write_float(out, value, -6, 12); }

// The fixed range differs from write_f32's: it runs from 1e-5 up to just below 1e16, so 1e-6
// already takes an exponent here.
void write_f64(std::string& out, double value) { write_float(out, value, -5, 15); }

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // The index moves inside the body, because a step is one byte for ASCII and the decoded size
    // for anything else.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A malformed part becomes U+FFFD; any other character is copied as it is.
            const utf8::Char ch = utf8::decode(text.substr(i));
            utf8::append(out, ch.c);
            i += ch.size;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// The mask keeps the index within 0 to 3, so a phase value of 5 yields the name at index 1.
std::string_view phase_name(Phase phase) { return json::phase_names[static_cast<std::size_t>(phase) & 3u]; }

std::string_view difficulty_name(Difficulty difficulty) {
    const auto i = static_cast<std::size_t>(difficulty);
    // A value outside the three known ones gets the first name instead of reading past them.
    return json::difficulty_names[i < 3 ? i : 0];
}

// The name goes out without the escaping of write_string, so a name in the table must not hold a
// quote, a backslash or a control character.
void write_phase(std::string& out, Phase phase) {
    out += '"';
    out += phase_name(phase);
    out += '"';
}

void write_difficulty(std::string& out, Difficulty difficulty) {
    out += '"';
    out += difficulty_name(difficulty);
    out += '"';
}

// Keys follow the order of rule_fields, unlike write_rules_sorted, which puts them in ascending
// order. They are not escaped here either.
void write_rules(std::string& out, const Rules& r) {
    out += '{';
    for (const RuleField& f : rule_fields) {
        // Comparing addresses with the first row tells whether a comma is due, without a separate
        // flag.
        if (&f != rule_fields.data()) out += ',';
        out += '"';
        out += f.key;
        out += "\":";
        f.visit(r, [&](const auto v) { emit::write_value(out, v, emit::no_records); });
    }
    out += '}';
}

// These writers append to `out` and share one generic record writer, so a change to that writer
// changes the text of all of them.
void write_input(std::string& out, const Input& input) { write_record(out, input); }
void write_shot(std::string& out, const Shot& shot) { write_record(out, shot); }
void write_climb(std::string& out, const Climb& climb) { write_record(out, climb); }
void write_movement(std::string& out, const Movement& movement) { write_record(out, movement); }
void write_player(std::string& out, const Player& player) { write_record(out, player); }
void write_sync_frame(std::string& out, const SyncFrame& sync) { write_record(out, sync); }
void write_state(std::string& out, const State& state) { write_record(out, state); }

// ----- reading -----

namespace json {

// Checks the JSON number grammar and classifies the token without converting it. "-12.5e3" gives
// negative, digits "12" and not integral. The digits are a view into `raw`, so they last only as
// long as it does, and `out` may be half filled when the result is false.
bool scan_number(std::string_view raw, NumberToken& out) {
    std::size_t i = 0;
    const std::size_t n = raw.size();
    const auto digit = [&](std::size_t k) { return k < n && raw[k] >= '0' && raw[k] <= '9'; };
    out = NumberToken{};
    if (i < n && raw[i] == '-') {
        out.negative = true;
        ++i;
    }
    const std::size_t start = i;
    if (!digit(i)) return false;
    // A leading zero must stand alone: in "01" the scan stops after the 0, and the closing loop
    // then rejects the 1.
    if (raw[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    out.digits = raw.substr(start, i - start);
    out.integral = true;
    if (i < n && raw[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
        // The spelling decides, not the value: 1.0 counts as a float although it is whole, and so
        // does 1e2 below.
        out.integral = false;
    }
    if (i < n && (raw[i] == 'e' || raw[i] == 'E')) {
        ++i;
        // The sign is optional but digits must follow, so "1e+" fails.
        if (i < n && (raw[i] == '+' || raw[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
        out.integral = false;
    }
    // simdjson's raw token can include the whitespace up to the next token, so trailing blanks are
    // allowed and anything else is an error.
    for (; i < n; ++i) {
        const char c = raw[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

namespace {

// The magnitude of an integer token; false when it exceeds `max`.
bool magnitude(std::string_view digits, std::uint64_t max, std::uint64_t& out) {
    std::uint64_t v = 0;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// The token of an integer: any other kind, a fraction, an exponent or "-0" fails.
bool integer_token(OnDemand& s, OnDemand::Value& v, NumberToken& token) {
    Kind k{};
    if (!s.kind(v, k)) return false;
    if (k != Kind::number) return s.fail("wrong kind: expected an integer");
    if (!scan_number(v.raw_json_token(), token)) return s.fail("malformed number");
    // An integer cannot keep the sign of "-0", so that text is treated as a float.
    if (!token.integral || (token.negative && token.digits == "0")) {
        return s.fail("wrong kind: expected an integer, not a float");
    }
    return true;
}

}  // namespace

// Looks at the type without consuming the value, so a reader can call it first and still read the
// value afterwards.
bool OnDemand::kind(Value& v, Kind& out) {
    simdjson::ondemand::json_type t{};
    if (auto e = v.type().get(t)) return error(e);
    switch (t) {
        case simdjson::ondemand::json_type::array: out = Kind::array; return true;
        case simdjson::ondemand::json_type::object: out = Kind::object; return true;
        case simdjson::ondemand::json_type::number: out = Kind::number; return true;
        case simdjson::ondemand::json_type::string: out = Kind::string; return true;
        case simdjson::ondemand::json_type::boolean: out = Kind::boolean; return true;
        case simdjson::ondemand::json_type::null: out = Kind::null; return true;
    }
    return fail("malformed JSON: unknown value");
}

// On-Demand checks a value only when it is read, so an unwanted one is walked in full, containers
// through recursion. Stepping over it blindly would let malformed content pass.
bool OnDemand::skip(Value& v) {
    Kind k{};
    if (!kind(v, k)) return false;
    switch (k) {
        case Kind::object: return members(v, [this](std::string_view, Value& e) { return skip(e); });
        case Kind::array: return elements(v, [this](std::size_t, Value& e) { return skip(e); });
        case Kind::number: {
            // Only the grammar: a number skipped need not fit any type.
            NumberToken token;
            return scan_number(v.raw_json_token(), token) || fail("malformed number");
        }
        case Kind::string: {
            // The decoded text is dropped; reading it is what makes a bad escape show up.
            std::string_view s;
            return string(v, s);
        }
        case Kind::boolean: {
            bool b = false;
            return boolean(v, b);
        }
        case Kind::null: return null(v);
    }
    return false;
}

bool OnDemand::null(Value& v) {
    bool is = false;
    if (auto e = v.is_null().get(is)) return error(e);
    return is || fail("wrong kind: expected null");
}

// The kind is checked first so that a mismatch is reported in our own words rather than as a
// simdjson error. The number and string readers do the same.
bool OnDemand::boolean(Value& v, bool& out) {
    Kind k{};
    if (!kind(v, k)) return false;
    if (k != Kind::boolean) return fail("wrong kind: expected true or false");
    if (auto e = v.get_bool().get(out)) return error(e);
    return true;
}

bool OnDemand::unsigned_integer(Value& v, std::uint64_t max, std::uint64_t& out) {
    NumberToken token;
    if (!integer_token(*this, v, token)) return false;
    if (token.negative) return fail("out of range: negative");
    if (!magnitude(token.digits, max, out)) return fail("out of range: above " + std::to_string(max));
    // The result is already in `out`. This call is made to move the parser past the value, and its
    // number is discarded.
    std::uint64_t consumed = 0;
    if (auto e = v.get_uint64().get(consumed)) return error(e);
    return true;
}

bool OnDemand::signed_integer(Value& v, std::int64_t min, std::int64_t max, std::int64_t& out) {
    NumberToken token;
    if (!integer_token(*this, v, token)) return false;
    std::uint64_t m = 0;
    if (token.negative) {
        // Negating min directly would overflow for the lowest int64, so 1 is added first and
        // restored after the cast: -128 becomes 127, then 128.
        const std::uint64_t limit = min < 0 ? static_cast<std::uint64_t>(-(min + 1)) + 1 : 0;
        if (!magnitude(token.digits, limit, m)) return fail("out of range: below " + std::to_string(min));
        out = m == 0 ? 0 : -static_cast<std::int64_t>(m - 1) - 1;
    } else {
        const std::uint64_t limit = max < 0 ? 0 : static_cast<std::uint64_t>(max);
        if (!magnitude(token.digits, limit, m)) return fail("out of range: above " + std::to_string(max));
        out = static_cast<std::int64_t>(m);
    }
    // As in unsigned_integer, this only consumes the value.
    std::int64_t consumed = 0;
    if (auto e = v.get_int64().get(consumed)) return error(e);
    return true;
}

// Integers are accepted too, so 3 reads as 3.0.
bool OnDemand::number(Value& v, double& out) {
    Kind k{};
    if (!kind(v, k)) return false;
    if (k != Kind::number) return fail("wrong kind: expected a number");
    NumberToken token;
    if (!scan_number(v.raw_json_token(), token)) return fail("malformed number");
    // The grammar has already passed by now, so a failure here is reported as a matter of range.
    if (v.get_double().get(out) != simdjson::SUCCESS) return fail("number beyond the f64 range");
    return true;
}

namespace {

// True when an f64 lies exactly halfway between two neighbouring normal f32 values: the
// lower 29 of its 52 fraction bits are 1 followed by zeros.
bool f32_halfway(double d) {
    // An f32 keeps 23 fraction bits, which leaves 52 - 23 = 29 below it. For 1 + 2^-24, midway
    // between 1 and 1 + 2^-23, those 29 bits are exactly 2^28.
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return (bits & ((1ull << 29) - 1)) == (1ull << 28);
}

}  // namespace

// Any number, converted through f64 as the forms say, except where that double rounding
// would give a different f32 than rounding the decimal itself: then the decimal wins, so
// that every float text reads back as the value written. That happens only when the f64
// lands exactly halfway between two f32 values, or in the f32 subnormal range.
bool OnDemand::f32(Value& v, float& out) {
    // The raw text has to be taken before number() consumes the value.
    const std::string_view raw = v.raw_json_token();
    double d = 0.0;
    if (!number(v, d)) return false;
    out = to_f32(d);
    // Subnormal f32 values have fewer fraction bits, so the halfway test does not fit them and
    // everything below 2^-126 is converted again. Zero needs no second look.
    if (d != 0.0 && (f32_halfway(d) || std::fabs(d) < 0x1p-126)) {
        std::size_t n = 0;
        while (n < raw.size() && raw[n] != ' ' && raw[n] != '\t' && raw[n] != '\n' && raw[n] != '\r') ++n;
        // Example: 1.0000000596046447754 lies just above the midpoint 1 + 2^-24, but its f64 is
        // the midpoint itself, which rounds to the even neighbour 1. Reading the decimal directly
        // gives 1 + 2^-23.
        float direct = 0.0f;
        const auto res = std::from_chars(raw.data(), raw.data() + n, direct);
        // The direct value counts only if the whole token was read and fits an f32; otherwise the
        // one that came through f64 stays.
        if (res.ec == std::errc{} && res.ptr == raw.data() + n) out = direct;
    }
    return true;
}

// The view points into the parser's own string buffer, so it must be copied if it is to outlive
// the parser or its next document.
bool OnDemand::string(Value& v, std::string_view& out) {
    Kind k{};
    if (!kind(v, k)) return false;
    if (k != Kind::string) return fail("wrong kind: expected a string");
    if (auto e = v.get_string().get(out)) return error(e);
    return true;
}

}  // namespace json

namespace {

// A name is usually a bare string, which On-Demand holds as a scalar document; the
// one-member-object form goes through the common path.
template <class T, std::size_t N>
Result<T> read_name_text(std::string_view text, const std::array<std::string_view, N>& names) {
    std::size_t i = 0;
    // simdjson may read a little past the end of its input, so the text is copied into a buffer
    // with padding.
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (auto e = parser.iterate(padded).get(doc)) return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0};
    simdjson::ondemand::json_type type{};
    if (auto e = doc.type().get(type)) return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0};
    if (type == simdjson::ondemand::json_type::string) {
        std::string_view name;
        if (auto e = doc.get_string().get(name)) return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0};
        const char* rest = nullptr;
        // Once the string is consumed, a current location exists only if something follows it, so
        // success here means failure for the caller. The offset is measured from the start of the
        // padded copy.
        if (doc.current_location().get(rest) == simdjson::SUCCESS) {
            return Failure{"trailing characters", static_cast<std::size_t>(rest - padded.data())};
        }
        while (i < N && names[i] != name) ++i;
        if (i == N) return Failure{"unknown name " + json::quoted(name), 0};
        // The index becomes the enum value, so the names must stand in the order of the
        // enumerators.
        return static_cast<T>(i);
    }
    // Anything but a bare string is parsed afresh from `text`; the document opened above is not
    // reused.
    auto r = json::read_text<std::size_t>(text, [&](json::OnDemand& src, json::OnDemand::Value& v, std::size_t& out) {
        return json::read_name(src, v, names, out);
    });
    if (!r) return r.failure();
    return static_cast<T>(*r);
}

}  // namespace

using json::read_record_text;

Result<Rules> read_rules(std::string_view text) { return read_record_text<Rules>(text); }
Result<Input> read_input(std::string_view text) { return read_record_text<Input>(text); }
Result<State> read_state(std::string_view text) { return read_record_text<State>(text); }
Result<Player> read_player(std::string_view text) { return read_record_text<Player>(text); }
Result<Movement> read_movement(std::string_view text) { return read_record_text<Movement>(text); }
Result<Climb> read_climb(std::string_view text) { return read_record_text<Climb>(text); }
Result<Shot> read_shot(std::string_view text) { return read_record_text<Shot>(text); }
Result<SyncFrame> read_sync_frame(std::string_view text) { return read_record_text<SyncFrame>(text); }
// The same table serves phase_name, so a name that was written reads back as the same phase.
Result<Phase> read_phase(std::string_view text) { return read_name_text<Phase>(text, json::phase_names); }
// The search covers the whole table, while difficulty_name stops at 3. A fourth name would be read
// here but written as the first until that bound grows too.
Result<Difficulty> read_difficulty(std::string_view text) {
    return read_name_text<Difficulty>(text, json::difficulty_names);
}

}  // namespace morvel
