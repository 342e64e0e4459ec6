// The match's heads-up display through a recording painter: when it shows, the clock, the
// flashes, the bars and pips, the crosshair's rules and the texts, at the reference canvas
// and at the program's own window size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "setup.h"
#include "morvel_sim/sim.h"
#include "painted.h"
#include "ui/screens/hud.h"
#include "ui/screens/screens.h"
#include "ui/ui.h"

namespace {

using namespace ui;

// Both feed the clock cases below: a time that is not a number must read as zero, and an infinite
// one must stop at the largest 32-bit count.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A practice match just begun, the mouse captured, in its live phase with a minute left.
Game practice_game() {
    // Every case starts from a fresh game, so a change made for one case cannot leak into the
    // next. What start_match and the default rules leave behind counts too: the paint order test
    // expects round 1, first to 5, 100 health and 24 rounds without setting them.
    Profile profile = Profile::make_default();
    profile.name = "Tester";
    Game game = Game::with_profile(profile);
    game::start_match(game, 0, {"Tester", "Bot"}, "practice", morvel::Rules{});
    // With the mouse free the display paints the capture hint in the middle, so the plain frame
    // needs it captured. Tests that want the hint set this back to false.
    game.input_captured = true;
    // The countdown would add its large number to each frame; in the live phase there is no banner
    // and the centre box shows the clock.
    game.match.state.phase = morvel::Phase::live;
    game.match.state.time = 60.0f;
    return game;
}

// One HUD frame in a window of `size` points.
struct Frame {
    // The painter keeps the operations after the constructor ends, and all the queries below read
    // them from here. A Frame is therefore a record of one moment: changing the game afterwards
    // needs a new Frame.
    Painter p = recording_painter();
    float scale = 1, W = 0, H = 0;

    // The default size gives a scale of 1, and several tests lean on that by comparing recorded
    // pixels with bare design units. At 1280 x 800 the scale is 800 / 900, so there every design
    // length has to be multiplied by it.
    explicit Frame(Game& game, ImVec2 size = {1130, 900}) {
        // The result is dereferenced without a check, so a Frame may only be made with a size that
        // has a scale. W and H are divided by it and must come after: 1280 x 800 gives a canvas of
        // 1440 x 900.
        scale = *canvas_scale(size.x, size.y);
        W = size.x / scale;
        H = size.y / scale;
        UiCanvas c{0, p, W, H, scale};
        draw_hud(c, ui_state(game));
    }

    template <class T>
    std::vector<T> all() const {
        // Tests index into this list and expect paint order, for example the shadow of the banner
        // before its text and the left plate before the right one.
        return vantor::testing::ops_of<T>(p);
    }
    // Used to show that a text is absent. Where its look or place matters, expect_text does the
    // work.
    std::optional<TextOp> text(std::string_view s) const { return vantor::testing::find_text(p, s); }
    // Index of the first text op with this text in the paint order; -1 when none.
    long order_of(std::string_view s) const {
        // The index counts operations of every kind, not just texts, so it can be compared with
        // the size of the whole list to tell whether a text was painted last.
        for (std::size_t i = 0; i < p.ops.size(); ++i) {
            const TextOp* t = std::get_if<TextOp>(&p.ops[i]);
            if (t && t->text == s) return static_cast<long>(i);
        }
        return -1;
    }
    // Rectangles whose top-left corner and height are these, in design units.
    std::vector<RectOp> rects_at_y(float y, float h) const {
        std::vector<RectOp> out;
        // Only the top edge and the height are compared, both scaled to pixels first. The
        // horizontal place is left open, so one call returns a whole row of segments or pips,
        // along with the fills lying over their backgrounds.
        for (const RectOp& r : all<RectOp>()) {
            if (std::abs(r.min.y - y * scale) < 0.01f && std::abs(r.max.y - r.min.y - h * scale) < 0.01f) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Either end may carry the colour, since two of the hurt bands start with red and two end with
    // it. The alpha is part of the comparison, so the caller must know the exact strength of the
    // flash.
    std::vector<GradientOp> gradients_of(Rgba colour) const {
        std::vector<GradientOp> out;
        for (const GradientOp& g : all<GradientOp>()) {
            if (g.from == colour || g.to == colour) out.push_back(g);
        }
        return out;
    }
    // In window pixels, unlike W and H: the middle of a 1280 x 800 window is (640, 400) whatever
    // the scale.
    ImVec2 centre() const { return {W / 2 * scale, H / 2 * scale}; }
};

// Expects the text `s` painted at (x, y) design units, in this look.
void expect_text(const Frame& f, std::string_view s, Rgba colour, Family family, float size, Anchor anchor, float x,
                 float y) {
    // The same text may stand elsewhere too (the two scores): take the nearest.
    std::optional<TextOp> t;
    // Has no meaning until a first match is held; the !t test below takes that first one without
    // looking at this value.
    float best = 0;
    for (const TextOp& op : f.all<TextOp>()) {
        // Position only chooses among equal texts and never rules one out. A text painted in the
        // wrong place is still found, and then fails on its coordinates rather than as missing.
        const float d = std::hypot(op.at.x - x * f.scale, op.at.y - y * f.scale);
        if (op.text == s && (!t || d < best)) {
            t = op;
            best = d;
        }
    }
    // Stops this helper before the empty optional is read. It returns from the helper alone, so
    // the calling test goes on with its next expectation.
    ASSERT_TRUE(t) << "no text \"" << s << "\"";
    EXPECT_EQ(t->colour, colour) << s;
    EXPECT_EQ(t->family, family) << s;
    EXPECT_FLOAT_EQ(t->size, size * f.scale) << s;
    EXPECT_EQ(t->anchor, anchor) << s;
    EXPECT_NEAR(t->at.x, x * f.scale, 0.01f) << s;
    EXPECT_NEAR(t->at.y, y * f.scale, 0.01f) << s;
}

// Part of a second counts as a whole one, so the clock reaches 0:00 only when no time is left.
// Negative times and NaN give 0, and times too large for 32 bits stay at the top value.
TEST(HudClock, RoundsUpAndSaturates) {
    struct Case {
        float left;
        std::uint32_t seconds;
        const char* text;
    };
    // 65.2 rounds up to 66, which is one minute and six seconds. The largest count, 4294967295, is
    // 71582788 full minutes and 15 seconds, so the minutes are not wrapped into hours.
    const Case cases[] = {
        {65.2f, 66, "1:06"},
        {0.4f, 1, "0:01"},
        {60.0f, 60, "1:00"},
        {0.0f, 0, "0:00"},
        {-3.5f, 0, "0:00"},
        {kNaN, 0, "0:00"},
        {5.0e9f, 4294967295u, "71582788:15"},
        {kInf, 4294967295u, "71582788:15"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(clock_seconds(k.left), k.seconds) << k.left;
        EXPECT_EQ(clock_text(clock_seconds(k.left)), k.text) << k.left;
    }
}

// The lower line depends on the phase: the clock while live, the wait for the next round after a
// round, and the score to reach in the countdown and at the end. The waiting time rounds up like
// the clock, so 2.1 reads NEXT 3.
TEST(Hud, CentreBoxShowsRoundAndPhaseClock) {
    struct Case {
        morvel::Phase phase;
        float time;
        std::uint32_t goal;
        const char* text;
    };
    const Case cases[] = {
        {morvel::Phase::live, 65.2f, 5, "1:06"},
        {morvel::Phase::live, 0.4f, 5, "0:01"},
        {morvel::Phase::live, -0.2f, 5, "0:00"},
        {morvel::Phase::roundEnd, 2.1f, 5, "NEXT 3"},
        {morvel::Phase::countdown, 3.0f, 7, "FT 7"},
        {morvel::Phase::finished, 0.0f, 3, "FT 3"},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.state.phase = k.phase;
        game.match.state.time = k.time;
        // A round and goals other than the starting ones show that the texts come from the match
        // and are not fixed words; only the goal of 5 is the same as at the start.
        game.match.state.round = 4;
        game.match.rules.goal = k.goal;
        Frame f(game);
        SCOPED_TRACE(k.text);
        expect_text(f, "ROUND 4", MUTED, Family::Heading, 16, Anchor::Center, f.W / 2, 43);
        expect_text(f, k.text, TEXT, Family::Heading, 29, Anchor::Center, f.W / 2, 67);
    }
}

TEST(Hud, HurtFlashAlphaAndBands) {
    struct Case {
        float timer;
        std::uint8_t alpha;
    };
    // The values fit 470 per second left on the timer, cut to a whole number: 0.38 gives 178.6 and
    // so 178. At 0.6 the product would be 282, past what a byte holds, and the alpha stays at 255.
    // A timer nearly run out already gives 0.
    const Case cases[] = {{0.38f, 178}, {0.6f, 255}, {0.1f, 47}, {0.001f, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(hurt_alpha(k.timer), k.alpha) << k.timer;
    }

    Game game = practice_game();
    game.effects.flash_timers[flash_slot::hurt] = 0.38f;
    Frame f(game, {1280, 800});
    // The alpha has to be the one that hurt_alpha gives for the 0.38 set above; with another timer
    // value gradients_of would find no band.
    const Rgba red{236, 44, 22, 178};
    std::vector<GradientOp> bands = f.gradients_of(red);
    // The loop below indexes four bands, so the count must be settled first.
    ASSERT_EQ(bands.size(), 4u);
    const float s = f.scale, W = f.W, H = f.H;
    struct Band {
        ImVec2 min, max;
        Gradient direction;
        bool red_first;  // the full colour at the rectangle's first edge
    };
    // In paint order: top, left, bottom, right. Each band covers 0.3 of the canvas, which at 1440
    // x 900 makes the top one 270 design units or 240 pixels high. Gradients run only downwards or
    // to the right, so the bottom and right bands must end with red to have it at the window's
    // edge.
    const Band expected[] = {
        {{0, 0}, {W, 0.3f * H}, Gradient::TopToBottom, true},
        {{0, 0}, {0.3f * W, H}, Gradient::LeftToRight, true},
        {{0, 0.7f * H}, {W, H}, Gradient::TopToBottom, false},
        {{0.7f * W, 0}, {W, H}, Gradient::LeftToRight, false},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const GradientOp& g = bands[i];
        EXPECT_NEAR(g.min.x, expected[i].min.x * s, 0.01f) << i;
        EXPECT_NEAR(g.min.y, expected[i].min.y * s, 0.01f) << i;
        EXPECT_NEAR(g.max.x, expected[i].max.x * s, 0.01f) << i;
        EXPECT_NEAR(g.max.y, expected[i].max.y * s, 0.01f) << i;
        EXPECT_EQ(g.direction, expected[i].direction) << i;
        EXPECT_EQ(g.from, expected[i].red_first ? red : CLEAR) << i;
        EXPECT_EQ(g.to, expected[i].red_first ? CLEAR : red) << i;
    }

    // The same game with the timer at zero. The top and left bands would start with red, so
    // looking at the first colour of each gradient is enough to notice a flash that stayed.
    game.effects.flash_timers[flash_slot::hurt] = 0.0f;
    Frame calm(game);
    for (const GradientOp& g : calm.all<GradientOp>()) EXPECT_NE(g.from.r, 236);
}

// Ten segments stand for 10 health each, and the last one lit is filled in proportion. With 26
// health two are full and the third is 0.6 of 18, or 10.8 wide. The warning colour begins at 25
// inclusive.
TEST(Hud, HealthSegmentsAndColours) {
    struct Case {
        std::uint32_t hp;
        std::vector<float> fills;  // widths of the filled segments, in design units
        Rgba colour;
    };
    const Case cases[] = {
        {100, {18, 18, 18, 18, 18, 18, 18, 18, 18, 18}, TEXT},
        {26, {18, 18, 10.8f}, TEXT},
        {25, {18, 18, 9}, ALERT},
        {15, {18, 9}, ALERT},
        {0, {}, ALERT},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.state.players[0].hp = k.hp;
        Frame f(game);
        SCOPED_TRACE(k.hp);
        // Backgrounds and fills share the same top and height and come back mixed.
        std::vector<RectOp> segments = f.rects_at_y(f.H - 38, 4);
        std::vector<RectOp> backgrounds, fills;
        // The background's own colour tells the two kinds apart. Each list keeps its paint order,
        // so index j is the j-th segment from the left in both.
        for (const RectOp& r : segments) (r.fill == white(81) ? backgrounds : fills).push_back(r);
        ASSERT_EQ(backgrounds.size(), 10u);
        for (std::size_t j = 0; j < 10; ++j) {
            EXPECT_NEAR(backgrounds[j].min.x, 41 + 20.0f * j, 0.01f);
            EXPECT_NEAR(backgrounds[j].max.x - backgrounds[j].min.x, 18, 0.01f);
        }
        // Empty segments paint no fill at all, not one of zero width: at 0 health the list must be
        // empty while the ten backgrounds remain.
        ASSERT_EQ(fills.size(), k.fills.size());
        for (std::size_t j = 0; j < fills.size(); ++j) {
            EXPECT_NEAR(fills[j].min.x, 41 + 20.0f * j, 0.01f);
            EXPECT_NEAR(fills[j].max.x - fills[j].min.x, k.fills[j], 0.01f);
            EXPECT_EQ(fills[j].fill, k.colour);
        }

        // The health icon has to be the first icon painted; at() throws if there is none. It takes
        // the warning colour along with the bar, which is the only sign of that colour at 0
        // health, while the number beside it keeps the text colour.
        const IconOp icon = f.all<IconOp>().at(0);
        EXPECT_EQ(icon.cell, icon::health);
        EXPECT_EQ(icon.tint, k.colour);
        EXPECT_NEAR((icon.min.x + icon.max.x) / 2, 53, 0.01f);
        EXPECT_NEAR(icon.max.x - icon.min.x, 26, 0.01f);
        expect_text(f, std::to_string(k.hp), TEXT, Family::Body, 33, Anchor::LeftCenter, 78, f.H - 63);
    }
}

// While a reload runs, the pips show its progress and not the magazine: 3 rounds with half the
// reload time left light 12 of 24. The reload value counts down, so the full reload time means
// just begun and zero means no reload.
TEST(Hud, MagazinePipsFillDuringAReload) {
    struct Case {
        std::uint32_t ammo;
        float reload;
        std::size_t lit;
    };
    const Case cases[] = {
        {24, 0.0f, 24},
        {7, 0.0f, 7},
        {0, 0.0f, 0},
        // Just begun: nothing lit; half way: half; the last tick: all but the last pip.
        {0, morvel::reload_time, 0},
        {3, morvel::reload_time / 2, 12},
        {0, 0.1f, 23},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.state.players[0].ammo = k.ammo;
        game.match.state.players[0].reload = k.reload;
        Frame f(game);
        SCOPED_TRACE(testing::Message() << k.ammo << " rounds, reload " << k.reload);
        // All 24 pips are painted in every state, lit or not. They are 5 wide and 8 apart, so the
        // row runs from W - 229 to W - 40.
        std::vector<RectOp> pips = f.rects_at_y(f.H - 40, 6);
        ASSERT_EQ(pips.size(), 24u);
        std::size_t lit = 0;
        for (std::size_t j = 0; j < pips.size(); ++j) {
            EXPECT_NEAR(pips[j].min.x, f.W - 229 + 8.0f * j, 0.01f);
            EXPECT_NEAR(pips[j].max.x - pips[j].min.x, 5, 0.01f);
            // Lit pips come first.
            EXPECT_EQ(pips[j].fill, j < k.lit ? ACCENT : EDGE) << j;
            lit += pips[j].fill == ACCENT;
        }
        EXPECT_EQ(lit, k.lit);
        // The number stays with the real magazine during a reload: the half-way case lights 12
        // pips and still reads 3.
        expect_text(f, std::to_string(k.ammo), TEXT, Family::Body, 39, Anchor::RightCenter, f.W - 81, f.H - 65);
        expect_text(f, "/ 24", MUTED, Family::Body, 19, Anchor::RightCenter, f.W - 38, f.H - 59);
    }
}

// The crosshair's arms, the hit marker's arms and the centre dot, in points around the centre.
struct Sight {
    std::vector<LineOp> shadow, arms, marker;
    std::vector<CircleOp> dots;
};
Sight sight_of(const Frame& f) {
    Sight s;
    // The sight is measured in window points around the centre, so none of the lengths below are
    // multiplied by the scale.
    const ImVec2 c = f.centre();
    for (const LineOp& l : f.all<LineOp>()) {
        // Lines are recognised by how far their ends lie from the centre, with the inner end
        // first. Arms run from 5 to 12 and marker strokes from 12 to 23; a line that fits neither
        // is left out.
        const float inner = std::hypot(l.a.x - c.x, l.a.y - c.y);
        const float outer = std::hypot(l.b.x - c.x, l.b.y - c.y);
        // The shadow lies under each arm with the same ends, so only its width of 4 separates it.
        // The comparison is exact: a width shrunk by the canvas scale would put the shadow among
        // the arms.
        if (std::abs(inner - 5) < 0.01f && std::abs(outer - 12) < 0.01f) {
            (l.width == 4 ? s.shadow : s.arms).push_back(l);
        } else if (std::abs(inner - 12) < 0.01f && std::abs(outer - 23) < 0.01f) {
            s.marker.push_back(l);
        }
    }
    for (const CircleOp& d : f.all<CircleOp>()) {
        if (std::abs(d.centre.x - c.x) < 0.01f && std::abs(d.centre.y - c.y) < 0.01f) s.dots.push_back(d);
    }
    return s;
}

// The crosshair and the hit marker are independent. Every state is drawn with and without a hit,
// and the marker must appear even where the crosshair is hidden. Aiming hides the crosshair from
// 0.6 on; 0.59 still shows it.
TEST(Hud, CrosshairHidesWhileAimingSprintingClimbingOrLookingFree) {
    struct Case {
        const char* name;
        void (*setup)(Game&);
        bool crosshair;
    };
    const Case cases[] = {
        {"hip", [](Game&) {}, true},
        {"aim 0.59", [](Game& g) { g.match.predicted.movement.aim = 0.59f; }, true},
        {"aim 0.6", [](Game& g) { g.match.predicted.movement.aim = 0.6f; }, false},
        {"aim 1", [](Game& g) { g.match.predicted.movement.aim = 1.0f; }, false},
        {"sprinting", [](Game& g) { g.match.predicted.movement.sprinting = true; }, false},
        {"climbing", [](Game& g) { g.match.predicted.movement.climb = morvel::Climb{}; }, false},
        {"free look", [](Game& g) { g.input_sampler.free_look = true; }, false},
    };
    // At the program's window size: the sight keeps its size in points.
    for (const Case& k : cases) {
        // The headshot flag is also set without a hit: it only colours the marker and must not
        // bring one up when the hit timer is zero.
        for (bool hit : {false, true}) {
            for (bool head : {false, true}) {
                Game game = practice_game();
                k.setup(game);
                game.effects.flash_timers[flash_slot::hit] = hit ? 0.19f : 0.0f;
                game.effects.headshot_flash = head;
                Frame f(game, {1280, 800});
                SCOPED_TRACE(testing::Message() << k.name << (hit ? ", hit" : "") << (head ? ", head" : ""));
                const Sight s = sight_of(f);
                ASSERT_EQ(s.shadow.size(), k.crosshair ? 4u : 0u);
                ASSERT_EQ(s.arms.size(), k.crosshair ? 4u : 0u);
                for (const LineOp& l : s.shadow) EXPECT_EQ(l.colour, shade(173));
                for (const LineOp& l : s.arms) {
                    EXPECT_EQ(l.colour, TEXT);
                    EXPECT_EQ(l.width, 2);
                    // Straight up, down, left or right.
                    EXPECT_TRUE(std::abs(l.a.x - l.b.x) < 0.01f || std::abs(l.a.y - l.b.y) < 0.01f);
                }
                // The centre dot comes and goes with the arms; the hit marker does not bring it
                // back.
                ASSERT_EQ(s.dots.size(), k.crosshair ? 1u : 0u);
                if (k.crosshair) {
                    EXPECT_EQ(s.dots[0].radius, 1.5f);
                    EXPECT_EQ(s.dots[0].colour, ACCENT);
                }
                ASSERT_EQ(s.marker.size(), hit ? 4u : 0u);
                for (const LineOp& l : s.marker) {
                    EXPECT_EQ(l.width, 2);
                    EXPECT_EQ(l.colour, head ? ALERT : TEXT);
                    // Diagonal.
                    EXPECT_NEAR(std::abs(l.b.x - l.a.x), std::abs(l.b.y - l.a.y), 0.01f);
                }
            }
        }
    }
}

// At most one hint is shown. The free mouse comes before the reload in progress, which comes
// before the low magazine, and an open console removes the mouse hint. The reload hint starts at 6
// rounds; 7 show nothing.
TEST(Hud, CentreHints) {
    struct Case {
        const char* name;
        void (*setup)(Game&);
        const char* hint;  // null: no hint box
    };
    const Case cases[] = {
        {"full magazine", [](Game&) {}, nullptr},
        {"7 rounds", [](Game& g) { g.match.state.players[0].ammo = 7; }, nullptr},
        {"6 rounds", [](Game& g) { g.match.state.players[0].ammo = 6; }, "R  \u2022  RELOAD"},
        {"empty", [](Game& g) { g.match.state.players[0].ammo = 0; }, "R  \u2022  RELOAD"},
        {"reloading",
         [](Game& g) {
             g.match.state.players[0].ammo = 0;
             g.match.state.players[0].reload = 1.0f;
         },
         "RECHARGING"},
        {"mouse free", [](Game& g) { g.input_captured = false; }, "CLICK TO CAPTURE MOUSE"},
        {"mouse free while reloading",
         [](Game& g) {
             g.input_captured = false;
             g.match.state.players[0].reload = 1.0f;
         },
         "CLICK TO CAPTURE MOUSE"},
        {"console open",
         [](Game& g) {
             g.input_captured = false;
             g.console.open = true;
         },
         nullptr},
        // The opponent's magazine is not mine.
        {"opponent empty", [](Game& g) { g.match.state.players[1].ammo = 0; }, nullptr},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        k.setup(game);
        Frame f(game, {1280, 800});
        SCOPED_TRACE(k.name);
        // The box hangs from a share of the canvas height: at 900 units its top is at 567. Its row
        // is used to find it, so a box moved elsewhere would count as missing.
        std::vector<RectOp> boxes = f.rects_at_y(0.63f * f.H, 35);
        if (!k.hint) {
            EXPECT_TRUE(boxes.empty());
            // A missing box alone would not prove the hint is gone, so its possible texts are
            // looked for as well.
            for (const char* t : {"R  \u2022  RELOAD", "RECHARGING", "CLICK TO CAPTURE MOUSE"}) EXPECT_FALSE(f.text(t));
            continue;
        }
        // Exactly one, so two hints that apply at once, such as a free mouse during a reload, must
        // not both paint their box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NEAR(boxes[0].min.x, (f.W / 2 - 123) * f.scale, 0.01f);
        EXPECT_NEAR(boxes[0].max.x - boxes[0].min.x, 246 * f.scale, 0.01f);
        EXPECT_EQ(boxes[0].fill, shade(186));
        expect_text(f, k.hint, TEXT, Family::Heading, 18, Anchor::Center, f.W / 2, 0.63f * f.H + 17);
    }
}

// The word and the bar's colour are decided separately: holding breath while winded shows HOLDING
// BREATH over a bar in the warning colour. Free look comes before holding breath, that before
// WINDED, and creeping before leaning. Stamina 0.18 is still rested and 0.17 is winded.
TEST(Hud, StaminaBarAndMovementLine) {
    struct Case {
        const char* name;
        void (*setup)(morvel::Movement&, InputSampler&);
        const char* word;  // null: no movement word
        Rgba bar;
    };
    const Case cases[] = {
        {"rested", [](morvel::Movement&, InputSampler&) {}, nullptr, ACCENT},
        {"stamina 0.18", [](morvel::Movement& m, InputSampler&) { m.stamina = 0.18f; }, nullptr, ACCENT},
        {"stamina 0.17", [](morvel::Movement& m, InputSampler&) { m.stamina = 0.17f; }, "WINDED", ALERT},
        {"steady and winded",
         [](morvel::Movement& m, InputSampler&) {
             m.steady = true;
             m.stamina = 0.1f;
         },
         "HOLDING BREATH", ALERT},
        {"free look over steady",
         [](morvel::Movement& m, InputSampler& s) {
             m.steady = true;
             s.free_look = true;
         },
         "FREE LOOK", ACCENT},
        {"creeping and leaning",
         [](morvel::Movement& m, InputSampler&) {
             m.creeping = true;
             m.lean = -1;
         },
         "CREEPING", ACCENT},
        {"lean -0.1", [](morvel::Movement& m, InputSampler&) { m.lean = -0.1f; }, nullptr, ACCENT},
        {"lean left", [](morvel::Movement& m, InputSampler&) { m.lean = -0.11f; }, "LEAN LEFT", ACCENT},
        {"lean right", [](morvel::Movement& m, InputSampler&) { m.lean = 0.5f; }, "LEAN RIGHT", ACCENT},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        k.setup(game.match.predicted.movement, game.input_sampler);
        Frame f(game);
        SCOPED_TRACE(k.name);
        const std::vector<std::string> words = {"FREE LOOK", "HOLDING BREATH", "WINDED", "CREEPING", "LEAN LEFT",
                                                "LEAN RIGHT"};
        // At most one word may show, so every word except the expected one must be absent, and all
        // of them when none is expected.
        for (const std::string& w : words) {
            if (!k.word || w != k.word) {
                EXPECT_FALSE(f.text(w)) << w;
            }
        }
        if (k.word) expect_text(f, k.word, ACCENT, Family::Heading, 15, Anchor::LeftCenter, 41, f.H - 98);

        std::vector<RectOp> bar = f.rects_at_y(f.H - 27, 4);
        // The background comes first and the fill over it; the indexes below depend on that order.
        ASSERT_EQ(bar.size(), 2u);
        EXPECT_EQ(bar[0].fill, white(68));
        EXPECT_NEAR(bar[0].max.x - bar[0].min.x, 198, 0.01f);
        EXPECT_EQ(bar[1].fill, k.bar);
        // The fill's width follows the stamina directly: 0.1 gives 19.8 of 198 units. The value is
        // read back from the game, so cases that leave stamina alone use its starting value.
        EXPECT_NEAR(bar[1].max.x - bar[1].min.x, 198 * game.match.predicted.movement.stamina, 0.01f);
    }
}

// Stance is a continuous value, and the word changes just above 0.5 and 1.5. Sprinting wins over
// any stance, and climbing wins over sprinting.
TEST(Hud, StanceWord) {
    struct Case {
        void (*setup)(morvel::Movement&);
        const char* word;
    };
    const Case cases[] = {
        {[](morvel::Movement&) {}, "STANDING"},
        {[](morvel::Movement& m) { m.stance = 0.5f; }, "STANDING"},
        {[](morvel::Movement& m) { m.stance = 0.51f; }, "CROUCHED"},
        {[](morvel::Movement& m) { m.stance = 1.5f; }, "CROUCHED"},
        {[](morvel::Movement& m) { m.stance = 1.6f; }, "PRONE"},
        {[](morvel::Movement& m) {
             m.stance = 2;
             m.sprinting = true;
         },
         "SPRINTING"},
        {[](morvel::Movement& m) {
             m.sprinting = true;
             m.climb = morvel::Climb{};
         },
         "CLIMBING"},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        k.setup(game.match.predicted.movement);
        // The word follows the prediction, not the last authoritative state.
        game.match.state.players[0].movement.stance = 2;
        // With the authoritative stance at 2, reading the wrong source would give PRONE in the
        // first case, where STANDING is expected.
        Frame f(game);
        expect_text(f, k.word, MUTED, Family::Heading, 15, Anchor::LeftCenter, 146, f.H - 63);
    }
}

// The local player is always on the left in the accent colour, whichever side of the match that
// is. With scores 3 and 4, side 0 sees 3 on the left and side 1 sees 4.
TEST(Hud, SidesScoresAndNames) {
    for (std::size_t mine : {0u, 1u}) {
        Game game = practice_game();
        game.match.local_side = mine;
        game.match.names = {"abcdefghijklmnopqrst", "\u00e9lodie"};
        game.match.state.score = {3, 4};
        Frame f(game);
        SCOPED_TRACE(mine);
        const float cx = f.W / 2;
        // 20 characters: 15 and the ellipsis; other letters upper-case too.
        const std::array<std::string, 2> shown = {"ABCDEFGHIJKLMNO\u2026", "\u00c9LODIE"};
        const std::size_t theirs = 1 - mine;
        expect_text(f, shown[mine], TEXT, Family::Body, 17, Anchor::Center, cx - 200, 56);
        expect_text(f, shown[theirs], TEXT, Family::Body, 17, Anchor::Center, cx + 200, 56);
        expect_text(f, std::to_string(game.match.state.score[mine]), ACCENT, Family::Body, 34, Anchor::Center, cx - 84,
                    56);
        expect_text(f, std::to_string(game.match.state.score[theirs]), ALERT, Family::Body, 34, Anchor::Center,
                    cx + 84, 56);

        // The stripes along the score boxes, and the plates darker towards the centre.
        std::vector<RectOp> stripes = f.rects_at_y(25, 2);
        // Each stripe starts 28 units left of its score's centre, so at W = 1130 they begin at 453
        // and 621. Left comes first and shares the colour of the score below it.
        ASSERT_EQ(stripes.size(), 2u);
        EXPECT_NEAR(stripes[0].min.x, cx - 84 - 28, 0.01f);
        EXPECT_EQ(stripes[0].fill, ACCENT);
        EXPECT_NEAR(stripes[1].min.x, cx + 84 - 28, 0.01f);
        EXPECT_EQ(stripes[1].fill, ALERT);
        std::vector<GradientOp> plates;
        for (const GradientOp& g : f.all<GradientOp>()) {
            // The plates are picked out by their top edge at 33, again without scaling because
            // this frame's scale is 1.
            if (std::abs(g.min.y - 33) < 0.01f) plates.push_back(g);
        }
        ASSERT_EQ(plates.size(), 2u);
        EXPECT_NEAR(plates[0].min.x, cx - 288, 0.01f);
        EXPECT_EQ(plates[0].from, shade(26));
        EXPECT_EQ(plates[0].to, shade(190));
        EXPECT_NEAR(plates[1].max.x, cx + 288, 0.01f);
        EXPECT_EQ(plates[1].from, shade(190));
        EXPECT_EQ(plates[1].to, shade(26));
    }
    // Sixteen characters still fit whole. A longer name is cut to 15 and the ellipsis, which makes
    // 16 again.
    EXPECT_EQ(plate_name("abcdefghijklmnop"), "ABCDEFGHIJKLMNOP");
}

// The countdown number rounds up, so 1.5 reads 2 and 0.2 still reads 1. After a round the banner
// compares the winner with the local side: winner 0 is a win for side 0 and a loss for side 1, and
// no winner is a draw.
TEST(Hud, BannerInCountdownAndRoundEnd) {
    struct Case {
        morvel::Phase phase;
        float time;
        std::size_t mine;
        std::optional<std::uint64_t> winner;
        const char* text;
        float y_of_h;  // the banner's y as a share of H, or 0 for a fixed 125
        float size;
        Rgba colour;
    };
    const Case cases[] = {
        {morvel::Phase::countdown, 3.0f, 0, std::nullopt, "3", 0.27f, 73, TEXT},
        {morvel::Phase::countdown, 1.5f, 0, std::nullopt, "2", 0.27f, 73, TEXT},
        {morvel::Phase::countdown, 0.2f, 1, std::nullopt, "1", 0.27f, 73, TEXT},
        {morvel::Phase::roundEnd, 3.0f, 0, 0, "ROUND WON", 0, 32, ACCENT},
        {morvel::Phase::roundEnd, 3.0f, 1, 1, "ROUND WON", 0, 32, ACCENT},
        {morvel::Phase::roundEnd, 3.0f, 1, 0, "ROUND LOST", 0, 32, TEXT},
        {morvel::Phase::roundEnd, 3.0f, 0, std::nullopt, "DRAW", 0, 32, TEXT},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.local_side = k.mine;
        game.match.state.phase = k.phase;
        game.match.state.time = k.time;
        game.match.state.winner = k.winner;
        Frame f(game, {1280, 800});
        SCOPED_TRACE(k.text);
        const float y = k.y_of_h > 0 ? k.y_of_h * f.H : 125;
        std::vector<TextOp> painted;
        for (const TextOp& t : f.all<TextOp>()) {
            // The title family marks the banner and keeps the same characters elsewhere, such as a
            // number in a score, out of the count.
            if (t.text == k.text && t.family == Family::Title) painted.push_back(t);
        }
        // The banner is painted twice: a dark copy 1 unit to the right and 3 down, then the text
        // over it. In the other order the shadow would cover the letters.
        ASSERT_EQ(painted.size(), 2u);
        EXPECT_EQ(painted[0].colour, shade(130));
        EXPECT_NEAR(painted[0].at.x, (f.W / 2 + 1) * f.scale, 0.01f);
        EXPECT_NEAR(painted[0].at.y, (y + 3) * f.scale, 0.01f);
        EXPECT_EQ(painted[1].colour, k.colour);
        EXPECT_NEAR(painted[1].at.x, f.W / 2 * f.scale, 0.01f);
        EXPECT_NEAR(painted[1].at.y, y * f.scale, 0.01f);
        for (const TextOp& t : painted) EXPECT_FLOAT_EQ(t.size, k.size * f.scale);
    }
    // No banner while the round is played or after the match.
    for (morvel::Phase phase : {morvel::Phase::live, morvel::Phase::finished}) {
        Game game = practice_game();
        game.match.state.phase = phase;
        // A winner is set on purpose: the phase must decide whether the banner shows, not the
        // presence of a winner.
        game.match.state.winner = 0;
        Frame f(game);
        for (const TextOp& t : f.all<TextOp>()) EXPECT_NE(t.family, Family::Title) << t.text;
    }
}

// Practice leaves the ping out of the line although one is set; the other modes show it after
// their name.
TEST(Hud, ModeLineAndWeapon) {
    struct Case {
        const char* mode;
        bool single;
        const char* line;
        const char* weapon;
    };
    const Case cases[] = {
        {"practice", false, "PRACTICE", "VN-07    /    AUTO"},
        {"ranked", true, "RANKED  \u2022  42 MS", "VN-07    /    SINGLE"},
        {"dedicated", false, "DEDICATED  \u2022  42 MS", "VN-07    /    AUTO"},
        {"p2p", false, "P2P  \u2022  42 MS", "VN-07    /    AUTO"},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.mode = k.mode;
        game.match.ping_ms = 42;
        game.input_sampler.single_fire = k.single;
        Frame f(game);
        expect_text(f, k.line, TEXT, Family::Heading, 17, Anchor::RightCenter, f.W - 30, 39);
        expect_text(f, k.weapon, MUTED, Family::Heading, 16, Anchor::RightCenter, f.W - 156, f.H - 62);
        expect_text(f, "ESC    MENU       F1    CONSOLE", MUTED, Family::Heading, 15, Anchor::Center, f.W / 2,
                    f.H - 35);
    }
}

// Hiding works in every mode listed except ranked, where the setting has no effect.
TEST(Hud, ShownInRankedPlayEvenWhenHidden) {
    struct Case {
        const char* mode;
        bool hidden;
        bool shown;
    };
    const Case cases[] = {
        {"ranked", false, true},   {"ranked", true, true},     {"practice", false, true},
        {"practice", true, false}, {"p2p", true, false},       {"dedicated", true, false},
        {"dedicated", false, true},
    };
    for (const Case& k : cases) {
        Game game = practice_game();
        game.match.mode = k.mode;
        game.console.hud_hidden = k.hidden;
        EXPECT_EQ(hud_shown(game.match, game.console), k.shown) << k.mode << " " << k.hidden;
        // Through the screens, as the program draws them.
        Painter p = recording_painter();
        // Frame calls draw_hud itself, so it cannot show whether the screens follow hud_shown.
        // This goes through draw_screens with a painter of its own.
        draw_screens(p, ui_state(game), ScreenContext{0, {}, {1280, 800}});
        bool key_hint = false;
        for (const PaintOp& op : p.ops) {
            const TextOp* t = std::get_if<TextOp>(&op);
            // The key hint stands in for the whole display, since it is painted in each mode
            // whatever the state of the match.
            key_hint = key_hint || (t && t->text == "ESC    MENU       F1    CONSOLE");
        }
        EXPECT_EQ(key_hint, k.shown) << k.mode << " " << k.hidden;
    }
}

// The elements go down in their order: later ones paint over earlier ones where they meet.
TEST(Hud, PaintOrder) {
    // The state is chosen to bring up as many optional elements as possible in one frame: the
    // banner, the flash, the mouse hint and a movement word.
    Game game = practice_game();
    game.input_captured = false;
    game.match.state.phase = morvel::Phase::countdown;
    game.match.state.time = 2.5f;
    game.effects.flash_timers[flash_slot::hurt] = 0.2f;
    game.match.predicted.movement.creeping = true;
    Frame f(game);
    ASSERT_FALSE(f.p.ops.empty());
    // The shades first, then the flash.
    const GradientOp* first = std::get_if<GradientOp>(&f.p.ops[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->from, shade(115));
    // Two shades come before it, so the flash starts at the third operation. Its first band is the
    // top one, which begins with red, so the first colour is the one to look at.
    const GradientOp* flash = std::get_if<GradientOp>(&f.p.ops[2]);
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->from.r, 236);

    const std::string player = "TESTER";
    const std::vector<std::string> order = {"ROUND 1",   "FT 5",     player,     "BOT",
                                            "PRACTICE",  "3",        "CLICK TO CAPTURE MOUSE",
                                            "100",       "STANDING", "CREEPING", "VN-07    /    AUTO",
                                            "24",        "/ 24",     "ESC    MENU       F1    CONSOLE"};
    // order_of also returns -1 for a missing text, and the comparison is strict, so an absent text
    // fails here just as one out of order does.
    long last = -1;
    for (const std::string& s : order) {
        const long at = f.order_of(s);
        EXPECT_GT(at, last) << s;
        last = at;
    }
    // The key hint closes the frame.
    EXPECT_EQ(last, static_cast<long>(f.p.ops.size()) - 1);
}

// Everything the display paints in design units stays inside the window, large or small.
TEST(Hud, StaysInsideTheWindow) {
    for (ImVec2 size : {ImVec2{1280, 800}, ImVec2{1130, 900}, ImVec2{640, 400}, ImVec2{300, 200},
                        ImVec2{1920, 1080}}) {
        Game game = practice_game();
        // The flash and the mouse hint are switched on so that their bands and box are measured
        // too.
        game.effects.flash_timers[flash_slot::hurt] = 0.3f;
        game.input_captured = false;
        Frame f(game, size);
        // Recorded shapes are already in window pixels, so they are held against the size itself;
        // the small allowance absorbs rounding from the scale.
        auto inside = [&](ImVec2 a, ImVec2 b) {
            return a.x >= -0.01f && a.y >= -0.01f && b.x <= size.x + 0.01f && b.y <= size.y + 0.01f;
        };
        for (const RectOp& r : f.all<RectOp>()) EXPECT_TRUE(inside(r.min, r.max)) << size.x << "x" << size.y;
        for (const GradientOp& g : f.all<GradientOp>()) EXPECT_TRUE(inside(g.min, g.max)) << size.x << "x" << size.y;
        // Only the anchor point of a text is tested, passed as both corners; how far the letters
        // reach from it is not measured.
        for (const TextOp& t : f.all<TextOp>()) EXPECT_TRUE(inside(t.at, t.at)) << t.text;
    }
}

}  // namespace
