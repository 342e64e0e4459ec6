// Dear ImGui glue: the context and its SDL2 and OpenGL3 back-ends.
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "engine/ui_glue.h"

#include <algorithm>
#include <cfloat>
#include <iterator>

namespace engine::ui_glue {

namespace {
bool running = false;
bool in_frame = false;

// The pointer and buttons as the fed events left them. The SDL back-end's NewFrame writes
// both from the device's state at that moment (after the whole frame's events); these are
// written back over it.
struct Pointer {
    ImVec2 pos{-FLT_MAX, -FLT_MAX};
    bool down[5] = {};
};
Pointer pointer;
std::bitset<key::Count> held;  // modifiers are read from here, as the events left them

// ImGui numbers the buttons left, right, middle, then the two extra ones.
int imgui_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return 0;
        case MouseButton::Right: return 1;
        case MouseButton::Middle: return 2;
        case MouseButton::Back: return 3;
        case MouseButton::Forward: return 4;
    }
    return 0;
}

void release_all(ImGuiIO& io) {
    pointer = Pointer{pointer.pos, {}};
    for (std::size_t k = 0; k < held.size(); ++k) {
        if (held[k]) io.KeysDown[k] = false;
    }
    held.reset();
}
}  // namespace

bool init(void* sdl_window, void* gl_context) {
    if (running) return true;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No imgui.ini beside the program: the game keeps its settings in its profile.
    ImGui::GetIO().IniFilename = nullptr;
    if (!ImGui_ImplSDL2_InitForOpenGL(static_cast<SDL_Window*>(sdl_window), gl_context)) {
        ImGui::DestroyContext();
        return false;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        return false;
    }
    pointer = Pointer{};
    held.reset();
    running = true;
    return true;
}

void shutdown() {
    if (!running) return;
    if (in_frame) ImGui::EndFrame();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    running = false;
    in_frame = false;
}

bool active() { return running; }

std::bitset<key::Count> ui_keys() {
    std::bitset<key::Count> keys;
    if (!running) return keys;
    for (int k : ImGui::GetIO().KeyMap) {
        if (k >= 0 && k < static_cast<int>(keys.size())) keys[static_cast<std::size_t>(k)] = true;
    }
    return keys;
}

bool wants_text() { return running && ImGui::GetIO().WantTextInput; }

// In place of the back-end's ProcessEvent: it takes the modifiers from SDL's state after all
// queued events and lets its NewFrame read the pointer, both once per frame.
void feed(const std::vector<InputEvent>& events) {
    if (!running) return;
    ImGuiIO& io = ImGui::GetIO();
    using K = InputEvent::Kind;
    for (const InputEvent& e : events) {
        switch (e.kind) {
            case K::KeyDown:
            case K::KeyUp:
                if (e.key >= key::Count || e.key >= IM_ARRAYSIZE(io.KeysDown)) break;
                // Only changes: the UI may have marked a taken press released (ui::take_key).
                if (held[e.key] != (e.kind == K::KeyDown)) io.KeysDown[e.key] = e.kind == K::KeyDown;
                held[e.key] = e.kind == K::KeyDown;
                break;
            case K::Text: io.AddInputCharactersUTF8(e.text.c_str()); break;
            case K::ButtonDown:
            case K::ButtonUp:
                pointer.down[imgui_button(e.button)] = e.kind == K::ButtonDown;
                pointer.pos = ImVec2(e.pos.x, e.pos.y);
                break;
            case K::Motion: pointer.pos = ImVec2(e.pos.x, e.pos.y); break;
            case K::PointerLeft:
                // A drag goes on outside the window (the mouse is captured while a button is held).
                if (std::none_of(std::begin(pointer.down), std::end(pointer.down), [](bool d) { return d; }))
                    pointer.pos = ImVec2(-FLT_MAX, -FLT_MAX);
                break;
            case K::Wheel:
                io.MouseWheelH += e.rel.x;
                io.MouseWheel += e.rel.y;
                break;
            case K::FocusGained: io.AddFocusEvent(true); break;
            case K::FocusLost:
                release_all(io);
                io.AddFocusEvent(false);
                break;
        }
    }
    io.KeyShift = held[key::LShift] || held[key::RShift];
    io.KeyCtrl = held[key::LCtrl] || held[key::RCtrl];
    io.KeyAlt = held[key::LAlt] || held[key::RAlt];
    io.KeySuper = held[key::LGui] || held[key::RGui];
}

void begin_frame() {
    if (!running) return;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer.pos;
    for (int i = 0; i < 5; ++i) io.MouseDown[i] = pointer.down[i];
    ImGui::NewFrame();
    in_frame = true;
}

void end_frame() {
    if (!running || !in_frame) return;
    ImGui::Render();
    in_frame = false;
}

void draw() {
    if (!running) return;
    if (ImDrawData* d = ImGui::GetDrawData(); d && d->Valid) ImGui_ImplOpenGL3_RenderDrawData(d);
}

void drop_typed_text() {
    if (running && in_frame) ImGui::GetIO().ClearInputCharacters();
}

void fonts_changed() {
    if (!running || in_frame) return;
    // Only the atlas texture: the backend of ImGui 1.86 keeps its vertex and index buffer
    // sizes when its device objects are destroyed, so buffers made again afterwards stay
    // empty and every later UI draw is skipped (the UI vanished after a window resize).
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace engine::ui_glue
