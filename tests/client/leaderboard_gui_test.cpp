// The leaderboard page against the real vantor-server on loopback: two network clients play
// a one-round ranked match, then the program's own application opens the page as the player
// of one of them and shows both rows, its own in the accent colour.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/game.h"
#include "morvel_net/net.h"
#include "server_process.h"
#include "setup.h"

namespace {

using namespace std::chrono_literals;
using vantor::testing::ServerProcess;
using vantor::testing::TempDir;

std::string token(int n) {
    std::string t(64, '0');
    t.back() = static_cast<char>('0' + n);
    return t;
}

// A ranked player that strafes off the centre line for a second, then slot 0 fires ahead.
struct Player {
    morvel::Net net;
    std::optional<morvel::Event::Start> start;
    std::chrono::steady_clock::time_point started_at;
    bool finished = false;
    std::optional<std::string> error;

    void frame() {
        for (morvel::Event& e : net.poll()) {
            if (auto* s = std::get_if<morvel::Event::Start>(&e.value)) {
                start = *s;
                started_at = std::chrono::steady_clock::now();
            }
            if (auto* s = std::get_if<morvel::Event::State>(&e.value)) {
                finished = s->state.phase == morvel::Phase::finished;
            }
            if (auto* s = std::get_if<morvel::Event::Error>(&e.value)) error = s->message;
        }
        if (!start || !net.session()) return;
        const float t = std::chrono::duration<float>(std::chrono::steady_clock::now() - started_at).count();
        morvel::Input in;
        in.x = t < 1.0f ? (start->slot == 0 ? 1.0f : -1.0f) : 0.0f;
        in.yaw = start->slot == 0 ? 0.0f : 3.1415927f;
        in.fire = start->slot == 0 && t >= 1.0f;
        net.send(in);
    }
};

struct Rgb {
    int r, g, b;
};

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels of the window rectangle (x0, y0) to (x1, y1) within `tolerance` of `colour`.
int count_near(const engine::Screenshot& s, int x0, int y0, int x1, int y1, Rgb colour, int tolerance) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = s.rgb.data() + (static_cast<std::size_t>(y) * s.width + x) * 3;
            n += near({p[0], p[1], p[2]}, colour, tolerance);
        }
    }
    return n;
}

TEST(LeaderboardPage, ShowsTheRowsOfARealServer) {
    TempDir dir;
    auto server = vantor::testing::start_test_server(VANTOR_SERVER_PATH, dir.path,
                                                      {{"MATCH_RULES", "{\"goal\":1,\"countdown\":0}"}});
    const auto banner = server->banner();
    ASSERT_TRUE(banner) << server->stderr_text();
    const std::string origin = "http://127.0.0.1:" + std::to_string(ServerProcess::port_of(*banner));

    Player a, b;
    a.net.connect_with_rules(origin, "P1", token(1), "ranked", "", std::nullopt);
    b.net.connect_with_rules(origin, "P2", token(2), "ranked", "", std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(a.finished && b.finished) && !a.error && !b.error && std::chrono::steady_clock::now() < deadline) {
        a.frame();
        b.frame();
        std::this_thread::sleep_for(4ms);
    }
    ASSERT_TRUE(a.finished && b.finished) << a.error.value_or("") << b.error.value_or("");

    // The program as P1, with a throwaway HOME.
    const auto home = dir.path / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    engine::WindowSettings window = primary_window();
    window.resizable = false;
    window.present_mode = engine::PresentMode::AutoNoVsync;
    engine::App app;
    build_app(app, false, window);
    Game& game = app.world.resource<Game>();
    game.profile.name = "P1";
    game.profile.server = origin;
    game.profile.tokens[origin] = token(1);
    game.profile.antialias = false;
    ASSERT_TRUE(app.startup());

    // The LEADERBOARD tab's action, as a click stores it.
    game.menu.pending_action = UiAction::Navigate;
    game.menu.action_target = Screen::Leaderboard;
    const auto board_deadline = std::chrono::steady_clock::now() + 15s;
    while (!game.menu.leaderboard && std::chrono::steady_clock::now() < board_deadline) {
        app.update();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(game.menu.leaderboard) << game.menu.status_text;
    ASSERT_EQ(game.menu.leaderboard->top.size(), 2u);
    ASSERT_TRUE(game.menu.leaderboard->me);
    EXPECT_EQ(game.menu.leaderboard->me->name, "P1");
    EXPECT_EQ(game.menu.screen, Screen::Leaderboard);

    for (int i = 0; i < 3; ++i) app.update();
    engine::Screenshot shot;
    app.request_screenshot([&shot](const engine::Screenshot& s) { shot = s; });
    app.update();
    ASSERT_EQ(shot.width, 1280);
    shot.save_png(std::string(SCENE_OUT) + "/leaderboard_server.png");

    // At 1280 x 800 the canvas is 1440 x 900 at scale 8/9: the rows start at design
    // (0.06 W + 38, 0.5 H - 279 + 210) = (124.4, 381), 43 units each, 626 wide.
    const float s = 800.0f / 900.0f;
    const Rgb accent{240, 158, 69}, text{244, 241, 229};
    int accent_px[2], text_px[2];
    for (int row = 0; row < 2; ++row) {
        const int x0 = static_cast<int>(124.4f * s), x1 = static_cast<int>((124.4f + 626) * s);
        const int y0 = static_cast<int>((381 + 43.0f * row) * s) + 1;
        const int y1 = static_cast<int>((381 + 43.0f * (row + 1)) * s) - 1;
        accent_px[row] = count_near(shot, x0, y0, x1, y1, accent, 24);
        text_px[row] = count_near(shot, x0, y0, x1, y1, text, 24);
    }
    const int mine = static_cast<int>(game.menu.leaderboard->me->rank) - 1;
    ASSERT_TRUE(mine == 0 || mine == 1);
    const int other = 1 - mine;
    // Each row shows its texts: the player's own in the accent colour, the other's in TEXT.
    EXPECT_GT(accent_px[mine], 40) << "own row";
    EXPECT_LT(text_px[mine], accent_px[mine] / 4) << "own row";
    EXPECT_GT(text_px[other], 40) << "other row";
    EXPECT_LT(accent_px[other], text_px[other] / 4) << "other row";
}

}  // namespace
