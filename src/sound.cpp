// Synthesis of the fourteen sound effects and their playback.
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sound {

namespace {

// Turns a table of tone segments into WAV data at start-up and spawns an audio player for each cue
// queued during play. setup runs through the cues, has their segments mixed into float samples and
// packed as 16-bit PCM, and keeps the handles in Bank; play then combines a handle with the
// table's base volume. A cue's number indexes both the table and Bank, so their orders must agree.
// setup must run before play first needs Bank. The noise is seeded with a constant, so the same
// segments give the same samples on each run.
struct Sound {
    float volume;
    std::vector<Segment> segments;
};

// In `Cue` order.
const std::array<Sound, cue_count>& table() {
    // Built on the first call and kept until the program ends. A row is the volume, then segments
    // of start, duration, f0, f1 and noise. A missing row would still compile and leave an empty
    // sound at volume 0.
    static const std::array<Sound, cue_count> sounds = {{
        {0.2f, {{0.0f, 0.07f, 690.0f, 280.0f, 0.18f}}},
        {0.32f, {{0.0f, 0.16f, 640.0f, 620.0f, 0.0f}}},
        {0.32f, {{0.0f, 0.32f, 1150.0f, 1390.0f, 0.0f}}},
        {0.78f, {{0.0f, 0.33f, 218.0f, 36.0f, 0.56f}, {0.0f, 0.12f, 1370.0f, 100.0f, 0.5f}}},
        {0.35f, {{0.0f, 0.46f, 172.0f, 40.0f, 0.62f}}},
        {0.78f, {{0.0f, 0.31f, 130.0f, 37.0f, 0.44f}}},
        {0.32f, {{0.0f, 0.13f, 1300.0f, 880.0f, 0.36f}, {0.025f, 0.2f, 2180.0f, 1720.0f, 0.0f}}},
        {0.32f,
         {{0.0f, 0.23f, 540.0f, 130.0f, 0.84f},
          {0.49f, 0.23f, 345.0f, 145.0f, 0.71f},
          {1.3f, 0.24f, 620.0f, 310.0f, 0.55f}}},
        {0.32f,
         {{0.0f, 0.57f, 330.0f, 330.0f, 0.0f},
          {0.1f, 0.57f, 494.0f, 494.0f, 0.0f},
          {0.2f, 0.57f, 660.0f, 660.0f, 0.0f},
          {0.3f, 0.65f, 988.0f, 988.0f, 0.0f}}},
        {0.32f,
         {{0.0f, 0.56f, 370.0f, 360.0f, 0.0f},
          {0.1f, 0.57f, 311.0f, 310.0f, 0.0f},
          {0.2f, 0.63f, 233.0f, 211.0f, 0.0f}}},
        {0.14f, {{0.0f, 0.18f, 102.0f, 53.0f, 0.54f}}},
        {0.055f, {{0.0f, 0.13f, 135.0f, 73.0f, 0.79f}}},
        {0.23f, {{0.0f, 0.23f, 102.0f, 37.0f, 0.58f}, {0.03f, 0.13f, 212.0f, 130.0f, 0.82f}}},
        {0.3f, {{0.0f, 0.32f, 89.0f, 35.0f, 0.51f}, {0.04f, 0.17f, 146.0f, 65.0f, 0.8f}}},
    }};
    return sounds;
}

// Low byte first, as WAV requires, whatever the machine's own byte order: 0x1234 becomes 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

// Copies exactly four characters without the terminator, so a tag must have four; "fmt " needs its
// space.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

// The span points into the static table, so it stays valid for the program's life.
std::span<const Segment> segments(Cue cue) { return table()[static_cast<std::size_t>(cue)].segments; }

float base_volume(Cue cue) { return table()[static_cast<std::size_t>(cue)].volume; }

std::vector<float> synthesize_samples(std::span<const Segment> segs) {
    const float rate = static_cast<float>(kSampleRate);
    float longest = 0.0f;
    // Segments may overlap, so the length is the latest end, not the sum: 0 to 0.13 s with 0.025
    // to 0.225 s gives about 5400 samples. No segments give an empty buffer.
    for (const Segment& s : segs) longest = std::max(longest, s.start + s.duration);
    const auto n = static_cast<std::size_t>(longest * rate);
    std::vector<float> buffer(n, 0.0f);

    // One noise generator for the whole sound, reseeded for every sound.
    std::uint32_t state = 1234567u;
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    for (const Segment& s : segs) {
        const auto count = static_cast<std::size_t>(s.duration * rate);
        const auto first = static_cast<std::size_t>(s.start * rate);
        // Skips segments shorter than one sample. Start, duration and total are truncated
        // separately, so first + count can pass n; the loop's second test keeps writes inside the
        // buffer.
        if (count == 0 || first >= n) continue;
        // Phase and filter restart with each segment, while the noise state runs on, so reordering
        // segments changes their noise.
        float phase = 0.0f;
        float filtered = 0.0f;
        for (std::size_t i = 0; i < count && first + i < n; ++i) {
            const float t = static_cast<float>(i) / rate;
            // Runs from 0 to just under 1. The glide is even in pitch: 218 to 36 Hz passes about
            // 89 Hz half way, not 127. The phase is summed step by step because the frequency
            // keeps changing, and f0 must not be zero.
            const float p = t / s.duration;
            // Exponential glide from f0 to f1.
            phase = phase + (s.f0 * powf(s.f1 / s.f0, p)) * two_pi / rate;
            // Unsigned overflow is intended: the generator works modulo 2^32. The next line maps 0
            // to -1 and 2^31 to 0.
            state = state * 1664525u + 1013904223u;
            const float white = static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f;
            // Low-pass whose smoothing grows as the segment goes on.
            filtered = filtered + (1.0f - p) * (white - filtered) * 0.82f;
            const float value = s.noise * filtered * 1.65f + sinf(phase) * (1.0f - s.noise);
            // Rises linearly from 0 over about 2.1 ms (1/470 s) and decays to about 0.25 % by the
            // end, so a segment neither starts nor stops with a click.
            const float envelope = expf(-6.0f * p) * std::min(470.0f * t, 1.0f);
            buffer[first + i] += envelope * value;
        }
    }
    return buffer;
}

std::vector<std::uint8_t> synthesize_sound(std::span<const Segment> segs) {
    const std::vector<float> samples = synthesize_samples(segs);
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + data_bytes);
    put_tag(wav, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + data - 8.
    put_u32(wav, data_bytes + 36);
    put_tag(wav, "WAVE");
    put_tag(wav, "fmt ");
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, 1);  // mono
    put_u32(wav, kSampleRate);
    put_u32(wav, kSampleRate * 2);  // bytes per second
    put_u16(wav, 2);                // block size
    put_u16(wav, 16);               // bits per sample
    put_tag(wav, "data");
    put_u32(wav, data_bytes);
    for (float v : samples) {
        // Clamp before the conversion: loud overlaps saturate instead of wrapping around.
        const float scaled = std::clamp(v * 24600.0f, -32768.0f, 32767.0f);
        put_u16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return wav;
}

void setup(engine::App& app) {
    auto& store = app.world.assets<engine::AudioSource>();
    Bank bank;
    for (std::size_t i = 0; i < cue_count; ++i) {
        bank.sounds[i] = store.add(engine::AudioSource{synthesize_sound(segments(static_cast<Cue>(i)))});
    }
    app.world.insert_resource(bank);
}

void play(engine::App& app, std::vector<Cue>& queue, float volume) {
    std::vector<Cue> cues;
    // Taken before the volume test, so cues queued while muted do not all sound once the volume is
    // raised.
    cues.swap(queue);
    if (volume <= 0.0f) return;
    const Bank& bank = app.world.resource<Bank>();
    for (Cue cue : cues) {
        engine::AudioPlayer player;
        player.source = bank.sounds[static_cast<std::size_t>(cue)];
        player.settings.despawn = true;
        player.settings.volume = base_volume(cue) * volume;
        app.world.spawn(player);
    }
}

void SoundPlugin::build(engine::App& app) const {
    app.add_system(engine::Schedule::Startup, setup);
    // The two function pointers are copied into the system, which therefore does not depend on the
    // plugin object, a temporary in add_modules.
    app.add_system(engine::Schedule::Update, [queue = queue, volume = volume](engine::App& a) {
        play(a, queue(a.world), volume(a.world));
    });
}

}  // namespace sound
