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

#include "morvel_base/result.h"
#include "morvel_protocol/protocol.h"

namespace vantor {

class Json {
public:
    struct Member;
    using Array = std::vector<Json>;
    using Object = std::vector<Member>;  // sorted by key, keys unique
    enum class Type : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

    Json();
    Json(std::nullptr_t);
    Json(bool b);
    Json(std::uint64_t u);
    Json(std::int64_t i);  // a non-negative value is stored as u64, like a parsed one
    Json(int i);
    Json(unsigned u);
    Json(double d);
    Json(std::string s);
    Json(const char* s);
    Json(Array a);
    // Sorts the members by key; of repeated keys the last one stays.
    static Json object(std::vector<Member> members);

    Type type() const { return static_cast<Type>(value_.index()); }
    bool is_null() const { return type() == Type::null; }
    bool is_number() const { return type() == Type::u64 || type() == Type::i64 || type() == Type::f64; }

    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;
    // Any number as an f64.
    double number() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;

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

// Defined here, where Member is complete (the variant needs it).
inline Json::Json() = default;
inline Json::Json(std::nullptr_t) {}
inline Json::Json(bool b) : value_(b) {}
inline Json::Json(std::uint64_t u) : value_(u) {}
inline Json::Json(int i) : Json(static_cast<std::int64_t>(i)) {}
inline Json::Json(unsigned u) : Json(static_cast<std::uint64_t>(u)) {}
inline Json::Json(double d) : value_(d) {}
inline Json::Json(std::string s) : value_(std::move(s)) {}
inline Json::Json(const char* s) : value_(std::string(s)) {}
inline Json::Json(Array a) : value_(std::move(a)) {}
inline bool Json::as_bool() const { return std::get<bool>(value_); }
inline std::uint64_t Json::as_u64() const { return std::get<std::uint64_t>(value_); }
inline std::int64_t Json::as_i64() const { return std::get<std::int64_t>(value_); }
inline double Json::as_f64() const { return std::get<double>(value_); }
inline const std::string& Json::as_string() const { return std::get<std::string>(value_); }
inline const Json::Array& Json::as_array() const { return std::get<Array>(value_); }
inline const Json::Object& Json::as_object() const { return std::get<Object>(value_); }

// Parses one JSON text (white space around it allowed, nothing else); nesting deeper than
// `max_depth` fails. The failure's offset is where the problem was noticed.
morvel::Result<Json> parse_json(std::string_view text, int max_depth = morvel::json_max_depth);

// Compact text of a value: no white space, object members in their (sorted) order, f64 as
// the shortest text that reads back as the same f64, null for a non-finite one.
void write_json(std::string& out, const Json& value);
std::string to_text(const Json& value);

}  // namespace vantor
