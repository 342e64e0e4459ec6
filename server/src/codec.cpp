// The server's codecs for the match types.
#include "codec.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"

namespace vantor {

namespace {

// The generic value as a source for the record readers of json_read.h.
class ValueSource {
public:
    using Value = const Json;

    bool unit_as_empty_object = false;
    // The first failure's message, empty until something fails; read_value hands it on as the
    // failure's detail.
    std::string detail;

    // Returns false so that a reader can write `return fail(...)`. Only the first message is kept:
    // the innermost reader fails first and knows the precise cause, and a later, vaguer message
    // must not replace it.
    bool fail(std::string what) {
        if (detail.empty()) detail = std::move(what);
        return false;
    }

    // Folds the three number types into one kind. Whether a number is integral and in range is
    // decided later, by the reader that asks for it.
    bool kind(Value& v, morvel::json::Kind& out) {
        using K = morvel::json::Kind;
        switch (v.type()) {
            case Json::Type::null: out = K::null; break;
            case Json::Type::boolean: out = K::boolean; break;
            case Json::Type::u64:
            case Json::Type::i64:
            case Json::Type::f64: out = K::number; break;
            case Json::Type::string: out = K::string; break;
            case Json::Type::array: out = K::array; break;
            case Json::Type::object: out = K::object; break;
        }
        return true;
    }

    // Calls `f` with each key and value until it returns false. That stop adds no message here, so
    // `f` has to record its own reason through `fail`.
    template <class F>
    bool members(Value& v, F&& f) {
        if (v.type() != Json::Type::object) return fail("wrong kind: expected an object");
        for (const Json::Member& m : v.as_object())
            if (!f(std::string_view(m.key), m.value)) return false;
        return true;
    }

    // Like `members`, with the zero-based index in place of the key; an empty array succeeds
    // without a call.
    template <class F>
    bool elements(Value& v, F&& f) {
        if (v.type() != Json::Type::array) return fail("wrong kind: expected an array");
        std::size_t i = 0;
        for (const Json& e : v.as_array())
            if (!f(i++, e)) return false;
        return true;
    }

    // A parsed value is well formed throughout.
    bool skip(Value&) { return true; }

    bool null(Value& v) { return v.is_null() || fail("wrong kind: expected null"); }

    bool boolean(Value& v, bool& out) {
        if (v.type() != Json::Type::boolean) return fail("wrong kind: expected true or false");
        out = v.as_bool();
        return true;
    }

    // Accepts 0 to `max` inclusive: with a max of 255, 255 passes and 256 fails as "above 255". A
    // float fails even when its value is whole, and `out` is written only on success.
    bool unsigned_integer(Value& v, std::uint64_t max, std::uint64_t& out) {
        switch (v.type()) {
            case Json::Type::u64:
                if (v.as_u64() > max) return fail("out of range: above " + std::to_string(max));
                out = v.as_u64();
                return true;
            case Json::Type::i64: return fail("out of range: negative");
            case Json::Type::f64: return fail("wrong kind: expected an integer, not a float");
            default: return fail("wrong kind: expected an integer");
        }
    }

    bool signed_integer(Value& v, std::int64_t min, std::int64_t max, std::int64_t& out) {
        switch (v.type()) {
            case Json::Type::u64:
                // The sign test must come first: a max of -1 cast to unsigned would be 2^64 - 1,
                // and every u64 would pass.
                if (max < 0 || v.as_u64() > static_cast<std::uint64_t>(max)) return fail("out of range: above " + std::to_string(max));
                out = static_cast<std::int64_t>(v.as_u64());
                return true;
            case Json::Type::i64:
                // Both bounds count here, since `max` may itself be negative.
                if (v.as_i64() < min || v.as_i64() > max) return fail("out of range");
                out = v.as_i64();
                return true;
            case Json::Type::f64: return fail("wrong kind: expected an integer, not a float");
            default: return fail("wrong kind: expected an integer");
        }
    }

    bool number(Value& v, double& out) {
        if (!v.is_number()) return fail("wrong kind: expected a number");
        out = v.number();
        return true;
    }

    bool f32(Value& v, float& out) {
        double d = 0.0;
        if (!number(v, d)) return false;
        out = morvel::json::to_f32(d);
        return true;
    }

    // `out` is a view and owns no characters, so it must not be used once the text behind it is
    // gone.
    bool string(Value& v, std::string_view& out) {
        if (v.type() != Json::Type::string) return fail("wrong kind: expected a string");
        out = v.as_string();
        return true;
    }
};

// Each call has its own source, so no message carries over from an earlier read. `out` starts
// value-initialised, which is what a field keeps if the reader leaves it alone. The failure is
// given no offset: a parsed value has no text position.
template <class T>
morvel::Result<T> read_value(const Json& value) {
    ValueSource src;
    T out{};
    if (!morvel::json::read_record(src, value, out)) return morvel::Failure{src.detail};
    return out;
}

// A rule's value by its type; a float widened to 64 bits, so that the text shows the f32's
// exact value (2.7 as 2.700000047683716).
Json rule_value(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
// JSON has no notation for infinity or NaN, so these become a default-constructed Json instead of
// a number.
Json rule_value(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(); }
Json rule_value(bool v) { return Json(v); }

}  // namespace

std::string describe_failure(std::string_view text, const morvel::Failure& failure) {
    std::string detail = failure.detail;
    for (char& c : detail)
        if (c == '\n' || c == '\r') c = ' ';
    // Without a position the message stands alone.
    if (failure.offset == morvel::Failure::no_offset) return detail;
    // Line and column (1-based, in bytes) of the place where the reader noticed the fault.
    const std::size_t at = std::min(failure.offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return detail + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

morvel::Result<morvel::Rules> read_rules(std::string_view text) {
    auto r = morvel::json::read_record_text<morvel::Rules>(text);
    if (r) return r;
    // The detail already includes line and column here; passing this failure to describe_failure
    // again would append them twice.
    return morvel::Failure{describe_failure(text, r.failure()), std::min(r.failure().offset, text.size())};
}

morvel::Result<morvel::Rules> read_rules(const Json& value) { return read_value<morvel::Rules>(value); }

morvel::Result<morvel::Input> read_input(const Json& value) { return read_value<morvel::Input>(value); }

Json write_rules(const morvel::Rules& r) {
    std::vector<Json::Member> members;
    members.reserve(morvel::rule_fields.size());
    for (const morvel::RuleField& f : morvel::rule_fields) {
        // `auto` keeps each field's own type, so overload resolution picks the matching
        // rule_value; a field of another type needs its own overload.
        members.push_back(Json::Member{std::string(f.key), f.visit(r, [](const auto v) { return rule_value(v); })});
    }
    // Json::object sorts the members, so the text has its keys in ascending byte order.
    return Json::object(std::move(members));
}

}  // namespace vantor
