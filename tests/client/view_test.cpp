// The first-person view, the cues of motion, the sparks and the opponent's pose, over a
// hand-built Game and World (no window).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "arena/arena.h"
#include "camera.h"
#include "game/game.h"
#include "setup.h"
#include "models/models.h"
#include "morvel_sim/movement.h"
#include "view/pose.h"
#include "view/rotation.h"
#include "view/view.h"

namespace {

using engine::Entity;
using engine::Visibility;
using models::PartKind;

constexpr float kPi = std::numbers::pi_v<float>;

// Written out here so that a test can compare two positions with one tolerance: the error is the
// length of the difference, not a separate error for x, y and z.
float distance(glm::vec3 a, glm::vec3 b) { return glm::length(a - b); }
// The angle between two rotations (rad), blind to the sign of the quaternion.
float angle_between(glm::quat a, glm::quat b) {
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product is taken. The min keeps a product rounded to just above 1 from making acos return
    // NaN. In float the smallest angle above zero that can come out is about 6.9e-4, from the
    // largest value below 1, so limits under that pass only when the product rounds to 1.
    return 2.0f * std::acos(std::min(std::abs(glm::dot(glm::normalize(a), glm::normalize(b))), 1.0f));
}
// The expected eye comes from the simulation's own function, so the tests that use it check that
// the view agrees with the simulation rather than with a second copy of the numbers.
glm::vec3 eye_of(const morvel::Player& p) {
    auto e = morvel::eye_position(p);
    return {e[0], e[1], e[2]};
}
// The cadence test expects Footstep1 for walking, Footstep2 for crouching and Footstep3 for
// sprinting. Tests that only count steps go through here and accept all three.
bool is_footstep(Cue c) { return c == Cue::Footstep1 || c == Cue::Footstep2 || c == Cue::Footstep3; }

// A practice match in play: the local player at z = 15 facing -z, the opponent 30 m away.
class ViewTest : public ::testing::Test {
protected:
    // The pivots, lights, sparks and both cameras have to exist before the first frame, because
    // the tests look them up in the world afterwards. The projections are only starting values:
    // animate writes the world camera's fov_y, which fov() reads back.
    void SetUp() override {
        pivots_ = models::spawn_pivots(w_);
        arena::spawn_lights(w_);
        view::setup_sparks(w_);
        engine::Camera cam;
        cam.projection = engine::Perspective{0.9f, 1.6f, 0.04f, 600.0f};
        camera_ = w_.spawn(WorldCamera{}, cam, menu_camera::pose());
        // The view model's camera is in the world although nothing is drawn: the antialias setting
        // is later checked on each camera found there.
        engine::Camera vm;
        vm.order = 1;
        vm.clear = false;
        vm.projection = engine::Perspective{1.0471976f, 1.6f, 0.01f, 3.0f};
        w_.spawn(ViewModelCamera{}, vm, engine::RenderLayers::layer(1), engine::Transform{});
        g_ = Game::with_profile(Profile::make_default());
        start("practice");
    }

    // Puts the game into a live match with the local player on side 0. Raising reset_count is what
    // makes the next frame restart the motion, so a case that calls this does not inherit phases
    // or blends. The profile, the console switches, the flash timers and elapsed_ keep their
    // values, so a test that changed them has to set them again.
    void start(const char* mode) {
        g_.match.active = true;
        g_.match.mode = mode;
        g_.menu.screen = Screen::Playing;
        g_.input_captured = true;
        g_.match.local_side = 0;
        g_.match.state = morvel::initial_state(morvel::Rules{});
        g_.match.state.phase = morvel::Phase::live;
        // This is a copy: from here on the predicted player and players[0] are separate, and a
        // change to one does not show in the other.
        g_.match.predicted = g_.match.state.players[0];
        g_.input_sampler = InputSampler{};
        g_.match.reset_count += 1;
        g_.effects.sound_queue.clear();
    }

    // Changes the predicted player, which the view follows. The sparks read the match state
    // instead, so SparksTest::fire writes to players[side] and not through this.
    morvel::Player& me() { return g_.match.predicted; }
    morvel::Player& them() { return g_.match.state.players[1]; }

    // One frame of `dt` seconds; returns the cues it queued.
    std::vector<Cue> frame(float dt = 1.0f / 120.0f) {
        // Time moves on before the call, so after a frame elapsed_ is the very time that animate
        // was given. The flash spin and the footstep times rely on that.
        elapsed_ += dt;
        // Emptied first, so the returned list holds this frame's cues alone and no cue is counted
        // twice over several frames.
        g_.effects.sound_queue.clear();
        view::animate(w_, view_state(g_), motion_, dt, elapsed_);
        return g_.effects.sound_queue;
    }

    // A reference into the world, so it shows the newest frame. A test that compares two frames
    // has to copy the transform or the number it needs before it calls frame() again.
    const engine::Transform& camera() { return *w_.get<engine::Transform>(camera_); }
    float fov() { return std::get<engine::Perspective>(w_.get<engine::Camera>(camera_)->projection).fov_y; }
    // Searches the parts by kind and index. With no match it returns a default Entity, and pose()
    // and visibility() dereference whatever the world gives for that, so ask only for parts that
    // spawn_pivots has made.
    Entity pivot(PartKind kind, int index = 0) {
        for (Entity e : w_.with<models::Part>()) {
            const models::Part& p = *w_.get<models::Part>(e);
            if (p.kind == kind && p.index == index) return e;
        }
        return {};
    }
    const engine::Transform& pose(PartKind kind, int index = 0) { return *w_.get<engine::Transform>(pivot(kind, index)); }
    Visibility visibility(PartKind kind) { return *w_.get<Visibility>(pivot(kind)); }

    engine::World w_;
    std::array<Entity, models::slot_count> pivots_{};
    Entity camera_;
    Game g_;
    // What the view remembers from frame to frame: step phases, sprint blend, landing dip, death
    // progress, the smoothed opponent and who was last on the ground. Tests read it directly where
    // the poses would show a value only indirectly.
    view::Motion motion_;
    double elapsed_ = 0.0;
};

// The step is the frame time, at most 0.1 s, and the cap holds online too: 0.3 s of p2p gives 0.1.
// In practice the time scale multiplies it, 0.02 s at 0.5 giving 0.01, and it is zero unless the
// screen is Playing and the input is captured. The ranked row has a scale of 0.5, a menu open and
// no capture, and still gets its full 0.016.
TEST_F(ViewTest, ViewStepFollowsModePauseAndTimescale) {
    struct Case {
        const char* mode;
        Screen screen;
        bool captured;
        std::optional<float> scale;
        float frame, d;
    } cases[] = {
        {"practice", Screen::Playing, true, std::nullopt, 0.016f, 0.016f},
        {"practice", Screen::Playing, true, std::nullopt, 0.5f, 0.1f},   // capped
        {"practice", Screen::Playing, true, 0.5f, 0.02f, 0.01f},         // host_timescale
        {"practice", Screen::MatchMenu, true, std::nullopt, 0.016f, 0.0f},
        {"practice", Screen::Playing, false, std::nullopt, 0.016f, 0.0f},  // console open or focus lost
        {"ranked", Screen::MatchMenu, false, 0.5f, 0.016f, 0.016f},       // online time never stops
        {"p2p", Screen::Playing, true, std::nullopt, 0.3f, 0.1f},
    };
    // Each row sets all four inputs and calls view_step directly, so neither an earlier row nor
    // any motion carried between frames can change its result.
    for (const Case& k : cases) {
        g_.match.mode = k.mode;
        g_.menu.screen = k.screen;
        g_.input_captured = k.captured;
        g_.console.time_scale = k.scale;
        EXPECT_FLOAT_EQ(view::view_step(view_state(g_), k.frame), k.d) << k.mode << " " << int(k.screen) << " " << k.captured;
    }
}

// The expected values fit fov × (1 − 0.31 × aim) + 3 × sprint_blend. The mixed row settles the
// order: 90 × 0.845 + 1.5 = 77.55, whereas adding the sprint before the aim factor would give
// 77.32.
TEST_F(ViewTest, FieldOfViewWidensWithSprintAndNarrowsWithAim) {
    struct Case {
        float sprint_blend, aim, fov_degrees, want_degrees;
    } cases[] = {
        {0.0f, 0.0f, 72.0f, 72.0f},
        {1.0f, 0.0f, 72.0f, 75.0f},
        {0.0f, 1.0f, 72.0f, 49.68f},
        {0.5f, 0.5f, 90.0f, 77.55f},
    };
    for (const Case& k : cases) {
        view::Motion m;
        m.sprint_blend = k.sprint_blend;
        me().movement.aim = k.aim;
        g_.profile.fov = k.fov_degrees;
        // pose_match gets a Motion with the blend already set, so the row tests the formula alone,
        // without the easing that animate puts in front of it.
        const view::MatchPose p = view::pose_match(m, view_state(g_), view::Gait{}, 0.0);
        EXPECT_NEAR(p.fov_y * 180.0f / kPi, k.want_degrees, 1e-4f) << k.sprint_blend << " " << k.aim;
    }

    // Through the system: two seconds of sprinting bring the blend, and the field, to the full 3 degrees.
    me().movement = morvel::Movement{};
    // The table left the field of view at 90 degrees, and the last part expects 72 and 75.
    g_.profile.fov = 72.0f;
    me().movement.sprinting = true;
    // The blend closes on its goal at a rate of 14 per second, so after 240 frames, or 2 s, about
    // e^-28 of the way is left, far below the tolerance of 1e-3 degrees.
    for (int i = 0; i < 240; ++i) frame();
    EXPECT_NEAR(fov() * 180.0f / kPi, 75.0f, 1e-3f);
    me().movement.sprinting = false;
    for (int i = 0; i < 240; ++i) frame();
    EXPECT_NEAR(fov() * 180.0f / kPi, 72.0f, 1e-3f);
}

TEST_F(ViewTest, CameraSitsAtTheEyeAndDropsWhenDead) {
    struct Case {
        float stance;
        std::uint32_t hp;
        float height;  // above the feet
    } cases[] = {{0.0f, 100, 1.61f}, {1.0f, 100, 1.08f}, {0.5f, 25, 1.345f}, {0.0f, 0, 0.39f}, {1.0f, 0, 0.39f}};
    // Alive, the height runs straight from 1.61 standing to 1.08 crouched: at stance 0.5 it is
    // 1.61 − 0.265 = 1.345, and hp of 25 makes no difference. Dead, it is 0.39 whatever the
    // stance. The feet at y = 1.32 show that heights count from the feet and not from the ground
    // of the world.
    for (const Case& k : cases) {
        me().x = 2.5f;
        me().y = 1.32f;
        me().z = 9.0f;
        me().movement.stance = k.stance;
        me().hp = k.hp;
        frame();
        const glm::vec3 at = camera().translation;
        EXPECT_NEAR(distance(at, {2.5f, 1.32f + k.height, 9.0f}), 0.0f, 1e-5f) << k.stance << " " << k.hp;
    }
    // Prone: the eye, 0.43 up and moved forward, whatever its reach.
    me().hp = 100;
    // Stance 2 is prone. How far forward the eye gets is left to the simulation, so the expected
    // point is eye_of and not a fixed offset. The last row had hp 0, which had to be undone first,
    // or the camera would stay at the dead height.
    me().movement.stance = 2.0f;
    frame();
    EXPECT_NEAR(distance(camera().translation, eye_of(me())), 0.0f, 1e-6f);
}

TEST_F(ViewTest, CameraTurnsWithTheSamplerAndRollsWithLean) {
    struct Case {
        float yaw, pitch, lean, want_pitch;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},   {0.0f, 0.0f, -1.0f, 0.0f},
        {1.2f, -0.3f, 0.5f, -0.3f}, {-2.0f, 1.6f, 0.0f, 1.55f},  // pitch clamped
    };
    for (const Case& k : cases) {
        // The yaw is split between look_yaw and sway_yaw so that the camera matches only if it
        // uses their sum; either one alone would be 0.05 rad off or more.
        g_.input_sampler.look_yaw = k.yaw - 0.05f;
        g_.input_sampler.sway_yaw = 0.05f;
        g_.input_sampler.look_pitch = k.pitch;
        me().movement.lean = k.lean;
        frame();
        // Lean is the only source of roll, at −0.19 rad for a full lean: 0.5 gives −0.095. The
        // pitch of 1.6 in the last row is held at 1.55.
        const glm::quat want = rotation::yxz(k.yaw, k.want_pitch, -0.19f * k.lean);
        EXPECT_LT(angle_between(camera().rotation, want), 1e-4f) << k.yaw << " " << k.pitch << " " << k.lean;
    }
    // Leaning right lowers the right side of the view.
    g_.input_sampler = InputSampler{};
    me().movement.lean = 1.0f;
    frame();
    // With yaw and pitch at zero, the right-hand axis drops by sin(0.19) = 0.189. This pins the
    // direction of the roll on its own, apart from the convention of rotation::yxz.
    EXPECT_LT((camera().rotation * glm::vec3(1, 0, 0)).y, -0.15f);
}

TEST_F(ViewTest, ViewModelPoses) {
    struct Case {
        const char* name;
        float aim, reload, flash;
        glm::vec3 translation;
        glm::vec3 angles;  // about x, y, z
    } cases[] = {
        // At rest: to the right and below the view, turned a little inward.
        {"rest", 0.0f, 0.0f, 0.0f, {0.235f, -0.234f, -0.546f}, {0.052f, 0.13f, 0.02f}},
        // Full aim: centred under the eye, straight ahead.
        {"aim", 1.0f, 0.0f, 0.0f, {0.0f, -0.142f, -0.546f}, {0.0f, 0.0f, 0.0f}},
        // Mid reload (r = 1): lowered and turned over.
        {"reload", 0.0f, 0.825f, 0.0f, {0.235f, -0.384f, -0.546f}, {-0.428f, 0.63f, 0.85f}},
        // A fresh shot kicks the weapon back and up.
        {"shot", 0.0f, 0.0f, 0.095f, {0.235f, -0.234f, -0.4966f}, {0.0881f, 0.13f, 0.02f}},
    };
    // Each row sets aim, reload and flash together, so no pose carries over from the row before.
    // Against the rest row, the mid reload is 0.15 lower, and the fresh shot is 0.0494 further
    // back and 0.0361 rad further up.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        me().movement.aim = k.aim;
        me().reload = k.reload;
        g_.effects.flash_timers[0] = k.flash;
        frame();
        const engine::Transform& t = pose(PartKind::FirstPerson);
        EXPECT_NEAR(distance(t.translation, k.translation), 0.0f, 1e-5f);
        EXPECT_LT(angle_between(t.rotation, rotation::xyz(k.angles.x, k.angles.y, k.angles.z)), 1e-4f);
        EXPECT_EQ(t.scale, glm::vec3(0.84f, 0.89f, 0.93f));
        EXPECT_EQ(visibility(PartKind::FirstPerson), Visibility::Inherited);
        // The flash is shown while its timer is above 0.045 s, so of these rows only the shot, at
        // 0.095, shows it.
        EXPECT_EQ(visibility(PartKind::FirstPersonFlash), k.flash > 0.045f ? Visibility::Inherited : Visibility::Hidden);
    }
    // The flash spins at 62 rad/s about the barrel and stays at its muzzle.
    const engine::Transform& flash = pose(PartKind::FirstPersonFlash);
    // The angle is wrapped in double before it becomes a float, which keeps its precision as the
    // time grows. Four frames have run here, so elapsed_ is about 0.0333 s and the angle about
    // 2.07 rad.
    EXPECT_LT(angle_between(flash.rotation, rotation::rz(static_cast<float>(std::fmod(62.0 * elapsed_, 2 * 3.14159265358979)))),
              1e-3f);
    EXPECT_EQ(flash.translation, glm::vec3(0.0f, 0.0f, -0.65f));
}

TEST_F(ViewTest, FreeLookKeepsTheWeaponPointingWhereThePlayerAims) {
    auto& s = g_.input_sampler;
    s.look_yaw = 0.3f;
    s.look_pitch = 0.1f;
    me().movement.lean = 0.4f;
    frame();
    // Both transforms are copied: references would follow the frames below, and each comparison
    // would then be of a frame with itself.
    const engine::Transform steady_camera = camera();
    const engine::Transform steady = pose(PartKind::FirstPerson);
    // Where the weapon points and sits, in the world's frame, relative to the eye.
    auto muzzle_dir = [](const engine::Transform& cam, const engine::Transform& vm) {
        // The view model's transform is relative to the eye, so the camera's rotation has to be
        // applied to bring its barrel direction, −z, into the world. If free look turned only the
        // camera, this direction would turn along with it.
        return cam.rotation * (vm.rotation * glm::vec3(0, 0, -1));
    };
    // Leaves out the camera's translation, so it compares where the weapon sits around the eye.
    // The rotation alone could be right while the weapon still swung aside with the view.
    auto grip = [](const engine::Transform& cam, const engine::Transform& vm) { return cam.rotation * vm.translation; };

    struct Case {
        float yaw, pitch;
    } cases[] = {{0.9f, 0.0f}, {-1.2f, 0.35f}, {0.0f, -0.5f}};
    for (const Case& k : cases) {
        s.free_look_yaw = k.yaw;
        s.free_look_pitch = k.pitch;
        frame();
        // The camera looks aside...
        EXPECT_GT(angle_between(camera().rotation, steady_camera.rotation), 0.2f);
        // ...the weapon does not.
        const engine::Transform& vm = pose(PartKind::FirstPerson);
        EXPECT_NEAR(distance(muzzle_dir(camera(), vm), muzzle_dir(steady_camera, steady)), 0.0f, 1e-5f);
        EXPECT_NEAR(distance(grip(camera(), vm), grip(steady_camera, steady)), 0.0f, 1e-5f);
    }
}

TEST_F(ViewTest, ViewModelVisibility) {
    struct Case {
        const char* mode;
        bool hidden_switch;
        std::uint32_t hp;
        bool shown;
    } cases[] = {
        {"ranked", true, 100, true},  // ranked ignores r_drawviewmodel 0
        {"ranked", false, 100, true},     {"practice", true, 100, false}, {"p2p", true, 100, false},
        {"dedicated", true, 100, false},  {"dedicated", false, 100, true}, {"practice", false, 100, true},
        {"ranked", false, 0, false},      {"practice", false, 0, false},   // dead
    };
    for (const Case& k : cases) {
        // Starting afresh gives each row a new player and the mode it names. The console switch is
        // not reset by start(), so the next line sets it in each row.
        start(k.mode);
        g_.console.viewmodel_hidden = k.hidden_switch;
        me().hp = k.hp;
        frame();
        EXPECT_EQ(visibility(PartKind::FirstPerson), k.shown ? Visibility::Inherited : Visibility::Hidden)
            << k.mode << " " << k.hidden_switch << " " << k.hp;
    }
}

// Steps of a player walking for `seconds` at 120 frames per second: the times of its footstep
// cues, and the cues.
struct Steps {
    std::vector<double> times;
    std::vector<Cue> cues;
    // Needs at least two times: with one it divides zero by zero, and with none there is no front
    // or back to read. The test therefore asserts the number of steps first.
    double mean_interval() const { return (times.back() - times.front()) / double(times.size() - 1); }
};

// The intervals fit one step for each π of phase, with the phase growing by 1.86 + 0.8 × stance
// radians per metre. Walking: π / (1.86 × 4.15) = 0.407 s. Sprinting at stance 0.6: π / (2.34 ×
// 6.45) = 0.2081 s. That last row also shows that sprinting decides the cue even when half
// crouched.
TEST_F(ViewTest, FootstepCadenceFollowsTheStepPhase) {
    struct Case {
        const char* name;
        float speed, stance;
        bool sprinting, creeping, grounded;
        std::uint32_t hp;
        double interval;  // s; 0: silent
        Cue cue;
    } cases[] = {
        {"walk", 4.15f, 0.0f, false, false, true, 100, 0.407, Cue::Footstep1},
        {"sprint", 6.45f, 0.0f, true, false, true, 100, 0.262, Cue::Footstep3},
        {"crouched", 2.03f, 1.0f, false, false, true, 100, 0.582, Cue::Footstep2},
        {"sprinting half crouched", 6.45f, 0.6f, true, false, true, 100, 0.2081, Cue::Footstep3},
        {"creeping", 1.24f, 0.0f, false, true, true, 100, 0.0, Cue::Footstep1},
        {"airborne", 4.15f, 0.0f, false, false, false, 100, 0.0, Cue::Footstep1},
        {"dead", 4.15f, 0.0f, false, false, true, 0, 0.0, Cue::Footstep1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Local player and opponent run through the same table, since each has its own step phase
        // and the two must keep the same rhythm.
        for (int who = 0; who < 2; ++who) {
            SCOPED_TRACE(who == 0 ? "local" : "opponent near");
            start("practice");
            morvel::Player& p = who == 0 ? me() : them();
            if (who == 1) {  // 5 m in front of the camera
                p.x = 0.0f;
                p.z = 10.0f;
            }
            // Diagonal velocity: only the ground speed counts.
            p.vx = k.speed * 0.6f;
            // With 0.6 and 0.8 the length of the velocity is again k.speed. The simulation does
            // not run here, so the player has a speed but stays in place, and the opponent remains
            // within hearing.
            p.vz = -k.speed * 0.8f;
            p.movement.stance = k.stance;
            p.movement.sprinting = k.sprinting;
            p.movement.creeping = k.creeping;
            p.grounded = k.grounded;
            p.hp = k.hp;
            // start() raised reset_count, so this frame restarts the motion with the new values.
            // Its cues are dropped and counting begins from a settled state.
            frame();
            Steps steps;
            // Ten seconds at 120 frames per second, enough for more than 15 steps even in the
            // slowest row, crouched at 0.582 s.
            for (int i = 0; i < 1200; ++i) {
                for (Cue c : frame()) {
                    if (!is_footstep(c)) continue;
                    steps.times.push_back(elapsed_);
                    steps.cues.push_back(c);
                }
            }
            if (k.interval == 0.0) {
                EXPECT_TRUE(steps.times.empty()) << steps.times.size();
                continue;
            }
            ASSERT_GT(steps.times.size(), 15u);
            // A step is noticed only on a frame, so a single time can be up to 1/120 s late. Over
            // a whole run that nearly cancels: with 24 walking steps the mean is off by at most
            // 1/120 / 23 = 0.00036 s.
            EXPECT_NEAR(steps.mean_interval(), k.interval, 0.0005);
            for (std::size_t i = 1; i < steps.times.size(); ++i) {
                // Single intervals get a whole frame of leeway, plus a little for rounding,
                // because each step falls on the next frame boundary.
                EXPECT_NEAR(steps.times[i] - steps.times[i - 1], k.interval, 1.0 / 120.0 + 0.001);
            }
            for (Cue c : steps.cues) EXPECT_EQ(c, k.cue);
        }
    }
}

TEST_F(ViewTest, OpponentFootstepsAndLandingsAreHeardOnlyWithin13Metres) {
    // The camera stays at the local eye (0, 1.61, 15); the opponent walks at eye height.
    struct Case {
        float distance;
        bool heard;
    } cases[] = {{5.0f, true}, {12.9f, true}, {13.0f, false}, {20.0f, false}};
    for (const Case& k : cases) {
        start("practice");
        me().x = 0.0f;
        me().z = 15.0f;
        them().x = 0.0f;
        them().y = 1.61f;
        // Raising the opponent to eye height puts the whole distance along z. From feet at y = 0,
        // the row at 12.9 m would be 13.0001 m from the eye and fall silent. The limit itself is
        // already out of hearing.
        them().z = 15.0f - k.distance;
        them().vz = 4.15f;
        frame();
        frame();  // the camera now stands at the eye
        std::size_t steps = 0, landings = 0;
        // Two seconds give several steps at walking pace. The jump from frame 100 to 120 adds one
        // landing, so both kinds of cue are tested against the same distance.
        for (int i = 0; i < 240; ++i) {
            if (i == 100) them().grounded = false;
            if (i == 120) them().grounded = true;
            for (Cue c : frame()) {
                steps += is_footstep(c);
                landings += c == Cue::Land;
            }
        }
        EXPECT_EQ(steps > 0, k.heard) << k.distance << ": " << steps;
        EXPECT_EQ(landings, k.heard ? 1u : 0u) << k.distance;
    }
}

TEST_F(ViewTest, OneLandingCuePerLandingAndADip) {
    frame();
    auto landings = [](const std::vector<Cue>& cues) { return std::count(cues.begin(), cues.end(), Cue::Land); };
    me().grounded = false;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(landings(frame()), 0);
    me().grounded = true;
    // The cue comes from the change from airborne to grounded, so it sounds on this frame and not
    // on the 60 grounded ones that follow.
    EXPECT_EQ(landings(frame()), 1);
    EXPECT_GT(motion_.landing_dip, 0.8f);
    const float dipped = camera().translation.y;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(landings(frame()), 0);
    // The dip has decayed; the camera is back up at the eye.
    EXPECT_LT(motion_.landing_dip, 0.001f);
    EXPECT_GT(camera().translation.y, dipped + 0.03f);
    EXPECT_NEAR(camera().translation.y, 1.61f, 1e-4f);

    // A dead player's landing is silent.
    me().grounded = false;
    // This frame lets the motion record the player as airborne. Without it the next frame would
    // see no landing at all, and the silence would prove nothing about being dead.
    frame();
    me().hp = 0;
    me().grounded = true;
    EXPECT_EQ(landings(frame()), 0);
}

TEST_F(ViewTest, NothingMovesWhileAPracticeMatchIsPaused) {
    me().vz = -6.45f;
    me().movement.sprinting = true;
    them().hp = 0;
    them().vx = 3.0f;
    // Twenty frames are 0.167 s, about half of the opponent's fall. The progress is then strictly
    // between 0 and 1, so it staying put below means it is frozen and not simply finished.
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_GT(motion_.local_phase, 0.0f);

    struct Case {
        Screen screen;
        bool captured;
    } cases[] = {{Screen::MatchMenu, true}, {Screen::Playing, false}};
    for (const Case& k : cases) {
        g_.menu.screen = k.screen;
        g_.input_captured = k.captured;
        // Copied before the paused frames, because motion_ itself is what those frames are given
        // to change.
        const view::Motion before = motion_;
        const engine::Transform weapon = pose(PartKind::FirstPerson);
        const engine::Transform body = pose(PartKind::Body);
        me().x += 0.5f;  // a correction still moves the camera with the eye
        // The local player still has its sprinting speed, so without the pause these 30 frames, a
        // quarter of a second, would advance its phase. No cue may come out of them either.
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(frame().empty());
        EXPECT_EQ(motion_.local_phase, before.local_phase);
        EXPECT_EQ(motion_.opponent_phase, before.opponent_phase);
        EXPECT_EQ(motion_.sprint_blend, before.sprint_blend);
        EXPECT_EQ(motion_.landing_dip, before.landing_dip);
        EXPECT_EQ(motion_.death_progress, before.death_progress);
        EXPECT_EQ(pose(PartKind::FirstPerson).translation, weapon.translation);
        EXPECT_EQ(pose(PartKind::Body).rotation, body.rotation);
        EXPECT_FLOAT_EQ(camera().translation.x, me().x);
    }
    g_.menu.screen = Screen::Playing;
    g_.input_captured = true;
    const float fallen = motion_.death_progress;
    frame();
    // The fall goes on from where it stopped: the pause has neither finished it nor started it
    // over.
    EXPECT_GT(motion_.death_progress, fallen);
}

TEST_F(ViewTest, ANewRoundRestartsTheMotion) {
    me().vz = -4.15f;
    me().movement.sprinting = true;
    them().hp = 0;
    // A quarter of a second brings the sprint blend to about 0.97 and the fall to about 0.75, so
    // both are far from the values that a restart gives them.
    for (int i = 0; i < 30; ++i) frame();
    ASSERT_GT(motion_.sprint_blend, 0.5f);
    ASSERT_GT(motion_.death_progress, 0.5f);

    me().grounded = false;
    them().hp = 100;
    them().x = 4.0f;
    // The changed count is the only sign of a new round that the view gets; animate compares it
    // with the reset_mark it keeps.
    g_.match.reset_count += 1;
    g_.match.mode = "ranked";  // smoothing would otherwise hide the restart of the position
    const float dt = 1.0f / 120.0f;
    frame(dt);
    EXPECT_EQ(motion_.reset_mark, g_.match.reset_count);
    EXPECT_EQ(motion_.death_progress, 0.0f);
    EXPECT_EQ(motion_.local_phase, 0.0f);  // airborne now: speed 0
    // Taken from the players as they are now, local first, and not from the last round. A stale
    // value could turn the first frame of a round into a landing.
    EXPECT_EQ(motion_.grounded_last, (std::array<bool, 2>{false, true}));
    EXPECT_NEAR(distance(motion_.smoothed_opponent, {4.0f, them().y, them().z}), 0.0f, 1e-5f);
    // The blend starts from zero again: one frame's worth toward 1.
    EXPECT_NEAR(motion_.sprint_blend, 1.0f - std::exp(-14.0f * dt), 1e-6f);
}

TEST_F(ViewTest, OpponentIsSmoothedOnlineAndExactInPractice) {
    them().x = 1.0f;
    frame();
    them().x = 3.0f;
    frame(0.02f);
    EXPECT_FLOAT_EQ(pose(PartKind::Body).translation.x, 3.0f);

    start("dedicated");
    them().x = 1.0f;
    // The first frame after start() sets the smoothed position to the opponent's own, so the
    // smoothing below begins at exactly x = 1.
    frame();
    them().x = 3.0f;
    frame(0.02f);
    // The share of the gap closed in one frame: 1 − e^(−0.76) = 0.532, which takes x from 1 to
    // about 2.065 on the way to 3. Having dt in the exponent makes the pace independent of the
    // frame rate.
    const float e = 1.0f - std::exp(-38.0f * 0.02f);
    EXPECT_NEAR(motion_.smoothed_opponent.x, 1.0f + 2.0f * e, 1e-5f);
    EXPECT_NEAR(pose(PartKind::Body).translation.x, 1.0f + 2.0f * e, 1e-5f);
}

TEST_F(ViewTest, MatchFrameShowsTheOpponentAndHidesThePortraitLights) {
    g_.effects.flash_timers[1] = 0.05f;
    frame();
    EXPECT_EQ(visibility(PartKind::Body), Visibility::Inherited);
    EXPECT_EQ(visibility(PartKind::OpponentFlash), Visibility::Inherited);
    for (Entity e : w_.with<PortraitLight>()) EXPECT_EQ(*w_.get<Visibility>(e), Visibility::Hidden);
    // Together with the 0.05 above, this brackets the same 0.045 s threshold as for the player's
    // own flash.
    g_.effects.flash_timers[1] = 0.04f;
    frame();
    EXPECT_EQ(visibility(PartKind::OpponentFlash), Visibility::Hidden);
    // Both cameras follow the antialias setting.
    g_.profile.antialias = false;
    frame();
    w_.each<engine::Camera>([](Entity, engine::Camera& c) { EXPECT_EQ(c.msaa_samples, 1); });
    // Back in the menus, the portrait lights come on and the view model goes.
    g_.match.active = false;
    frame();
    for (Entity e : w_.with<PortraitLight>()) EXPECT_EQ(*w_.get<Visibility>(e), Visibility::Inherited);
    EXPECT_EQ(visibility(PartKind::FirstPerson), Visibility::Hidden);
}

// Sparks ----------------------------------------------------------------------------------

class SparksTest : public ViewTest {
protected:
    // Acts out a shot the way the match state shows one: a new count and where the shot ended. Use
    // a count the side has not had last, since an unchanged one makes no sparks.
    void fire(std::size_t side, std::uint32_t shots, bool hit, glm::vec3 at = {1.0f, 1.2f, -3.0f}) {
        morvel::Player& p = g_.match.state.players[side];
        p.shots = shots;
        p.lastShot = morvel::Shot{at.x, at.y, at.z, false, hit};
    }
    void impacts(float dt = 1.0f / 120.0f) { view::impacts(w_, g_.match, dt, seen_); }
    std::vector<Entity> flecks() { return w_.with<view::Fleck>(); }

    // The shot count last seen on each side, kept by view::impacts between calls. It starts at
    // zero, so the first count other than zero is a new shot.
    std::array<std::uint32_t, 2> seen_{};
};

TEST_F(SparksTest, MeshAndMaterials) {
    const auto& sparks = w_.resource<view::Sparks>();
    const engine::Mesh* mesh = w_.assets<engine::Mesh>().get(sparks.mesh);
    ASSERT_NE(mesh, nullptr);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (glm::vec3 p : mesh->positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // The mesh is four times as long in z as across. That is the axis turned along the flight, so
    // a spark is drawn as a streak.
    EXPECT_NEAR(distance(hi - lo, {0.018f, 0.018f, 0.072f}), 0.0f, 1e-6f);
    // In the order the materials are used: the local player's miss, the opponent's miss, and a hit
    // by either side.
    const int colours[3][3] = {{245, 204, 132}, {255, 199, 71}, {255, 82, 35}};
    for (int i = 0; i < 3; ++i) {
        const engine::Material* m = w_.assets<engine::Material>().get(sparks.materials[i]);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->base_color.linear, engine::Color::srgb_u8(colours[i][0], colours[i][1], colours[i][2]).linear);
        EXPECT_TRUE(m->unlit);
        EXPECT_TRUE(m->fog_enabled);
    }
}

TEST_F(SparksTest, EightPerNewShotWithTheirVelocitiesAndLives) {
    const glm::vec3 at(1.0f, 1.2f, -3.0f);
    fire(1, 5, false, at);
    impacts();
    auto made = flecks();
    ASSERT_EQ(made.size(), 8u);
    // burst depends on the shot count alone, so asking again with 5 gives the very velocities the
    // sparks were made with. The comparison by index also relies on flecks() listing them in the
    // order they were spawned.
    const auto want = view::burst(5);
    for (std::size_t i = 0; i < 8; ++i) {
        const view::Fleck& f = *w_.get<view::Fleck>(made[i]);
        const engine::Transform& t = *w_.get<engine::Transform>(made[i]);
        EXPECT_EQ(f.velocity, want[i].velocity);
        // Lives run from 0.11 s for the first spark to 0.25 s for the eighth, so a burst thins out
        // instead of vanishing at once.
        EXPECT_FLOAT_EQ(f.life, 0.11f + 0.02f * float(i));
        // The spark is still exactly at the point of impact, and its life is still full: a new
        // spark does not move or age in the call that makes it.
        EXPECT_EQ(t.translation, at);
        // Long along the flight: -z points along the velocity.
        EXPECT_NEAR(distance(t.forward(), glm::normalize(f.velocity)), 0.0f, 1e-5f);
        EXPECT_TRUE(w_.has<engine::NotShadowCaster>(made[i]));
    }
    // The first spark of a burst for count 0 flies straight along +z, lifted by 0.8.
    EXPECT_NEAR(distance(view::burst(0)[0].velocity, {0.0f, 0.8f, 2.0f}), 0.0f, 1e-6f);
    // Every spark has a horizontal part, so the orientation is always defined.
    for (std::uint32_t n = 0; n < 200; ++n) {
        for (const view::Fleck& f : view::burst(n)) EXPECT_GT(std::hypot(f.velocity.x, f.velocity.z), 1e-3f);
    }

    // No new shot, no new burst; several shots between two frames give one.
    impacts();
    EXPECT_EQ(flecks().size(), 8u);
    fire(0, 3, false);
    impacts();
    // Side 0 jumps from 0 to 3 shots and still gets a single burst. The first eight are all there
    // as well, only 2/120 s older and well short of the shortest life.
    EXPECT_EQ(flecks().size(), 16u);
    // A changed count without a shot of this round (a reset) makes no sparks.
    g_.match.state.players[0].shots = 4;
    g_.match.state.players[0].lastShot.reset();
    impacts();
    EXPECT_EQ(flecks().size(), 16u);
}

TEST_F(SparksTest, ColourByHitAndSide) {
    struct Case {
        std::size_t side, local_side;
        bool hit;
        std::size_t material;
    } cases[] = {{0, 0, false, 0}, {1, 0, false, 1}, {1, 1, false, 0}, {0, 1, false, 1},
                 {0, 0, true, 2},  {1, 0, true, 2},  {1, 1, true, 2}};
    const auto& sparks = w_.resource<view::Sparks>();
    // The count rises with each row, so each row is a new shot for its side.
    std::uint32_t shots = 10;
    for (const Case& k : cases) {
        g_.match.local_side = k.local_side;
        fire(k.side, ++shots, k.hit);
        // The sparks of the row before are removed first, so the eight found afterwards all have
        // this row's material. flecks() returns a list of its own, which despawning does not
        // disturb.
        for (Entity e : flecks()) w_.despawn(e);
        impacts();
        ASSERT_EQ(flecks().size(), 8u);
        for (Entity e : flecks()) {
            EXPECT_EQ(w_.get<engine::MeshMaterial>(e)->material, sparks.materials[k.material])
                << k.side << " " << k.local_side << " " << k.hit;
        }
    }
}

TEST_F(SparksTest, SparksFallShrinkAndDie) {
    fire(0, 1, true);
    impacts();
    const Entity first = flecks().front();  // life 0.11
    // Speed and place are copied now, since the next call changes both in the world.
    const glm::vec3 v0 = w_.get<view::Fleck>(first)->velocity;
    const glm::vec3 p0 = w_.get<engine::Transform>(first)->translation;
    const float dt = 0.05f;
    impacts(dt);
    const view::Fleck& f = *w_.get<view::Fleck>(first);
    // Gravity takes 12 m/s² off the vertical speed first, and the move below uses the new speed.
    // Moving with v0 instead would miss the expected place by 12 × 0.05² = 0.03.
    EXPECT_FLOAT_EQ(f.velocity.y, v0.y - 12.0f * dt);
    EXPECT_NEAR(distance(w_.get<engine::Transform>(first)->translation, p0 + f.velocity * dt), 0.0f, 1e-6f);
    // The scale is nine times the life left, at most 1. The first spark has 0.11 − 0.05 = 0.06 s
    // left and is drawn at 0.54; the last has 0.2 s, which would give 1.8, and stays at full size.
    EXPECT_NEAR(w_.get<engine::Transform>(first)->scale.x, 9.0f * 0.06f, 1e-5f);
    EXPECT_NEAR(w_.get<engine::Transform>(flecks().back())->scale.x, 1.0f, 1e-6f);  // life 0.2 left

    impacts(0.07f);  // 0.12 s in: the first spark is spent
    EXPECT_FALSE(w_.alive(first));
    EXPECT_EQ(flecks().size(), 7u);
    // At 0.24 s the lives from 0.13 to 0.23 have run out and only the one of 0.25 is left. The
    // 0.011 s after the loop takes the time to 0.251, just past it.
    for (int i = 0; i < 12; ++i) impacts(0.01f);  // 0.24 s
    EXPECT_EQ(flecks().size(), 1u);
    impacts(0.011f);
    EXPECT_TRUE(flecks().empty());
}

TEST_F(SparksTest, AllGoOnTheFirstFrameOutsideAMatch) {
    fire(0, 1, false);
    fire(1, 1, true);
    impacts();
    ASSERT_EQ(flecks().size(), 16u);
    g_.match.active = false;
    // A new shot made after the match has ended, so an empty list shows both that the old sparks
    // were removed and that no new burst was made.
    fire(0, 2, false);  // not burst outside a match
    impacts();
    EXPECT_TRUE(flecks().empty());
}

// The opponent's pose ------------------------------------------------------------------------

// Where a point of a body-frame pivot lands in the world, for a body pose.
glm::vec3 world_of(const engine::Transform& body, const engine::Transform& local, glm::vec3 p = glm::vec3(0.0f)) {
    // The point is turned and moved by the pivot first, then by the body. Scale is left out, so
    // this suits only pivots whose scale does not matter to the point.
    return body.translation + body.rotation * (local.translation + local.rotation * p);
}

morvel::Player opponent_at(glm::vec3 feet, float yaw) {
    morvel::Player o;
    o.x = feet.x;
    o.y = feet.y;
    o.z = feet.z;
    o.yaw = yaw;
    return o;
}

TEST(OpponentPose, HeadPivotSitsAtTheEye) {
    struct Case {
        float stance, lean, yaw;
    } cases[] = {{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.7f}, {0.0f, -0.6f, -2.4f}, {1.0f, 0.0f, 3.0f},
                 {1.0f, 0.8f, 1.1f}, {1.5f, 0.0f, 0.3f}, {2.0f, 0.0f, -1.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.stance << " " << k.lean << " " << k.yaw);
        // An open spot, so that going prone reaches its full 0.68 forward.
        morvel::Player o = opponent_at({-3.0f, 0.0f, 3.0f}, k.yaw);
        o.movement.stance = k.stance;
        o.movement.lean = k.lean;
        const glm::vec3 feet(o.x, o.y, o.z);
        const view::OpponentPose p = view::pose_opponent(o, feet, 0.0f, 0.0f, 0.0f);
        engine::Transform head;
        // The head pivot has a fixed height in the body's frame. To bring it to the eye when
        // leaning, crouched or prone, the body itself has to be moved and tilted, and that is what
        // this checks.
        head.translation = {0.0f, models::head_height, 0.0f};
        EXPECT_NEAR(distance(world_of(p.body, head), eye_of(o)), 0.0f, 1e-5f);
        // Legs in the body's frame: bones of 0.4, feet 0.12 over the ground plane of the feet
        // (or pulled in when out of reach).
        for (int leg = 0; leg < 2; ++leg) {
            // The three joints are hip, knee and foot. The thigh is exactly one bone long, and hip
            // to foot can be at most two bones, 0.8, which is a straight leg.
            const auto& l = p.legs[leg];
            EXPECT_NEAR(distance(l[1].translation, l[0].translation), 0.4f, 1e-4f);
            EXPECT_LE(distance(l[2].translation, l[0].translation), 0.8f + 1e-5f);
        }
    }
}

TEST(OpponentPose, CrouchAndProneBodyFrames) {
    const glm::vec3 feet(-3.0f, 0.0f, 3.0f);
    const float yaw = 0.5f;
    const glm::quat qy = rotation::ry(yaw);

    // Crouched: upright, lowered by 0.53, the feet side by side behind the body's centre, so
    // that the knees stay within its hit volume.
    morvel::Player c = opponent_at(feet, yaw);
    c.movement.stance = 1.0f;
    view::OpponentPose p = view::pose_opponent(c, feet, 0.0f, 0.0f, 0.0f);
    EXPECT_LT(angle_between(p.body.rotation, qy), 1e-5f);
    // The drop is that of the eye, 1.61 − 1.08 = 0.53. The feet are still expected at their height
    // over the ground, so the legs have to bend to make up for it.
    EXPECT_NEAR(distance(p.body.translation, feet + glm::vec3(0.0f, -0.53f, 0.0f)), 0.0f, 1e-5f);
    for (int leg = 0; leg < 2; ++leg) {
        const float side = leg == 0 ? -1.0f : 1.0f;
        const glm::vec3 want = feet + qy * glm::vec3(0.18f * side, 0.12f, view::crouch_feet_back);
        EXPECT_NEAR(distance(world_of(p.body, p.legs[leg][2]), want), 0.0f, 1e-5f);
        // Deeply bent: the knee far forward of the hip-foot line.
        const glm::vec3 hip = p.legs[leg][0].translation, knee = p.legs[leg][1].translation,
                        foot = p.legs[leg][2].translation;
        // Forward is −z, so the smaller z means that the knee is at least 0.2 in front of the
        // middle between hip and foot. A leg bent backwards would have the same bone lengths and
        // fail only here.
        EXPECT_LT(knee.z, (hip.z + foot.z) / 2 - 0.2f);
    }
    EXPECT_LT(angle_between(p.head, rotation::rx(0.0f)), 1e-6f);

    // Prone: pitched -1.34 about x, the legs stretched toward feet far behind, the rifle toward
    // pitch + 1.5.
    morvel::Player q = opponent_at(feet, yaw);
    q.movement.stance = 2.0f;
    q.pitch = 0.8f;
    p = view::pose_opponent(q, feet, 0.0f, 0.0f, 0.0f);
    EXPECT_LT(angle_between(p.body.rotation, qy * rotation::rx(-1.34f)), 1e-5f);
    for (int leg = 0; leg < 2; ++leg) {
        const float side = leg == 0 ? -1.0f : 1.0f;
        // The feet rise with the toes tucked under, which then rest on the floor; the leg
        // reaches toward them at its full 0.8.
        // (no further back than the heel's room in the body's hit volume, 0.98 behind the feet)
        const float back = std::min(view::prone_feet_back, 0.98f - view::heel_reach - view::heel_reach_prone);
        const glm::vec3 target = feet + qy * glm::vec3(0.27f * side, 0.12f + view::prone_foot_lift, back);
        const glm::vec3 hip = world_of(p.body, p.legs[leg][0]);
        // The target is out of reach, which the next line makes sure of, so the leg is straight
        // and the foot lies 0.8 from the hip on the line to the target.
        const glm::vec3 want = hip + glm::normalize(target - hip) * 0.8f;
        EXPECT_GT(distance(target, hip), 0.8f);
        EXPECT_NEAR(distance(world_of(p.body, p.legs[leg][2]), want), 0.0f, 1e-4f);
    }
    // Of the pitch of 0.8 only 0.36 reaches the arms. The head takes all of it: its 0.8 + 1.34
    // cancels the body's tilt and leaves it looking up by 0.8 in the world.
    EXPECT_LT(angle_between(p.aim.rotation, rotation::rx(0.36f + 1.5f)), 1e-5f);
    EXPECT_LT(angle_between(p.head, rotation::rx(0.8f + 1.34f)), 1e-5f);
    // The arms turn about the shoulder, which stays in place.
    EXPECT_NEAR(distance(p.aim.translation + p.aim.rotation * models::shoulder, models::shoulder), 0.0f, 1e-6f);
}

TEST(OpponentPose, AimPitch) {
    struct Case {
        float pitch, aim;
        bool sprinting, climbing;
        float angle;
    } cases[] = {
        {0.3f, 0.0f, false, false, 0.3f},   {1.2f, 0.0f, false, false, 0.65f}, {-1.0f, 1.0f, false, false, -0.13f},
        {0.3f, 0.0f, true, false, -0.16f},  // sprinting, at step phase 0
        {0.3f, 0.0f, false, true, 0.56f},
    };
    // Without aiming, a pitch of 0.3 passes through unchanged and 1.2 is held at 0.65. The same
    // 0.3 ends at −0.16 when sprinting and at 0.56 when climbing, so those states move the arms on
    // top of the pitch.
    for (const Case& k : cases) {
        morvel::Player o = opponent_at({0, 0, 0}, 0.0f);
        o.pitch = k.pitch;
        o.movement.aim = k.aim;
        o.movement.sprinting = k.sprinting;
        if (k.climbing) o.movement.climb = morvel::Climb{};
        const view::OpponentPose p = view::pose_opponent(o, {0, 0, 0}, 0.0f, 0.0f, 0.0f);
        EXPECT_LT(angle_between(p.aim.rotation, rotation::rx(k.angle)), 1e-5f) << k.pitch << " " << k.aim;
    }
}

TEST(OpponentPose, DeathFallAtProgressOne) {
    EXPECT_LT(angle_between(view::death_rotation, rotation::rx(-1.5f)), 1e-6f);
    struct Case {
        float stance, yaw;
    } cases[] = {{0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, -0.6f}};
    for (const Case& k : cases) {
        const glm::vec3 feet(2.0f, 0.0f, -4.0f);
        const glm::vec3 drawn(2.1f, 0.0f, -4.2f);  // the smoothed position
        morvel::Player o = opponent_at(feet, k.yaw);
        o.movement.stance = k.stance;
        o.hp = 0;
        // The drawn position differs from the player's own, so the check on the translation shows
        // which of the two the body uses. The stance differs from row to row while the expected
        // pose does not: at progress 1 the fall has replaced it.
        const view::OpponentPose p = view::pose_opponent(o, drawn, 1.0f, 0.0f, 0.0f);
        // Face down on the floor at the drawn position, raised to lie on its front, lying
        // toward where it faced, the arms stretched past the head.
        EXPECT_NEAR(distance(p.body.translation, drawn + glm::vec3(0.0f, view::fallen_lift, 0.0f)), 0.0f, 1e-6f);
        EXPECT_LT(angle_between(p.aim.rotation, rotation::rx(view::fallen_arms)), 1e-5f);
        EXPECT_LT(angle_between(p.body.rotation, rotation::ry(k.yaw) * view::death_rotation), 1e-5f);
        const glm::vec3 up = p.body.rotation * glm::vec3(0, 1, 0);
        const glm::vec3 facing = rotation::ry(k.yaw) * glm::vec3(0, 0, -1);
        // A tilt of −1.5 rad brings the body's up axis to within sin(1.5) = 0.997 of the facing
        // direction. A fall backwards would give about −0.997.
        EXPECT_GT(glm::dot(up, facing), 0.99f);
    }
}

TEST_F(ViewTest, DeathProgressReachesOneAfterAThirdOfASecond) {
    them().hp = 0;
    const float dt = 1.0f / 120.0f;
    // At three units per second, 39 frames make 0.975. The 40th reaches 1 but for rounding, which
    // is why two more frames are run before the exact comparison.
    for (int i = 0; i < 39; ++i) frame(dt);
    EXPECT_LT(motion_.death_progress, 1.0f);
    frame(dt);
    frame(dt);
    EXPECT_EQ(motion_.death_progress, 1.0f);
    // The progress stops at exactly 1. If it ran on, the body would turn past lying flat.
    for (int i = 0; i < 100; ++i) frame(dt);
    EXPECT_EQ(motion_.death_progress, 1.0f);
    EXPECT_LT(angle_between(pose(PartKind::Body).rotation, rotation::ry(them().yaw) * view::death_rotation), 1e-5f);
}

TEST(PoseArcs, AirborneFeetAreTuckedWhateverThePhase) {
    for (float phase : {0.0f, 1.0f, 2.5f, 4.0f}) {
        for (glm::vec3 v : {glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(2.0f, 0.0f, 1.0f)}) {
            // The fourth argument is the side, −1 for the left leg and 1 for the right. In the air
            // the left foot is raised by 0.045 and the right by 0.175, so the pose stays uneven
            // even without any speed.
            auto l0 = view::pose_arcs(v, engine::Transform{}, false, -1.0f, phase, 0.0f);
            auto l1 = view::pose_arcs(v, engine::Transform{}, false, 1.0f, phase, 0.0f);
            EXPECT_NEAR(l0[2].translation.y, 0.12f + 0.045f, 1e-6f) << phase;
            EXPECT_NEAR(l1[2].translation.y, 0.12f + 0.175f, 1e-6f) << phase;
        }
    }
    // Grounded, the feet lift on the forward swing only, and by at most 0.158 at full speed.
    auto lifted = view::pose_arcs({0.0f, 0.0f, -6.45f}, engine::Transform{}, true, 1.0f, 0.0f, 0.0f);
    // At phase 0 the right foot is at the top of its swing and the left one is planted, at full
    // sprinting speed. Lifting both at once would leave the body without a foot on the ground.
    auto planted = view::pose_arcs({0.0f, 0.0f, -6.45f}, engine::Transform{}, true, -1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(lifted[2].translation.y, 0.12f + 0.158f, 1e-6f);
    EXPECT_NEAR(planted[2].translation.y, 0.12f, 1e-6f);
}

}  // namespace
