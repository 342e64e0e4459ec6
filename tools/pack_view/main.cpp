// Renders the client's world from a chosen camera into a PNG, for looking at the packs:
//   vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]
//                    [--wireframe 0|1|2] [--frames N] [--no-msaa] [--no-shadows] [--stats] <out.png>
// --opponent STANCE LEAN SPEED PHASE poses the opponent at (-3, 0, 3) as a match would (stance
// 0-2, lean -1..1, ground speed m/s forward, step phase rad), with --yaw, --pitch, --aim and
// --sprint for the rest of its state. Without --camera it shows the menu view. --stats prints the start-up time (packs decoded and
// uploaded, first frame drawn), the median frame time and the resident memory. Needs a display
// (xvfb-run).
//
//   vantor-pack-view --practice [--every K] [--frames N] [--size WxH] [--no-msaa] [--passes] <out.png>
// plays a practice match through the real input path instead: the player walks, strafes,
// turns and fires against the bot for N frames; every K frames a picture is saved as
// out-0001.png, out-0002.png, ...; at the end the median frame time is printed, with the share
// of frames in which each shadow cascade was drawn whole and the shadow texels drawn and copied.
// --passes also prints each pass's median time; the renderer then waits for each pass to
// finish, which slows the frame a little.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "camera.h"
#include "engine/render.h"
#include "game/game.h"
#include "models/models.h"
#include "setup.h"
#include "still.h"

namespace {

struct Options {
    bool camera = false;
    glm::vec3 eye{0.0f}, target{0.0f, 0.0f, -1.0f};
    int width = 1280, height = 800;
    bool first_person = false, flash = false;
    bool practice = false, passes = false;
    int every = 0;
    int wireframe = 0;
    int frames = 20;
    bool msaa = true, shadows = true, stats = false;
    std::optional<still::Scene::Opponent> opponent;
    std::string out;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]\n"
                 "                        [--wireframe 0|1|2] [--frames N] [--no-msaa] [--no-shadows] [--stats]\n"
                 "                        [--opponent STANCE LEAN SPEED PHASE [--yaw R] [--pitch R] [--aim A]\n"
                 "                        [--sprint]] <out.png>\n"
                 "       vantor-pack-view --practice [--every K] [--frames N] [--size WxH] [--no-msaa] [--passes]\n"
                 "                        <out.png>\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    auto num = [&](int& i) {
        if (++i >= argc) usage();
        return std::strtof(argv[i], nullptr);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--camera") {
            o.camera = true;
            for (int k = 0; k < 3; ++k) o.eye[k] = num(i);
        } else if (a == "--target") {
            for (int k = 0; k < 3; ++k) o.target[k] = num(i);
        } else if (a == "--size") {
            if (++i >= argc || std::sscanf(argv[i], "%dx%d", &o.width, &o.height) != 2) usage();
        } else if (a == "--first-person") {
            o.first_person = true;
        } else if (a == "--flash") {
            o.flash = true;
        } else if (a == "--practice") {
            o.practice = true;
        } else if (a == "--passes") {
            o.passes = true;
        } else if (a == "--every") {
            o.every = static_cast<int>(num(i));
        } else if (a == "--wireframe") {
            o.wireframe = static_cast<int>(num(i));
        } else if (a == "--frames") {
            o.frames = static_cast<int>(num(i));
        } else if (a == "--no-msaa") {
            o.msaa = false;
        } else if (a == "--opponent") {
            still::Scene::Opponent op;
            op.player.x = -3.0f;
            op.player.z = 3.0f;
            op.player.movement.stance = num(i);
            op.player.movement.lean = num(i);
            op.speed = num(i);
            op.phase = num(i);
            o.opponent = op;
        } else if (a == "--yaw" || a == "--pitch" || a == "--aim" || a == "--sprint") {
            if (!o.opponent) usage();
            morvel::Player& p = o.opponent->player;
            if (a == "--yaw") p.yaw = num(i);
            if (a == "--pitch") p.pitch = num(i);
            if (a == "--aim") p.movement.aim = num(i);
            if (a == "--sprint") p.movement.sprinting = true;
        } else if (a == "--no-shadows") {
            o.shadows = false;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else {
            usage();
        }
    }
    if (o.out.empty()) usage();
    if (o.opponent) {
        // Forward along the yaw at the ground speed, as the poses read it.
        morvel::Player& p = o.opponent->player;
        p.vx = -std::sin(p.yaw) * o.opponent->speed;
        p.vz = -std::cos(p.yaw) * o.opponent->speed;
    }
    return o;
}

// "shots/a.png", 3 -> "shots/a-0003.png".
std::string numbered(const std::string& out, int n) {
    const std::size_t dot = out.rfind('.');
    const std::string stem = dot == std::string::npos ? out : out.substr(0, dot);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%04d", n);
    return stem + suffix + (dot == std::string::npos ? ".png" : out.substr(dot));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The renderer's per-pass figures over a run, one entry per frame.
struct PassFigures {
    std::vector<double> shadows, surfaces, resolve, present, drawn, copied, casters;
    std::array<int, engine::render::kMaxCascades> redrawn{};
    int frames = 0;

    void add(const engine::gl::Probe& p) {
        shadows.push_back(p.shadows_ms);
        surfaces.push_back(p.scene_ms);
        resolve.push_back(p.resolve_ms);
        present.push_back(p.present_ms);
        drawn.push_back(static_cast<double>(p.shadow_texels_drawn));
        copied.push_back(static_cast<double>(p.shadow_texels_copied));
        casters.push_back(p.shadow_casters);
        for (int c = 0; c < engine::render::kMaxCascades; ++c) redrawn[c] += p.cascades_redrawn[c] > 0;
        ++frames;
    }

    void print(bool timed, double frame_median) const {
        if (frames == 0) return;
        const double layer = static_cast<double>(engine::render::kShadowMapSize) * engine::render::kShadowMapSize;
        std::printf("shadow cascades drawn whole in");
        for (int c = 0; c < engine::render::kMaxCascades; ++c) {
            std::printf("%s%d: %.0f%% of frames", c ? ", " : " ", c, 100.0 * redrawn[c] / frames);
        }
        std::printf("; median shadow texels drawn %.3f layers, copied %.3f layers, %.0f caster draws per frame\n",
                    median(drawn) / layer, median(copied) / layer, median(casters));
        if (!timed) return;
        const double sh = median(shadows);
        std::printf("median per pass: shadows_ms %.2f (%.0f%% of the frame), surfaces_ms %.2f, resolve_ms %.2f, "
                    "present_ms %.2f\n",
                    sh, frame_median > 0.0 ? 100.0 * sh / frame_median : 0.0, median(surfaces), median(resolve),
                    median(present));
    }
};

// The player's keys over time: a loop of walking, strafing, sprinting, crouching and
// leaning, with the mouse turning and bursts of fire.
void drive(int frame) {
    using engine::key::W;
    const int phase = frame % 480;
    auto hold = [&](engine::Scancode k, int from, int to) {
        if (phase == from) engine::push_key_event(k, true);
        if (phase == to) engine::push_key_event(k, false);
    };
    hold(W, 0, 300);
    hold(engine::key::A, 60, 120);
    hold(engine::key::D, 200, 260);
    hold(engine::key::LShift, 130, 190);
    hold(engine::key::C, 330, 332);  // crouch on, then off: C toggles
    hold(engine::key::C, 400, 402);
    hold(engine::key::E, 420, 470);  // lean right
    if (phase % 90 >= 70 && phase % 90 < 80) engine::push_mouse_button_event(engine::MouseButton::Left, phase % 2 == 0);
    if (phase % 90 == 80) engine::push_mouse_button_event(engine::MouseButton::Left, false);
    engine::push_mouse_motion_event(phase < 240 ? 2.0f : -2.0f, 0.0f);
    engine::push_focus_event(true);
}

int practice(const Options& o) {
    engine::WindowSettings window = primary_window();
    window.width = o.width;
    window.height = o.height;
    engine::App app;
    build_app(app, false, window);
    Game& game = app.world.resource<Game>();
    morvel::Rules rules;
    rules.countdown = 0.0f;
    game.profile.rules = rules;
    game.profile.antialias = o.msaa;
    game.menu.pending_action = UiAction::StartPractice;
    std::vector<double> frame_ms;
    // Per measured frame, from the renderer's probe (which holds the last frame drawn).
    PassFigures passes;
    engine::gl::Probe& probe = engine::gl::probe();
    probe.timed = o.passes;
    app.add_system(engine::Schedule::Update, [&, frame = 0, shot = 0](engine::App& a) mutable {
        ++frame;
        // The first frames build shaders and upload the packs: leave them out of the figure.
        if (frame > 30) {
            frame_ms.push_back(a.world.resource<engine::Time>().delta * 1000.0);
            passes.add(probe);
        }
        if (o.every > 0 && frame % o.every == 0) {
            // What each picture should show, to compare with what it does.
            const auto& st = game.match.state;
            const auto& me = game.match.predicted;
            const auto& bot = st.players[1];
            std::printf("%s: round %u phase %d, me at %.2f %.2f %.2f hp %u stance %.2f aim %.2f%s%s, "
                        "bot at %.2f %.2f %.2f hp %u stance %.2f%s\n",
                        numbered(o.out, shot + 1).c_str(), st.round, static_cast<int>(st.phase), me.x, me.y, me.z,
                        me.hp, me.movement.stance, me.movement.aim, me.movement.sprinting ? " sprinting" : "",
                        me.reload > 0.0f ? " reloading" : "", bot.x, bot.y, bot.z, bot.hp, bot.movement.stance,
                        bot.movement.sprinting ? " sprinting" : "");
            a.request_screenshot(numbered(o.out, ++shot));
        }
        if (frame == o.frames) a.request_screenshot(o.out);
        if (frame > o.frames + 1) a.request_exit(0);
    });
    if (!app.startup()) return 1;
    for (int frame = 0; !app.exit_code(); ++frame) {
        drive(frame);
        app.update();
    }
    if (!frame_ms.empty()) {
        std::sort(frame_ms.begin(), frame_ms.end());
        std::printf("frames %zu, median frame time %.2f ms, 90th percentile %.2f ms\n", frame_ms.size(),
                    frame_ms[frame_ms.size() / 2], frame_ms[frame_ms.size() * 9 / 10]);
        passes.print(o.passes, frame_ms[frame_ms.size() / 2]);
    }
    return *app.exit_code();
}

std::string resident_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
    }
    return "?";
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.practice) return practice(o);
    engine::WindowSettings window = primary_window();
    window.width = o.width;
    window.height = o.height;
    engine::App app;
    if (o.opponent) {
        // The opponent alone, without the menus drawn over it.
        app.add_plugin(engine::default_plugins(window)).add_plugin(engine::ui_plugin());
        add_modules(app);
    } else {
        build_app(app, false, window);
    }
    app.world.resource<Game>().console.mat_wireframe = static_cast<std::uint8_t>(o.wireframe);
    app.world.resource<Game>().profile.antialias = o.msaa;
    still::Scene scene;
    scene.camera = o.camera;
    scene.eye = o.eye;
    scene.target = o.target;
    scene.first_person = o.first_person;
    scene.flash = o.flash;
    scene.shadows = o.shadows;
    scene.opponent = o.opponent;
    still::pose(app, scene);
    app.add_system(engine::Schedule::Update, [o, frame = 0](engine::App& a) mutable {
        if (++frame == o.frames) a.request_screenshot(o.out);
    });
    const double start = now();
    if (!app.startup()) return 1;
    app.update();
    const double first = now() - start;
    std::vector<double> times;
    for (int i = 1; i <= o.frames + 1; ++i) {
        double t = now();
        app.update();
        times.push_back(now() - t);
    }
    if (o.stats) {
        std::sort(times.begin(), times.end());
        std::printf("start-up to first frame %.0f ms, median frame %.1f ms over %zu frames, RSS%s\n", first * 1000.0,
                    times[times.size() / 2] * 1000.0, times.size(), resident_memory().c_str());
    }
    return 0;
}
