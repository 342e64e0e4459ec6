// Playback through SDL_mixer: a queued cue reaches the mixed output of SDL's disk driver,
// and without a usable device the silent fallback keeps the game running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "sound.h"

namespace {

using namespace engine;

// Runs frames until `done` holds or about `seconds` have passed.
template <class F>
bool run_until(App& app, F done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        app.update();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<char> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool any_sound(const std::vector<char>& bytes) {
    for (char b : bytes) {
        if (b != 0) return true;
    }
    return false;
}

TEST(Audio, QueuedClickReachesTheDiskDriversMix) {
    std::string path = (std::filesystem::temp_directory_path() / ("vantor_mix_" + std::to_string(::getpid()) + ".raw")).string();
    std::filesystem::remove(path);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

    App app;
    app.add_plugin(audio_plugin());
    app.add_system(Schedule::Startup, sound::setup);
    std::vector<Cue> queue;
    app.add_system(Schedule::Update, [&queue](App& a) { sound::play(a, queue, 1.0f); });
    ASSERT_TRUE(app.startup());
    ASSERT_TRUE(app.has_audio());

    // Silence until a cue is queued.
    ASSERT_TRUE(run_until(app, [&] { return read_all(path).size() >= 8192; }, 5.0));
    EXPECT_FALSE(any_sound(read_all(path)));

    queue.push_back(Cue::Click);
    EXPECT_TRUE(run_until(app, [&] { return any_sound(read_all(path)); }, 5.0)) << "the click never reached the mix";
    EXPECT_TRUE(queue.empty());
    // The player despawns itself when the sound is over.
    EXPECT_TRUE(run_until(app, [&] { return app.world.with<AudioPlayer>().empty(); }, 5.0));
    std::filesystem::remove(path);
}

TEST(Audio, FallsBackToTheSilentDriverWhenNoDeviceOpens) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    App app;
    app.add_plugin(audio_plugin());
    app.add_system(Schedule::Startup, sound::setup);
    ASSERT_TRUE(app.startup());
    EXPECT_TRUE(app.has_audio());
    std::vector<Cue> queue = {Cue::Tick, Cue::Click, Cue::Land};
    sound::play(app, queue, 0.55f);
    EXPECT_EQ(app.world.with<AudioPlayer>().size(), 3u);
    EXPECT_TRUE(run_until(app, [&] { return app.world.with<AudioPlayer>().empty(); }, 5.0));
}

// Without a device ALSA itself reports each failed probe on standard error; the program's own
// one-line notice is all that shows.
TEST(Audio, NoDeviceGivesOneLineOfItsOwn) {
    ::setenv("SDL_AUDIODRIVER", "alsa", 1);
    ::setenv("ALSA_CARD", "vantor-no-such-card", 1);  // no device on any machine
    const std::string path = (std::filesystem::temp_directory_path() / ("alsa-" + std::to_string(::getpid()))).string();
    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE* log = std::fopen(path.c_str(), "w");
    ASSERT_NE(log, nullptr);
    ::dup2(::fileno(log), 2);
    {
        App app;
        app.add_plugin(audio_plugin());
        app.startup();
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(log);
    const std::vector<char> bytes = read_all(path);
    const std::string text(bytes.begin(), bytes.end());
    std::filesystem::remove(path);
    ::unsetenv("ALSA_CARD");
    EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
    EXPECT_NE(text.find("audio: no device"), std::string::npos) << text;
}

TEST(Audio, ManyOverlappingCuesAllPlay) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    App app;
    app.add_plugin(audio_plugin());
    app.add_system(Schedule::Startup, sound::setup);
    ASSERT_TRUE(app.startup());
    // More cues at once than the 32 channels allocated at first.
    std::vector<Cue> queue(40, Cue::Reload);
    sound::play(app, queue, 1.0f);
    // A cue that found no channel would be gone after the second frame; Reload lasts 1.5 s.
    app.update();
    app.update();
    int playing = 0;
    app.world.each<AudioPlayer>([&](Entity, AudioPlayer&) { ++playing; });
    EXPECT_EQ(playing, 40);
}

}  // namespace
