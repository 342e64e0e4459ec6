// Engine-private: the SDL platform layer (window, GL context, events, clock, audio).
// Implemented in platform_sdl.cpp, the only file that calls SDL and SDL_mixer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/input.h"

namespace engine::platform {

// Opens the window with an OpenGL 3.3 core context made current. False with a reason.
bool open_window(const WindowSettings& settings, std::string& error);
void close_window();
// Feeds events to the UI layer as well while `ui` is set.
void set_ui_events(bool ui);

// Drains pending events into the frame's input and window state. True when the user asked
// to close the window.
bool poll_events(Input& input, Window& window);
// Applies the window mode and cursor options when they differ from what is in effect.
void apply_window(Window& window);
glm::ivec2 drawable_size();
void swap_window();
void* window_handle();
void* gl_context();

// Opens the mixer with at least 32 channels; when no device opens, switches to SDL's
// silent dummy driver. Returns the driver in use, empty when even that fails.
std::string open_audio();
void close_audio();
// Starts a WAV held in memory (decoded once per `id`) at a linear volume; the channel, or
// -1 when the sound cannot be played.
int play_sound(std::uint32_t id, const std::vector<std::uint8_t>& wav, float volume);
bool channel_playing(int channel);
void stop_channel(int channel);

}  // namespace engine::platform
