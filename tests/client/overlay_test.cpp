// The developer overlay through a recording painter: which switch paints what, in which
// colours, segments cut at the near plane, the text lines, the background and the net graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/projection.h"
#include "game/game.h"
#include "setup.h"
#include "morvel_sim/arena.h"
#include "painted.h"
#include "ui/screens/overlay.h"
#include "ui/screens/screens.h"

namespace {

using namespace ui;

using vantor::testing::ops_of;

// A camera at the origin looking down -z with a 90 degree vertical field of view over an
// 800 x 600 viewport: (x, y, z) lands on (400 + 300 x / -z, 300 - 300 y / -z).
constexpr float right_angle = 1.5707964f;
// The tests take this default transform as an unturned camera at the origin, so the hand-worked
// screen points below hold only while the default stays the identity.
engine::Transform origin_camera() { return engine::Transform{}; }
// The 1.0 aspect does not shape the expected points: both axes map 300 pixels per unit of slope on
// an 800 x 600 viewport, so the ratio has to come from the viewport rectangle. The near distance
// of 0.1 matters, as it fixes where segments are cut.
engine::Camera wide_camera() {
    engine::Camera c;
    c.projection = engine::Perspective{right_angle, 1.0f, 0.1f, 1000.0f};
    return c;
}
const ImVec2 viewport_min{0.0f, 0.0f};
const ImVec2 viewport_max{800.0f, 600.0f};

// High above the arena looking straight down: every box of the arena is in front of it.
engine::Transform above_arena() { return engine::Transform::looking_at({0, 200, 0}, {0, 0, 0}, {0, 0, -1}); }

// Gives a fresh practice match with the local player on side 0. The tests then overwrite the mode,
// side, health or switches directly, without going through another match start.
Game practice_game() {
    Game game = Game::with_profile(Profile::make_default());
    game::start_match(game, 0, {"A", "B"}, std::string(morvel::modes::practice), morvel::Rules{});
    return game;
}

// The tolerance applies to x and y separately and is a hundredth of a pixel, enough for float
// rounding in the projection.
bool near_point(ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < 0.01f && std::abs(a.y - b.y) < 0.01f; }

// Accepts the end points in either order, so callers do not depend on which end the overlay paints
// first.
bool same_line(const LineOp& l, ImVec2 a, ImVec2 b) {
    return (near_point(l.a, a) && near_point(l.b, b)) || (near_point(l.a, b) && near_point(l.b, a));
}

// The parameters run hit, then head, while the shot's initialiser takes head before hit. Swapping
// either order would compile silently, because both are bool. The default age of 0 makes a new
// marker, which is painted at full strength.
ImpactMarker marker(std::array<float, 3> from, std::array<float, 3> to, bool local, bool hit = false,
                    bool head = false, float age = 0.0f) {
    ImpactMarker m;
    m.from = from;
    m.age = age;
    m.shot = {to[0], to[1], to[2], head, hit};
    m.local = local;
    return m;
}

// --- the projector ---

TEST(OverlaySegment, CutAtTheNearPlane) {
    // When drawn is false, far and near are left empty and never compared.
    struct Case {
        const char* what;
        std::array<float, 3> a, b;
        bool drawn;
        ImVec2 far, near;  // painted from the far end to the near one
    };
    // Points follow from the 90 degree camera: (1, 1, -2) lands on 400 + 300 / 2 = 550 and 300 -
    // 300 / 2 = 150. A cut end at height 1 and z = -0.1 lands on y = 300 - 300 / 0.1 = -2700, far
    // off the viewport but still valid. In "both behind", z = -0.05 is in front of the eye yet
    // nearer than the near plane, so that segment must vanish too.
    const Case cases[] = {
        {"both in front", {0, 0, -1}, {1, 1, -2}, true, {550, 150}, {400, 300}},
        // The near end moves along the segment to z = -0.1: halfway from z = -2.1 to z = 1.9.
        {"one end behind", {0, 1, -2.1f}, {0, 1, 1.9f}, true, {400, 300 - 300 / 2.1f}, {400, -2700}},
        {"behind, reversed", {0, 1, 1.9f}, {0, 1, -2.1f}, true, {400, 300 - 300 / 2.1f}, {400, -2700}},
        {"both behind", {0, 0, 1}, {1, 0, -0.05f}, false, {}, {}},
        {"both on the near plane", {0, 0, -0.1f}, {1, 0, -0.1f}, false, {}, {}},
    };
    engine::Transform t = origin_camera();
    engine::Camera cam = wide_camera();
    for (const Case& c : cases) {
        Painter p = recording_painter();
        // The projection is an optional, empty for an orthographic camera, so dereferencing it
        // here relies on wide_camera being a perspective one.
        DebugProjector projector{p, *engine::screen_projection(t.matrix(), cam.projection, {0, 0}, {800, 600})};
        // Green 100 under alpha 200 is premultiplied; as a straight colour it becomes 100 * 255 /
        // 200 = 127.5, which rounds to the 128 expected below.
        draw_segment(projector, c.a, c.b, {1.5f, {0, 100, 0, 200}});
        std::vector<LineOp> lines = ops_of<LineOp>(p);
        // This has to be an ASSERT: the checks after it index lines[0], which would be out of
        // bounds if nothing was painted.
        ASSERT_EQ(lines.size(), c.drawn ? 1u : 0u) << c.what;
        if (!c.drawn) continue;
        EXPECT_NEAR(lines[0].a.x, c.far.x, 0.01f) << c.what;
        EXPECT_NEAR(lines[0].a.y, c.far.y, 0.01f) << c.what;
        // The near end gets a wider tolerance because dividing by a depth of 0.1 scales world
        // units by 3000 pixels, and rounding errors with them.
        EXPECT_NEAR(lines[0].b.x, c.near.x, 0.05f) << c.what;
        EXPECT_NEAR(lines[0].b.y, c.near.y, 0.05f) << c.what;
        EXPECT_EQ(lines[0].width, 1.5f);
        // The colour is given premultiplied; the painter takes it straight.
        EXPECT_EQ(lines[0].colour, (Rgba{0, 128, 0, 200})) << c.what;
    }
}

// Checks the edges as a set, so the painting order is free. The total of 12 together with one
// match per expected edge rules out both doubled edges and stray lines.
TEST(OverlaySegment, BoxPaintsItsTwelveEdgesOnce) {
    engine::Transform t = origin_camera();
    engine::Camera cam = wide_camera();
    Painter p = recording_painter();
    DebugProjector projector{p, *engine::screen_projection(t.matrix(), cam.projection, {0, 0}, {800, 600})};
    // Front face at z = -2 spans 250..550, back face at z = -4 spans 325..475.
    draw_box(projector, morvel::Aabb{-1, -1, -4, 1, 1, -2}, {2.0f, {255, 255, 255, 255}});
    const std::pair<ImVec2, ImVec2> edges[] = {
        {{250, 150}, {550, 150}}, {{250, 450}, {550, 450}}, {{250, 150}, {250, 450}}, {{550, 150}, {550, 450}},
        {{325, 225}, {475, 225}}, {{325, 375}, {475, 375}}, {{325, 225}, {325, 375}}, {{475, 225}, {475, 375}},
        {{250, 150}, {325, 225}}, {{550, 150}, {475, 225}}, {{250, 450}, {325, 375}}, {{550, 450}, {475, 375}},
    };
    std::vector<LineOp> lines = ops_of<LineOp>(p);
    ASSERT_EQ(lines.size(), 12u);
    for (const auto& [a, b] : edges) {
        // Counting matches, instead of stopping at the first, is what catches an edge shared by
        // two faces being painted twice.
        auto n = std::count_if(lines.begin(), lines.end(), [&](const LineOp& l) { return same_line(l, a, b); });
        EXPECT_EQ(n, 1) << a.x << "," << a.y << " - " << b.x << "," << b.y;
    }
}

TEST(OverlayProjection, MatchesTheRenderersMatrices) {
    // The screen mapping and the renderer's view and projection matrices put a point in the
    // same place, for a turned camera and a wide viewport.
    engine::Transform t = engine::Transform::looking_at({3, 2, 9}, {-1, 0.5f, -4});
    // The aspect of 1.0 is again overridden: the matrix below is built with 1280 / 800 = 1.6, and
    // the screen mapping must arrive at the same ratio from its viewport.
    engine::Perspective persp{0.9f, 1.0f, 0.1f, 500.0f};
    auto screen = engine::screen_projection(t.matrix(), persp, {0, 0}, {1280, 800});
    ASSERT_TRUE(screen);
    glm::mat4 clip_from_world = engine::projection_matrix(persp, 1280.0f / 800.0f) * engine::view_matrix(t.matrix());
    for (glm::vec3 p : {glm::vec3(0, 0, 0), glm::vec3(-6, 3, -10), glm::vec3(2, -1, 1)}) {
        glm::vec4 clip = clip_from_world * glm::vec4(p, 1.0f);
        // The perspective divide, giving coordinates from -1 to 1 across the view with y pointing
        // up.
        glm::vec2 ndc = glm::vec2(clip) / clip.w;
        auto at = screen->world_to_screen(p);
        ASSERT_TRUE(at);
        // Maps -1..1 onto 0..1280 in x. The y check below is flipped, since screen y grows
        // downwards: 1 maps to 0 and -1 to 800.
        EXPECT_NEAR(at->x, (ndc.x * 0.5f + 0.5f) * 1280.0f, 0.01f);
        EXPECT_NEAR(at->y, (0.5f - ndc.y * 0.5f) * 800.0f, 0.01f);
    }
    EXPECT_FALSE(screen->world_to_screen({3, 2, 12}));  // behind the camera
    // An orthographic camera yields no projection at all, which callers must handle before using
    // the result.
    EXPECT_FALSE(engine::screen_projection(t.matrix(), engine::Orthographic{}, {0, 0}, {1280, 800}));
}

// --- which switch paints what ---

// Straight colours as the painter receives them.
const Rgba collision = from_premultiplied({209, 175, 53, 209});
// These two are fully opaque, so their premultiplied and straight values are the same and need no
// conversion.
const Rgba body{79, 222, 255, 255};
const Rgba head{255, 139, 62, 255};

// Cases fill this by position and leave trailing fields at zero, so {0, 12, 12} means 12 body
// edges and 12 head edges. Adding or reordering a field shifts the expectations in the table
// below.
struct Painted {
    std::size_t collision = 0, body = 0, head = 0, tracers = 0, squares = 0, dots = 0;
    friend bool operator==(const Painted&, const Painted&) = default;
};
// Lets a failed EXPECT_EQ print the counts by name.
std::ostream& operator<<(std::ostream& o, const Painted& p) {
    return o << "{collision " << p.collision << ", body " << p.body << ", head " << p.head << ", tracers "
             << p.tracers << ", squares " << p.squares << ", dots " << p.dots << "}";
}

// Sorts recorded ops by their look. Body and head edges share a width of 2, so colour tells them
// apart; tracers go by width alone because their colour varies with the shot. A line that matches
// none of these is ignored, so changing a width or colour in the overlay shows up here as a
// missing count.
Painted count(const Painter& p) {
    Painted out;
    for (const LineOp& l : ops_of<LineOp>(p)) {
        if (l.width == 1.25f && l.colour == collision) ++out.collision;
        if (l.width == 2.0f && l.colour == body) ++out.body;
        if (l.width == 2.0f && l.colour == head) ++out.head;
        if (l.width == 1.4f) ++out.tracers;
    }
    // Counts the coloured 2-pixel stroke and skips the 4-pixel dark one under it, which gives one
    // square for each marker.
    for (const RectOp& r : ops_of<RectOp>(p)) out.squares += r.stroke_width == 2.0f && r.stroke.has_value();
    out.dots = ops_of<CircleOp>(p).size();
    return out;
}

TEST(Overlay, EachSwitchPaintsItsGeometry) {
    // A box has 12 edges, and from above the arena none is cut away, so the count is exact.
    constexpr std::size_t all_edges = morvel::arena::solid_count * 12;
    // impacts is a mode, not a flag: 0 paints no squares, 1 paints those of both sides, and 2
    // keeps the local player's markers only.
    struct Case {
        const char* what;
        bool in_match;
        std::string mode;
        std::size_t local_side;
        bool collision, hitboxes, tracers;
        std::uint8_t impacts;
        std::array<std::uint32_t, 2> hp;
        Painted painted;
    };
    // Two markers are set, one per side, so tracers and squares come in twos. With impacts at 2
    // the opponent's tracer goes as well, leaving 1, 1, 1. Hit boxes belong to the side opposite
    // local_side and need that player's hp above zero; the local player's own hp has no effect.
    // Collision is the one geometry switch that works outside a match, yet ranked and unknown
    // modes suppress it along with the rest.
    const Case cases[] = {
        {"collision outside a match", false, "practice", 0, true, false, false, 0, {100, 100}, {all_edges}},
        {"nothing else outside a match", false, "practice", 0, false, true, true, 1, {100, 100}, {}},
        {"hit boxes", true, "practice", 0, false, true, false, 0, {100, 100}, {0, 12, 12}},
        {"hit boxes, p2p", true, "p2p", 0, false, true, false, 0, {100, 100}, {0, 12, 12}},
        {"hit boxes, dedicated", true, "dedicated", 0, false, true, false, 0, {100, 100}, {0, 12, 12}},
        {"dead opponent", true, "practice", 0, false, true, false, 0, {100, 0}, {}},
        {"dead opponent on side 0", true, "p2p", 1, false, true, false, 0, {0, 100}, {}},
        {"the local player dead", true, "p2p", 1, false, true, false, 0, {100, 0}, {0, 12, 12}},
        {"tracers only", true, "practice", 0, false, false, true, 0, {100, 100}, {0, 0, 0, 2}},
        {"squares only", true, "practice", 0, false, false, false, 1, {100, 100}, {0, 0, 0, 0, 2, 2}},
        {"local markers only", true, "practice", 0, false, false, true, 2, {100, 100}, {0, 0, 0, 1, 1, 1}},
        {"everything in practice", true, "practice", 0, true, true, true, 1, {100, 100}, {all_edges, 12, 12, 2, 2, 2}},
        {"ranked play", true, "ranked", 0, true, true, true, 1, {100, 100}, {}},
        {"an unknown mode counts as ranked", true, "tournament", 0, true, true, true, 1, {100, 100}, {}},
    };
    engine::Transform t = above_arena();
    // Left at its defaults, which must describe a perspective camera for the edge counts to come
    // out.
    engine::Camera cam;
    for (const Case& c : cases) {
        Game game = practice_game();
        game.match.active = c.in_match;
        game.match.mode = c.mode;
        game.match.local_side = c.local_side;
        game.console.show_collision = c.collision;
        game.console.sv_showhitboxes = c.hitboxes;
        game.console.sv_showtracers = c.tracers;
        game.console.sv_showimpacts = c.impacts;
        game.match.state.players[0].hp = c.hp[0];
        game.match.state.players[1].hp = c.hp[1];
        // One shot of each side, from head height to the floor.
        game.console.impact_markers = {marker({-2, 1.6f, 5}, {-2, 0, 0}, true), marker({2, 1.6f, -5}, {2, 0, 0}, false)};
        // A new painter for each case, since recorded ops would otherwise add up across the table.
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, CameraView{&t, &cam});
        EXPECT_EQ(count(p), c.painted) << c.what;
    }
}

// Collision is switched on, so geometry would be painted if a usable view existed. No text switch
// is set, which is why the op list must be completely empty.
TEST(Overlay, NoGeometryWithoutAPerspectiveCamera) {
    Game game = practice_game();
    game.console.show_collision = true;
    engine::Transform t = above_arena();
    engine::Camera ortho;
    ortho.projection = engine::Orthographic{};
    for (CameraView view : {CameraView{&t, &ortho}, CameraView{}, CameraView{&t, nullptr}}) {
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, view);
        EXPECT_TRUE(p.ops.empty());
    }
}

// --- markers ---

TEST(Overlay, MarkerColoursAndFade) {
    // Colours are listed premultiplied, so a fade scales all four channels alike. An empty
    // lifetime selects the default one.
    struct Case {
        const char* what;
        bool head, hit, local;
        float age;
        std::optional<float> lifetime;
        Rgba tracer, shadow, square;  // premultiplied, as the colours are given
    };
    // A head shot's colour wins over the hit colour when both flags are set, and a miss is
    // coloured by side. The fading hit scales each channel by 0.6: alpha 255 becomes 153 and 199
    // becomes 119. Both ageing cases fit a fade of three times the seconds left, capped at 1: 0.2
    // s gives 0.6, while 4 - 3.6 = 0.4 s gives 1.2 and so full colour.
    const Case cases[] = {
        {"head shot", true, true, false, 0.0f, {}, {199, 167, 51, 199}, {0, 0, 0, 255}, {255, 214, 65, 255}},
        {"hit", false, true, true, 0.0f, {}, {122, 199, 67, 199}, {0, 0, 0, 255}, {156, 255, 86, 255}},
        {"local miss", false, false, true, 0.0f, {}, {62, 173, 199, 199}, {0, 0, 0, 255}, {79, 222, 255, 255}},
        {"opponent's miss", false, false, false, 0.0f, {}, {199, 108, 48, 199}, {0, 0, 0, 255}, {255, 139, 62, 255}},
        // A fifth of a second left of a one-second lifetime: 0.6 of the colour.
        {"fading hit", false, true, true, 0.8f, 1.0f, {73, 119, 40, 119}, {0, 0, 0, 153}, {94, 153, 52, 153}},
        // A third of a second left of the default four: not faded yet.
        {"not yet fading", false, false, true, 3.6f, {}, {62, 173, 199, 199}, {0, 0, 0, 255}, {79, 222, 255, 255}},
    };
    engine::Transform t = origin_camera();
    engine::Camera cam = wide_camera();
    for (const Case& c : cases) {
        Game game = practice_game();
        game.console.sv_showtracers = true;
        game.console.sv_showimpacts = 1;
        game.console.impacts_time = c.lifetime;
        // At depth 2 the ends project to x = 400 - 150 = 250 and 400 + 150 = 550, both at y = 150.
        // The square and the dot sit on the second end, where the shot landed.
        game.console.impact_markers = {marker({-1, 1, -2}, {1, 1, -2}, c.local, c.hit, c.head, c.age)};
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), viewport_min, viewport_max, CameraView{&t, &cam});
        std::vector<LineOp> lines = ops_of<LineOp>(p);
        std::vector<RectOp> rects = ops_of<RectOp>(p);
        std::vector<CircleOp> dots = ops_of<CircleOp>(p);
        // The three ASSERTs guard the fixed indexes used below.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        ASSERT_EQ(rects.size(), 2u) << c.what;
        ASSERT_EQ(dots.size(), 1u) << c.what;
        EXPECT_TRUE(same_line(lines[0], {250, 150}, {550, 150})) << c.what;
        EXPECT_EQ(lines[0].width, 1.4f);
        EXPECT_EQ(lines[0].colour, from_premultiplied(c.tracer)) << c.what;
        // A square of 11 points round the end point: a wide dark stroke under the coloured one.
        for (const RectOp& r : rects) {
            EXPECT_TRUE(near_point(r.min, {544.5f, 144.5f}) && near_point(r.max, {555.5f, 155.5f})) << c.what;
            EXPECT_FALSE(r.fill.has_value());
            EXPECT_EQ(r.stroke_kind, StrokeKind::Centered);
            EXPECT_EQ(r.rounding, 0.0f);
        }
        // The wide dark stroke must come first; painted second, it would cover the coloured one.
        EXPECT_EQ(rects[0].stroke_width, 4.0f);
        EXPECT_EQ(rects[0].stroke, from_premultiplied(c.shadow)) << c.what;
        EXPECT_EQ(rects[1].stroke_width, 2.0f);
        EXPECT_EQ(rects[1].stroke, from_premultiplied(c.square)) << c.what;
        EXPECT_TRUE(near_point(dots[0].centre, {550, 150}));
        EXPECT_EQ(dots[0].radius, 1.8f);
        EXPECT_EQ(dots[0].colour, from_premultiplied(c.square)) << c.what;
    }
}

// The square and the dot need the end point itself to be visible, whereas the tracer is a segment
// and can be shortened.
TEST(Overlay, MarkerBehindTheCameraKeepsItsTracerOnly) {
    Game game = practice_game();
    game.console.sv_showtracers = true;
    game.console.sv_showimpacts = 1;
    // From in front of the camera to behind it: the tracer stops at the near plane.
    game.console.impact_markers = {marker({1, 1, -2}, {1, -1, 2}, true)};
    engine::Transform t = origin_camera();
    engine::Camera cam = wide_camera();
    Painter p = recording_painter();
    draw_overlay(p, ui_state(game), viewport_min, viewport_max, CameraView{&t, &cam});
    std::vector<LineOp> lines = ops_of<LineOp>(p);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(near_point(lines[0].a, {550, 150}));
    // The cut falls at z = -0.1, after 1.9 / 4 = 0.475 of the way, where y = 1 - 2 * 0.475 = 0.05.
    // That gives x = 400 + 300 / 0.1 = 3400 and y = 300 - 300 * 0.05 / 0.1 = 150.
    EXPECT_NEAR(lines[0].b.x, 3400.0f, 0.1f);
    EXPECT_NEAR(lines[0].b.y, 150.0f, 0.1f);
    EXPECT_TRUE(ops_of<RectOp>(p).empty());
    EXPECT_TRUE(ops_of<CircleOp>(p).empty());
}

// --- text ---

TEST(Overlay, TextLines) {
    // Each set function runs on a fresh practice match whose position and look angles have been
    // zeroed, so a case names just what differs from that.
    struct Case {
        const char* what;
        std::function<void(Game&)> set;
        std::string text;  // empty: nothing painted at all
    };
    // Shared by the online cases. The tick rate differs from the snapshot rate so that mixing them
    // up changes the text, and 29.7 measured updates must print rounded as 30.
    auto online = [](Game& g, std::string mode) {
        g.match.mode = std::move(mode);
        g.match.ping_ms = 42;
        g.match.rules.tickRate = 60;
        g.match.rules.snapshotRate = 30;
        g.console.updates_per_second = 29.7f;
    };
    const Case cases[] = {
        {"frame rate outside a match",
         [](Game& g) {
             g.match.active = false;
             g.console.cl_showfps = true;
             // 1000 / 59.6 = 16.78, so the frame time comes from the unrounded rate; the rounded
             // 60 would give 16.7.
             g.console.measured_fps = 59.6f;
         },
         "60 fps    16.8 ms/frame"},
        {"no frame measured yet",
         [](Game& g) {
             g.console.cl_showfps = true;
             // The frame time treats rates below 1 as 1, which avoids dividing by zero and caps it
             // at 1000 ms. The rate itself is still printed as measured.
             g.console.measured_fps = 0.0f;
         },
         "0 fps    1000.0 ms/frame"},
        {"under one frame a second",
         [](Game& g) {
             g.console.cl_showfps = true;
             g.console.measured_fps = 0.5f;
         },
         "0 fps    1000.0 ms/frame"},
        {"position and network need a match",
         [](Game& g) {
             g.match.active = false;
             g.console.cl_showpos = true;
             g.console.net_graph = true;
         },
         ""},
        {"no switch in a match", [](Game&) {}, ""},
        {"position",
         [](Game& g) {
             g.console.cl_showpos = true;
             g.match.predicted.x = 1.5f;
             g.match.predicted.y = 0.0f;
             g.match.predicted.z = -2.25f;
             // Speed is horizontal: the square root of 3 * 3 + 4 * 4 is 5, with vy left out.
             g.match.predicted.vx = 3.0f;
             g.match.predicted.vy = -9.0f;  // falling does not count
             g.match.predicted.vz = 4.0f;
             // The angles shown are sums of look, sway and free look, turned into degrees: yaw 0.5
             // + 0.1 - 0.1 = 0.5 rad is 28.6, and pitch -0.25 + 0.05 = -0.2 rad is -11.5.
             g.input_sampler.look_yaw = 0.5f;
             g.input_sampler.sway_yaw = 0.1f;
             g.input_sampler.free_look_yaw = -0.1f;
             g.input_sampler.look_pitch = -0.25f;
             g.input_sampler.sway_pitch = 0.05f;
             g.input_sampler.free_look_pitch = 0.0f;
         },
         "pos  1.50  0.00  -2.25   yaw 28.6°   pitch -11.5°   5.00 m/s"},
        {"practice network",
         [](Game& g) {
             g.console.net_graph = true;
             g.console.updates_per_second = 119.6f;
             g.match.state.sync = morvel::SyncFrame{900, {17, 23}};  // never shown in practice
         },
         "practice    120 Hz    120 steps/s    1.00x"},
        {"practice at half speed",
         [](Game& g) {
             g.console.net_graph = true;
             g.console.updates_per_second = 60.0f;
             // The tick rate stays at 120 Hz when time is slowed; the measured steps and the scale
             // show the difference.
             g.console.time_scale = 0.5f;
         },
         "practice    120 Hz    60 steps/s    0.50x"},
        {"online without sync",
         [&](Game& g) {
             online(g, "dedicated");
             g.console.net_graph = true;
         },
         "dedicated    42 ms RTT    60 Hz    30 updates/s    30 Hz scheduled"},
        {"online with sync",
         [&](Game& g) {
             online(g, "p2p");
             g.console.net_graph = true;
             // The acknowledgement is picked by local side, so side 1 reads 23 from {17, 23}. The
             // ranked case below stays on side 0 and reads the first entry.
             g.match.local_side = 1;
             g.match.state.sync = morvel::SyncFrame{900, {17, 23}};
             g.pending_inputs.resize(3);
         },
         "p2p    42 ms RTT    60 Hz    30 updates/s    30 Hz scheduled\ntick 900    ack 23    3 pending"},
        {"every line, ranked play too",
         [&](Game& g) {
             // Ranked play blocks the geometry switches but not the text, so all the lines appear
             // here, in a fixed order.
             online(g, "ranked");
             g.console.cl_showfps = true;
             g.console.cl_showpos = true;
             g.console.net_graph = true;
             g.console.measured_fps = 144.0f;
             g.match.state.sync = morvel::SyncFrame{5, {1, 2}};
         },
         "144 fps    6.9 ms/frame\npos  0.00  0.00  0.00   yaw 0.0°   pitch 0.0°   0.00 m/s\n"
         "ranked    42 ms RTT    60 Hz    30 updates/s    30 Hz scheduled\ntick 5    ack 1    0 pending"},
    };
    for (const Case& c : cases) {
        Game game = practice_game();
        // Clears whatever the match start put here, so the ranked case can expect zeros for
        // position, angles and speed.
        game.match.predicted = morvel::Player{};
        game.input_sampler = InputSampler{};
        c.set(game);
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, CameraView{});
        std::vector<TextOp> texts = ops_of<TextOp>(p);
        // An empty expectation means no ops whatsoever, so a background box painted without text
        // would fail.
        if (c.text.empty()) {
            EXPECT_TRUE(p.ops.empty()) << c.what;
            continue;
        }
        // All lines travel in a single text op, joined by line breaks.
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_EQ(texts[0].text, c.text) << c.what;
        EXPECT_EQ(texts[0].family, Family::Mono);
        EXPECT_EQ(texts[0].size, 13.0f);
        EXPECT_EQ(texts[0].anchor, Anchor::TopLeft);
        EXPECT_EQ(texts[0].colour, (Rgba{255, 255, 255, 255}));
    }
}

TEST(Overlay, TextBlockAnchorAndBackground) {
    struct Case {
        const char* what;
        bool in_match, net_graph;
        ImVec2 min, max;
        ImVec2 at;    // the text's top-left corner
        float graph;  // room for the net graph under the text
    };
    // x is the panel's left edge plus 17. In a match y lies 12 % down the panel: 0.12 * 800 = 96,
    // and 50 + 0.12 * 500 = 110. Outside a match it is a fixed 80 below the top, so 50 + 80 = 130.
    // The net graph switch reserves its 32 pixels in a match only.
    const Case cases[] = {
        {"in a match", true, false, {0, 0}, {1280, 800}, {17, 96}, 0},
        {"in a match, offset panel", true, false, {100, 50}, {1100, 550}, {117, 110}, 0},
        {"outside a match", false, false, {0, 0}, {1280, 800}, {17, 80}, 0},
        {"outside a match, offset panel", false, true, {100, 50}, {1100, 550}, {117, 130}, 0},
        {"with the net graph", true, true, {0, 0}, {1280, 800}, {17, 96}, 32},
    };
    for (const Case& c : cases) {
        Game game = practice_game();
        game.match.active = c.in_match;
        game.console.cl_showfps = true;
        game.console.net_graph = c.net_graph;
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), c.min, c.max, CameraView{});
        std::vector<TextOp> texts = ops_of<TextOp>(p);
        ASSERT_EQ(texts.size(), 1u) << c.what;
        ASSERT_FALSE(p.ops.empty());
        ASSERT_TRUE(std::holds_alternative<TextOp>(p.ops.back())) << "the text is painted last";
        EXPECT_TRUE(near_point(texts[0].at, c.at)) << c.what << ": " << texts[0].at.x << ", " << texts[0].at.y;
        // Measured with the same painter and font as the overlay uses, so the expected box follows
        // the text instead of fixed pixel numbers.
        ImVec2 size = text_size(p, Family::Mono, 13.0f, texts[0].text);
        ASSERT_TRUE(std::holds_alternative<RectOp>(p.ops.front())) << "the background is painted first";
        const RectOp& back = std::get<RectOp>(p.ops.front());
        // The background extends 7 pixels past the text on all sides, and past the graph's room at
        // the bottom.
        EXPECT_TRUE(near_point(back.min, {c.at.x - 7, c.at.y - 7})) << c.what;
        EXPECT_TRUE(near_point(back.max, {c.at.x + size.x + 7, c.at.y + size.y + c.graph + 7})) << c.what;
        EXPECT_EQ(back.fill, (Rgba{0, 0, 0, 192}));
        EXPECT_FALSE(back.stroke.has_value());
        EXPECT_EQ(back.rounding, 3.0f);
    }
}

// --- net graph ---

TEST(Overlay, NetGraphBars) {
    struct Case {
        const char* what;
        std::string mode;
        std::vector<float> samples;  // oldest first
        // A bar is 20 pixels high at the expected rate and is capped at 28. In practice 60 / 120 *
        // 20 = 10 and 168 / 120 * 20 = 28, while 200 would give 33.3 and is cut to 28.
        std::vector<float> heights;  // newest first
        // Cyan starts at 80 % of the expected rate, inclusive: 96 of 120 and 24 of 30 are cyan, 95
        // and 23.9 are orange. Listed newest first, like heights and unlike samples.
        std::vector<bool> cyan;
    };
    // Practice measures against the tick rate (120), online against the snapshot rate (30).
    const Case cases[] = {
        {"practice", "practice", {200, 168, 96, 95, 60}, {10, 95 * 20 / 120.0f, 16, 28, 28},
         {false, false, true, true, true}},
        {"online", "dedicated", {42, 24, 23.9f, 30}, {20, 23.9f * 20 / 30.0f, 16, 28}, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        Game game = practice_game();
        game.match.mode = c.mode;
        game.match.rules.tickRate = 120;
        game.match.rules.snapshotRate = 30;
        game.console.net_graph = true;
        game.console.net_graph_history.assign(c.samples.begin(), c.samples.end());
        Painter p = recording_painter();
        draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, CameraView{});
        const TextOp text = ops_of<TextOp>(p).at(0);
        const ImVec2 size = text_size(p, Family::Mono, 13.0f, text.text);
        // The graph ends 32 pixels below the text. With bars of at most 28, that leaves a gap of
        // 4.
        const float x0 = text.at.x, w = size.x, bottom = text.at.y + size.y + 32;
        std::vector<LineOp> lines = ops_of<LineOp>(p);
        // One baseline, then one bar per sample.
        ASSERT_EQ(lines.size(), c.samples.size() + 1) << c.what;
        // The baseline, where a sample at the expected rate reaches.
        EXPECT_TRUE(same_line(lines[0], {x0, bottom - 20}, {x0 + w, bottom - 20})) << c.what;
        EXPECT_EQ(lines[0].width, 1.0f);
        EXPECT_EQ(lines[0].colour, (Rgba{255, 255, 255, 120}));
        // The text's width is divided into 50 slots, so bar positions and widths change with the
        // length of the line above.
        const float spacing = w / 50.0f;
        for (std::size_t n = 0; n < c.heights.size(); ++n) {
            const LineOp& bar = lines[n + 1];
            // Bars are centred in their slots and run from the right: the newest sits half a slot
            // from the right edge, older ones further left.
            const float x = x0 + w - (static_cast<float>(n) + 0.5f) * spacing;
            EXPECT_NEAR(bar.a.x, x, 1e-3f) << c.what << " bar " << n;
            EXPECT_NEAR(bar.b.x, x, 1e-3f) << c.what << " bar " << n;
            EXPECT_NEAR(bar.a.y, bottom - c.heights[n], 1e-3f) << c.what << " bar " << n;
            EXPECT_NEAR(bar.b.y, bottom, 1e-3f) << c.what << " bar " << n;
            // Bars stay clear of the text.
            EXPECT_GE(bar.a.y, text.at.y + size.y + 4 - 1e-3f);
            // One pixel less than the slot keeps neighbouring bars apart.
            EXPECT_FLOAT_EQ(bar.width, spacing - 1.0f);
            EXPECT_EQ(bar.colour, c.cyan[n] ? (Rgba{79, 222, 255, 255}) : (Rgba{255, 139, 62, 255}))
                << c.what << " bar " << n;
        }
    }
}

// Order matters because later ops cover earlier ones: the text block has to lie over the world
// geometry, and its background under the graph and the text.
TEST(Overlay, PaintingOrder) {
    Game game = practice_game();
    game.console.show_collision = game.console.sv_showhitboxes = game.console.sv_showtracers = true;
    game.console.cl_showfps = game.console.cl_showpos = game.console.net_graph = true;
    game.console.sv_showimpacts = 1;
    // A single marker keeps the order simple; with more, shadows and squares could alternate and
    // the runs would not collapse to one name each.
    game.console.impact_markers = {marker({-2, 1.6f, 5}, {-2, 0, 0}, true)};
    game.console.net_graph_history = {120.0f};
    engine::Transform t = above_arena();
    engine::Camera cam;
    Painter p = recording_painter();
    draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, CameraView{&t, &cam});

    // Each op named by what it is; runs of the same name count once.
    std::vector<std::string> order;
    for (const PaintOp& op : p.ops) {
        std::string name;
        if (const auto* l = std::get_if<LineOp>(&op)) {
            // Width identifies a line, with colour separating body from head. The bar is the
            // fallback because its width depends on the text, so a line of an unexpected width
            // would also be named a bar.
            name = l->width == 1.25f ? "collision"
                   : l->width == 1.4f ? "tracer"
                   : l->width == 1.0f ? "baseline"
                   : l->width == 2.0f ? (l->colour == body ? "body" : "head")
                                      : "bar";
        } else if (const auto* r = std::get_if<RectOp>(&op)) {
            name = r->fill ? "background" : r->stroke_width == 4.0f ? "square shadow" : "square";
        } else if (std::holds_alternative<CircleOp>(op)) {
            name = "dot";
        } else if (std::holds_alternative<TextOp>(op)) {
            name = "text";
        }
        // Only neighbouring repeats are merged, so a kind painted again after something else still
        // appears twice and fails the comparison.
        if (order.empty() || order.back() != name) order.push_back(name);
    }
    const std::vector<std::string> expected{"collision", "body",       "head",     "tracer", "square shadow", "square",
                                            "dot",       "background", "baseline", "bar",    "text"};
    EXPECT_EQ(order, expected);
}

}  // namespace
