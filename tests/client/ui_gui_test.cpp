// The program's UI pass in a real window: the first frame installs the fonts and the icon
// atlas and draws nothing; the next ones draw the screens' panel with the fonts in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "camera.h"
#include "engine/render.h"
#include "game/game.h"
#include "setup.h"
#include "window_app.h"
#include "ui/ui.h"

namespace {

TEST(UiPass, FirstFrameInstallsThenTheScreensAreDrawn) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    engine::App app;
    build_app(app, false);
    ASSERT_TRUE(app.startup());
    ASSERT_TRUE(app.ui_ready());
    EXPECT_EQ(app.world.get_resource<ui::UiAssets>(), nullptr);

    app.update();
    const ui::UiAssets* assets = app.world.get_resource<ui::UiAssets>();
    ASSERT_NE(assets, nullptr);
    EXPECT_NE(assets->icons.id(), 0u);
    // The first pass installs; the fonts go in after it and the screens are drawn in the same
    // frame: every family at its sizes for the window's scale.
    ImDrawData* first = ImGui::GetDrawData();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->TotalVtxCount, 0);
    EXPECT_FALSE(assets->rebuild_pending);
    EXPECT_FLOAT_EQ(assets->fonts.scale, 800.0f / 900.0f);
    for (const auto& family : assets->fonts.families) EXPECT_FALSE(family.empty());
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], ImGui::GetFont());

    // A widget painted through the live painter reaches the frame's draw data.
    app.add_system(engine::Schedule::Ui, [](engine::App& a) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        const ui::UiAssets& in = a.world.resource<ui::UiAssets>();
        ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &in.fonts, in.icons.id());
        ui::UiCanvas c{in.icons.id(), p, 1440, 900, 800.0f / 900.0f};
        ui::big_button(c, "FIND MATCH", true, 10, 10, 432, 76);
        ImGui::End();
    });
    app.update();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

// The live editor keeps the string, the character limit and Enter-only submission: typed
// characters come in through ImGui's input queue, Enter through a real key event.
TEST(UiPass, LiveTextFieldEditsItsStringAndSubmitsOnEnter) {
    // The window, the game and the UI pass, without the level.
    engine::App app;
    vantor::testing::add_ui_window(app);
    ASSERT_TRUE(app.startup());
    struct Probe {
        std::string text = "OLD";
        bool focus = true;
        int submitted = 0;
    };
    auto probe = std::make_shared<Probe>();
    app.add_system(engine::Schedule::Ui, [probe](engine::App& a) {
        const ui::UiAssets* in = a.world.get_resource<ui::UiAssets>();
        if (!in) return;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &in->fonts, in->icons.id());
        ui::UiCanvas c{in->icons.id(), p, 1440, 900, 800.0f / 900.0f};
        if (probe->focus) ImGui::SetKeyboardFocusHere();
        probe->focus = false;
        if (ui::text_field(c, probe->text, 6, "ROOM CODE", 10, 10)) probe->submitted += 1;
        ImGui::End();
    });
    for (int f = 0; f < 4; ++f) app.update();
    EXPECT_EQ(probe->text, "OLD");
    // Focus selected the whole text: typing replaces it, up to six characters.
    ImGui::GetIO().AddInputCharactersUTF8("\u00E99xyzw12");
    app.update();
    app.update();
    EXPECT_EQ(probe->text, "\u00E99xyzw");
    EXPECT_EQ(probe->submitted, 0);
    engine::push_key_event(engine::key::Return, true);
    app.update();
    engine::push_key_event(engine::key::Return, false);
    app.update();
    EXPECT_EQ(probe->submitted, 1);
    EXPECT_EQ(probe->text, "\u00E99xyzw");
}

// The screens are drawn over the one world camera: with none or several the pass draws nothing
// in that frame (not even the first run's installation), and picks up again with one.
TEST(UiPass, RunsOnlyWithExactlyOneWorldCamera) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    engine::App app;
    vantor::testing::add_ui_window(app);
    ASSERT_TRUE(app.startup());
    const std::vector<engine::Entity> first = app.world.with<WorldCamera>();
    ASSERT_EQ(first.size(), 1u);
    const engine::Entity second = app.world.spawn(WorldCamera{}, engine::Camera{}, engine::Transform{});
    app.update();
    EXPECT_EQ(app.world.get_resource<ui::UiAssets>(), nullptr) << "no first run with two cameras";

    app.world.despawn(second);
    for (int f = 0; f < 3; ++f) app.update();
    ASSERT_NE(app.world.get_resource<ui::UiAssets>(), nullptr);
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);

    struct Step {
        const char* cameras;
        std::function<void()> change;
        bool drawn;
    };
    engine::Entity extra;
    const Step steps[] = {
        {"two", [&] { extra = app.world.spawn(WorldCamera{}, engine::Camera{}, engine::Transform{}); }, false},
        {"one again", [&] { app.world.despawn(extra); }, true},
        {"none", [&] { app.world.despawn(first.front()); }, false},
    };
    for (const Step& step : steps) {
        step.change();
        app.update();
        EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount > 0, step.drawn) << step.cameras;
    }
}

// The icon atlas is one texture held by the UI's assets: it goes when they go.
TEST(UiPass, TheIconTextureIsFreedWithItsHolder) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    engine::App app;
    build_app(app, false);
    ASSERT_TRUE(app.startup());
    const std::size_t before = engine::gl::ui_texture_count();
    app.update();
    EXPECT_EQ(engine::gl::ui_texture_count(), before + 1);
    app.update();
    app.world.remove_resource<ui::UiAssets>();
    EXPECT_EQ(engine::gl::ui_texture_count(), before);
    // The next run installs a new one, and only one, however many frames follow.
    for (int f = 0; f < 5; ++f) app.update();
    EXPECT_EQ(engine::gl::ui_texture_count(), before + 1);

    // A holder moved from keeps nothing; the last holder frees the texture.
    engine::Image image;
    image.width = image.height = 2;
    image.data.assign(16, 255);
    engine::UiTexture a = app.ui_texture(image);
    ASSERT_NE(a.id(), 0u);
    engine::UiTexture b = std::move(a);
    EXPECT_EQ(a.id(), 0u);
    EXPECT_EQ(engine::gl::ui_texture_count(), before + 2);
    b = engine::UiTexture{};
    EXPECT_EQ(engine::gl::ui_texture_count(), before + 1);
}

}  // namespace
