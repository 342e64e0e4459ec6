// Synthesized sound effects: built once at start-up as 24 kHz 16-bit mono WAV data, played
// as cues queued by the game during a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/app.h"

// The index of a sound in `Bank`.
enum class Cue : std::uint8_t {
    Click = 0,
    Tick = 1,
    Go = 2,
    Shot = 3,
    EnemyShot = 4,
    Hurt = 5,
    Hit = 6,
    Reload = 7,
    RoundWon = 8,
    RoundLost = 9,
    Footstep1 = 10,
    Footstep2 = 11,
    Footstep3 = 12,
    Land = 13,
};
inline constexpr std::size_t cue_count = 14;
static_assert(cue_count == static_cast<std::size_t>(Cue::Land) + 1);

// Resource: the fourteen sounds in `Cue` order.
struct Bank {
    std::array<engine::Handle<engine::AudioSource>, cue_count> sounds{};
};

namespace sound {

inline constexpr std::uint32_t kSampleRate = 24000;

// One tone segment: start (s), duration (s), start and end frequency (Hz), noise mix
// (0 pure tone, 1 pure noise).
struct Segment {
    float start;
    float duration;
    float f0;
    float f1;
    float noise;
};

// The segments of one cue's sound, and its base volume (linear).
std::span<const Segment> segments(Cue cue);
float base_volume(Cue cue);

// The samples of a sound, before conversion to 16 bits (f32 arithmetic throughout).
std::vector<float> synthesize_samples(std::span<const Segment> segments);
// A complete WAV file: 44-byte header and 2 bytes per sample.
std::vector<std::uint8_t> synthesize_sound(std::span<const Segment> segments);

// Start-up system: synthesizes the fourteen sounds, adds them to the audio store and
// inserts `Bank`.
void setup(engine::App& app);

// Plays every queued cue, in queue order, at its base volume times `volume`, each as its
// own self-despawning player; the queue is left empty. With `volume` at 0 or below the
// cues are dropped. The every-frame system calls this with the plugin's queue and volume.
void play(engine::App& app, std::vector<Cue>& queue, float volume);

// Adds `setup` to the start-up schedule and `play` (last) to the update chain, on the cue
// queue and at the volume these find in the world (the game's effects and profile).
struct SoundPlugin {
    std::vector<Cue>& (*queue)(engine::World& world);
    float (*volume)(engine::World& world);
    void build(engine::App& app) const;
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace sound
