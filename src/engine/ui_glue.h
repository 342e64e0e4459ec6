// Engine-private: Dear ImGui with its SDL2 and OpenGL3 back-ends (ui_glue.cpp).
#pragma once

#include <bitset>
#include <vector>

#include "engine/input_queue.h"

namespace engine::ui_glue {

bool init(void* sdl_window, void* gl_context);
void shutdown();
bool active();
// The keys the UI library acts on by their press (its key map); none before `init`.
std::bitset<key::Count> ui_keys();
// A text field had the typing in the last frame.
bool wants_text();
// Between frames: one frame's input events, in order (the queue keeps them one change per key
// and button per frame, so the library's per-frame state loses none).
void feed(const std::vector<InputEvent>& events);
void begin_frame();
void end_frame();
// Draws the finished UI frame into the window's framebuffer.
void draw();
// Between frames only: the font atlas texture is rebuilt at the next begin_frame.
void fonts_changed();
// Inside a frame: the characters typed since the last one reach no widget.
void drop_typed_text();

}  // namespace engine::ui_glue
