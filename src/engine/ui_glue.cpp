// Dear ImGui glue: the context and its SDL2 and OpenGL3 back-ends.
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "engine/ui_glue.h"

namespace engine::ui_glue {

namespace {
bool running = false;
bool in_frame = false;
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

void process_event(const void* sdl_event) {
    if (running) ImGui_ImplSDL2_ProcessEvent(static_cast<const SDL_Event*>(sdl_event));
}

void begin_frame() {
    if (!running) return;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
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
