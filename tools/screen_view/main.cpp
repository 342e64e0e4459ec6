// Draws one of the program's screens over the level, as the program shows it, and saves a
// screenshot: for looking at the menus at any window size.
//   vantor-screen-view [--size WxH] [--screen home|leaderboard|match] [--card 0|1|2] [--rows N]
//                      [--status TEXT] [--frames N] <out.png>
// --screen match starts a practice match (its countdown, the mouse not captured) to show the
// heads-up display.
// --rows gives the leaderboard page a board of N made-up rows with the player's own at rank 2
// (with 0 rows, an empty board); without it the page waits for its board. Nothing goes to the
// network. Needs a display (xvfb-run); run it with a throwaway HOME, it reads the profile.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "game/game.h"
#include "setup.h"

namespace {

struct Options {
    int width = 1280, height = 800;
    Screen screen = Screen::Home;
    bool match = false;
    int card = 0;
    std::optional<int> rows;
    std::string status;
    int frames = 12;
    std::string out;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vantor-screen-view [--size WxH] [--screen home|leaderboard|match] [--card 0|1|2] [--rows N]\n"
                 "                          [--status TEXT] [--frames N] <out.png>\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (++i >= argc) usage();
            return argv[i];
        };
        if (a == "--size") {
            if (std::sscanf(next().c_str(), "%dx%d", &o.width, &o.height) != 2) usage();
        } else if (a == "--screen") {
            std::string s = next();
            if (s == "home") {
                o.screen = Screen::Home;
            } else if (s == "leaderboard") {
                o.screen = Screen::Leaderboard;
            } else if (s == "match") {
                o.match = true;
            } else {
                usage();
            }
        } else if (a == "--card") {
            o.card = std::atoi(next().c_str());
        } else if (a == "--rows") {
            o.rows = std::atoi(next().c_str());
        } else if (a == "--status") {
            o.status = next();
        } else if (a == "--frames") {
            o.frames = std::atoi(next().c_str());
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else {
            usage();
        }
    }
    if (o.out.empty() || o.frames < 3 || o.card < 0 || o.card > 2) usage();
    return o;
}

morvel::Board made_up_board(int rows, const std::string& own_name) {
    const char* names[] = {"Kestrel", "Vantablack", "Noor", "Ilse \u00C5berg", "Rookie9c01",
                           "A name far longer than twenty", "Tomas", "Mireille", "Oskar", "Zo\u00EB"};
    morvel::Board board;
    for (int i = 0; i < rows; ++i) {
        morvel::Leader l;
        l.rank = static_cast<std::uint32_t>(i + 1);
        l.name = i == 1 ? own_name : names[i % 10];
        l.wins = static_cast<std::uint32_t>(60 - 3 * i);
        l.losses = static_cast<std::uint32_t>(4 + 2 * i);
        l.rating = 1850 - 45 * i;
        board.top.push_back(l);
    }
    if (rows > 1) board.me = board.top[1];
    return board;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    engine::WindowSettings window = primary_window();
    window.width = o.width;
    window.height = o.height;
    engine::App app;
    build_app(app, false, window);
    Game& game = app.world.resource<Game>();
    game.menu.screen = o.screen;
    game.menu.home_card = static_cast<std::uint8_t>(o.card);
    game.menu.status_text = o.status;
    if (o.rows) game.menu.leaderboard = made_up_board(*o.rows, game.profile.name);
    if (o.match) {
        game::start_match(game, 0, {game.profile.name, "Bot"}, std::string(morvel::modes::practice), morvel::Rules{});
    }
    app.add_system(engine::Schedule::Update, [o, frame = 0](engine::App& a) mutable {
        if (++frame == o.frames) a.request_screenshot(o.out);
        if (frame > o.frames + 1) a.request_exit(0);
    });
    return app.run();
}
