// The JSON text of one value of a field table's field, shared by the keyed writer
// (protocol.cpp) and the compact arrays (snapshot.cpp), which differ only in how a record
// is written.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>

#include "morvel_protocol/fields.h"
#include "morvel_protocol/protocol.h"

namespace morvel::emit {

inline void write_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

inline void write_i64(std::string& out, std::int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

inline void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// One value by its type: reals as f32 text, a phase by its name, arrays and optionals
// (absent: null) element by element, and a record through `record(out, value)`.
template <class V, class R>
void write_value(std::string& out, const V& v, const R& record) {
    if constexpr (std::is_same_v<V, float>) {
        write_f32(out, v);
    } else if constexpr (std::is_same_v<V, bool>) {
        write_bool(out, v);
    } else if constexpr (std::is_same_v<V, std::int8_t>) {
        write_i64(out, v);
    } else if constexpr (std::is_unsigned_v<V>) {
        write_u64(out, v);
    } else if constexpr (std::is_same_v<V, Phase>) {
        write_phase(out, v);
    } else if constexpr (detail::IsArray<V>::value) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            write_value(out, v[i], record);
        }
        out += ']';
    } else if constexpr (requires { v.has_value(); }) {
        if (v) {
            write_value(out, *v, record);
        } else {
            out += "null";
        }
    } else {
        record(out, v);
    }
}

}  // namespace morvel::emit
