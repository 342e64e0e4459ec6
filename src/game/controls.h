// The controls: the keys and mouse buttons each action reads, and how the controls panel
// names them. The frame loop and the input sampler take their keys from this table and the
// panel draws its rows, so a key changed here changes both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/input.h"

namespace controls {

// A key, or a mouse button.
struct Control {
    enum class Kind : std::uint8_t { none, key, button };
    Kind kind = Kind::none;
    engine::Scancode key = 0;
    engine::MouseButton button = engine::MouseButton::Left;

    constexpr Control() = default;
    constexpr Control(engine::Scancode k) : kind(Kind::key), key(k) {}
    constexpr Control(engine::MouseButton b) : kind(Kind::button), button(b) {}
};

// One row of the controls panel: the action, how the row names its controls, and those
// controls in the order the row names them (the mouse's motion, which turns the look, is
// no control of its own).
struct Binding {
    std::string_view action;
    std::string_view keys;
    std::array<Control, 4> controls;
};

// The rows, in the panel's order.
enum Row : std::size_t {
    move,
    sprint,
    creep,
    stance,
    lean,
    jump,
    free_look,
    aim,
    steady,
    fire,
    fire_mode,
    reload,
    menu,
    console,
    row_count
};

inline constexpr std::array<Binding, row_count> bindings{{
    {"Move / look", "W A S D  /  Mouse", {engine::key::W, engine::key::A, engine::key::S, engine::key::D}},
    {"Sprint forward", "Hold Shift", {engine::key::LShift, engine::key::RShift}},
    {"Creep", "Caps Lock  /  Hold Ctrl", {engine::key::CapsLock, engine::key::LCtrl, engine::key::RCtrl}},
    {"Crouch / prone", "C  /  Z", {engine::key::C, engine::key::Z}},
    {"Lean left / right", "Hold Q  /  E", {engine::key::Q, engine::key::E}},
    {"Jump / climb forward", "Space", {engine::key::Space}},
    {"Free look", "Hold middle mouse", {engine::MouseButton::Middle}},
    {"Aim", "Hold right mouse", {engine::MouseButton::Right}},
    {"Hold breath while aiming", "Left Alt", {engine::key::LAlt}},
    {"Fire", "Left mouse", {engine::MouseButton::Left}},
    {"Auto / single", "B", {engine::key::B}},
    {"Reload", "R", {engine::key::R}},
    {"Match menu", "Esc", {engine::key::Escape}},
    {"Developer console", "F1  /  `", {engine::key::F1, engine::key::Grave}},
}};

// The key that is control `i` of `row`; naming anything else fails to compile where it is
// used as a constant.
constexpr engine::Scancode key(Row row, std::size_t i = 0) {
    const Control& c = bindings[row].controls[i];
    if (c.kind != Control::Kind::key) throw std::logic_error("not a key");
    return c.key;
}
// The mouse button of `row`.
constexpr engine::MouseButton button(Row row) {
    const Control& c = bindings[row].controls[0];
    if (c.kind != Control::Kind::button) throw std::logic_error("not a mouse button");
    return c.button;
}

}  // namespace controls
