// The engine's input queue: which events one frame takes and which wait for the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input_queue.h"

namespace {

using namespace engine;
using K = InputEvent::Kind;

// Feeds hand-made event lists to an InputQueue and checks how many events each take_frame returns,
// which is how the queue's splitting rules show from outside. Small builders make one event each,
// and frames_of pushes a whole list into a queue, drains it and returns the frame sizes, checking
// the order on the way. The tables pair a list with its expected sizes, so a failed case names the
// rule that changed. The last three tests drive a queue directly, because they look at its state
// between calls or leave the key sets unset.
InputEvent event(K kind) {
    InputEvent e;
    e.kind = kind;
    return e;
}
InputEvent key_down(Scancode k) {
    InputEvent e = event(K::KeyDown);
    e.key = k;
    return e;
}
InputEvent key_up(Scancode k) {
    InputEvent e = event(K::KeyUp);
    e.key = k;
    return e;
}
InputEvent text(std::string t) {
    InputEvent e = event(K::Text);
    e.text = std::move(t);
    return e;
}
// Both halves use the left button, so a press and a release made here are two changes of one
// button and cannot share a frame.
InputEvent button(bool down, glm::vec2 at) {
    InputEvent e = event(down ? K::ButtonDown : K::ButtonUp);
    e.button = MouseButton::Left;
    e.pos = at;
    return e;
}
InputEvent move(glm::vec2 to) {
    InputEvent e = event(K::Motion);
    e.pos = to;
    return e;
}
// Carries no position of its own: where the turn acts comes from the last motion before it, so a
// later motion has to wait.
InputEvent wheel() {
    InputEvent e = event(K::Wheel);
    e.rel = {0, 1};
    return e;
}
InputEvent focus(bool gained) { return event(gained ? K::FocusGained : K::FocusLost); }

// What the UI library acts on by a press, as its SDL back-end maps them.
std::bitset<key::Count> ui_keys() {
    // A, C and Z are in the set but count only while Ctrl is held, which the table checks with A.
    // W, D and LShift are left out, so their presses can share a frame.
    std::bitset<key::Count> keys;
    for (Scancode k : {key::Return, key::Escape, key::Backspace, key::Tab, key::Space, key::A, key::C, key::Z,
                       key::Left, key::Right, key::Up, key::Down, key::Delete})
        keys[k] = true;
    return keys;
}

// The sizes of the frames the queue hands out, until it is empty.
std::vector<std::size_t> frames_of(const std::vector<InputEvent>& events, bool text_entry = false,
                                   const std::bitset<key::Count>& focus_keys = {}) {
    // A new queue for each call, so no key held at the end of one case carries into the next.
    // Everything is pushed before the first take, like the backlog of one slow frame.
    InputQueue q;
    q.set_ui_keys(ui_keys());
    q.set_focus_keys(focus_keys);
    q.set_text_entry(text_entry);
    for (const InputEvent& e : events) q.push(e);
    std::vector<std::size_t> sizes;
    std::vector<K> order;
    // A frame may be empty while events still wait, so pending() alone would not end the loop if
    // the queue stalled. The bound stops it after one take more than there are events: six for a
    // list of five.
    while (q.pending() > 0 && sizes.size() <= events.size()) {
        std::vector<InputEvent> frame = q.take_frame();
        sizes.push_back(frame.size());
        for (const InputEvent& e : frame) order.push_back(e.kind);
    }
    std::vector<K> sent;
    for (const InputEvent& e : events) sent.push_back(e.kind);
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(order, sent) << "every event comes out once, in order";
    return sizes;
}

TEST(InputQueue, SplitsTheEventsSoThatNoTransitionIsLost) {
    const glm::vec2 at{100, 50}, away{600, 400};
    // The sizes add up to the number of events, as each event is taken once.
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<std::size_t> frames;
    };
    // A frame is cut before the first event that must wait, and all later ones wait with it to
    // keep the order. Ctrl+A, then Backspace gives 2, 3, 1: Ctrl and A go down; A's release, a
    // second change of A, starts the next frame, which also takes Ctrl's release and Backspace's
    // press; Backspace's release comes last. A repeated press of a held key is no change, so it
    // stays with the first.
    const Case cases[] = {
        {"a press and its release", {key_down(key::Return), key_up(key::Return)}, {1, 1}},
        {"a key held through the frame", {key_down(key::Return), key_down(key::Return), key_up(key::Return)}, {2, 1}},
        {"game keys pressed together", {key_down(key::W), key_down(key::D), key_down(key::LShift)}, {3}},
        {"one UI key press a frame, then the rest",
         {key_down(key::Backspace), key_down(key::W), text("w")},
         {1, 2}},
        {"Ctrl+A, then Backspace",
         {key_down(key::LCtrl), key_down(key::A), key_up(key::A), key_up(key::LCtrl), key_down(key::Backspace),
          key_up(key::Backspace)},
         {2, 3, 1}},
        {"a modifier stays held for the key pressed with it",
         {key_down(key::LCtrl), key_down(key::Backspace), key_up(key::LCtrl)},
         {2, 1}},
        {"a typed word, one character a frame",
         {key_down(key::H), text("h"), key_up(key::H), key_down(key::I), text("i"), key_up(key::I)},
         {2, 3, 1}},
        {"typed text before Enter goes with it, not after it",
         {text("x"), key_down(key::Return), text("y")},
         {2, 1}},
        {"a click, then a move away", {move(at), button(true, at), button(false, at), move(away)}, {2, 1, 1}},
        {"a move, then a click there", {move(away), move(at), button(true, at)}, {3}},
        {"a click after typing waits for the next frame", {text("x"), button(true, at)}, {1, 1}},
        {"a click ends the frame's typing", {button(true, at), key_down(key::H), text("h")}, {1, 2}},
        {"a game key goes with a click before it", {key_down(key::W), button(true, at)}, {2}},
        {"a turn of the wheel acts where the pointer was", {move(at), wheel(), move(away)}, {2, 1}},
        {"Ctrl held for a click and its release",
         {key_down(key::LCtrl), button(true, at), button(false, at), key_up(key::LCtrl)},
         {2, 1, 1}},
        {"losing the focus after a press shows the press first", {key_down(key::W), focus(false)}, {1, 1}},
        {"losing the focus lets go: a later release changes nothing, a new press waits",
         {key_down(key::W), focus(false), key_up(key::W), key_down(key::W)},
         {1, 2, 1}},
        {"focus gained goes with anything", {key_down(key::W), focus(true), key_up(key::A)}, {3}},
        {"a letter is no UI key without Ctrl", {key_down(key::A), key_down(key::W)}, {2}},
        {"with Ctrl it is a shortcut", {key_down(key::LCtrl), key_down(key::A), key_down(key::W)}, {2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames_of(c.events), c.frames) << c.what;
    }
}

// A key that opens a text field (a console's toggle): its frame ends with its own character,
// the next takes nothing while the field takes the focus, then the typing follows.
TEST(InputQueue, WhatIsTypedAfterAFieldOpensWaitsForIt) {
    // Neither key is in ui_keys(), so the cuts around them come from the focus keys alone.
    std::bitset<key::Count> toggles;
    toggles[key::Grave] = toggles[key::F1] = true;
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<std::size_t> frames;
    };
    // In the first case the toggle and its character make 2, the empty frame is the 0, and the
    // toggle's release, H and its character make 3. An empty frame shows up only when something is
    // still pending, so a toggle alone gives just one size.
    const Case cases[] = {
        {"the toggle's own character goes with it",
         {key_down(key::Grave), text("`"), key_up(key::Grave), key_down(key::H), text("h")},
         {2, 0, 3}},
        {"a toggle without a character", {key_down(key::F1), key_down(key::H), text("h")}, {1, 0, 2}},
        {"a character not right after the press is typed after it",
         {key_down(key::Grave), key_down(key::H), text("h")},
         {1, 0, 2}},
        {"text typed before the toggle stays in its frame",
         {key_down(key::X), text("x"), key_down(key::Grave), text("`")},
         {2, 2}},
        {"a toggle alone takes no frame from the rest", {key_down(key::Grave), text("`")}, {2}},
        {"other keys are not toggles", {key_down(key::W), key_down(key::H), text("h")}, {3}},
    };
    for (const Case& c : cases) {
        // Text entry stays off for the whole run, so the typing follows after one empty frame
        // without the field reporting its focus.
        EXPECT_EQ(frames_of(c.events, false, toggles), c.frames) << c.what;
    }
    // Without toggles named, the same events keep to the other rules.
    EXPECT_EQ(frames_of({key_down(key::Grave), text("`"), key_down(key::H), text("h")}), std::vector<std::size_t>{4});
}

// With text entry on, a typed key's press, character and release share a frame, even twice for the
// same letter. Modifiers, Enter and Ctrl shortcuts keep their one change a frame: Shift down, H
// down, its character and H up make 4, then Shift's release and its new press take 1 each.
TEST(InputQueue, WhileAFieldTakesTheTypingAWordComesInOneFrame) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<std::size_t> frames;
    };
    const Case cases[] = {
        {"a word",
         {key_down(key::H), text("h"), key_up(key::H), key_down(key::A), text("a"), key_up(key::A)},
         {6}},
        {"a doubled letter",
         {key_down(key::L), text("l"), key_up(key::L), key_down(key::L), text("l"), key_up(key::L)},
         {6}},
        {"Shift changes once a frame, as a modifier",
         {key_down(key::LShift), key_down(key::H), text("H"), key_up(key::H), key_up(key::LShift),
          key_down(key::LShift)},
         {4, 1, 1}},
        {"Enter still takes a frame for its press",
         {key_down(key::H), text("h"), key_up(key::H), key_down(key::Return), key_up(key::Return)},
         {4, 1}},
        {"Ctrl+A, then Backspace",
         {key_down(key::LCtrl), key_down(key::A), key_up(key::A), key_up(key::LCtrl), key_down(key::Backspace),
          key_up(key::Backspace)},
         {2, 3, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames_of(c.events, true), c.frames) << c.what;
    }
}

// No set_ui_keys call here: three presses of different keys fit one frame, though Return and
// Backspace would each end it with ui_keys() set. Return's release still waits for its press to be
// seen.
TEST(InputQueue, WithoutUiKeysOnlyTheSameKeyWaits) {
    InputQueue q;
    for (Scancode k : {key::Return, key::W, key::Backspace}) q.push(key_down(k));
    q.push(key_up(key::Return));
    EXPECT_EQ(q.take_frame().size(), 3u);
    EXPECT_EQ(q.take_frame().size(), 1u);
}

TEST(InputQueue, ABacklogBeyondItsCapacityIsTakenAtOnce) {
    InputQueue q;
    const std::size_t extra = 10;
    // Even indexes press W and odd ones release it, so each event is a change and an ordinary
    // frame would take just one. A first frame of ten can then only come from the capacity rule.
    for (std::size_t i = 0; i < InputQueue::kMaxPending + extra; ++i) q.push(i % 2 ? key_up(key::W) : key_down(key::W));
    // The excess comes out without waiting, then the queue is back to one change a frame.
    EXPECT_EQ(q.take_frame().size(), extra);
    // Exactly at the capacity is not beyond it, so the next take follows the ordinary rules again.
    EXPECT_EQ(q.pending(), InputQueue::kMaxPending);
    EXPECT_EQ(q.take_frame().size(), 1u);
}

TEST(InputQueue, ClearForgetsTheBacklogAndWhatIsHeld) {
    InputQueue q;
    q.push(key_down(key::W));
    q.push(key_up(key::W));
    // Leaves W held with its release still pending, so clear() has both a backlog and a held key
    // to forget.
    ASSERT_EQ(q.take_frame().size(), 1u);
    q.clear();
    EXPECT_EQ(q.pending(), 0u);
    // W is no longer held: its press is a change again and its release waits.
    q.push(key_down(key::W));
    // If W still counted as held, the new press would be no change and this release would join it,
    // giving a frame of 2 instead of 1.
    q.push(key_up(key::W));
    EXPECT_EQ(q.take_frame().size(), 1u);
}

}  // namespace
