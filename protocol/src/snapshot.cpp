// Compact snapshot and command forms: JSON arrays, MessagePack, and unpacking to a State.
#include "morvel_protocol/snapshot.h"

#include <msgpuck.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "morvel_protocol/fields.h"
#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"
#include "write_value.h"

namespace morvel {

namespace {

// A player is at rest when it does not crouch and every movement field holds its default.
bool at_rest(const Player& p) { return !p.crouch && at_defaults(p.movement); }

Agent agent_of(const Player& p, bool with_block) {
    Agent a;
    to_compact(p, a);
    if (with_block) {
        MovementBlock b;
        to_compact(p.movement, b);
        a.movement = b;
    }
    return a;
}

std::optional<Player> player_of(const Agent& a) {
    static constexpr std::uint8_t agent_bits = compact_bits<Player>(&Agent::flags);
    static constexpr std::uint8_t move_bits = compact_bits<Movement>(&MovementBlock::move_flags);
    if ((a.flags & ~agent_bits) != 0) return std::nullopt;
    Player p;
    from_compact(a, p);
    p.firstSight.reset();
    Movement& m = p.movement;
    if (a.movement) {
        const MovementBlock& b = *a.movement;
        if ((b.move_flags & ~move_bits) != 0) return std::nullopt;
        from_compact(b, m);
    } else {
        // Without a block the player was at rest, except that the crouch bit alone tells
        // the stance (a level-1 update never carries blocks).
        m = Movement{};
        m.stance = p.crouch ? 1.0f : 0.0f;
    }
    return p;
}

// ----- JSON text -----

template <class T>
void write_tuple(std::string& out, const T& record);

// One element of a compact array: records as arrays, except those that keep their keyed form.
template <class V>
void write_element(std::string& out, const V& v) {
    emit::write_value(out, v, [](std::string& o, const auto& r) {
        if constexpr (keyed_in_arrays<std::remove_cvref_t<decltype(r)>>) {
            emit::write_record(o, r);
        } else {
            write_tuple(o, r);
        }
    });
}

// The fields of a record after `out`'s last element, each behind a comma; an optional
// that is left out when absent is not written at all.
template <class T>
void write_elements(std::string& out, const T& record) {
    for_each_index<T>([&](auto i) {
        constexpr const auto& f = std::get<i>(fields<T>);
        if constexpr (omissible<T, i>) {
            if (!(record.*f.member)) return;
        }
        if constexpr (f.flattened) {
            for (const auto& e : record.*f.member) {
                out += ',';
                write_element(out, e);
            }
        } else {
            out += ',';
            write_element(out, record.*f.member);
        }
    });
}

// `["tag"` of a record that has one, made at compile time.
template <class T>
inline constexpr auto tag_start = [] {
    constexpr std::string_view tag = compact_tag<T>;
    std::array<char, tag.size() + 3> text{};
    text[0] = '[';
    text[1] = '"';
    for (std::size_t i = 0; i < tag.size(); ++i) text[i + 2] = tag[i];
    text[tag.size() + 2] = '"';
    return text;
}();

// A record as the array of its fields in table order, behind its tag if it has one.
template <class T>
void write_tuple(std::string& out, const T& record) {
    if constexpr (!compact_tag<T>.empty()) {
        out.append(tag_start<T>.data(), tag_start<T>.size());
        write_elements(out, record);
    } else {
        const std::size_t start = out.size();
        write_elements(out, record);
        out[start] = '[';  // the first element's comma opens the array
    }
    out += ']';
}

using Src = json::OnDemand;
using Val = json::OnDemand::Value;

// The tag element: exactly the one-letter string.
bool read_tag(Src& s, Val& v, std::string_view tag) {
    std::string_view text;
    if (!s.string(v, text)) return false;
    return text == tag || s.fail("wrong tag " + json::quoted(text));
}

// A fixed-length positional array: `read(index, value)` for each element, exactly `n` of
// them, or `n - 1` when the last one may be missing.
template <class F>
bool read_tuple(Src& s, Val& v, std::size_t n, bool last_optional, F&& read) {
    json::Kind k{};
    if (!s.kind(v, k)) return false;
    if (k != json::Kind::array) return s.fail("wrong kind: expected an array");
    std::size_t count = 0;
    const bool ok = s.elements(v, [&](std::size_t i, Val& e) {
        if (i >= n) return s.fail("invalid length: more than " + std::to_string(n) + " elements");
        if (!read(i, e)) return false;
        count = i + 1;
        return true;
    });
    if (!ok) return false;
    if (count == n || (last_optional && count == n - 1)) return true;
    return s.fail("invalid length: " + std::to_string(count) + " elements");
}

bool read_phase_name(Src& s, Val& v, Phase& out) {
    std::string_view name;
    if (!s.string(v, name)) return false;
    for (std::size_t i = 0; i < json::phase_names.size(); ++i) {
        if (json::phase_names[i] == name) {
            out = static_cast<Phase>(i);
            return true;
        }
    }
    return s.fail("unknown phase " + json::quoted(name));
}

template <class T>
bool read_tuple_of(Src& s, Val& v, T& record);

// One element of a compact array, by its type: a phase by its bare name only, records as
// arrays (or also keyed, as their table says), plain values as in the keyed forms.
template <class V>
bool read_element(Src& s, Val& v, V& out) {
    if constexpr (std::is_same_v<V, Phase>) {
        return read_phase_name(s, v, out);
    } else if constexpr (keyed_in_arrays<V>) {
        return json::read_record(s, v, out);
    } else if constexpr (HasFields<V>) {
        return read_tuple_of(s, v, out);
    } else if constexpr (detail::IsArray<V>::value) {
        return json::read_fixed(s, v, out, [](Src& src, Val& e, typename V::value_type& x) { return read_element(src, e, x); });
    } else if constexpr (requires { out.has_value(); }) {
        return json::read_optional(s, v, out, [](Src& src, Val& e, typename V::value_type& x) { return read_element(src, e, x); });
    } else {
        return json::read_value(s, v, out);
    }
}

// True when the table of T ends in a field that writers leave out when it is absent.
template <class T>
constexpr bool last_may_be_missing() {
    return std::get<field_count<T> - 1>(fields<T>).absent == Absent::omitted;
}

// A record from the array of its fields in table order, behind its tag if it has one.
template <class T>
bool read_tuple_of(Src& s, Val& v, T& record) {
    constexpr std::size_t lead = compact_tag<T>.empty() ? 0 : 1;
    return read_tuple(s, v, element_count<T> + lead, last_may_be_missing<T>(), [&](std::size_t i, Val& e) {
        if (i < lead) return read_tag(s, e, compact_tag<T>);
        return with_element<T>(i - lead, false, [&](auto row, std::size_t k) {
            constexpr const auto& f = std::get<row>(fields<T>);
            if constexpr (f.flattened) {
                return read_element(s, e, (record.*f.member)[k]);
            } else {
                return read_element(s, e, record.*f.member);
            }
        });
    });
}

// ----- MessagePack -----

// Appends to a byte vector through msgpuck's encoders, which pick the smallest forms. The
// vector grows in steps and is cut to the bytes written by finish(): growing it by each
// value's size zero-filled it value by value, which cost more than the encoding.
class Packer {
public:
    // `expected`: the bytes to make room for at once.
    Packer(std::vector<std::uint8_t>& out, std::size_t expected) : out_(out), size_(out.size()) { out_.resize(size_ + expected); }

    void finish() { out_.resize(size_); }

    void array(std::uint32_t n) { put(mp_sizeof_array(n), [&](char* p) { return mp_encode_array(p, n); }); }
    void uint(std::uint64_t v) { put(mp_sizeof_uint(v), [&](char* p) { return mp_encode_uint(p, v); }); }
    void f32(float v) { put(mp_sizeof_float(v), [&](char* p) { return mp_encode_float(p, v); }); }
    void boolean(bool v) { put(mp_sizeof_bool(v), [&](char* p) { return mp_encode_bool(p, v); }); }
    void nil() { put(mp_sizeof_nil(), [&](char* p) { return mp_encode_nil(p); }); }
    void str(std::string_view s) {
        const auto n = static_cast<std::uint32_t>(s.size());
        put(mp_sizeof_str(n), [&](char* p) { return mp_encode_str(p, s.data(), n); });
    }

private:
    template <class F>
    void put(std::size_t size, F&& encode) {
        const std::size_t at = size_;
        if (out_.size() - at < size) grow(size);
        char* begin = reinterpret_cast<char*>(out_.data() + at);
        const char* end = encode(begin);
        // The sizes come from msgpuck itself; a mismatch is a broken invariant.
        if (static_cast<std::size_t>(end - begin) != size) std::abort();  // serializable snapshot
        size_ = at + size;
    }

    [[gnu::noinline]] void grow(std::size_t size) { out_.resize(std::max<std::size_t>(2 * out_.size(), size_ + size + 64)); }

    std::vector<std::uint8_t>& out_;
    std::size_t size_;  // bytes written; out_ may hold more until finish()
};

template <class T>
void pack_fields(Packer& p, const T& record);

// One value by its type: every real as float 32, a phase by its name, records as arrays.
template <class V>
[[gnu::always_inline]] inline void pack_value(Packer& p, const V& v) {
    if constexpr (std::is_same_v<V, float>) {
        p.f32(v);
    } else if constexpr (std::is_same_v<V, bool>) {
        p.boolean(v);
    } else if constexpr (std::is_unsigned_v<V>) {
        p.uint(v);
    } else if constexpr (std::is_same_v<V, Phase>) {
        p.str(phase_name(v));
    } else if constexpr (detail::IsArray<V>::value) {
        p.array(static_cast<std::uint32_t>(v.size()));
        for (const auto& e : v) pack_value(p, e);
    } else if constexpr (requires { v.has_value(); }) {
        if (v) {
            pack_value(p, *v);
        } else {
            p.nil();
        }
    } else {
        pack_fields(p, v);
    }
}

// A record as the array of its fields in table order behind its tag if it has one, without
// the absent ones that are left out rather than sent as nil.
template <class T>
void pack_fields(Packer& p, const T& record) {
    constexpr bool tagged = !compact_tag<T>.empty();
    std::uint32_t n = element_count<T> + (tagged ? 1 : 0);
    for_each_index<T>([&](auto i) {
        if constexpr (omissible<T, i>) n -= (record.*std::get<i>(fields<T>).member) ? 0 : 1;
    });
    p.array(n);
    if constexpr (tagged) p.str(compact_tag<T>);
    for_each_index<T>([&](auto i) {
        constexpr const auto& f = std::get<i>(fields<T>);
        if constexpr (omissible<T, i>) {
            if (!(record.*f.member)) return;
        }
        if constexpr (f.flattened) {
            for (const auto& e : record.*f.member) pack_value(p, e);
        } else {
            pack_value(p, record.*f.member);
        }
    });
}

// A bounds-checked MessagePack reader. msgpuck's mp_check() is not used: its item counter
// is an int, so a container count near 2^32 wraps it and a short buffer passes as complete.
// Here every header is checked with msgpuck's per-item mp_check_* before it is decoded.
class Unpacker {
public:
    static constexpr int max_depth = 1024;

    Unpacker(const char* p, const char* end) : p_(p), end_(end) {}

    bool done() const { return p_ == end_; }

    // Any array marker; its element count goes to `n`. Every record starts with one, so
    // it is kept inline in the table walk.
    [[gnu::always_inline]] bool array(std::uint32_t& n) {
        if (!more() || mp_typeof(*p_) != MP_ARRAY || mp_check_array(p_, end_) > 0) return false;
        n = mp_decode_array(&p_);
        return true;
    }
    bool array_of(std::uint32_t n) {
        std::uint32_t got = 0;
        return array(got) && got == n;
    }

    bool is_nil() const { return more() && mp_typeof(*p_) == MP_NIL; }
    bool nil() {
        if (!is_nil()) return false;
        mp_decode_nil(&p_);
        return true;
    }

    // Any integer encoding whose value fits 0..max; on failure nothing is consumed. A
    // positive fixint (the usual counter or flag) is read inline.
    [[gnu::always_inline]] bool uint(std::uint64_t max, std::uint64_t& out) {
        if (more() && static_cast<std::uint8_t>(*p_) < 0x80) {
            out = static_cast<std::uint8_t>(*p_);
            if (out > max) return false;
            ++p_;
            return true;
        }
        const char* start = p_;
        if (read_uint(max, out)) return true;
        p_ = start;
        return false;
    }
    bool read_uint(std::uint64_t max, std::uint64_t& out) {
        if (!more()) return false;
        switch (mp_typeof(*p_)) {
            case MP_UINT:
                if (mp_check_uint(p_, end_) > 0) return false;
                out = mp_decode_uint(&p_);
                return out <= max;
            case MP_INT: {
                if (mp_check_int(p_, end_) > 0) return false;
                const std::int64_t v = mp_decode_int(&p_);
                if (v < 0) return false;
                out = static_cast<std::uint64_t>(v);
                return out <= max;
            }
            default: return false;
        }
    }
    bool u32(std::uint32_t& out) {
        std::uint64_t v = 0;
        if (!uint(0xFFFFFFFFu, v)) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    bool u8(std::uint8_t& out) {
        std::uint64_t v = 0;
        if (!uint(0xFF, v)) return false;
        out = static_cast<std::uint8_t>(v);
        return true;
    }

    // float 32, float 64 (rounded) or any integer (converted). The float 32 that every
    // encoder of ours writes is read inline; the rest goes through the checked switch.
    [[gnu::always_inline]] bool f32(float& out) {
        if (need(5) && static_cast<std::uint8_t>(*p_) == 0xCA) {
            // Its 4 bytes loaded here: the compiler leaves mp_decode_float out of line in
            // the table walk.
            ++p_;
            out = std::bit_cast<float>(mp_load_u32(&p_));
            return true;
        }
        return f32_other(out);
    }
    bool f32_other(float& out) {
        if (!more()) return false;
        switch (mp_typeof(*p_)) {
            case MP_FLOAT:
                if (mp_check_float(p_, end_) > 0) return false;
                out = mp_decode_float(&p_);
                return true;
            case MP_DOUBLE:
                if (mp_check_double(p_, end_) > 0) return false;
                out = json::to_f32(mp_decode_double(&p_));
                return true;
            case MP_UINT:
                if (mp_check_uint(p_, end_) > 0) return false;
                out = static_cast<float>(mp_decode_uint(&p_));
                return true;
            case MP_INT:
                if (mp_check_int(p_, end_) > 0) return false;
                out = static_cast<float>(mp_decode_int(&p_));
                return true;
            default: return false;
        }
    }

    bool boolean(bool& out) {
        if (!more() || mp_typeof(*p_) != MP_BOOL) return false;
        out = mp_decode_bool(&p_);
        return true;
    }

    // A str or bin value, bounds-checked.
    bool text(std::string_view& out) {
        if (!more()) return false;
        std::uint32_t len = 0;
        if (mp_typeof(*p_) == MP_STR) {
            if (mp_check_strl(p_, end_) > 0) return false;
            len = mp_decode_strl(&p_);
        } else if (mp_typeof(*p_) == MP_BIN) {
            if (mp_check_binl(p_, end_) > 0) return false;
            len = mp_decode_binl(&p_);
        } else {
            return false;
        }
        if (len > static_cast<std::size_t>(end_ - p_)) return false;
        out = std::string_view(p_, len);
        p_ += len;
        return true;
    }

    bool is_text() const { return more() && (mp_typeof(*p_) == MP_STR || mp_typeof(*p_) == MP_BIN); }
    bool is_map() const { return more() && mp_typeof(*p_) == MP_MAP; }

    bool map(std::uint32_t& n) {
        if (!is_map() || mp_check_map(p_, end_) > 0) return false;
        n = mp_decode_map(&p_);
        return true;
    }

    // Skips one value of any kind; `level` is the nesting level a container here would have.
    bool skip(int level) {
        // Items still to read at each open level; no recursion, so hostile nesting cannot
        // exhaust the stack.
        std::vector<std::uint64_t> pending{1};
        while (!pending.empty()) {
            if (pending.back() == 0) {
                pending.pop_back();
                continue;
            }
            --pending.back();
            if (!more()) return false;
            const auto c = static_cast<std::uint8_t>(*p_);
            switch (mp_typeof(*p_)) {
                case MP_ARRAY:
                case MP_MAP: {
                    std::uint32_t n = 0;
                    std::uint64_t items = 0;
                    if (mp_typeof(*p_) == MP_ARRAY) {
                        if (!array(n)) return false;
                        items = n;
                    } else {
                        if (!map(n)) return false;
                        items = 2ull * n;
                    }
                    if (level + static_cast<int>(pending.size()) - 1 > max_depth) return false;
                    // Each item takes at least one byte: a count beyond the bytes left is a lie.
                    if (items > static_cast<std::uint64_t>(end_ - p_)) return false;
                    pending.push_back(items);
                    break;
                }
                case MP_STR:
                case MP_BIN: {
                    std::string_view ignored;
                    if (!text(ignored)) return false;
                    break;
                }
                case MP_EXT:
                    if (!skip_ext(c)) return false;
                    break;
                case MP_NIL: nil(); break;
                case MP_BOOL: {
                    bool ignored = false;
                    boolean(ignored);
                    break;
                }
                case MP_UINT:
                case MP_INT: {
                    if ((mp_typeof(*p_) == MP_UINT ? mp_check_uint(p_, end_) : mp_check_int(p_, end_)) > 0) return false;
                    mp_next(&p_);
                    break;
                }
                case MP_FLOAT:
                case MP_DOUBLE: {
                    float ignored = 0.0f;
                    if (!f32(ignored)) return false;
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

private:
    bool more() const { return p_ < end_; }

    bool need(std::size_t n) const { return static_cast<std::size_t>(end_ - p_) >= n; }

    static std::uint32_t load_be(const char* p, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
        return v;
    }

    bool skip_ext(std::uint8_t c) {
        std::size_t size = 0;  // header and data
        switch (c) {
            case 0xD4: size = 2 + 1; break;
            case 0xD5: size = 2 + 2; break;
            case 0xD6: size = 2 + 4; break;
            case 0xD7: size = 2 + 8; break;
            case 0xD8: size = 2 + 16; break;
            case 0xC7:
                if (!need(2)) return false;
                size = 3 + load_be(p_ + 1, 1);
                break;
            case 0xC8:
                if (!need(3)) return false;
                size = 4 + load_be(p_ + 1, 2);
                break;
            case 0xC9:
                if (!need(5)) return false;
                size = 6 + static_cast<std::size_t>(load_be(p_ + 1, 4));
                break;
            default: return false;  // 0xC1 is never used
        }
        if (!need(size)) return false;
        p_ += size;
        return true;
    }

    const char* p_;
    const char* end_;
};

template <class T>
bool unpack_fields(Unpacker& u, T& record, int level);
template <class T>
bool unpack_map(Unpacker& u, T& record, int level);

// One value by its type; `level` is the nesting level a container here would have. A phase
// may come as its name or its number, a record that keeps its keys as a map too.
template <class V>
[[gnu::always_inline]] inline bool unpack_value(Unpacker& u, V& out, int level) {
    if constexpr (std::is_same_v<V, float>) {
        return u.f32(out);
    } else if constexpr (std::is_same_v<V, bool>) {
        return u.boolean(out);
    } else if constexpr (std::is_same_v<V, std::uint8_t>) {
        return u.u8(out);
    } else if constexpr (std::is_same_v<V, std::uint32_t>) {
        return u.u32(out);
    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
        return u.uint(~std::uint64_t{0}, out);
    } else if constexpr (std::is_same_v<V, Phase>) {
        if (u.is_text()) {
            std::string_view name;
            if (!u.text(name)) return false;
            std::size_t i = 0;
            while (i < json::phase_names.size() && json::phase_names[i] != name) ++i;
            if (i == json::phase_names.size()) return false;
            out = static_cast<Phase>(i);
            return true;
        }
        std::uint64_t i = 0;
        if (!u.uint(json::phase_names.size() - 1, i)) return false;
        out = static_cast<Phase>(i);
        return true;
    } else if constexpr (detail::IsArray<V>::value) {
        if (!u.array_of(static_cast<std::uint32_t>(out.size()))) return false;
        for (auto& e : out)
            if (!unpack_value(u, e, level + 1)) return false;
        return true;
    } else if constexpr (requires { out.has_value(); }) {
        if (u.nil()) {
            out.reset();
            return true;
        }
        typename V::value_type value{};
        if (!unpack_value(u, value, level)) return false;
        out = value;
        return true;
    } else {
        if constexpr (keyed_in_arrays<V>) {
            if (u.is_map()) return unpack_map(u, out, level);
        }
        return unpack_fields(u, out, level);
    }
}

// The tag of a record that has one: its string, or 0 from encoders that number their tags.
template <class T>
bool unpack_tag(Unpacker& u) {
    if (u.is_text()) {
        std::string_view tag;
        return u.text(tag) && tag == compact_tag<T>;
    }
    std::uint64_t tag = 1;
    return u.uint(0, tag);
}

// A record from the array of its fields in table order behind its tag if it has one; a
// last field that writers leave out when absent may be missing.
template <class T>
bool unpack_fields(Unpacker& u, T& record, int level) {
    constexpr bool tagged = !compact_tag<T>.empty();
    constexpr std::uint32_t count = element_count<T> + (tagged ? 1 : 0);
    constexpr std::size_t rows = field_count<T>;
    std::uint32_t n = 0;
    if (!u.array(n) || !(n == count || (last_may_be_missing<T>() && n == count - 1))) return false;
    if constexpr (tagged) {
        if (!unpack_tag<T>(u)) return false;
    }
    const auto row = [&](auto i) {
        constexpr const auto& f = std::get<i>(fields<T>);
        if constexpr (f.flattened) {
            for (auto& e : record.*f.member)
                if (!unpack_value(u, e, level + 1)) return false;
            return true;
        } else {
            // Only the last row may be missing, so only it looks at the count.
            if (i + 1 == rows && n < count) return true;
            return unpack_value(u, record.*f.member, level + 1);
        }
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (row(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::make_index_sequence<rows>{});
}

// A record from a map keyed by its table's keys (or by the rows' numbers); other keys are
// skipped, and every row must come exactly once. `level` is the nesting level of the map.
template <class T>
bool unpack_map(Unpacker& u, T& record, int level) {
    constexpr std::size_t rows = field_count<T>;
    static_assert(rows <= 32, "the seen-keys mask holds 32 rows");
    std::uint32_t n = 0;
    if (!u.map(n)) return false;
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t key = rows;
        if (u.is_text()) {
            std::string_view name;
            if (!u.text(name)) return false;
            std::size_t at = 0;
            for_each_field<T>([&](const auto& f) {
                if (key == rows && f.key == name) key = at;
                ++at;
            });
        } else {
            std::uint64_t index = 0;
            if (u.uint(rows - 1, index)) {
                key = static_cast<std::size_t>(index);
            } else if (!u.skip(level + 1)) {
                return false;
            }
        }
        if (key == rows) {
            if (!u.skip(level + 1)) return false;
            continue;
        }
        if (seen & (1u << key)) return false;
        seen |= 1u << key;
        const bool ok = with_field<T>(key, false, [&](const auto& f) { return unpack_value(u, record.*f.member, level + 1); });
        if (!ok) return false;
    }
    return seen == (1u << rows) - 1;
}

}  // namespace

std::vector<std::uint8_t> Snapshot::encode() const {
    std::vector<std::uint8_t> out;
    Packer p(out, 192);
    pack_fields(p, *this);
    p.finish();
    return out;
}

std::optional<Snapshot> Snapshot::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_message_bytes) return std::nullopt;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    Unpacker u(begin, begin + bytes.size());
    Snapshot s;
    if (!unpack_fields(u, s, 1) || !u.done()) return std::nullopt;
    return s;
}

std::optional<State> Snapshot::unpack() const {
    State state;
    const bool ok = from_compact(*this, state, [](const Agent& a, Player& p) {
        auto player = player_of(a);
        if (player) p = *player;
        return player.has_value();
    });
    if (!ok) return std::nullopt;
    return state;
}

Update Update::for_sync(const State& state, std::uint8_t level) {
    if (!state.sync || state.phase == Phase::finished) return Update(Full{state});
    Snapshot s;
    to_compact(state, s, [&](const Player& p, Agent& a) {
        a = agent_of(p, level == 2 && !at_rest(p));
        return true;
    });
    return Update(Compact{std::move(s)});
}

Update::Update(const State& state) : Update(for_sync(state, 2)) {}

std::string write_update(const Update& update) {
    std::string out;
    if (const auto* compact = std::get_if<Update::Compact>(&update.form)) {
        out.reserve(512);
        write_tuple(out, compact->snapshot);
    } else {
        out.reserve(2048);
        out += "{\"type\":\"state\",\"state\":";
        write_state(out, std::get<Update::Full>(update.form).state);
        out += '}';
    }
    return out;
}

std::string write_command(const Command& c) {
    std::string out;
    out.reserve(128);
    write_tuple(out, c);
    return out;
}

Result<Command> read_command(std::string_view text) {
    if (text.size() > max_message_bytes) return message_too_long();
    return json::read_text<Command>(text, read_tuple_of<Command>);
}

Result<Snapshot> read_snapshot(std::string_view text) {
    if (text.size() > max_message_bytes) return message_too_long();
    return json::read_text<Snapshot>(text, read_tuple_of<Snapshot>);
}

}  // namespace morvel
