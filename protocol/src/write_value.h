// The JSON text of one value of a field table's field, shared by the keyed writer
// (protocol.cpp) and the compact arrays (snapshot.cpp), which differ only in how a record
// is written.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// One value by its type: reals as f32 text, a phase by its name, strings, arrays, vectors and optionals
// (absent: null) element by element, and a record through `record(out, value)`.
template <class V, class R>
void write_value(std::string& out, const V& v, const R& record) {
    if constexpr (std::is_same_v<V, float>) {
        write_f32(out, v);
    } else if constexpr (std::is_same_v<V, bool>) {
        write_bool(out, v);
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        write_i64(out, v);
    } else if constexpr (std::is_unsigned_v<V>) {
        write_u64(out, v);
    } else if constexpr (std::is_same_v<V, Phase>) {
        write_phase(out, v);
    } else if constexpr (std::is_same_v<V, std::string>) {
        write_string(out, v);
    } else if constexpr (detail::IsArray<V>::value || detail::IsVector<V>::value) {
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

// `,"key":` of row I of T's table, made at compile time so that a member's start is one append.
template <class T, std::size_t I>
inline constexpr auto member_start = [] {
    constexpr std::string_view key = std::get<I>(fields<T>).key;
    std::array<char, key.size() + 4> text{};
    text[0] = ',';
    text[1] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) text[i + 2] = key[i];
    text[key.size() + 2] = '"';
    text[key.size() + 3] = ':';
    return text;
}();

// The record writer for values that hold no records.
inline constexpr auto no_records = [](std::string&, const auto& record) {
    static_assert(sizeof(record) == 0, "this value holds a record");
};

// Row I of a record, behind a comma unless it is the first member written; an absent
// optional is written as null or left out, as its row says; records inside through `nested`.
template <class T, std::size_t I, class R>
void write_member(std::string& out, const T& record, bool& written, const R& nested) {
    constexpr const auto& f = std::get<I>(fields<T>);
    if constexpr (omissible<T, I>) {
        if (!(record.*f.member)) return;
    }
    constexpr const auto& start = member_start<T, I>;
    const std::size_t skip = written ? 0 : 1;
    out.append(start.data() + skip, start.size() - skip);
    written = true;
    write_value(out, record.*f.member, nested);
}

// The members of a record in the order of the rows I.
template <class T, class R, std::size_t... I>
void write_object(std::string& out, const T& record, const R& nested, std::index_sequence<I...>) {
    out += '{';
    bool written = false;
    (write_member<T, I>(out, record, written, nested), ...);
    out += '}';
}

// The members of a record in the order of its table.
template <class T>
void write_record(std::string& out, const T& record) {
    write_object(out, record, [](std::string& o, const auto& r) { write_record(o, r); },
                 std::make_index_sequence<field_count<T>>{});
}

// The places of `keys` in ascending byte order.
template <std::size_t N>
constexpr std::array<std::size_t, N> key_order(const std::array<std::string_view, N>& keys) {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

// The rows of T's table in ascending byte order of their keys.
template <class T>
inline constexpr auto rows_by_key = [] {
    std::array<std::string_view, field_count<T>> keys{};
    std::size_t i = 0;
    for_each_field<T>([&](const auto& f) { keys[i++] = f.key; });
    return key_order(keys);
}();

// The members of a record in ascending byte order of their keys; records inside through
// `nested`.
template <class T, class R>
void write_record_sorted(std::string& out, const T& record, const R& nested) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        write_object(out, record, nested, std::index_sequence<rows_by_key<T>[I]...>{});
    }(std::make_index_sequence<field_count<T>>{});
}

}  // namespace morvel::emit
