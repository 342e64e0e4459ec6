// The application: plugins, schedules, the frame loop, frame timing and the exit request.
//
// Usage:
//   engine::App app;
//   app.add_plugin(engine::default_plugins(settings)).add_plugin(engine::ui_plugin());
//   app.add_system(engine::Schedule::Startup, setup);
//   app.add_systems(engine::Schedule::Update, {advance, animate, play});  // chained
//   return app.run();
// A system is any callable taking App&; its local state lives in the callable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets.h"
#include "engine/components.h"
#include "engine/input.h"
#include "engine/world.h"

namespace engine {

class App;

// A UI texture made by `App::ui_texture`, deleted when its one holder goes (or with the
// renderer, when that shuts down first). Move-only; id 0 holds nothing.
class UiTexture {
public:
    UiTexture() = default;
    explicit UiTexture(std::uintptr_t id) : id_(id) {}
    UiTexture(UiTexture&& other) noexcept : id_(other.release()) {}
    UiTexture& operator=(UiTexture&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = other.release();
        }
        return *this;
    }
    UiTexture(const UiTexture&) = delete;
    UiTexture& operator=(const UiTexture&) = delete;
    ~UiTexture() { reset(); }

    std::uintptr_t id() const { return id_; }
    void reset();

private:
    std::uintptr_t release() {
        std::uintptr_t id = id_;
        id_ = 0;
        return id;
    }
    std::uintptr_t id_ = 0;
};

using System = std::function<void(App&)>;
using Plugin = std::function<void(App&)>;  // a build step

enum class Schedule : std::uint8_t {
    PreStartup,  // once, before the UI context is set up
    Startup,     // once
    Update,      // every frame, systems in the order added
    Ui,          // every frame after Update, inside the UI frame
};

// Resource: frame timing.
struct Time {
    float delta = 0.0f;     // s, duration of the previous frame (0 on the first)
    double elapsed = 0.0;   // s since start-up
    std::uint64_t frame = 0;  // frames begun, 1 in the first update
};

// Resource inserted by `ui_plugin`. Without automatic creation the UI context exists only
// when a camera carries `PrimaryUiCamera` when the context is set up.
struct UiSettings {
    bool auto_primary_context = true;
};

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    World world;

    App& add_plugin(const Plugin& plugin);
    App& add_system(Schedule schedule, System system);
    // Adds systems that run one after another in the given order.
    App& add_systems(Schedule schedule, std::vector<System> systems);

    // Starts up and runs frames until an exit is requested or the window is closed.
    // Returns the exit code (1 when start-up fails).
    int run();

    // Opens the window and audio when their plugins were added, then runs the pre-start-up
    // schedule, sets up the UI context and runs the start-up schedule. False when the
    // window or graphics cannot be opened (the reason goes to standard error).
    bool startup();
    // One frame: events, time, Update, Ui, transforms, audio, drawing.
    void update();

    void request_exit(int code = 0);
    std::optional<int> exit_code() const { return exit_code_; }

    // Reads the window's pixels after this frame is drawn (UI included), before it is shown.
    void request_screenshot(std::function<void(const Screenshot&)> done);
    // The same, saved as PNG to `path` (missing folders are created).
    void request_screenshot(const std::string& path);

    // Replaces the clock (seconds, any origin); tests use it to step time exactly.
    void set_clock(std::function<double()> clock);

    bool has_window() const;
    bool has_audio() const;
    // The UI context exists and the Ui schedule runs.
    bool ui_ready() const;
    // A UI texture for an RGBA image (uploaded now, bytes used as stored: the UI works in
    // sRGB); it holds id 0 without a window.
    UiTexture ui_texture(const Image& image);
    // Changes the ImGui font atlas (through ImGui::GetIO().Fonts) before the next UI frame:
    // the atlas is locked during a frame. The atlas texture is then built again.
    void ui_edit_fonts(std::function<void()> edit);

    struct Runtime;  // platform, renderer and audio state (app.cpp)

private:
    void run_schedule(Schedule s);
    void propagate();

    std::vector<System> schedules_[4];
    std::optional<int> exit_code_;
    bool started_ = false;
    std::unique_ptr<Runtime> rt_;
    friend Runtime& runtime(App&);
};

// The primary window, GL renderer and input.
Plugin window_plugin(WindowSettings settings);
// Sound output through SDL_mixer; falls back to a silent device when none opens.
Plugin audio_plugin();
// Window, renderer, input and audio.
Plugin default_plugins(WindowSettings settings);
// The immediate-mode UI (Dear ImGui) over the 3D images; inserts `UiSettings`.
Plugin ui_plugin();

// Test hooks: push real window-system events through the same path as a user's input. Button
// and relative motion events happen where the pointer was last reported.
// `repeat`: as SDL marks a press it takes for the keyboard's auto-repeat.
void push_key_event(Scancode key, bool down, bool repeat = false);
void push_text_event(std::string_view utf8);  // typed characters, up to 31 bytes
void push_mouse_button_event(MouseButton button, bool down);
void push_mouse_motion_event(float dx, float dy);
void push_pointer_event(glm::vec2 at);  // the pointer moved to a window position
void push_focus_event(bool gained);

}  // namespace engine
