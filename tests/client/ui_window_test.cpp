// The UI's fonts follow the window: a window that grows to full screen gets its fonts baked
// again for the new canvas scale once the size holds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>

#include "game/game.h"
#include "setup.h"
#include "window_app.h"
#include "ui/ui.h"

namespace {

TEST(UiWindow, FullScreenRebakesTheFontsForTheNewScale) {
    // The window, the game and the UI pass, without the level: frames stay cheap at full screen.
    engine::App app;
    vantor::testing::add_ui_window(app);
    ASSERT_TRUE(app.startup());
    app.update();
    app.update();
    const ui::UiAssets& assets = app.world.resource<ui::UiAssets>();
    ASSERT_FLOAT_EQ(assets.fonts.scale, 800.0f / 900.0f);

    engine::Window& win = app.world.resource<engine::Window>();
    win.mode = engine::WindowMode::BorderlessFullscreen;
    // The X server resizes the window asynchronously: a bounded wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (win.width == 1280 && std::chrono::steady_clock::now() < end) {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(win.width, 1280) << "full screen covers the screen";
    const float want = *ui::canvas_scale(static_cast<float>(win.width), static_cast<float>(win.height));
    for (int f = 0; f < ui::font_settle_frames + 3; ++f) app.update();
    EXPECT_FLOAT_EQ(assets.fonts.scale, want);
    // The first family's fonts are those of the new atlas, at the new scale's sizes.
    ImFont* title = ui::pick_font(assets.fonts, ui::Family::Title, 49 * want);
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(title->FontSize, std::round(49 * want));
    EXPECT_EQ(title->ContainerAtlas, ImGui::GetIO().Fonts);
}

}  // namespace
