// The client program's set-up: window settings, cameras, the smoke test, and the plugins.
#pragma once

#include <filesystem>

#include "camera.h"
#include "engine/app.h"
#include "ui/ui.h"
#include "view/view.h"

struct Game;

// The primary window: "Vantor 1v1", 1280 x 800 at scale 1.
engine::WindowSettings primary_window();
// True when any argument, the program name included, is exactly "--smoke".
bool smoke_requested(int argc, char** argv);

// Before start-up: the world camera and the view-model camera (the UI's primary context).
void cameras(engine::App& app);
// The smoke test: a screenshot to "target/smoke.png" at frame 80, exit from frame 131.
engine::System smoke();

// The game's modules and the cameras, without the window, the audio device or the UI pass
// (the engine's `ui_plugin` must come first): what a windowless figure runs.
void add_modules(engine::App& app);
// Everything main sets up, so tests can build the same application.
void build_app(engine::App& app, bool with_smoke, const engine::WindowSettings& window = primary_window());
// `build_app` without the smoke test, in the primary window resized to width x height points.
void build_sized_app(engine::App& app, int width, int height);
// Points HOME at `dir`, made if missing: the profile is then read from and saved there, so a
// tool, a figure or a test runs on a throwaway profile and leaves the player's alone.
void use_home(const std::filesystem::path& dir);

// What the UI pass and the view are given of `game` this frame: its records and its frame view.
ui::UiState ui_state(Game& game);
view::ViewState view_state(Game& game);
// The same of the game in `world`: the plugins' accessors.
ui::UiState world_ui_state(engine::World& world);
view::ViewState world_view_state(engine::World& world);
std::uint8_t world_wireframe_level(engine::World& world);
