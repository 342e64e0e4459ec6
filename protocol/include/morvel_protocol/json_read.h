// The JSON readers of the match types, written once over any source of parsed JSON values.
//
// The client reads JSON text through simdjson (json_ondemand.h); the server reads members of
// messages it already holds as generic values. Both use these templates, so the two sides
// cannot drift apart. A source S offers, each returning false after recording a failure:
//   using Value;                                 a handle to one JSON value
//   bool kind(Value&, Kind&)                     looks without consuming
//   bool members(Value&, F)                      F(std::string_view key, Value&) -> bool,
//                                                in document order, keys unescaped
//   bool elements(Value&, F)                     F(std::size_t index, Value&) -> bool
//   bool skip(Value&)                            consumes any well-formed value
//   bool null(Value&)
//   bool boolean(Value&, bool&)                  true or false only
//   bool unsigned_integer(Value&, u64 max, u64&) integer text only: no fraction, exponent, "-0"
//   bool signed_integer(Value&, i64 min, i64 max, i64&)
//   bool number(Value&, double&)                 any number; beyond the f64 range fails
//   bool f32(Value&, float&)                     any number as the nearest f32 (beyond the
//                                                f32 range: infinity); beyond f64 fails
//   bool string(Value&, std::string_view&)
//   bool fail(std::string detail)                keeps the first detail, returns false
//   bool unit_as_empty_object                    a phase may also be {"live":{}}
// Every Form<T> lists the keys of T; those of the match types and the leaderboard come from
// their field tables (fields.h, lobby.h), whose order the writers follow too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "morvel_protocol/fields.h"
#include "morvel_protocol/lobby.h"
#include "morvel_sim/types.h"

namespace morvel::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

struct Key {
    std::string_view name;
    bool required;  // a reader fails when it is missing; otherwise the field keeps its default
};

// Nearest f32 of an f64; beyond the f32 range gives an infinity, as IEEE conversion does
// (spelled out because a plain cast of an out-of-range double is undefined in C++).
inline float to_f32(double d) {
    constexpr double halfway = 0x1.ffffffp127;  // between FLT_MAX and 2^128: rounds up (even)
    constexpr double max = std::numeric_limits<float>::max();
    if (d >= halfway) return std::numeric_limits<float>::infinity();
    if (d <= -halfway) return -std::numeric_limits<float>::infinity();
    if (d > max) return std::numeric_limits<float>::max();
    if (d < -max) return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

inline std::string quoted(std::string_view key) {
    std::string s;
    s.reserve(key.size() + 2);
    s += '"';
    // Keys come from outside: keep the detail printable and short.
    for (std::size_t i = 0; i < key.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (key.size() > 40) s += "...";
    s += '"';
    return s;
}

// ----- values by kind -----

template <class S>
bool read_f32(S& s, typename S::Value& v, float& out) {
    return s.f32(v, out);
}

template <class S>
bool read_bool(S& s, typename S::Value& v, bool& out) {
    return s.boolean(v, out);
}

// Null means absent; anything else is read by `read`.
template <class S, class T, class F>
bool read_optional(S& s, typename S::Value& v, std::optional<T>& out, F&& read) {
    Kind k{};
    if (!s.kind(v, k)) return false;
    if (k == Kind::null) {
        out.reset();
        return s.null(v);
    }
    T value{};
    if (!read(s, v, value)) return false;
    out = value;
    return true;
}

// A JSON array of exactly N values.
template <class S, class T, std::size_t N, class F>
bool read_fixed(S& s, typename S::Value& v, std::array<T, N>& out, F&& read) {
    Kind k{};
    if (!s.kind(v, k)) return false;
    if (k != Kind::array) return s.fail("wrong kind: expected an array of " + std::to_string(N));
    std::size_t count = 0;
    const bool ok = s.elements(v, [&](std::size_t i, typename S::Value& e) {
        if (i >= N) return s.fail("invalid length: more than " + std::to_string(N) + " values");
        if (!read(s, e, out[i])) return false;
        count = i + 1;
        return true;
    });
    if (!ok) return false;
    if (count != N) return s.fail("invalid length: " + std::to_string(count) + " values, expected " + std::to_string(N));
    return true;
}

inline constexpr std::array<std::string_view, 4> phase_names = {"countdown", "live", "roundEnd", "finished"};
inline constexpr std::array<std::string_view, 3> difficulty_names = {"easy", "normal", "hard"};

// A name of `names`: the bare string, or a one-member object {"name":null} (also
// {"name":{}} where the source allows it).
template <class S, std::size_t N>
bool read_name(S& s, typename S::Value& v, const std::array<std::string_view, N>& names, std::size_t& out) {
    const auto find = [&](std::string_view name) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i;
        return N;
    };
    Kind k{};
    if (!s.kind(v, k)) return false;
    if (k == Kind::string) {
        std::string_view name;
        if (!s.string(v, name)) return false;
        out = find(name);
        return out < N || s.fail("unknown name " + quoted(name));
    }
    if (k != Kind::object) return s.fail("wrong kind: expected a name");
    std::size_t members = 0;
    const bool ok = s.members(v, [&](std::string_view key, typename S::Value& e) {
        if (++members > 1) return s.fail("a name object must have exactly one member");
        out = find(key);
        if (out == N) return s.fail("unknown name " + quoted(key));
        Kind ek{};
        if (!s.kind(e, ek)) return false;
        if (ek == Kind::null) return s.null(e);
        if (ek == Kind::object && s.unit_as_empty_object) {
            return s.members(e, [&](std::string_view, typename S::Value&) { return s.fail("expected an empty object"); });
        }
        return s.fail("wrong kind: the value of a name object must be null");
    });
    if (!ok) return false;
    return members == 1 || s.fail("a name object must have exactly one member");
}

template <class S>
bool read_phase_value(S& s, typename S::Value& v, Phase& out) {
    std::size_t i = 0;
    if (!read_name(s, v, phase_names, i)) return false;
    out = static_cast<Phase>(i);
    return true;
}

template <class S>
bool read_difficulty_value(S& s, typename S::Value& v, Difficulty& out) {
    std::size_t i = 0;
    if (!read_name(s, v, difficulty_names, i)) return false;
    out = static_cast<Difficulty>(i);
    return true;
}

// ----- records -----

template <class T>
struct Form;

template <class T, class S>
bool read_record(S& s, typename S::Value& v, T& out);

template <>
struct Form<Rules> {
    static constexpr std::array<Key, rule_fields.size()> keys = [] {
        std::array<Key, rule_fields.size()> k{};
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = Key{rule_fields[i].key, false};
        return k;
    }();
    // Rules alone refuse unlisted keys, and their array form may stop early.
    static constexpr bool strict = true;

    template <class S>
    static bool read(S& s, typename S::Value& v, std::size_t i, Rules& r);
};

// The records with a keyed field table (fields.h, lobby.h): their keys and readers come from it.
template <class T>
concept Keyed = HasFields<T> && !compact_only<T>;

// Any value of a table's field, by its type.
template <class S, class V>
bool read_value(S& s, typename S::Value& v, V& out) {
    if constexpr (std::is_same_v<V, float>) {
        return read_f32(s, v, out);
    } else if constexpr (std::is_same_v<V, bool>) {
        return read_bool(s, v, out);
    } else if constexpr (std::is_unsigned_v<V>) {
        // Integers by their type's range.
        std::uint64_t x = 0;
        if (!s.unsigned_integer(v, std::numeric_limits<V>::max(), x)) return false;
        out = static_cast<V>(x);
        return true;
    } else if constexpr (std::is_integral_v<V>) {
        std::int64_t x = 0;
        if (!s.signed_integer(v, std::numeric_limits<V>::min(), std::numeric_limits<V>::max(), x)) return false;
        out = static_cast<V>(x);
        return true;
    } else if constexpr (std::is_same_v<V, std::string>) {
        std::string_view text;
        if (!s.string(v, text)) return false;
        out.assign(text);
        return true;
    } else if constexpr (std::is_same_v<V, Phase>) {
        return read_phase_value(s, v, out);
    } else if constexpr (detail::IsArray<V>::value) {
        return read_fixed(s, v, out, [](S& src, typename S::Value& e, typename V::value_type& x) {
            return read_value(src, e, x);
        });
    } else if constexpr (detail::IsVector<V>::value) {
        Kind k{};
        if (!s.kind(v, k)) return false;
        if (k != Kind::array) return s.fail("wrong kind: expected an array");
        return s.elements(v, [&](std::size_t, typename S::Value& e) {
            typename V::value_type x{};
            if (!read_value(s, e, x)) return false;
            out.push_back(std::move(x));
            return true;
        });
    } else if constexpr (requires { out.has_value(); }) {
        return read_optional(s, v, out, [](S& src, typename S::Value& e, typename V::value_type& x) {
            return read_value(src, e, x);
        });
    } else {
        return read_record(s, v, out);
    }
}

template <class S>
bool Form<Rules>::read(S& s, typename S::Value& v, std::size_t i, Rules& r) {
    return rule_fields[i].visit(r, [&](auto& member) { return read_value(s, v, member); });
}

template <Keyed T>
struct Form<T> {
    static constexpr std::array<Key, field_count<T>> keys = [] {
        std::array<Key, field_count<T>> k{};
        std::size_t i = 0;
        for_each_field<T>([&](const auto& f) { k[i++] = Key{f.key, f.required}; });
        return k;
    }();
    static constexpr bool strict = false;

    template <class S>
    static bool read(S& s, typename S::Value& v, std::size_t i, T& out) {
        return with_field<T>(i, false, [&](const auto& f) { return read_value(s, v, out.*f.member); });
    }
};

// One record from its object (keys in any order) or its array (values in key order).
template <class T, class S>
bool read_record(S& s, typename S::Value& v, T& out) {
    using F = Form<T>;
    constexpr std::size_t n = F::keys.size();
    static_assert(n <= 32, "the seen-keys mask holds 32 keys");
    // Missing keys take the type's own defaults, whatever the caller's value held.
    out = T{};
    Kind k{};
    if (!s.kind(v, k)) return false;
    if (k == Kind::array) {
        std::size_t count = 0;
        const bool ok = s.elements(v, [&](std::size_t i, typename S::Value& e) {
            if (i >= n) return s.fail("invalid length: more than " + std::to_string(n) + " values");
            if (!F::read(s, e, i, out)) return false;
            count = i + 1;
            return true;
        });
        if (!ok) return false;
        if (count < n && !F::strict) {
            return s.fail("invalid length: " + std::to_string(count) + " values, expected " + std::to_string(n));
        }
        return true;
    }
    if (k != Kind::object) return s.fail("wrong kind: expected an object");

    std::uint32_t seen = 0;
    std::vector<std::string_view> unlisted;  // seen unlisted keys, to refuse their repeats too
    const bool ok = s.members(v, [&](std::string_view key, typename S::Value& e) {
        std::size_t i = 0;
        while (i < n && F::keys[i].name != key) ++i;
        if (i == n) {
            if (F::strict) return s.fail("unlisted key " + quoted(key));
            for (const std::string_view other : unlisted)
                if (other == key) return s.fail("duplicate key " + quoted(key));
            unlisted.push_back(key);
            return s.skip(e);
        }
        if (seen & (1u << i)) return s.fail("duplicate key " + quoted(key));
        seen |= 1u << i;
        return F::read(s, e, i, out);
    });
    if (!ok) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (F::keys[i].required && !(seen & (1u << i))) return s.fail("missing key " + quoted(F::keys[i].name));
    }
    return true;
}

}  // namespace morvel::json
