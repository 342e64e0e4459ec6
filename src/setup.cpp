// The client application's set-up: window, plugins, resources, cameras and systems.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "arena/arena.h"
#include "camera.h"
#include "console/console.h"
#include "engine/app.h"
#include "game/game.h"
#include "models/models.h"
#include "setup.h"
#include "sound.h"
#include "ui/ui.h"
#include "view/view.h"

// Assembles the client from the engine's plugins and the game's modules. build_app adds the engine
// and UI plugins first, then the modules, then the UI drawing, and at the end the optional smoke
// test. What the modules share lives in the Game resource: accessor functions look it up in the
// world and hand on the parts a module works with. build_sized_app and use_home set up the same
// application at another size or with another profile folder.
engine::WindowSettings primary_window() {
    engine::WindowSettings w;
    w.title = "Vantor 1v1";
    w.width = 1280;
    w.height = 800;
    w.scale_factor = 1.0f;
    return w;
}

bool smoke_requested(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        // The string_view compares text; == on two char pointers would compare addresses.
        // "--smoke=1" does not match.
        if (std::string_view(argv[i]) == "--smoke") return true;
    }
    return false;
}

void cameras(engine::App& app) {
    auto& world = app.world;
    // Turned off because the primary UI context is placed by hand: the second camera below carries
    // PrimaryUiCamera.
    world.resource<engine::UiSettings>().auto_primary_context = false;

    engine::Camera world_camera;
    world_camera.order = 0;
    world_camera.msaa_samples = 1;
    world_camera.projection = engine::Perspective{menu_camera::fov_y, 1.0f, 0.04f, 600.0f};
    engine::DistanceFog fog;
    fog.color = engine::Color::srgb(0.7137255f, 0.7686275f, 0.8078432f, 1.0f);
    fog.density = 0.0095f;
    fog.directional_light_color = engine::Color::linear_rgba(0, 0, 0, 0);
    fog.directional_light_exponent = 8.0f;
    world.spawn(WorldCamera{}, world_camera, fog, menu_camera::pose());

    engine::Camera view_camera;
    view_camera.order = 1;
    // This camera draws after the world camera (order 1 after 0), so clearing here would wipe the
    // world picture it draws over.
    view_camera.clear = false;
    view_camera.msaa_samples = 1;
    view_camera.projection = engine::Perspective{1.0471976f, 1.0f, 0.01f, 3.0f};
    world.spawn(ViewModelCamera{}, view_camera, engine::RenderLayers::layer(1), engine::Transform{},
                engine::PrimaryUiCamera{});
}

engine::System smoke() {
    // The frame counter is the system's own local state.
    return [frames = std::uint32_t{0}](engine::App& app) mutable {
        frames += 1;
        // Equality asks for the screenshot once. Frames 81 to 130 then do nothing, which puts 50
        // idle frames between the request and the exit.
        if (frames == 80) {
            app.request_screenshot("target/smoke.png");
            return;
        }
        if (frames >= 131) app.request_exit(0);
    };
}

// Accessors are passed as functions, so Game is looked up when a plugin calls them, not while the
// plugins are being added.
void add_modules(engine::App& app) {
    // Each module's plugin adds its own systems. The every-frame ones form one chain in the
    // order the plugins come here: game::advance, console::measure, arena::wireframe,
    // view::animate, view::impacts, sound::play.
    app.add_plugin([](engine::App& a) { a.add_system(engine::Schedule::PreStartup, cameras); })
        .add_plugin(game::GamePlugin{})
        .add_plugin(console::ConsolePlugin{[](engine::World& w) -> ConsoleState& { return w.resource<Game>().console; }})
        .add_plugin(arena::ArenaPlugin{world_wireframe_level})
        .add_plugin(models::ModelsPlugin{})
        .add_plugin(view::ViewPlugin{world_view_state})
        .add_plugin(sound::SoundPlugin{
            [](engine::World& w) -> std::vector<Cue>& { return w.resource<Game>().effects.sound_queue; },
            [](engine::World& w) { return w.resource<Game>().profile.volume; }});
}

void build_app(engine::App& app, bool with_smoke, const engine::WindowSettings& window) {
    app.add_plugin(engine::default_plugins(window)).add_plugin(engine::ui_plugin());
    add_modules(app);
    // The UI pass runs ui::draw.
    app.add_plugin(ui::UiPlugin{world_ui_state});
    if (with_smoke) app.add_system(engine::Schedule::Update, smoke());
}

void build_sized_app(engine::App& app, int width, int height) {
    // Starting from the primary window keeps its title and scale factor of 1; only the size
    // differs.
    engine::WindowSettings window = primary_window();
    window.width = width;
    window.height = height;
    build_app(app, false, window);
}

void use_home(const std::filesystem::path& dir) {
    // Parent folders are made too, and an existing folder is no error. A failure throws before
    // HOME is changed. A profile loaded earlier is not read again, so call this first.
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
}

// The initializers are positional and must follow the order UiState expects. The frame view is
// computed at each call, so fetch a new state every frame.
ui::UiState ui_state(Game& game) {
    return {game.menu,  game.console, game.effects.sound_queue, game.profile.difficulty,
            game.match, game.effects, game.profile,             game::frame_view(game)};
}

view::ViewState view_state(Game& game) {
    return {game.match,      game.effects,           game.console,
            game.profile,    game.menu.screen,       game::frame_view(game),
            game.effects.sound_queue};
}

ui::UiState world_ui_state(engine::World& world) { return ui_state(world.resource<Game>()); }

view::ViewState world_view_state(engine::World& world) { return view_state(world.resource<Game>()); }

// Given to ArenaPlugin as a function, so the level follows the current match and console.
std::uint8_t world_wireframe_level(engine::World& world) {
    const Game& game = world.resource<Game>();
    return arena::wireframe_level(game.match, game.console);
}
