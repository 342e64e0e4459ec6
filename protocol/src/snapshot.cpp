// Compact snapshot and command forms: JSON arrays, MessagePack, and unpacking to a State.
#include "morvel_protocol/snapshot.h"

#include <msgpuck.h>

#include <cstdlib>
#include <cstring>

#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"

namespace morvel {

namespace {

bool at_rest(const Player& p) {
    const Movement& m = p.movement;
    // Written with == so that a NaN counts as a difference and gets the block sent.
    return !p.crouch && !m.climb && !m.jumpHeld && !m.sprinting && !m.creeping && !m.steady && m.stance == 0.0f &&
           m.lean == 0.0f && m.aim == 0.0f && m.recovery == 0.0f && m.stamina == 1.0f;
}

Agent agent_of(const Player& p, bool with_block) {
    Agent a;
    a.x = p.x;
    a.y = p.y;
    a.z = p.z;
    a.yaw = p.yaw;
    a.pitch = p.pitch;
    a.vx = p.vx;
    a.vy = p.vy;
    a.vz = p.vz;
    a.hp = p.hp;
    a.ammo = p.ammo;
    a.reload = p.reload;
    a.cooldown = p.cooldown;
    a.flags = static_cast<std::uint8_t>((p.crouch ? agent_flag::crouch : 0) | (p.grounded ? agent_flag::grounded : 0));
    a.shots = p.shots;
    a.hits = p.hits;
    a.lastShot = p.lastShot;
    if (with_block) {
        const Movement& m = p.movement;
        MovementBlock b;
        b.stance = m.stance;
        b.lean = m.lean;
        b.aim = m.aim;
        b.stamina = m.stamina;
        b.recovery = m.recovery;
        b.move_flags = static_cast<std::uint8_t>(
            (m.sprinting ? move_flag::sprinting : 0) | (m.creeping ? move_flag::creeping : 0) |
            (m.steady ? move_flag::steady : 0) | (m.jumpHeld ? move_flag::jump_held : 0));
        b.climb = m.climb;
        a.movement = b;
    }
    return a;
}

std::optional<Player> player_of(const Agent& a) {
    if (a.flags > 3) return std::nullopt;
    Player p;
    p.x = a.x;
    p.y = a.y;
    p.z = a.z;
    p.yaw = a.yaw;
    p.pitch = a.pitch;
    p.vx = a.vx;
    p.vy = a.vy;
    p.vz = a.vz;
    p.hp = a.hp;
    p.ammo = a.ammo;
    p.reload = a.reload;
    p.cooldown = a.cooldown;
    p.crouch = (a.flags & agent_flag::crouch) != 0;
    p.grounded = (a.flags & agent_flag::grounded) != 0;
    p.shots = a.shots;
    p.hits = a.hits;
    p.lastShot = a.lastShot;
    p.firstSight.reset();
    Movement& m = p.movement;
    if (a.movement) {
        const MovementBlock& b = *a.movement;
        if (b.move_flags > 15) return std::nullopt;
        m.stance = b.stance;
        m.lean = b.lean;
        m.aim = b.aim;
        m.stamina = b.stamina;
        m.recovery = b.recovery;
        m.climb = b.climb;
        m.sprinting = (b.move_flags & move_flag::sprinting) != 0;
        m.creeping = (b.move_flags & move_flag::creeping) != 0;
        m.steady = (b.move_flags & move_flag::steady) != 0;
        m.jumpHeld = (b.move_flags & move_flag::jump_held) != 0;
    } else {
        // Without a block the player was at rest, except that the crouch bit alone tells
        // the stance (a level-1 update never carries blocks).
        m = Movement{};
        m.stance = p.crouch ? 1.0f : 0.0f;
    }
    return p;
}

// ----- JSON text -----

void write_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }

void write_shot_tuple(std::string& out, const Shot& s) {
    out += '[';
    write_f32(out, s.x);
    out += ',';
    write_f32(out, s.y);
    out += ',';
    write_f32(out, s.z);
    out += s.head ? ",true" : ",false";
    out += s.hit ? ",true]" : ",false]";
}

void write_agent(std::string& out, const Agent& a) {
    out += '[';
    for (const float f : {a.x, a.y, a.z, a.yaw, a.pitch, a.vx, a.vy, a.vz}) {
        write_f32(out, f);
        out += ',';
    }
    write_u64(out, a.hp);
    out += ',';
    write_u64(out, a.ammo);
    out += ',';
    write_f32(out, a.reload);
    out += ',';
    write_f32(out, a.cooldown);
    out += ',';
    write_u64(out, a.flags);
    out += ',';
    write_u64(out, a.shots);
    out += ',';
    write_u64(out, a.hits);
    out += ',';
    if (a.lastShot) {
        write_shot_tuple(out, *a.lastShot);
    } else {
        out += "null";
    }
    if (a.movement) {
        const MovementBlock& b = *a.movement;
        out += ",[";
        for (const float f : {b.stance, b.lean, b.aim, b.stamina, b.recovery}) {
            write_f32(out, f);
            out += ',';
        }
        write_u64(out, b.move_flags);
        out += ',';
        if (b.climb) {
            write_climb(out, *b.climb);
        } else {
            out += "null";
        }
        out += ']';
    }
    out += ']';
}

void write_snapshot(std::string& out, const Snapshot& s) {
    out += "[\"s\",";
    write_u64(out, s.tick);
    out += ",[";
    write_u64(out, s.ack[0]);
    out += ',';
    write_u64(out, s.ack[1]);
    out += "],";
    write_u64(out, s.round);
    out += ',';
    write_phase(out, s.phase);
    out += ',';
    write_f32(out, s.time);
    out += ',';
    if (s.winner) {
        write_u64(out, *s.winner);
    } else {
        out += "null";
    }
    out += ",[";
    write_u64(out, s.score[0]);
    out += ',';
    write_u64(out, s.score[1]);
    out += "],";
    write_agent(out, s.agents[0]);
    out += ',';
    write_agent(out, s.agents[1]);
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

bool read_u32(Src& s, Val& v, std::uint32_t& out) { return json::read_u32(s, v, out); }

bool read_u8(Src& s, Val& v, std::uint8_t& out) {
    std::uint64_t x = 0;
    if (!s.unsigned_integer(v, 0xFF, x)) return false;
    out = static_cast<std::uint8_t>(x);
    return true;
}

bool read_f32(Src& s, Val& v, float& out) { return json::read_f32(s, v, out); }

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

bool read_shot_tuple(Src& s, Val& v, Shot& shot) {
    return read_tuple(s, v, 5, false, [&](std::size_t i, Val& e) {
        switch (i) {
            case 0: return read_f32(s, e, shot.x);
            case 1: return read_f32(s, e, shot.y);
            case 2: return read_f32(s, e, shot.z);
            case 3: return s.boolean(e, shot.head);
            default: return s.boolean(e, shot.hit);
        }
    });
}

bool read_block(Src& s, Val& v, MovementBlock& b) {
    return read_tuple(s, v, 7, false, [&](std::size_t i, Val& e) {
        switch (i) {
            case 0: return read_f32(s, e, b.stance);
            case 1: return read_f32(s, e, b.lean);
            case 2: return read_f32(s, e, b.aim);
            case 3: return read_f32(s, e, b.stamina);
            case 4: return read_f32(s, e, b.recovery);
            case 5: return read_u8(s, e, b.move_flags);
            default:
                // The climb's object form follows the record rules; its array form is [start, end, progress].
                return json::read_optional(s, e, b.climb, [](Src& src, Val& x, Climb& c) { return json::read_record(src, x, c); });
        }
    });
}

bool read_agent(Src& s, Val& v, Agent& a) {
    return read_tuple(s, v, 17, true, [&](std::size_t i, Val& e) {
        switch (i) {
            case 0: return read_f32(s, e, a.x);
            case 1: return read_f32(s, e, a.y);
            case 2: return read_f32(s, e, a.z);
            case 3: return read_f32(s, e, a.yaw);
            case 4: return read_f32(s, e, a.pitch);
            case 5: return read_f32(s, e, a.vx);
            case 6: return read_f32(s, e, a.vy);
            case 7: return read_f32(s, e, a.vz);
            case 8: return read_u32(s, e, a.hp);
            case 9: return read_u32(s, e, a.ammo);
            case 10: return read_f32(s, e, a.reload);
            case 11: return read_f32(s, e, a.cooldown);
            case 12: return read_u8(s, e, a.flags);
            case 13: return read_u32(s, e, a.shots);
            case 14: return read_u32(s, e, a.hits);
            case 15: return json::read_optional(s, e, a.lastShot, read_shot_tuple);
            default: return json::read_optional(s, e, a.movement, read_block);
        }
    });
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

bool read_pair(Src& s, Val& v, std::array<std::uint32_t, 2>& out) {
    return json::read_fixed(s, v, out, [](Src& src, Val& e, std::uint32_t& x) { return read_u32(src, e, x); });
}

bool read_snapshot_value(Src& s, Val& v, Snapshot& snap) {
    return read_tuple(s, v, 10, false, [&](std::size_t i, Val& e) {
        switch (i) {
            case 0: return read_tag(s, e, "s");
            case 1: return read_u32(s, e, snap.tick);
            case 2: return read_pair(s, e, snap.ack);
            case 3: return read_u32(s, e, snap.round);
            case 4: return read_phase_name(s, e, snap.phase);
            case 5: return read_f32(s, e, snap.time);
            case 6: return json::read_optional(s, e, snap.winner, [](Src& src, Val& x, std::uint64_t& w) {
                return json::read_u64(src, x, w);
            });
            case 7: return read_pair(s, e, snap.score);
            case 8: return read_agent(s, e, snap.agents[0]);
            default: return read_agent(s, e, snap.agents[1]);
        }
    });
}

bool read_command_value(Src& s, Val& v, Command& c) {
    return read_tuple(s, v, 9, false, [&](std::size_t i, Val& e) {
        switch (i) {
            case 0: return read_tag(s, e, "i");
            case 1: return read_u32(s, e, c.seq);
            case 2: return read_u32(s, e, c.round);
            case 3: return read_f32(s, e, c.x);
            case 4: return read_f32(s, e, c.z);
            case 5: return read_f32(s, e, c.yaw);
            case 6: return read_f32(s, e, c.pitch);
            case 7: {
                std::uint64_t b = 0;
                if (!s.unsigned_integer(e, 0xFFFF, b)) return false;
                c.buttons = static_cast<std::uint16_t>(b);
                return true;
            }
            default: return read_u32(s, e, c.view_tick);
        }
    });
}

// ----- MessagePack -----

// Appends to a byte vector through msgpuck's encoders, which pick the smallest forms.
class Packer {
public:
    explicit Packer(std::vector<std::uint8_t>& out) : out_(out) {}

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
        const std::size_t at = out_.size();
        out_.resize(at + size);
        char* begin = reinterpret_cast<char*>(out_.data() + at);
        const char* end = encode(begin);
        // The sizes come from msgpuck itself; a mismatch is a broken invariant.
        if (static_cast<std::size_t>(end - begin) != size) std::abort();  // serializable snapshot
    }

    std::vector<std::uint8_t>& out_;
};

void pack_agent(Packer& p, const Agent& a) {
    p.array(a.movement ? 17 : 16);
    for (const float f : {a.x, a.y, a.z, a.yaw, a.pitch, a.vx, a.vy, a.vz}) p.f32(f);
    p.uint(a.hp);
    p.uint(a.ammo);
    p.f32(a.reload);
    p.f32(a.cooldown);
    p.uint(a.flags);
    p.uint(a.shots);
    p.uint(a.hits);
    if (a.lastShot) {
        p.array(5);
        p.f32(a.lastShot->x);
        p.f32(a.lastShot->y);
        p.f32(a.lastShot->z);
        p.boolean(a.lastShot->head);
        p.boolean(a.lastShot->hit);
    } else {
        p.nil();
    }
    if (a.movement) {
        const MovementBlock& b = *a.movement;
        p.array(7);
        for (const float f : {b.stance, b.lean, b.aim, b.stamina, b.recovery}) p.f32(f);
        p.uint(b.move_flags);
        if (b.climb) {
            p.array(3);
            p.array(3);
            for (const float f : b.climb->start) p.f32(f);
            p.array(3);
            for (const float f : b.climb->end) p.f32(f);
            p.f32(b.climb->progress);
        } else {
            p.nil();
        }
    }
}

// A bounds-checked MessagePack reader. msgpuck's mp_check() is not used: its item counter
// is an int, so a container count near 2^32 wraps it and a short buffer passes as complete.
// Here every header is checked with msgpuck's per-item mp_check_* before it is decoded.
class Unpacker {
public:
    static constexpr int max_depth = 1024;

    Unpacker(const char* p, const char* end) : p_(p), end_(end) {}

    bool done() const { return p_ == end_; }

    // Any array marker; the element count must be exactly `n` (or `alt`).
    bool array(std::uint32_t& n) {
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

    // Any integer encoding whose value fits 0..max; on failure nothing is consumed.
    bool uint(std::uint64_t max, std::uint64_t& out) {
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

    // float 32, float 64 (rounded) or any integer (converted).
    bool f32(float& out) {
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

bool unpack_f32s(Unpacker& u, std::initializer_list<float*> out) {
    for (float* f : out)
        if (!u.f32(*f)) return false;
    return true;
}

bool unpack_triple(Unpacker& u, std::array<float, 3>& out) {
    return u.array_of(3) && unpack_f32s(u, {&out[0], &out[1], &out[2]});
}

// A climb: [start, end, progress], or a map keyed "start", "end", "progress" (or 0, 1, 2);
// `level` is the nesting level of the climb itself.
bool unpack_climb(Unpacker& u, Climb& c, int level) {
    if (!u.is_map()) return u.array_of(3) && unpack_triple(u, c.start) && unpack_triple(u, c.end) && u.f32(c.progress);
    std::uint32_t n = 0;
    if (!u.map(n)) return false;
    unsigned seen = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        int key = -1;
        if (u.is_text()) {
            std::string_view name;
            if (!u.text(name)) return false;
            key = name == "start" ? 0 : name == "end" ? 1 : name == "progress" ? 2 : -1;
        } else {
            std::uint64_t index = 0;
            if (u.uint(2, index)) {
                key = static_cast<int>(index);
            } else if (!u.skip(level + 1)) {
                return false;
            }
        }
        if (key < 0) {
            if (!u.skip(level + 1)) return false;
            continue;
        }
        if (seen & (1u << key)) return false;
        seen |= 1u << key;
        const bool ok = key == 0 ? unpack_triple(u, c.start) : key == 1 ? unpack_triple(u, c.end) : u.f32(c.progress);
        if (!ok) return false;
    }
    return seen == 7;
}

bool unpack_agent(Unpacker& u, Agent& a) {
    std::uint32_t n = 0;
    if (!u.array(n) || (n != 16 && n != 17)) return false;
    if (!unpack_f32s(u, {&a.x, &a.y, &a.z, &a.yaw, &a.pitch, &a.vx, &a.vy, &a.vz})) return false;
    if (!u.u32(a.hp) || !u.u32(a.ammo) || !u.f32(a.reload) || !u.f32(a.cooldown) || !u.u8(a.flags) || !u.u32(a.shots) ||
        !u.u32(a.hits)) {
        return false;
    }
    if (u.nil()) {
        a.lastShot.reset();
    } else {
        Shot s;
        if (!u.array_of(5) || !unpack_f32s(u, {&s.x, &s.y, &s.z}) || !u.boolean(s.head) || !u.boolean(s.hit)) return false;
        a.lastShot = s;
    }
    a.movement.reset();
    if (n == 17 && !u.nil()) {
        MovementBlock b;
        if (!u.array_of(7) || !unpack_f32s(u, {&b.stance, &b.lean, &b.aim, &b.stamina, &b.recovery}) || !u.u8(b.move_flags)) {
            return false;
        }
        if (!u.nil()) {
            Climb c;
            if (!unpack_climb(u, c, 4)) return false;
            b.climb = c;
        }
        a.movement = b;
    }
    return true;
}

bool unpack_snapshot(Unpacker& u, Snapshot& s) {
    if (!u.array_of(10)) return false;
    if (u.is_text()) {
        std::string_view tag;
        if (!u.text(tag) || tag != "s") return false;
    } else {
        std::uint64_t tag = 1;
        if (!u.uint(0, tag)) return false;
    }
    if (!u.u32(s.tick) || !u.array_of(2) || !u.u32(s.ack[0]) || !u.u32(s.ack[1]) || !u.u32(s.round)) return false;
    if (u.is_text()) {
        std::string_view name;
        if (!u.text(name)) return false;
        std::size_t i = 0;
        while (i < json::phase_names.size() && json::phase_names[i] != name) ++i;
        if (i == json::phase_names.size()) return false;
        s.phase = static_cast<Phase>(i);
    } else {
        std::uint64_t i = 0;
        if (!u.uint(3, i)) return false;
        s.phase = static_cast<Phase>(i);
    }
    if (!u.f32(s.time)) return false;
    if (u.nil()) {
        s.winner.reset();
    } else {
        std::uint64_t w = 0;
        if (!u.uint(~std::uint64_t{0}, w)) return false;
        s.winner = w;
    }
    if (!u.array_of(2) || !u.u32(s.score[0]) || !u.u32(s.score[1])) return false;
    return unpack_agent(u, s.agents[0]) && unpack_agent(u, s.agents[1]);
}

}  // namespace

std::vector<std::uint8_t> Snapshot::encode() const {
    std::vector<std::uint8_t> out;
    out.reserve(192);
    Packer p(out);
    p.array(10);
    p.str("s");
    p.uint(tick);
    p.array(2);
    p.uint(ack[0]);
    p.uint(ack[1]);
    p.uint(round);
    p.str(phase_name(phase));
    p.f32(time);
    if (winner) {
        p.uint(*winner);
    } else {
        p.nil();
    }
    p.array(2);
    p.uint(score[0]);
    p.uint(score[1]);
    pack_agent(p, agents[0]);
    pack_agent(p, agents[1]);
    return out;
}

std::optional<Snapshot> Snapshot::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_message_bytes) return std::nullopt;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    Unpacker u(begin, begin + bytes.size());
    Snapshot s;
    if (!unpack_snapshot(u, s) || !u.done()) return std::nullopt;
    return s;
}

std::optional<State> Snapshot::unpack() const {
    State state;
    state.sync = SyncFrame{tick, ack};
    state.round = round;
    state.phase = phase;
    state.time = time;
    state.winner = winner;
    state.score = score;
    for (std::size_t i = 0; i < 2; ++i) {
        auto p = player_of(agents[i]);
        if (!p) return std::nullopt;
        state.players[i] = *p;
    }
    return state;
}

Update Update::for_sync(const State& state, std::uint8_t level) {
    if (!state.sync || state.phase == Phase::finished) return Update(Full{state});
    Snapshot s;
    s.tick = state.sync->tick;
    s.ack = state.sync->ack;
    s.round = state.round;
    s.phase = state.phase;
    s.time = state.time;
    s.winner = state.winner;
    s.score = state.score;
    for (std::size_t i = 0; i < 2; ++i) {
        const Player& p = state.players[i];
        s.agents[i] = agent_of(p, level == 2 && !at_rest(p));
    }
    return Update(Compact{std::move(s)});
}

Update::Update(const State& state) : Update(for_sync(state, 2)) {}

std::uint16_t input_buttons(const Input& in) {
    std::uint16_t b = 0;
    if (in.jump) b |= button::jump;
    if (in.crouch) b |= button::crouch;
    if (in.fire) b |= button::fire;
    if (in.reload) b |= button::reload;
    if (in.sprint) b |= button::sprint;
    if (in.creep) b |= button::creep;
    if (in.prone) b |= button::prone;
    if (in.aim) b |= button::aim;
    if (in.steady) b |= button::steady;
    if (in.lean < 0) b |= button::lean_left;
    if (in.lean > 0) b |= button::lean_right;
    return b;
}

std::string write_update(const Update& update) {
    std::string out;
    if (const auto* compact = std::get_if<Update::Compact>(&update.form)) {
        out.reserve(512);
        write_snapshot(out, compact->snapshot);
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
    out += "[\"i\",";
    write_u64(out, c.seq);
    out += ',';
    write_u64(out, c.round);
    for (const float f : {c.x, c.z, c.yaw, c.pitch}) {
        out += ',';
        write_f32(out, f);
    }
    out += ',';
    write_u64(out, c.buttons);
    out += ',';
    write_u64(out, c.view_tick);
    out += ']';
    return out;
}

Result<Command> read_command(std::string_view text) {
    if (text.size() > max_message_bytes) return Failure{"message longer than 16384 bytes", 0};
    return json::read_text<Command>(text, read_command_value);
}

Result<Snapshot> read_snapshot(std::string_view text) {
    if (text.size() > max_message_bytes) return Failure{"message longer than 16384 bytes", 0};
    return json::read_text<Snapshot>(text, read_snapshot_value);
}

}  // namespace morvel
