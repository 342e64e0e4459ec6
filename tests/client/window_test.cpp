// The window's input path (real window-system events) and the UI pass.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "engine/app.h"

namespace {

using namespace engine;

std::unique_ptr<App> windowed_app() {
    WindowSettings s;
    s.title = "engine test";
    s.width = 64;
    s.height = 48;
    s.present_mode = PresentMode::AutoNoVsync;
    auto app = std::make_unique<App>();
    app->add_plugin(window_plugin(s));
    return app;
}

TEST(Window, KeysButtonsMotionAndFocusArriveThroughEvents) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    EXPECT_TRUE(app->has_window());
    const Window& win = app->world.resource<Window>();
    EXPECT_EQ(win.width, 64);
    EXPECT_EQ(win.height, 48);

    // Motion first: motion after a click waits for the next frame.
    push_mouse_motion_event(3, 4);
    push_mouse_motion_event(1, -2);
    push_key_event(key::Grave, true);
    push_mouse_button_event(MouseButton::Left, true);
    push_focus_event(true);
    app->update();
    const Input& in = app->world.resource<Input>();
    EXPECT_TRUE(in.key_just_pressed(key::Grave));
    EXPECT_TRUE(in.key_pressed(key::Grave));
    EXPECT_FALSE(in.key_pressed(key::Escape));
    EXPECT_TRUE(in.mouse_just_pressed(MouseButton::Left));
    EXPECT_EQ(in.mouse_motion, glm::vec2(4, 2));
    EXPECT_TRUE(win.focused);

    // Held, not pressed again; motion is per frame.
    app->update();
    EXPECT_TRUE(in.key_pressed(key::Grave));
    EXPECT_FALSE(in.key_just_pressed(key::Grave));
    EXPECT_EQ(in.mouse_motion, glm::vec2(0, 0));

    push_key_event(key::Grave, false);
    push_key_event(key::F1, true);
    app->update();
    EXPECT_FALSE(in.key_pressed(key::Grave));
    EXPECT_TRUE(in.keys.just_released(key::Grave));
    EXPECT_TRUE(in.key_just_pressed(key::F1));

    // Losing focus lets go of everything held.
    push_focus_event(false);
    app->update();
    EXPECT_FALSE(win.focused);
    EXPECT_FALSE(in.key_pressed(key::F1));
    EXPECT_FALSE(in.mouse_pressed(MouseButton::Left));
}

TEST(Window, ModeAndCursorRequestsAreApplied) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    Window& win = app->world.resource<Window>();
    win.cursor_grab = CursorGrab::Locked;
    win.cursor_visible = false;
    win.mode = WindowMode::BorderlessFullscreen;
    // The X server resizes the window asynchronously: wait a bounded number of frames.
    auto settle = [&](auto done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end) {
            app->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    settle([&] { return win.width > 64; });
    EXPECT_GT(win.width, 64) << "full screen covers the screen";
    win.mode = WindowMode::Windowed;
    win.cursor_grab = CursorGrab::None;
    win.cursor_visible = true;
    settle([&] { return win.width == 64; });
    EXPECT_EQ(win.width, 64);
    EXPECT_EQ(win.height, 48);
}

TEST(Ui, UiPassDrawsOverTheSceneEveryFrame) {
    auto app = windowed_app();
    app->add_plugin(ui_plugin());
    int frames = 0;
    app->add_system(Schedule::Ui, [&frames](App&) {
        ++frames;
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(20, 20), IM_COL32(255, 0, 255, 255));
    });
    ASSERT_TRUE(app->startup());
    EXPECT_TRUE(app->ui_ready());
    app->world.spawn(Transform{}, Camera{0, true, true, Color::srgb_u8(0, 64, 0), 1, Perspective{}});
    Screenshot shot;
    app->request_screenshot([&shot](const Screenshot& s) { shot = s; });
    app->update();
    app->update();
    EXPECT_EQ(frames, 2);
    ASSERT_EQ(shot.width, 64);
    auto at = [&](int x, int y) { return shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3 + 1]; };
    EXPECT_EQ(shot.rgb[0], 255);
    EXPECT_EQ(at(5, 5), 0);     // magenta's green channel
    EXPECT_EQ(at(40, 40), 64);  // the camera's clear colour
}

// Events faster than frames: each frame shows at most one change per key and button, a click
// where it happened, and the modifier as it was for the keys and clicks of its frame.
TEST(Ui, EventsWithinOneFrameReachTheUiOneChangeAFrame) {
    auto app = windowed_app();
    app->add_plugin(ui_plugin());
    struct Seen {
        bool enter, button, ctrl;
        ImVec2 pointer;
        bool game_enter;
    };
    std::vector<Seen> seen;
    app->add_system(Schedule::Ui, [&seen](App& a) {
        const ImGuiIO& io = ImGui::GetIO();
        seen.push_back({io.KeysDown[key::Return], io.MouseDown[0], io.KeyCtrl, io.MousePos,
                        a.world.resource<Input>().key_pressed(key::Return)});
    });
    ASSERT_TRUE(app->startup());
    // The window's own first events (the display's pointer entering it) come first.
    for (int i = 0; i < 3; ++i) app->update();
    seen.clear();
    push_pointer_event({10, 12});
    push_key_event(key::LCtrl, true);
    push_key_event(key::Return, true);
    push_key_event(key::Return, false);
    push_mouse_button_event(MouseButton::Left, true);
    push_mouse_button_event(MouseButton::Left, false);
    push_pointer_event({40, 30});
    push_key_event(key::LCtrl, false);
    for (int i = 0; i < 5; ++i) app->update();
    ASSERT_EQ(seen.size(), 5u);
    // Enter, then the click (it waits for the frame after a key the UI acts on), its release,
    // and the move away with the release of Ctrl.
    const bool enter[] = {true, false, false, false, false};
    const bool button[] = {false, true, false, false, false};
    const bool ctrl[] = {true, true, true, false, false};
    for (std::size_t f = 0; f < seen.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        EXPECT_EQ(seen[f].enter, enter[f]);
        EXPECT_EQ(seen[f].game_enter, enter[f]);
        EXPECT_EQ(seen[f].button, button[f]);
        EXPECT_EQ(seen[f].ctrl, ctrl[f]);
        const ImVec2 at = f < 3 ? ImVec2(10, 12) : ImVec2(40, 30);
        EXPECT_EQ(seen[f].pointer.x, at.x);
        EXPECT_EQ(seen[f].pointer.y, at.y);
    }
}

TEST(Ui, UserTexturesKeepTheirBytes) {
    auto app = windowed_app();
    app->add_plugin(ui_plugin());
    std::uintptr_t texture = 0;
    app->add_system(Schedule::Ui, [&texture](App&) {
        ImGui::GetForegroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(0, 0), ImVec2(16, 16));
    });
    ASSERT_TRUE(app->startup());
    Image img;
    img.width = 1;
    img.height = 1;
    img.data = {128, 64, 200, 255};
    img.sampler.address_u = img.sampler.address_v = AddressMode::ClampToEdge;
    const UiTexture held = app->ui_texture(img);
    texture = held.id();
    ASSERT_NE(texture, 0u);
    Screenshot shot;
    app->request_screenshot([&shot](const Screenshot& s) { shot = s; });
    app->update();
    ASSERT_FALSE(shot.rgb.empty());
    std::size_t at = (8 * static_cast<std::size_t>(shot.width) + 8) * 3;
    EXPECT_EQ(shot.rgb[at], 128);
    EXPECT_EQ(shot.rgb[at + 1], 64);
    EXPECT_EQ(shot.rgb[at + 2], 200);
}

TEST(Ui, FontsChangeBetweenFrames) {
    auto app = windowed_app();
    app->add_plugin(ui_plugin());
    std::vector<float> sizes;
    app->add_system(Schedule::Ui, [&sizes](App& a) {
        ImGuiIO& io = ImGui::GetIO();
        sizes.push_back(io.Fonts->Fonts.back()->FontSize);
        if (sizes.size() == 1) {
            // Like the UI's first run: ask for a font baked at another size, draw nothing.
            a.ui_edit_fonts([] {
                ImFontConfig config;
                config.SizePixels = 31.0f;
                ImGui::GetIO().Fonts->AddFontDefault(&config);
            });
            return;
        }
        ImGui::PushFont(io.Fonts->Fonts.back());
        ImGui::GetForegroundDrawList()->AddText(ImVec2(2, 2), IM_COL32(255, 255, 255, 255), "W");
        ImGui::PopFont();
    });
    ASSERT_TRUE(app->startup());
    app->world.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
    // The edit asked for by the pass is made after it, and the pass runs again in that frame.
    Screenshot shot;
    app->request_screenshot([&shot](const Screenshot& s) { shot = s; });
    app->update();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 13.0f);  // ImGui's default font
    EXPECT_EQ(sizes[1], 31.0f);
    int lit = 0;
    for (std::size_t i = 0; i < shot.rgb.size(); i += 3) lit += shot.rgb[i] > 128;
    EXPECT_GT(lit, 20) << "the glyph is drawn from the rebuilt atlas";
    // Without edits, once a frame.
    app->update();
    EXPECT_EQ(sizes.size(), 3u);
}

TEST(Ui, WithoutAutomaticContextOnlyAMarkedCameraGetsTheUi) {
    for (bool marked : {false, true}) {
        auto app = windowed_app();
        app->add_plugin(ui_plugin());
        int frames = 0;
        app->add_system(Schedule::PreStartup, [marked](App& a) {
            a.world.resource<UiSettings>().auto_primary_context = false;
            Entity cam = a.world.spawn(Transform{}, Camera{});
            if (marked) a.world.insert(cam, PrimaryUiCamera{});
        });
        app->add_system(Schedule::Ui, [&frames](App&) { ++frames; });
        ASSERT_TRUE(app->startup());
        app->update();
        EXPECT_EQ(app->ui_ready(), marked);
        EXPECT_EQ(frames, marked ? 1 : 0);
    }
}

}  // namespace
