// The server's generic JSON value: what it parses every client message into and builds its
// own messages from.
//
// Numbers keep their kind: unsigned 64-bit for non-negative integers, signed 64-bit for
// negative ones, f64 for anything written with a fraction or exponent, for "-0" and for
// integers beyond 64 bits. Objects hold each key once (a repeated key keeps its last value)
// and keep their members sorted by the bytes of their keys, which is also the order the
// writer emits them in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morvel_sim/protocol.h"
#include "morvel_sim/result.h"

namespace vantor {

class Json {
public:
    struct Member;
    using Array = std::vector<Json>;
    using Object = std::vector<Member>;  // sorted by key, keys unique
    enum class Type : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : value_(b) {}
    Json(std::uint64_t u) : value_(u) {}
    Json(std::int64_t i);  // a non-negative value is stored as u64, like a parsed one
    Json(int i) : Json(static_cast<std::int64_t>(i)) {}
    Json(unsigned u) : Json(static_cast<std::uint64_t>(u)) {}
    Json(double d) : value_(d) {}
    Json(std::string s) : value_(std::move(s)) {}
    Json(const char* s) : value_(std::string(s)) {}
    Json(Array a) : value_(std::move(a)) {}
    // Sorts the members by key; of repeated keys the last one stays.
    static Json object(std::vector<Member> members);

    Type type() const { return static_cast<Type>(value_.index()); }
    bool is_null() const { return type() == Type::null; }
    bool is_number() const { return type() == Type::u64 || type() == Type::i64 || type() == Type::f64; }

    bool as_bool() const { return std::get<bool>(value_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(value_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(value_); }
    double as_f64() const { return std::get<double>(value_); }
    // Any number as an f64.
    double number() const;
    const std::string& as_string() const { return std::get<std::string>(value_); }
    const Array& as_array() const { return std::get<Array>(value_); }
    const Object& as_object() const { return std::get<Object>(value_); }

    // The member of an object with this key, or null when there is none (or this is no object).
    const Json* find(std::string_view key) const;
    // Sets a member of an object, keeping the order.
    void set(std::string key, Json value);

    friend bool operator==(const Json&, const Json&);

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value_;
};

struct Json::Member {
    std::string key;
    Json value;
    friend bool operator==(const Member&, const Member&) = default;
};

// Parses one JSON text (white space around it allowed, nothing else); nesting deeper than
// `max_depth` fails. The failure's offset is where the problem was noticed.
morvel::Result<Json> parse_json(std::string_view text, int max_depth = morvel::json_max_depth);

// Compact text of a value: no white space, object members in their (sorted) order, f64 as
// the shortest text that reads back as the same f64, null for a non-finite one.
void write_json(std::string& out, const Json& value);
std::string to_text(const Json& value);

}  // namespace vantor
