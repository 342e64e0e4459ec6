// The program's UI pass in a real window: the first frame installs the fonts and the icon
// atlas and draws nothing; the next ones draw the screens' panel with the fonts in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <imgui.h>

#include "game/game.h"
#include "setup.h"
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
    EXPECT_NE(assets->icons, 0u);
    // Nothing of the interface in the first frame.
    ImDrawData* first = ImGui::GetDrawData();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TotalVtxCount, 0);

    app.update();
    // The fonts went in between the frames: every family at its sizes for the window's scale.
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
        ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &in.fonts, in.icons);
        ui::UiCanvas c{in.icons, p, 1440, 900, 800.0f / 900.0f};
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
    app.add_plugin(engine::window_plugin(primary_window()))
        .add_plugin(engine::ui_plugin())
        .add_plugin([](engine::App& a) { a.add_system(engine::Schedule::PreStartup, cameras); })
        .add_plugin(game::GamePlugin{})
        .add_plugin(ui::UiPlugin{});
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
        ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &in->fonts, in->icons);
        ui::UiCanvas c{in->icons, p, 1440, 900, 800.0f / 900.0f};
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

}  // namespace
