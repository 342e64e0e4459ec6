// The field tables of the match's message types: one constexpr list per type, after the
// model of `rule_fields` (morvel_sim/rules.h).
//
// Each row holds a field's JSON key, its member, whether a reader needs it, how an absent
// optional is written, the bounds a received state must keep, and where the field goes in
// the compact forms (a member of Snapshot, Agent or MovementBlock, or a bit of one of their
// flags). A row's position in its list is the order of the JSON keys and of the compact
// array. The JSON reader (json_read.h), the JSON writer, the compact and MessagePack forms,
// the conversions between State and Snapshot and between Player and Agent, and the
// received-state check all walk these lists at compile time, so a field is described once:
//
//   for_each_field<Player>([&](const auto& f) { use(f.key, player.*f.member); });
//
// Rows are of different types (one per member type), so a list is a std::tuple.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "morvel_protocol/snapshot.h"
#include "morvel_sim/rules.h"
#include "morvel_sim/types.h"

namespace morvel {

// How a writer spells an optional field that holds nothing.
enum class Absent : std::uint8_t { null, omitted };

// No link to a compact form.
struct NoLink {};

// The field goes to member `to` of the compact record; when the two types differ (players
// and agents), the walk's caller converts between them.
template <class C, class M>
struct MemberLink {
    using Record = C;
    M C::*to;
};

// The field is a record (or an optional one) whose own rows link into the compact record C:
// the sync frame's tick and acknowledgements stand in the snapshot itself.
template <class C>
struct NestedLink {};

// The field is one bit of the compact record's flags member.
template <class C>
struct BitLink {
    std::uint8_t C::*flags;
    std::uint8_t bit;
};

// One row. `min`/`max` are bounds of a received state (inclusive, or exclusive when
// `open`); `not_above` names a field of the same record this one may not exceed.
template <class T, class M, class L = NoLink>
struct Field {
    using Owner = T;
    using Type = M;

    std::string_view key;
    M T::*member;
    bool required = true;
    Absent absent = Absent::null;
    bool bounded = false;
    bool open = false;
    double min = 0.0;
    double max = 0.0;
    M T::*not_above = nullptr;
    bool flattened = false;
    L link{};

    // A reader leaves the field at its default when the key is missing.
    constexpr Field optional() const {
        Field f = *this;
        f.required = false;
        return f;
    }
    // A writer leaves out an optional that holds nothing (instead of writing null), or a
    // flag that is false.
    constexpr Field omitted_when_absent() const {
        Field f = *this;
        f.absent = Absent::omitted;
        return f;
    }
    // A received value must lie in min..max.
    constexpr Field within(double lo, double hi) const {
        Field f = *this;
        f.bounded = true;
        f.min = lo;
        f.max = hi;
        return f;
    }
    // A received value must be finite and of magnitude below `limit`.
    constexpr Field below(double limit) const {
        Field f = within(-limit, limit);
        f.open = true;
        return f;
    }
    constexpr Field not_above_field(M T::*other) const {
        Field f = *this;
        f.not_above = other;
        return f;
    }
    // In a compact array each element of this array stands as an element of its own (the
    // snapshot's two agents).
    constexpr Field flatten() const {
        Field f = *this;
        f.flattened = true;
        return f;
    }
    // Where the field goes in the compact record C.
    template <class C, class N>
    constexpr Field<T, M, MemberLink<C, N>> compact(N C::*to) const {
        return linked(MemberLink<C, N>{to});
    }
    template <class C>
    constexpr Field<T, M, BitLink<C>> compact_bit(std::uint8_t C::*flags, std::uint8_t bit) const {
        return linked(BitLink<C>{flags, bit});
    }
    template <class C>
    constexpr Field<T, M, NestedLink<C>> compact_nested() const {
        return linked(NestedLink<C>{});
    }

private:
    template <class N>
    constexpr Field<T, M, N> linked(N to) const {
        return {key, member, required, absent, bounded, open, min, max, not_above, flattened, to};
    }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member};
}

// The field list of T; only the types below have one.
template <class T>
inline constexpr std::tuple<> fields{};

template <class T>
concept HasFields = std::tuple_size_v<std::remove_cvref_t<decltype(fields<T>)>> > 0;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(fields<T>)>>;

// Calls `f(row)` for every row of T's list, in order.
template <class T, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... row) { (f(row), ...); }, fields<T>);
}

// Calls `f(row)` for the row at runtime position `i`; returns what it returns, or `none`
// when `i` is past the end.
template <class T, class R, class F>
constexpr R with_field(std::size_t i, R none, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        R result = none;
        (void)((i == I ? (result = f(std::get<I>(fields<T>)), true) : false) || ...);
        return result;
    }(std::make_index_sequence<field_count<T>>{});
}

// ----- the lists -----

// Positions, shot points and velocities in any state the game accepts stay below this (m, m/s).
inline constexpr double max_coordinate = 1000.0;

template <>
inline constexpr auto fields<Input> = std::tuple{
    field("x", &Input::x),
    field("z", &Input::z),
    field("yaw", &Input::yaw),
    field("pitch", &Input::pitch),
    field("jump", &Input::jump),
    field("crouch", &Input::crouch),
    field("prone", &Input::prone).optional(),
    field("sprint", &Input::sprint).optional(),
    field("creep", &Input::creep).optional(),
    field("lean", &Input::lean).optional(),
    field("aim", &Input::aim).optional(),
    field("steady", &Input::steady).optional(),
    field("fire", &Input::fire),
    field("reload", &Input::reload),
};

// Also the compact shot tuple [x, y, z, head, hit].
template <>
inline constexpr auto fields<Shot> = std::tuple{
    field("x", &Shot::x).below(max_coordinate),
    field("y", &Shot::y).below(max_coordinate),
    field("z", &Shot::z).below(max_coordinate),
    field("head", &Shot::head),
    field("hit", &Shot::hit),
};

template <>
inline constexpr auto fields<Climb> = std::tuple{
    field("start", &Climb::start),
    field("end", &Climb::end),
    field("progress", &Climb::progress),
};

// Movement's own ranges are checked by Movement::valid. A field without a compact link is
// not sent in snapshots; every field's default is its value at rest.
template <>
inline constexpr auto fields<Movement> = std::tuple{
    field("stance", &Movement::stance).compact(&MovementBlock::stance),
    field("lean", &Movement::lean).compact(&MovementBlock::lean),
    field("aim", &Movement::aim).compact(&MovementBlock::aim),
    field("stamina", &Movement::stamina).compact(&MovementBlock::stamina),
    field("sprinting", &Movement::sprinting).compact_bit(&MovementBlock::move_flags, move_flag::sprinting),
    field("creeping", &Movement::creeping).compact_bit(&MovementBlock::move_flags, move_flag::creeping),
    field("steady", &Movement::steady).compact_bit(&MovementBlock::move_flags, move_flag::steady),
    field("recovery", &Movement::recovery).compact(&MovementBlock::recovery),
    field("jumpHeld", &Movement::jumpHeld).compact_bit(&MovementBlock::move_flags, move_flag::jump_held),
    field("climb", &Movement::climb).optional().compact(&MovementBlock::climb),
};

template <>
inline constexpr auto fields<Player> = std::tuple{
    field("x", &Player::x).below(max_coordinate).compact(&Agent::x),
    field("y", &Player::y).below(max_coordinate).compact(&Agent::y),
    field("z", &Player::z).below(max_coordinate).compact(&Agent::z),
    field("yaw", &Player::yaw).below(max_coordinate).compact(&Agent::yaw),
    field("pitch", &Player::pitch).below(max_coordinate).compact(&Agent::pitch),
    field("vx", &Player::vx).below(max_coordinate).compact(&Agent::vx),
    field("vy", &Player::vy).below(max_coordinate).compact(&Agent::vy),
    field("vz", &Player::vz).below(max_coordinate).compact(&Agent::vz),
    field("hp", &Player::hp).within(0, max_hp).compact(&Agent::hp),
    field("ammo", &Player::ammo).within(0, magazine).compact(&Agent::ammo),
    field("reload", &Player::reload).below(max_coordinate).compact(&Agent::reload),
    field("cooldown", &Player::cooldown).below(max_coordinate).compact(&Agent::cooldown),
    field("crouch", &Player::crouch).compact_bit(&Agent::flags, agent_flag::crouch),
    field("grounded", &Player::grounded).compact_bit(&Agent::flags, agent_flag::grounded),
    field("movement", &Player::movement).optional(),  // missing: at rest; null still fails
    field("shots", &Player::shots).compact(&Agent::shots),
    field("hits", &Player::hits).not_above_field(&Player::shots).compact(&Agent::hits),
    field("lastShot", &Player::lastShot).optional().compact(&Agent::lastShot),
    field("firstSight", &Player::firstSight).optional().omitted_when_absent(),  // bot memory, never compact
};

template <>
inline constexpr auto fields<SyncFrame> = std::tuple{
    field("tick", &SyncFrame::tick).compact(&Snapshot::tick),
    field("ack", &SyncFrame::ack).compact(&Snapshot::ack),
};

// A snapshot carries every field; its players travel as agents.
template <>
inline constexpr auto fields<State> = std::tuple{
    field("sync", &State::sync).optional().omitted_when_absent().compact_nested<Snapshot>(),
    field("players", &State::players).compact(&Snapshot::agents),
    field("score", &State::score).within(0, max_goal).compact(&Snapshot::score),
    field("round", &State::round).within(1, std::numeric_limits<std::uint32_t>::max()).compact(&Snapshot::round),
    field("phase", &State::phase).compact(&Snapshot::phase),
    field("time", &State::time).within(0, max_round_time).compact(&Snapshot::time),
    field("winner", &State::winner).optional().within(0, 1).compact(&Snapshot::winner),
};

// The compact records: their lists give the element order of their arrays; the key is
// only a name. Those that travel on their own open their array with a tag.
template <class T>
inline constexpr std::string_view compact_tag{};
template <class T>
inline constexpr bool compact_only = !compact_tag<T>.empty();

// A record that keeps its keyed form inside the compact arrays: their JSON writer writes
// its object, and their readers take that object (a map in MessagePack) or its array.
template <class T>
inline constexpr bool keyed_in_arrays = false;
template <>
inline constexpr bool keyed_in_arrays<Climb> = true;

template <>
inline constexpr bool compact_only<MovementBlock> = true;
template <>
inline constexpr auto fields<MovementBlock> = std::tuple{
    field("stance", &MovementBlock::stance),
    field("lean", &MovementBlock::lean),
    field("aim", &MovementBlock::aim),
    field("stamina", &MovementBlock::stamina),
    field("recovery", &MovementBlock::recovery),
    field("moveFlags", &MovementBlock::move_flags),
    field("climb", &MovementBlock::climb),
};

template <>
inline constexpr bool compact_only<Agent> = true;
template <>
inline constexpr auto fields<Agent> = std::tuple{
    field("x", &Agent::x),
    field("y", &Agent::y),
    field("z", &Agent::z),
    field("yaw", &Agent::yaw),
    field("pitch", &Agent::pitch),
    field("vx", &Agent::vx),
    field("vy", &Agent::vy),
    field("vz", &Agent::vz),
    field("hp", &Agent::hp),
    field("ammo", &Agent::ammo),
    field("reload", &Agent::reload),
    field("cooldown", &Agent::cooldown),
    field("flags", &Agent::flags),
    field("shots", &Agent::shots),
    field("hits", &Agent::hits),
    field("lastShot", &Agent::lastShot),
    field("movement", &Agent::movement).omitted_when_absent(),  // sent only when not at rest
};

template <>
inline constexpr std::string_view compact_tag<Snapshot> = "s";
template <>
inline constexpr auto fields<Snapshot> = std::tuple{
    field("tick", &Snapshot::tick),
    field("ack", &Snapshot::ack),
    field("round", &Snapshot::round),
    field("phase", &Snapshot::phase),
    field("time", &Snapshot::time),
    field("winner", &Snapshot::winner),
    field("score", &Snapshot::score),
    field("agents", &Snapshot::agents).flatten(),
};

template <>
inline constexpr std::string_view compact_tag<Command> = "i";
template <>
inline constexpr auto fields<Command> = std::tuple{
    field("seq", &Command::seq),
    field("round", &Command::round),
    field("x", &Command::x),
    field("z", &Command::z),
    field("yaw", &Command::yaw),
    field("pitch", &Command::pitch),
    field("buttons", &Command::buttons),
    field("viewTick", &Command::view_tick),
};

// ----- walks shared by several forms -----

// The bits a compact record's flags member may hold: those of the links into it.
template <class From, class C>
constexpr std::uint8_t compact_bits(std::uint8_t C::*flags) {
    std::uint8_t bits = 0;
    for_each_field<From>([&](const auto& f) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.link)>, BitLink<C>>) {
            if (f.link.flags == flags) bits |= f.link.bit;
        }
    });
    return bits;
}

namespace detail {

template <class V>
struct IsArray : std::false_type {};
template <class V, std::size_t N>
struct IsArray<std::array<V, N>> : std::true_type {};

template <class V>
struct IsVector : std::false_type {};
template <class V, class A>
struct IsVector<std::vector<V, A>> : std::true_type {};

template <class L, class C>
inline constexpr bool member_link_into = false;
template <class C, class N>
inline constexpr bool member_link_into<MemberLink<C, N>, C> = true;

// A linked value: copied when both sides have one type, arrays element by element, and
// otherwise through the caller's `convert(from, to)`, which returns false to refuse.
template <class A, class B, class Convert>
bool carry(const A& from, B& to, Convert& convert) {
    if constexpr (std::is_same_v<A, B>) {
        to = from;
        return true;
    } else if constexpr (IsArray<A>::value && IsArray<B>::value) {
        static_assert(std::tuple_size_v<A> == std::tuple_size_v<B>);
        for (std::size_t i = 0; i < from.size(); ++i)
            if (!carry(from[i], to[i], convert)) return false;
        return true;
    } else {
        return convert(from, to);
    }
}

// For records whose links need no conversion.
struct NoConversion {
    template <class A, class B>
    bool operator()(const A&, B&) const = delete;
};

}  // namespace detail

// Copies the linked fields of `from` into the compact record `to` (bits are or-ed in), and
// the linked rows of a nested record too. Values of different types go through `convert`.
template <class From, class C, class Convert = detail::NoConversion>
void to_compact(const From& from, C& to, Convert convert = {}) {
    for_each_field<From>([&](const auto& f) {
        using L = std::remove_cvref_t<decltype(f.link)>;
        if constexpr (std::is_same_v<L, BitLink<C>>) {
            if (from.*f.member) to.*f.link.flags = static_cast<std::uint8_t>(to.*f.link.flags | f.link.bit);
        } else if constexpr (detail::member_link_into<L, C>) {
            detail::carry(from.*f.member, to.*f.link.to, convert);
        } else if constexpr (std::is_same_v<L, NestedLink<C>>) {
            const auto& nested = from.*f.member;
            if constexpr (requires { nested.has_value(); }) {
                if (nested) to_compact(*nested, to, convert);
            } else {
                to_compact(nested, to, convert);
            }
        }
    });
}

// The reverse: every linked field of `to` from the compact record; a nested optional record
// is made present. False when `convert` refuses a value.
template <class To, class C, class Convert = detail::NoConversion>
bool from_compact(const C& from, To& to, Convert convert = {}) {
    bool ok = true;
    for_each_field<To>([&](const auto& f) {
        using L = std::remove_cvref_t<decltype(f.link)>;
        if constexpr (std::is_same_v<L, BitLink<C>>) {
            to.*f.member = (from.*f.link.flags & f.link.bit) != 0;
        } else if constexpr (detail::member_link_into<L, C>) {
            ok = ok && detail::carry(from.*f.link.to, to.*f.member, convert);
        } else if constexpr (std::is_same_v<L, NestedLink<C>>) {
            auto& nested = to.*f.member;
            if constexpr (requires { nested.emplace(); }) {
                ok = ok && from_compact(from, nested.emplace(), convert);
            } else {
                ok = ok && from_compact(from, nested, convert);
            }
        }
    });
    return ok;
}

// Calls `f(std::integral_constant<std::size_t, I>{})` for every row index I of T's list, so
// that the row is known at compile time.
template <class T, class F>
constexpr void for_each_index(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

// True when row I of T is an optional (or a flag) that writers leave out when it holds
// nothing (is false).
template <class T, std::size_t I>
inline constexpr bool omissible = [] {
    constexpr const auto& f = std::get<I>(fields<T>);
    using V = typename std::remove_cvref_t<decltype(f)>::Type;
    if constexpr (requires(const V& v) { v.has_value(); } || std::is_same_v<V, bool>) {
        return f.absent == Absent::omitted;
    } else {
        return false;
    }
}();

// The elements row I of T takes in a compact array: one, or each of a flattened array's.
template <class T, std::size_t I>
inline constexpr std::size_t row_elements = [] {
    constexpr const auto& f = std::get<I>(fields<T>);
    using V = typename std::remove_cvref_t<decltype(f)>::Type;
    if constexpr (detail::IsArray<V>::value) {
        return f.flattened ? std::tuple_size_v<V> : std::size_t{1};
    } else {
        static_assert(!f.flattened, "only an array can be flattened");
        return std::size_t{1};
    }
}();

// The elements of T's compact array after its tag (if it has one).
template <class T>
inline constexpr std::size_t element_count = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (row_elements<T, I> + ... + 0);
    }(std::make_index_sequence<field_count<T>>{});
}();

// Calls `f(std::integral_constant<std::size_t, I>{}, k)` for the row I that holds element
// `i` of T's compact array (tag not counted), k being the element's place within the row;
// returns what it returns, or `none` when `i` is past the end.
template <class T, class R, class F>
R with_element(std::size_t i, R none, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        R result = none;
        std::size_t first = 0;  // of the row being looked at
        (void)(((i - first < row_elements<T, I> ? (result = f(std::integral_constant<std::size_t, I>{}, i - first), true)
                                                : (first += row_elements<T, I>, false))) ||
               ...);
        return result;
    }(std::make_index_sequence<field_count<T>>{});
}

// True when every field of `value` equals its default (== on reals: a NaN differs).
template <class T>
bool at_defaults(const T& value) {
    const T initial{};
    return std::apply([&](const auto&... f) { return ((value.*f.member == initial.*f.member) && ...); }, fields<T>);
}

namespace detail {

template <class V>
bool value_within(const V& v, double min, double max, bool open) {
    if constexpr (std::is_floating_point_v<V>) {
        const auto d = static_cast<double>(v);
        return open ? (d > min && d < max) : (d >= min && d <= max);  // NaN fails either way
    } else {
        return static_cast<double>(v) >= min && static_cast<double>(v) <= max;
    }
}

template <class T>
bool fields_in_bounds(const T& record);

// The bounds of one value: scalars against the row, arrays element by element, optionals
// when present, records through their own lists.
template <class V, class F>
bool in_bounds(const V& v, const F& f) {
    if constexpr (IsArray<V>::value || IsVector<V>::value) {
        for (const auto& e : v)
            if (!in_bounds(e, f)) return false;
        return true;
    } else if constexpr (requires { v.has_value(); }) {
        return !v || in_bounds(*v, f);
    } else if constexpr (HasFields<V>) {
        return fields_in_bounds(v);
    } else if constexpr (std::is_arithmetic_v<V>) {
        return !f.bounded || value_within(v, f.min, f.max, f.open);
    } else {
        return true;
    }
}

template <class T>
bool fields_in_bounds(const T& record) {
    bool ok = true;
    for_each_field<T>([&](const auto& f) {
        if (!ok) return;
        ok = in_bounds(record.*f.member, f);
        if constexpr (std::is_arithmetic_v<typename std::remove_cvref_t<decltype(f)>::Type>) {
            if (ok && f.not_above != nullptr) ok = record.*f.member <= record.*f.not_above;
        }
    });
    return ok;
}

}  // namespace detail

// True when every bound of T's list (and of the lists of the records inside) holds.
template <class T>
bool within_bounds(const T& record) {
    return detail::fields_in_bounds(record);
}

}  // namespace morvel
