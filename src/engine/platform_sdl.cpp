// The SDL2 platform layer: window and GL context, events, clock and SDL_mixer audio.
// Every SDL and SDL_mixer call of the engine is in this file.
#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "engine/app.h"
#include "engine/input_queue.h"
#include "engine/platform.h"
#include "engine/ui_glue.h"
#include "morvel_base/log.h"

namespace engine {

static_assert(key::A == SDL_SCANCODE_A && key::Grave == SDL_SCANCODE_GRAVE && key::F1 == SDL_SCANCODE_F1 &&
              key::Escape == SDL_SCANCODE_ESCAPE && key::LShift == SDL_SCANCODE_LSHIFT &&
              key::Space == SDL_SCANCODE_SPACE && key::Minus == SDL_SCANCODE_MINUS && key::Up == SDL_SCANCODE_UP &&
              key::Count == SDL_NUM_SCANCODES);

namespace {

struct Platform {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    bool ui_events = false;
    // What is in effect, so that only changes reach SDL.
    WindowMode mode = WindowMode::Windowed;
    int windowed_w = 0;  // size to return to when leaving full screen
    int windowed_h = 0;
    CursorGrab grab = CursorGrab::None;
    bool cursor_visible = true;
    bool audio = false;
    int channels = 0;
    std::unordered_map<std::uint32_t, Mix_Chunk*> chunks;
    InputQueue input;
    // When each key was last pressed (SDL ticks, ms): tells a repeat from a press SDL mistook for one.
    std::array<std::uint32_t, key::Count> pressed_at{};
    // The pointer as last reported, for test events that carry no position of their own.
    glm::vec2 pointer{0.0f};
};

Platform p;

// SDL_mixer starts with 8 channels; overlapping cues of one frame need more.
constexpr int kMinChannels = 32;
constexpr int kMaxChannels = 256;

int mouse_index(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return static_cast<int>(MouseButton::Left);
        case SDL_BUTTON_MIDDLE: return static_cast<int>(MouseButton::Middle);
        case SDL_BUTTON_RIGHT: return static_cast<int>(MouseButton::Right);
        case SDL_BUTTON_X1: return static_cast<int>(MouseButton::Back);
        case SDL_BUTTON_X2: return static_cast<int>(MouseButton::Forward);
        default: return -1;
    }
}

Uint8 sdl_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return SDL_BUTTON_LEFT;
        case MouseButton::Middle: return SDL_BUTTON_MIDDLE;
        case MouseButton::Right: return SDL_BUTTON_RIGHT;
        case MouseButton::Back: return SDL_BUTTON_X1;
        case MouseButton::Forward: return SDL_BUTTON_X2;
    }
    return SDL_BUTTON_LEFT;
}

void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints each failed probe (eight lines on a machine without a sound device) before SDL
// falls back; the one-line notice below says it all. SDL loads libasound itself: opening the
// same soname reaches that copy, and the handle stays open so the handler stays in place.
void quiet_alsa() {
    static void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (!lib) return;
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, "snd_lib_error_set_handler"))) set(&ignore_alsa);
}

bool open_mixer() {
    if (!(SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    if (Mix_OpenAudio(48000, AUDIO_S16SYS, 2, 1024) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

}  // namespace

namespace platform {

bool open_window(const WindowSettings& s, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = std::string("no video: ") + SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The scene is drawn offscreen; the window only receives the finished image.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (s.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!s.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (s.mode == WindowMode::BorderlessFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int w = static_cast<int>(std::lround(static_cast<float>(s.width) * s.scale_factor));
    int h = static_cast<int>(std::lround(static_cast<float>(s.height) * s.scale_factor));
    p.window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!p.window) {
        error = std::string("no window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    p.gl = SDL_GL_CreateContext(p.window);
    if (!p.gl) {
        error = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        SDL_DestroyWindow(p.window);
        p.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    SDL_GL_MakeCurrent(p.window, p.gl);
    // Vsync when asked and available (Xvfb has none: the loop then runs uncapped).
    SDL_GL_SetSwapInterval(s.present_mode == PresentMode::AutoVsync ? 1 : 0);
    p.mode = s.mode;
    p.grab = CursorGrab::None;
    p.cursor_visible = true;
    return true;
}

void close_window() {
    if (p.gl) SDL_GL_DeleteContext(p.gl);
    if (p.window) SDL_DestroyWindow(p.window);
    if (p.window) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    p.gl = nullptr;
    p.window = nullptr;
    p.ui_events = false;
    p.input.clear();
    p.input.set_ui_keys({});
}

void set_ui_events(bool ui) {
    p.ui_events = ui;
    p.input.set_ui_keys(ui ? ui_glue::ui_keys() : std::bitset<key::Count>{});
}

namespace {

// No keyboard repeats a key this soon after its press; desktops let the delay go down to 100 ms
// or so at the least.
constexpr std::uint32_t min_repeat_delay_ms = 30;

// SDL's X11 back-end takes a key's release followed by its next press in the same millisecond
// (machine-speed input: a paste, a typing tool) for the X server's own auto-repeat: it drops the
// release and marks the press a repeat. A "repeat" sooner than any keyboard makes one is such a
// press, and its release went missing.
bool mistaken_repeat(const SDL_KeyboardEvent& k) {
    if (k.type != SDL_KEYDOWN || !k.repeat || k.keysym.scancode >= key::Count) return false;
    return k.timestamp - p.pressed_at[k.keysym.scancode] < min_repeat_delay_ms;
}

// The window's input as the queue's events; false for events that are not input.
bool translate(const SDL_Event& e, InputEvent& out) {
    using K = InputEvent::Kind;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // The UI library makes its own repeats from the held state; the game ignores them.
            if (e.key.repeat && !mistaken_repeat(e.key)) return false;
            out.kind = e.type == SDL_KEYDOWN ? K::KeyDown : K::KeyUp;
            out.key = static_cast<Scancode>(e.key.keysym.scancode);
            if (out.kind == K::KeyDown && out.key < key::Count) p.pressed_at[out.key] = e.key.timestamp;
            return true;
        case SDL_TEXTINPUT:
            out.kind = K::Text;
            out.text = e.text.text;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int i = mouse_index(e.button.button);
            if (i < 0) return false;
            out.kind = e.type == SDL_MOUSEBUTTONDOWN ? K::ButtonDown : K::ButtonUp;
            out.button = static_cast<MouseButton>(i);
            out.pos = glm::vec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
            p.pointer = out.pos;
            return true;
        }
        case SDL_MOUSEMOTION:
            out.kind = K::Motion;
            out.pos = glm::vec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
            out.rel = glm::vec2(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
            p.pointer = out.pos;
            return true;
        case SDL_MOUSEWHEEL:
            // One step per event, whatever the device reports, as the UI back-end counts them.
            out.kind = K::Wheel;
            out.rel = glm::vec2(static_cast<float>((e.wheel.x > 0) - (e.wheel.x < 0)),
                                static_cast<float>((e.wheel.y > 0) - (e.wheel.y < 0)));
            return true;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = K::FocusGained; return true;
                case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = K::FocusLost; return true;
                case SDL_WINDOWEVENT_LEAVE: out.kind = K::PointerLeft; return true;
                default: return false;
            }
        default: return false;
    }
}

void apply(const InputEvent& e, Input& input, Window& window) {
    using K = InputEvent::Kind;
    switch (e.kind) {
        case K::KeyDown: input.keys.press(e.key); break;
        case K::KeyUp: input.keys.release(e.key); break;
        case K::ButtonDown: input.mouse.press(static_cast<std::size_t>(e.button)); break;
        case K::ButtonUp: input.mouse.release(static_cast<std::size_t>(e.button)); break;
        case K::Motion: input.mouse_motion += e.rel; break;
        case K::FocusGained: window.focused = true; break;
        case K::FocusLost:
            window.focused = false;
            input.keys.release_all();
            input.mouse.release_all();
            break;
        case K::Text:
        case K::Wheel:
        case K::PointerLeft: break;
    }
}

}  // namespace

bool poll_events(Input& input, Window& window) {
    input.keys.next_frame();
    input.mouse.next_frame();
    input.mouse_motion = glm::vec2(0.0f);
    bool quit = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) quit = true;
        if (e.type == SDL_KEYDOWN && mistaken_repeat(e.key)) {
            p.input.push(InputEvent{InputEvent::Kind::KeyUp, static_cast<Scancode>(e.key.keysym.scancode)});
        }
        InputEvent in;
        if (translate(e, in)) p.input.push(std::move(in));
    }
    // Game and UI take the same share of the events, in order.
    p.input.set_text_entry(p.ui_events && ui_glue::wants_text());
    p.input.set_focus_keys(window.focus_keys);
    std::vector<InputEvent> frame = p.input.take_frame();
    for (const InputEvent& ev : frame) apply(ev, input, window);
    if (p.ui_events) ui_glue::feed(frame);
    glm::ivec2 size = drawable_size();
    window.width = size.x;
    window.height = size.y;
    return quit;
}

void apply_window(Window& window) {
    if (!p.window) return;
    if (window.mode != p.mode) {
        if (window.mode == WindowMode::BorderlessFullscreen) {
            SDL_GetWindowSize(p.window, &p.windowed_w, &p.windowed_h);
            SDL_SetWindowFullscreen(p.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_SetWindowFullscreen(p.window, 0);
            // Without a window manager nothing restores the old size: do it here.
            if (p.windowed_w > 0) SDL_SetWindowSize(p.window, p.windowed_w, p.windowed_h);
        }
        p.mode = window.mode;
    }
    if (window.cursor_grab != p.grab) {
        SDL_SetRelativeMouseMode(window.cursor_grab == CursorGrab::Locked ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowGrab(p.window, window.cursor_grab != CursorGrab::None ? SDL_TRUE : SDL_FALSE);
        p.grab = window.cursor_grab;
    }
    if (window.cursor_visible != p.cursor_visible) {
        SDL_ShowCursor(window.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
        p.cursor_visible = window.cursor_visible;
    }
}

glm::ivec2 drawable_size() {
    glm::ivec2 s(0);
    if (p.window) SDL_GL_GetDrawableSize(p.window, &s.x, &s.y);
    return s;
}

void swap_window() {
    if (p.window) SDL_GL_SwapWindow(p.window);
}

void* window_handle() { return p.window; }
void* gl_context() { return p.gl; }

std::string open_audio() {
    if (p.audio) return SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    quiet_alsa();
    bool ok = open_mixer();
    if (!ok) {
        morvel::log::warn("audio", std::string("no device (") + SDL_GetError() + "); continuing without sound");
        // The dummy driver accepts and discards the mix, so playback code keeps running.
        // Override: an SDL_AUDIODRIVER naming a missing driver must not win again.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        ok = open_mixer();
    }
    if (!ok) return "";
    p.audio = true;
    p.channels = Mix_AllocateChannels(kMinChannels);
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver ? driver : "";
}

void close_audio() {
    if (!p.audio) return;
    Mix_HaltChannel(-1);
    for (auto& [id, chunk] : p.chunks) Mix_FreeChunk(chunk);
    p.chunks.clear();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    p.audio = false;
    p.channels = 0;
}

int play_sound(std::uint32_t id, const std::vector<std::uint8_t>& wav, float volume) {
    if (!p.audio) return -1;
    Mix_Chunk*& chunk = p.chunks[id];
    if (!chunk) {
        SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
        chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
        if (!chunk) {
            morvel::log::warn("audio", "cannot decode sound " + std::to_string(id) + ": " + Mix_GetError());
            p.chunks.erase(id);
            return -1;
        }
    }
    int channel = Mix_PlayChannel(-1, chunk, 0);
    if (channel < 0 && p.channels < kMaxChannels) {
        // Every channel busy: add more rather than drop the cue.
        p.channels = Mix_AllocateChannels(std::min(p.channels * 2, kMaxChannels));
        channel = Mix_PlayChannel(-1, chunk, 0);
    }
    if (channel < 0) return -1;
    int v = static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
    Mix_Volume(channel, v);
    return channel;
}

bool channel_playing(int channel) { return p.audio && channel >= 0 && Mix_Playing(channel) != 0; }

void stop_channel(int channel) {
    if (p.audio && channel >= 0) Mix_HaltChannel(channel);
}

}  // namespace platform

void push_key_event(Scancode key, bool down, bool repeat) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(key);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key));
    e.key.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    SDL_PushEvent(&e);
}

void push_mouse_button_event(MouseButton button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = sdl_button(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(p.pointer.x);
    e.button.y = static_cast<Sint32>(p.pointer.y);
    e.button.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    SDL_PushEvent(&e);
}

void push_mouse_motion_event(float dx, float dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(p.pointer.x);
    e.motion.y = static_cast<Sint32>(p.pointer.y);
    e.motion.xrel = static_cast<Sint32>(dx);
    e.motion.yrel = static_cast<Sint32>(dy);
    e.motion.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    SDL_PushEvent(&e);
}

void push_pointer_event(glm::vec2 at) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(at.x);
    e.motion.y = static_cast<Sint32>(at.y);
    e.motion.xrel = static_cast<Sint32>(at.x - p.pointer.x);
    e.motion.yrel = static_cast<Sint32>(at.y - p.pointer.y);
    e.motion.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    p.pointer = at;
    SDL_PushEvent(&e);
}

void push_text_event(std::string_view utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL's own events carry at most 31 bytes; longer text is cut on a character boundary.
    std::size_t n = std::min(utf8.size(), sizeof(e.text.text) - 1);
    while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    utf8.copy(e.text.text, n);
    e.text.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    SDL_PushEvent(&e);
}

void push_focus_event(bool gained) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    e.window.windowID = p.window ? SDL_GetWindowID(p.window) : 0;
    SDL_PushEvent(&e);
}

}  // namespace engine
