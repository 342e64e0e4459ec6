// Engine-private: the window's input events, held in order and handed out frame by frame so
// that a frame-based consumer misses no transition (input_queue.cpp).
//
// The UI library reads keys and buttons as held or not once per frame and the pointer once per
// frame: a press and its release inside one frame cancel out, and a click followed by a move
// acts where the pointer ended. So a frame takes events in order until one would change what
// the frame has already changed; that event and every later one wait for the next frame:
//   - a key or mouse button changes at most once per frame; while a text field takes the typing,
//     the keys that only type (neither UI keys nor modifiers) are exempt, since the field reads
//     their characters, so a word typed within one frame arrives whole;
//   - a UI key press (one the UI library acts on, see `set_ui_keys`; a letter only with Ctrl or
//     Super held, as the library's shortcuts are) ends the frame's key
//     presses, modifier releases and text: a text field acts on one such key per frame, and on
//     typed characters before keys;
//   - a mouse button change ends the frame's key presses, text and pointer moves (they belong
//     after the click), and waits itself after text or a UI key press (those belong to the
//     focus before the click);
//   - a pointer move waits after a button change or a wheel turn (the click or turn acts where
//     the pointer was);
//   - losing the focus (which lets go of everything) waits after any key or button change;
//   - a focus key's press (one that opens a text field, see `set_focus_keys`) waits after text,
//     which belongs to the field focused before it, and ends the frame after its own character;
//     the frame after it takes nothing: the UI library gives the new field the focus in that
//     frame and lets it read typing only from the next, so what follows reaches the new field.
// Game and UI take the same frames, so both see one order.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/input.h"

namespace engine {

struct InputEvent {
    enum class Kind : std::uint8_t { KeyDown, KeyUp, Text, ButtonDown, ButtonUp, Motion, Wheel, FocusGained, FocusLost, PointerLeft };
    Kind kind = Kind::Motion;
    Scancode key = 0;           // KeyDown, KeyUp
    MouseButton button{};       // ButtonDown, ButtonUp
    glm::vec2 pos{0.0f};        // ButtonDown, ButtonUp, Motion: window coordinates
    glm::vec2 rel{0.0f};        // Motion: relative motion; Wheel: steps (x right, y away)
    std::string text;           // Text: UTF-8
};

inline bool is_modifier(Scancode k) { return k >= key::LCtrl && k <= key::RGui; }

class InputQueue {
public:
    // A backlog beyond this (events arriving faster than frames take them, for seconds) is
    // taken without waiting: the held state stays right, only short transitions may merge.
    static constexpr std::size_t kMaxPending = 1024;

    // Keys the UI library acts on by their press (editing, navigation, shortcut letters).
    void set_ui_keys(const std::bitset<key::Count>& keys) { ui_keys_ = keys; }
    // Keys whose press opens a text field that takes the typing (a console's toggle).
    void set_focus_keys(const std::bitset<key::Count>& keys) { focus_keys_ = keys; }
    // Whether a text field has the typing (as of the last frame).
    void set_text_entry(bool on) { text_entry_ = on; }
    void push(InputEvent e);
    // The events of the next frame, in order; the rest stay queued.
    std::vector<InputEvent> take_frame();
    std::size_t pending() const { return pending_.size(); }
    // Drops the backlog and the held state (a new window).
    void clear();

private:
    struct Frame;
    bool waits(const InputEvent& e, const Frame& f) const;
    bool ui_key(Scancode k) const;
    void apply(const InputEvent& e, Frame& f);

    std::deque<InputEvent> pending_;
    std::bitset<key::Count> ui_keys_;
    std::bitset<key::Count> focus_keys_;
    bool text_entry_ = false;
    bool focus_wait_ = false;  // the next frame takes nothing: a field is taking the focus
    // What the frames taken so far have left held.
    std::bitset<key::Count> held_keys_;
    std::uint8_t held_buttons_ = 0;
    glm::vec2 pointer_{0.0f};
    bool pointer_known_ = false;
};

}  // namespace engine
