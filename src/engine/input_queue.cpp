// The input events handed out frame by frame; the rules are in input_queue.h.
#include "engine/input_queue.h"

#include <utility>

namespace engine {

namespace {

// Left (0) gives 1 and Forward (4) gives 16, so the five buttons fit the 8-bit masks of held and
// changed buttons.
std::uint8_t bit(MouseButton b) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(b)); }

}  // namespace

// What the frame being taken has changed so far.
struct InputQueue::Frame {
    // Keys that went down or up in this frame; a repeated press of a held key is not counted.
    std::bitset<key::Count> keys_changed;
    std::uint8_t buttons_changed = 0;
    bool ui_key_pressed = false;
    bool text = false;
    bool wheeled = false;
    bool focus_moved = false;  // a focus key was pressed: only its own character may follow
    bool own_char = false;     // the event before was that press
};

void InputQueue::push(InputEvent e) { pending_.push_back(std::move(e)); }

// The key sets and the text-entry flag are settings, not input state, so they survive.
void InputQueue::clear() {
    pending_.clear();
    held_keys_.reset();
    held_buttons_ = 0;
    pointer_known_ = false;
    focus_wait_ = false;
}

bool InputQueue::ui_key(Scancode k) const {
    if (k >= key::Count || !ui_keys_[k]) return false;
    // Outside A to Z a key in the set counts whatever else is held; a letter needs Ctrl or Super
    // among the keys applied so far.
    if (k < key::A || k > key::Z) return true;
    return held_keys_[key::LCtrl] || held_keys_[key::RCtrl] || held_keys_[key::LGui] || held_keys_[key::RGui];
}

bool InputQueue::waits(const InputEvent& e, const Frame& f) const {
    using K = InputEvent::Kind;
    const bool clicked = f.buttons_changed != 0;
    // With no known position a click or motion counts as a move, since nothing shows that it
    // stayed in place.
    const bool moves = !pointer_known_ || e.pos != pointer_;
    const auto types_only = [&](Scancode k) { return text_entry_ && !ui_key(k) && !is_modifier(k); };
    if (f.focus_moved) return !(e.kind == K::Text && f.own_char);
    switch (e.kind) {
        case K::KeyDown:
            // A press of a key already down changes nothing and may go.
            if (e.key >= key::Count || held_keys_[e.key]) return false;
            if (focus_keys_[e.key] && f.text) return true;
            // While a field takes typing, A down, A up, A down fits in one frame; otherwise the
            // release already waits.
            return (f.keys_changed[e.key] && !types_only(e.key)) || f.ui_key_pressed || clicked;
        case K::KeyUp:
            if (e.key >= key::Count || !held_keys_[e.key]) return false;
            if (f.keys_changed[e.key] && !types_only(e.key)) return true;
            // The frame's press or click saw the modifier held.
            return is_modifier(e.key) && (f.ui_key_pressed || clicked);
        case K::Text: return f.ui_key_pressed || clicked;
        case K::ButtonDown:
        case K::ButtonUp: {
            const bool down = (held_buttons_ & bit(e.button)) != 0;
            if (down == (e.kind == K::ButtonDown)) return false;
            // A second button may join a click at the same spot: after Left at (10, 10), Right at
            // (10, 10) passes but Right at (12, 10) waits.
            return (f.buttons_changed & bit(e.button)) || f.text || f.ui_key_pressed || (clicked && moves);
        }
        case K::Motion: return (clicked || f.wheeled) && (moves || e.rel != glm::vec2(0.0f));
        case K::PointerLeft: return clicked || f.wheeled;
        case K::Wheel:
        case K::FocusGained: return false;
        case K::FocusLost: return f.keys_changed.any() || clicked;
    }
    return false;
}

void InputQueue::apply(const InputEvent& e, Frame& f) {
    using K = InputEvent::Kind;
    // Cleared for every event and set again only by a focus key's press, so it lasts for exactly
    // one following event.
    f.own_char = false;
    switch (e.kind) {
        case K::KeyDown:
            if (e.key >= key::Count || held_keys_[e.key]) break;
            held_keys_[e.key] = true;
            f.keys_changed[e.key] = true;
            if (ui_key(e.key)) f.ui_key_pressed = true;
            // The window system sends a key's character right after its press.
            if (focus_keys_[e.key]) f.focus_moved = f.own_char = focus_wait_ = true;
            break;
        case K::KeyUp:
            if (e.key >= key::Count || !held_keys_[e.key]) break;
            held_keys_[e.key] = false;
            f.keys_changed[e.key] = true;
            break;
        case K::Text: f.text = true; break;
        case K::ButtonDown:
        case K::ButtonUp:
            if (e.kind == K::ButtonDown) {
                // The old held state is tested before it is updated, so a repeated press does not
                // count as a change.
                if (!(held_buttons_ & bit(e.button))) f.buttons_changed |= bit(e.button);
                held_buttons_ |= bit(e.button);
            } else {
                if (held_buttons_ & bit(e.button)) f.buttons_changed |= bit(e.button);
                held_buttons_ &= static_cast<std::uint8_t>(~bit(e.button));
            }
            pointer_ = e.pos;
            pointer_known_ = true;
            break;
        case K::Motion:
            pointer_ = e.pos;
            pointer_known_ = true;
            break;
        case K::PointerLeft: pointer_known_ = false; break;
        case K::Wheel: f.wheeled = true; break;
        case K::FocusGained: break;
        case K::FocusLost:
            // Keys and buttons released while unfocused never arrive: everything lets go.
            f.keys_changed |= held_keys_;
            // Copied before the reset below, which would otherwise lose which buttons were let go.
            f.buttons_changed |= held_buttons_;
            held_keys_.reset();
            held_buttons_ = 0;
            break;
    }
}

std::vector<InputEvent> InputQueue::take_frame() {
    std::vector<InputEvent> out;
    // The exchange comes first, so the flag is cleared even when a large backlog overrides the
    // empty frame.
    if (std::exchange(focus_wait_, false) && pending_.size() <= kMaxPending) return out;
    Frame f;
    // Nothing waits against a fresh Frame, so a non-empty queue gives up at least one event here.
    while (!pending_.empty()) {
        // Checked again for each event: with 1030 pending, six go without waiting, then the rules
        // apply, counting what those six changed.
        const bool catch_up = pending_.size() > kMaxPending;
        if (!catch_up && waits(pending_.front(), f)) break;
        // Must run before the move below, which may empty the event.
        apply(pending_.front(), f);
        out.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    return out;
}

}  // namespace engine
