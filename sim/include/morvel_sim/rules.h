// The rule set of one match and the one table that describes its 13 fields.
//
// `rule_fields` holds, per field in declaration order (which is also the order of the JSON
// keys): its JSON key, its member, its default, the bounds `Rules::valid` tests, its value in
// the fallback rule set of a start message without rules, whether the server keeps its own
// value in the rooms it hosts, and its row on the rules editor. The defaults, `valid`, the
// JSON reader and writer, the server's codec and the fallback all walk this table, so a
// field is described once.
//
//   for (const RuleField& f : rule_fields) {
//       if (f.kind == RuleKind::f32) rules.*f.f32 = 2.5f;  // or f.set(rules, 2.5)
//       double now = f.get(rules);
//       f.visit(rules, [](auto& member) { /* member is the field itself, of its own type */ });
//   }
//
// Every number in the table is held as a double; the field's own type converts to a double
// exactly (u32 and f32 alike), so `get` and `set` round-trip the table's values unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace morvel {

// The rule set of one match. Built without values it holds the defaults of `rule_fields`.
struct Rules {
    std::uint32_t goal;            // rounds a player must win to win the match
    float roundTime;               // s of live play per round
    float countdown;               // s before the first round (0: the match starts live)
    float freezeTime;              // s before every later round (0: it starts live)
    float roundEnd;                // s of pause after a decided round
    bool postRoundMove;            // the round's winner may move during the pause
    bool postRoundActions;         // ... and fire and reload (its shots never hit)
    bool swapSides;                // players change spawn ends every round
    bool healthTiebreak;           // a time-out goes to the healthier player
    std::uint32_t tickRate;        // simulation steps per second
    std::uint32_t snapshotRate;    // regular updates per second of hosted matches
    std::uint32_t inputTimeoutMs;  // ms after which a hosted match stops using a stale input
    std::uint32_t maxRewindMs;     // ms a hosted match may rewind the target of a shot

    // Every field at its default.
    constexpr Rules() noexcept;

    // True when every bound of `rule_fields` holds; NaN in any real makes the rules invalid.
    bool valid() const;

    friend bool operator==(const Rules&, const Rules&) = default;
};

// The type of a field: u32, f32 or bool.
enum class RuleKind : std::uint8_t { u32, f32, flag };

// One row of `rule_fields`. Exactly one of `u32`, `f32`, `flag` is set, by `kind`.
struct RuleField {
    std::string_view key;  // the JSON key, also the member's name
    RuleKind kind = RuleKind::u32;
    std::uint32_t Rules::*u32 = nullptr;
    float Rules::*f32 = nullptr;
    bool Rules::*flag = nullptr;

    double initial = 0.0;  // the default (a flag: 1 for true, 0 for false)
    double min = 0.0;      // inclusive bounds tested by `valid` (a flag's are 0 and 1: none)
    double max = 0.0;
    std::span<const std::uint32_t> allowed;   // when not empty, the only values that pass
    std::uint32_t Rules::*at_most = nullptr;  // another field this one may not exceed
    double fallback = 0.0;                    // in the rules of a start message without any
    bool server_owned = false;  // a room creator cannot change it: the server's value stays

    // The rules editor's row: its label (empty when the editor does not show the field) and,
    // for number rows, the drag speed per point of pointer movement.
    std::string_view label;
    double drag_speed = 0.0;

    // Calls `f(member)` with the field of `rules` (a Rules or a const Rules) as what it is:
    // a std::uint32_t, a float or a bool. Every use that depends on the type goes through here.
    template <class R, class F>
    constexpr decltype(auto) visit(R& rules, F&& f) const {
        if (kind == RuleKind::u32) return f(rules.*u32);
        if (kind == RuleKind::f32) return f(rules.*f32);
        return f(rules.*flag);
    }

    // The field of `rules` as a double (a flag as 1 or 0).
    constexpr double get(const Rules& rules) const {
        return visit(rules, [](const auto v) { return static_cast<double>(v); });
    }

    // Stores `value` in the field of `rules`. It must be a value the field's type holds
    // (as every value of the table is); a flag takes any non-zero value as true.
    constexpr void set(Rules& rules, double value) const {
        visit(rules, [&](auto& v) { v = static_cast<std::remove_reference_t<decltype(v)>>(value); });
    }

    // True when the field of `rules` passes this row's bounds. Written so that every
    // comparison with NaN fails; infinities fail the upper bound. A switch of its own rather
    // than a visit: each kind has a test of its own, and through the visit Rules::valid took
    // 1.4 times as long.
    constexpr bool holds(const Rules& rules) const {
        switch (kind) {
            case RuleKind::u32: {
                const std::uint32_t v = rules.*u32;
                if (!(v >= min && v <= max)) return false;
                if (!allowed.empty()) {
                    bool listed = false;
                    for (const std::uint32_t a : allowed) listed = listed || a == v;
                    if (!listed) return false;
                }
                return at_most == nullptr || v <= rules.*at_most;
            }
            case RuleKind::f32: {
                const float v = rules.*f32;
                return v >= static_cast<float>(min) && v <= static_cast<float>(max);
            }
            case RuleKind::flag: return true;
        }
        return false;
    }

    // Builders for the table below: each returns a copy with one more property.
    constexpr RuleField one_of(std::span<const std::uint32_t> values) const {
        RuleField f = *this;
        f.allowed = values;
        return f;
    }
    constexpr RuleField not_above(std::uint32_t Rules::*other) const {
        RuleField f = *this;
        f.at_most = other;
        return f;
    }
    constexpr RuleField owned_by_server() const {
        RuleField f = *this;
        f.server_owned = true;
        return f;
    }
    constexpr RuleField editor(std::string_view row_label, double speed = 0.0) const {
        RuleField f = *this;
        f.label = row_label;
        f.drag_speed = speed;
        return f;
    }
};

// A field of each type: key, member, default, bounds (none for a flag), fallback value.
constexpr RuleField rule_field(std::string_view key, std::uint32_t Rules::*member, std::uint32_t initial,
                               std::uint32_t min, std::uint32_t max, std::uint32_t fallback) {
    RuleField f;
    f.key = key;
    f.kind = RuleKind::u32;
    f.u32 = member;
    f.initial = initial;
    f.min = min;
    f.max = max;
    f.fallback = fallback;
    return f;
}
constexpr RuleField rule_field(std::string_view key, float Rules::*member, float initial, float min, float max,
                               float fallback) {
    RuleField f;
    f.key = key;
    f.kind = RuleKind::f32;
    f.f32 = member;
    f.initial = initial;
    f.min = min;
    f.max = max;
    f.fallback = fallback;
    return f;
}
constexpr RuleField rule_field(std::string_view key, bool Rules::*member, bool initial, bool fallback) {
    RuleField f;
    f.key = key;
    f.kind = RuleKind::flag;
    f.flag = member;
    f.initial = initial ? 1.0 : 0.0;
    f.max = 1.0;
    f.fallback = fallback ? 1.0 : 0.0;
    return f;
}

// The largest round count to win and round length any rule set may have; received states are
// held to them too.
inline constexpr std::uint32_t max_goal = 50;
inline constexpr float max_round_time = 600.0f;  // s

inline constexpr std::array<std::uint32_t, 2> tick_rates{60, 120};
inline constexpr std::array<std::uint32_t, 4> snapshot_rates{20, 30, 60, 120};

// f32 values are written with an f suffix so that the double holds the f32's exact value.
inline constexpr std::array<RuleField, 13> rule_fields{{
    //         key                member                     default  min    max      fallback
    rule_field("goal",            &Rules::goal,              5,       1,     max_goal, 5)
        .editor("Rounds to win", 1.0),
    rule_field("roundTime",       &Rules::roundTime,         60.0f,   1.0f,  max_round_time, 60.0f)
        .editor("Round length (s)", 1.0),
    rule_field("countdown",       &Rules::countdown,         3.0f,    0.0f,  30.0f,   3.0f)
        .editor("Opening countdown (s)", 0.5),
    rule_field("freezeTime",      &Rules::freezeTime,        0.0f,    0.0f,  30.0f,   3.0f)
        .editor("Freeze after respawn (s)", 0.5),
    rule_field("roundEnd",        &Rules::roundEnd,          3.0f,    0.0f,  30.0f,   2.4f)
        .editor("After each round (s)", 0.5),
    rule_field("postRoundMove",   &Rules::postRoundMove,     true,                    false)
        .editor("Winner can move"),
    rule_field("postRoundActions", &Rules::postRoundActions, true,                    false)
        .editor("Winner can fire and reload"),
    rule_field("swapSides",       &Rules::swapSides,         false,                   false)
        .editor("Swap sides each round"),
    rule_field("healthTiebreak",  &Rules::healthTiebreak,    true,                    true)
        .editor("More health wins on timeout"),
    rule_field("tickRate",        &Rules::tickRate,          120,     60,    120,     60)
        .one_of(tick_rates).owned_by_server(),
    rule_field("snapshotRate",    &Rules::snapshotRate,      60,      20,    120,     30)
        .one_of(snapshot_rates).not_above(&Rules::tickRate).owned_by_server(),
    rule_field("inputTimeoutMs",  &Rules::inputTimeoutMs,    250,     50,    1000,    500)
        .owned_by_server(),
    rule_field("maxRewindMs",     &Rules::maxRewindMs,       100,     0,     200,     0)
        .owned_by_server(),
}};

// The row of a JSON key, or null when the key is none of the 13.
constexpr const RuleField* find_rule_field(std::string_view key) {
    for (const RuleField& f : rule_fields)
        if (f.key == key) return &f;
    return nullptr;
}

constexpr Rules::Rules() noexcept {
    for (const RuleField& f : rule_fields) f.set(*this, f.initial);
}

}  // namespace morvel
