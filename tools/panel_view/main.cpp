// Draws each menu panel, with sample contents, over the program as it runs (the start page's
// world, or a practice match behind the in-match panels) and saves one PNG per panel:
//   vantor-panel-view [--size WxH] <out-dir>
// Needs a display (xvfb-run). The profile is a throwaway one: HOME is not read or written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/game.h"
#include "setup.h"

namespace {

// One picture to take. The name becomes the PNG's file name, so two shots with the same name would
// write to the same path. The setup runs once, on a newly made Game, at the first of the shot's
// frames.
struct Shot {
    std::string name;
    std::function<void(Game&)> setup;
};

// Repeats the 60-character sentence until there are at least n characters, then cuts to exactly n,
// even inside a word: 16384 takes 274 copies (16440) and drops the last 56. The text is plain
// ASCII, so the cut cannot split a character. Zero gives an empty string.
std::string long_text(std::size_t n) {
    const std::string words = "The server closed the connection: protocol error in message ";
    std::string s;
    while (s.size() < n) s += words;
    s.resize(n);
    return s;
}

// Setups call this before they write their own screen, score or winner, so that whatever
// start_match puts there does not replace their values.
void practice_match(Game& g) {
    game::start_match(g, 0, {g.profile.name, "Bot \u00B7 Hard"}, std::string(morvel::modes::practice), morvel::Rules{});
}

// The order here is the order of the pictures: main finds a shot by its index, and gives index 2,
// for example, frames 24 to 35. The lambdas capture nothing and work only on the Game they are
// handed.
std::vector<Shot> shots() {
    return {
        {"private", [](Game& g) { g.menu.screen = Screen::PrivateMatch; }},
        {"private-code",
         [](Game& g) {
             g.menu.screen = Screen::PrivateMatch;
             // Four characters, two short of what the message below asks for, so the code and the
             // status text agree.
             g.menu.room_code = "AB12";
             g.menu.status_text = "Enter a six-character room code.";
         }},
        {"practice",
         [](Game& g) {
             g.menu.screen = Screen::Practice;
             // This changes the profile, not the menu. main hands the profile on to the next Game,
             // so the change is passed along to the later shots too.
             g.profile.difficulty = morvel::Difficulty::hard;
         }},
        {"rules",
         [](Game& g) {
             g.menu.screen = Screen::MatchRules;
             // The rules must be stored before the next line reaches through them to set the
             // countdown.
             g.menu.profile_edit.rules = morvel::Rules{};
             g.menu.profile_edit.rules->countdown = 2.5f;
         }},
        {"lobby",
         [](Game& g) {
             g.menu.screen = Screen::MatchLobby;
             g.menu.status_text = "Waiting for your friend\u2026";
             g.menu.room_code = "K7P2QX";
         }},
        {"lobby-search",
         [](Game& g) {
             g.menu.screen = Screen::MatchLobby;
             g.menu.status_text = "Searching for an opponent\u2026";
         }},
        {"ended",
         [](Game& g) {
             g.menu.screen = Screen::ConnectionEnded;
             // A very long message, to show how the panel copes with text far beyond its size.
             g.menu.status_text = long_text(16384);
         }},
        {"settings", [](Game& g) { g.menu.screen = Screen::Settings; }},
        {"settings-error",
         [](Game& g) {
             g.menu.screen = Screen::Settings;
             // Only the edited copy of the name is emptied; the profile keeps its own.
             g.menu.profile_edit.name.clear();
             g.menu.status_text = "Enter a name and a valid server address.";
         }},
        {"controls", [](Game& g) { g.menu.screen = Screen::Controls; }},
        {"map", [](Game& g) { g.menu.screen = Screen::MapView; }},
        {"menu",
         [](Game& g) {
             practice_match(g);
             g.menu.screen = Screen::MatchMenu;
         }},
        {"settings-match",
         [](Game& g) {
             practice_match(g);
             g.menu.screen = Screen::Settings;
         }},
        {"result",
         [](Game& g) {
             practice_match(g);
             // The match was started as practice; only its mode is changed, after the start, to
             // get the ranked form of the result.
             g.match.mode = morvel::modes::ranked;
             // Player 0 has the 5 and is also the winner set below, so score and outcome agree.
             // The 12 hits from 30 shots make 40%.
             g.match.state.score = {5, 3};
             g.match.state.winner = 0;
             g.match.state.players[0].hits = 12;
             g.match.state.players[0].shots = 30;
             g.menu.leaderboard = morvel::Board{{}, morvel::Leader{3, g.profile.name, 10, 4, 1532}};
             g.menu.status_text = "Opponent left the match.";
             g.menu.screen = Screen::MatchResult;
         }},
        {"result-practice",
         [](Game& g) {
             practice_match(g);
             g.match.state.score = {2, 5};
             // The reverse of the ranked shot: player 1 has the 5 points, so the player's own side
             // loses.
             g.match.state.winner = 1;
             g.menu.screen = Screen::MatchResult;
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1280, height = 800;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Both numbers must be read: "640" alone gives 1, the test fails, and the argument falls
        // through to the usage message because it starts with a dash.
        if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else {
            std::fprintf(stderr, "usage: vantor-panel-view [--size WxH] <out-dir>\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: vantor-panel-view [--size WxH] <out-dir>\n");
        return 2;
    }
    // A throwaway profile folder: nothing of the player's is read or changed.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "vantor-panel-view";
    // Set before the app is built, so that anything that looks for the profile during the build
    // already gets this folder.
    use_home(home);

    engine::App app;
    build_sized_app(app, width, height);
    const std::vector<Shot> list = shots();
    // Each panel gets a fresh game, some frames to settle, then its picture.
    constexpr int frames_per_shot = 12;
    // The counter lives in the lambda and goes up once per update; division gives the shot and the
    // remainder its step, so frame 25 is step 1 of shot 2. The list and the output folder are
    // captured by reference and outlive the run.
    app.add_system(engine::Schedule::Update, [&, frame = 0](engine::App& a) mutable {
        const int shot = frame / frames_per_shot, step = frame % frames_per_shot;
        ++frame;
        // Checked before the list is indexed. With 15 shots of 12 frames, frame 180 is the first
        // to land here.
        if (shot >= static_cast<int>(list.size())) {
            a.request_exit(0);
            return;
        }
        Game& g = a.world.resource<Game>();
        // Step 0 replaces the whole Game, so no menu or match state leaks from one panel into the
        // next; only the profile is carried over.
        if (step == 0) {
            Profile profile = g.profile;
            g = Game::with_profile(profile);
            list[static_cast<std::size_t>(shot)].setup(g);
        }
        if (step == frames_per_shot - 1) a.request_screenshot(out + "/" + list[static_cast<std::size_t>(shot)].name + ".png");
    });
    // The result is kept so that the folder can be removed once the run is over and the exit code
    // still returned.
    const int rc = app.run();
    std::filesystem::remove_all(home);
    return rc;
}
