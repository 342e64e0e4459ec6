// The heads-up display as the program draws it over a practice match in a real window: the
// live painter, the baked fonts and the canvas scale of the 1280 x 800 window together.
// Pictures are saved under the build folder for looking at.
#include "program_scene.h"

namespace {

using namespace scene;

// The still practice match, with the canvas's design units mapped to window pixels.
class HudScene : public StillMatchScene {
protected:
    // Window pixel of a design point: the window's canvas is 1440 x 900 at scale 800 / 900.
    static glm::vec2 at(float x, float y) { return {x * kScale, y * kScale}; }
    static constexpr float kScale = 800.0f / 900.0f;
    static constexpr float W = kWidth / kScale, H = kHeight / kScale;
};

const Rgb kAccent{240, 158, 69};
const Rgb kText{244, 241, 229};
const Rgb kEdge{73, 80, 82};

int brightness(Rgb c) { return c.r + c.g + c.b; }

TEST_F(HudScene, ReadoutsOverTheView) {
    game().match.state.players[0].ammo = 20;
    game().match.state.players[0].hp = 100;
    engine::Screenshot hud = shot("match-hud");
    ASSERT_EQ(hud.width, kWidth);
    game().console.hud_hidden = true;
    engine::Screenshot bare = shot("match-hud-hidden");

    // Magazine pips: 20 lit, 4 dark, in the lower right.
    for (int j : {0, 19}) EXPECT_TRUE(near(pixel(hud, at(W - 229 + 8 * j + 2.5f, H - 37)), kAccent, 12)) << j;
    for (int j : {20, 23}) EXPECT_TRUE(near(pixel(hud, at(W - 229 + 8 * j + 2.5f, H - 37)), kEdge, 12)) << j;
    // Health bar, full, and the stamina bar, in the lower left.
    for (int j : {0, 9}) EXPECT_TRUE(near(pixel(hud, at(41 + 20 * j + 9, H - 36)), kText, 12)) << j;
    EXPECT_TRUE(near(pixel(hud, at(140, H - 25)), kAccent, 12)) << pixel(hud, at(140, H - 25));
    // The crosshair's right arm, in points around the window's centre.
    EXPECT_TRUE(near(pixel(hud, {648, 400}), kText, 24)) << pixel(hud, {648, 400});
    // The centre score box darkens the sky behind it.
    const glm::vec2 box = at(W / 2 - 50, 30);
    EXPECT_LT(brightness(pixel(hud, box)) * 3, brightness(pixel(bare, box))) << pixel(hud, box) << pixel(bare, box);
    // Hidden, none of it is there.
    EXPECT_FALSE(near(pixel(bare, at(W - 229 + 2.5f, H - 37)), kAccent, 12));
}

TEST_F(HudScene, HurtFlashAndRoundBanner) {
    auto& s = game().match.state;
    s.phase = morvel::Phase::roundEnd;
    s.time = 2.5f;
    s.winner = 0;
    s.score = {1, 0};
    engine::Screenshot calm = shot("match-hud-round-won");
    game().effects.flash_timers[flash_slot::hurt] = 0.38f;
    engine::Screenshot hurt = shot("match-hud-hurt");

    // The bands redden every edge, the left one most at the edge itself.
    for (glm::vec2 p : {glm::vec2{2, 400}, glm::vec2{1277, 400}, glm::vec2{640, 2}, glm::vec2{640, 797}}) {
        const Rgb a = pixel(hurt, p), b = pixel(calm, p);
        EXPECT_GT(a.r - a.b, b.r - b.b + 30) << p.x << "," << p.y << " " << a << " vs " << b;
    }
    // "ROUND WON" in the accent colour somewhere on the banner's line.
    int accent = 0;
    for (int x = 540; x < 740; ++x) accent += near(pixel(calm, at(x / kScale, 125)), kAccent, 30);
    EXPECT_GT(accent, 5);
}

}  // namespace
