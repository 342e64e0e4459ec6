// Engine-private: Dear ImGui with its SDL2 and OpenGL3 back-ends (ui_glue.cpp).
#pragma once

namespace engine::ui_glue {

bool init(void* sdl_window, void* gl_context);
void shutdown();
bool active();
void process_event(const void* sdl_event);
void begin_frame();
void end_frame();
// Draws the finished UI frame into the window's framebuffer.
void draw();
// Between frames only: the font atlas texture is rebuilt at the next begin_frame.
void fonts_changed();
// Inside a frame: the characters typed since the last one reach no widget.
void drop_typed_text();

}  // namespace engine::ui_glue
