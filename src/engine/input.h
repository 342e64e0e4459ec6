// Keyboard and mouse state of the current frame, and the window's mode and cursor.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

namespace engine {

// Keys are USB HID usage ids, the values of SDL's scancodes (physical positions).
using Scancode = std::uint16_t;

namespace key {
inline constexpr Scancode A = 4, B = 5, C = 6, D = 7, E = 8, F = 9, G = 10, H = 11, I = 12, J = 13,
                          K = 14, L = 15, M = 16, N = 17, O = 18, P = 19, Q = 20, R = 21, S = 22,
                          T = 23, U = 24, V = 25, W = 26, X = 27, Y = 28, Z = 29;
inline constexpr Scancode Num1 = 30, Num2 = 31, Num3 = 32, Num4 = 33, Num5 = 34, Num6 = 35,
                          Num7 = 36, Num8 = 37, Num9 = 38, Num0 = 39;
inline constexpr Scancode Return = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44, Minus = 45;
inline constexpr Scancode Grave = 53;  // the backquote key left of 1
inline constexpr Scancode CapsLock = 57;
inline constexpr Scancode F1 = 58, F2 = 59, F3 = 60, F4 = 61, F5 = 62, F6 = 63, F7 = 64, F8 = 65,
                          F9 = 66, F10 = 67, F11 = 68, F12 = 69;
inline constexpr Scancode Delete = 76, Right = 79, Left = 80, Down = 81, Up = 82;
inline constexpr Scancode LCtrl = 224, LShift = 225, LAlt = 226, LGui = 227, RCtrl = 228, RShift = 229, RAlt = 230,
                          RGui = 231;
inline constexpr Scancode Count = 512;
}  // namespace key

enum class MouseButton : std::uint8_t { Left, Middle, Right, Back, Forward };

// Pressed state plus the presses and releases seen since the previous frame.
template <std::size_t N>
struct Buttons {
    std::bitset<N> down;
    std::bitset<N> pressed_now;
    std::bitset<N> released_now;

    bool pressed(std::size_t i) const { return i < N && down[i]; }
    bool just_pressed(std::size_t i) const { return i < N && pressed_now[i]; }
    bool just_released(std::size_t i) const { return i < N && released_now[i]; }
    void press(std::size_t i) {
        if (i >= N) return;
        if (!down[i]) pressed_now[i] = true;
        down[i] = true;
    }
    void release(std::size_t i) {
        if (i >= N) return;
        if (down[i]) released_now[i] = true;
        down[i] = false;
    }
    void next_frame() {
        pressed_now.reset();
        released_now.reset();
    }
    void release_all() {
        released_now |= down;
        down.reset();
    }
};

// Resource, refreshed from the window's events at the start of every frame.
struct Input {
    Buttons<key::Count> keys;
    Buttons<5> mouse;
    glm::vec2 mouse_motion{0.0f};  // relative motion summed over the frame, pixels

    bool key_pressed(Scancode k) const { return keys.pressed(k); }
    bool key_just_pressed(Scancode k) const { return keys.just_pressed(k); }
    bool mouse_pressed(MouseButton b) const { return mouse.pressed(static_cast<std::size_t>(b)); }
    bool mouse_just_pressed(MouseButton b) const { return mouse.just_pressed(static_cast<std::size_t>(b)); }
};

enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreen };
enum class CursorGrab : std::uint8_t { None, Confined, Locked };
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync };

struct WindowSettings {
    std::string title = "App";
    int width = 1280;  // logical pixels
    int height = 720;
    float scale_factor = 1.0f;
    bool resizable = true;
    bool decorations = true;
    WindowMode mode = WindowMode::Windowed;
    PresentMode present_mode = PresentMode::AutoVsync;
};

// Resource describing the primary window. Systems write `mode`, `cursor_grab` and
// `cursor_visible`; the engine applies changes at the end of the frame. An update system
// sets `drop_typed_text` to keep this frame's typed characters from the UI (a key that
// opens a text field must not type into it); the engine clears it before the UI pass. Keys
// that open or close a text field go in `focus_keys`: a frame then ends with such a key's
// press and its own character, so that only that character is dropped and what is typed
// after it waits for the field. The rest is written by the engine.
struct Window {
    WindowSettings settings;
    WindowMode mode = WindowMode::Windowed;
    CursorGrab cursor_grab = CursorGrab::None;
    bool cursor_visible = true;
    bool drop_typed_text = false;
    std::bitset<key::Count> focus_keys;
    bool focused = false;
    int width = 0;  // drawable size in pixels
    int height = 0;
};

}  // namespace engine
