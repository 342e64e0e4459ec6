// Synthesized sounds: lengths, WAV bytes, clamping, determinism, and cue playback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "sound.h"

namespace {

// Checks synthesized sounds at three levels: raw float samples, the WAV bytes made from them, and
// the players started from the bank. Small little-endian readers pick header fields and samples
// out of the bytes, and one table of expected lengths and volumes drives the per-cue loops. The
// sample tests rebuild the float mix separately, so the 16-bit conversion can be compared with its
// input. The bank and playback tests each make a fresh app and run setup before they read the bank
// or play a queue.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before its shift; as a promoted int, a value of 128 or
    // more would shift into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t read_u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Samples start after the 44 header bytes and take two bytes each, so sample 1 is read at byte 46.
// The cast gives back the sign: 0xFFFF reads as -1.
std::int16_t sample(const std::vector<std::uint8_t>& wav, std::size_t i) {
    return static_cast<std::int16_t>(read_u16(wav, 44 + 2 * i));
}

struct Expected {
    Cue cue;
    // Length at 24000 samples a second: 1680 is 0.07 s.
    std::size_t samples;
    float volume;
};

const Expected kExpected[] = {
    {Cue::Click, 1680, 0.2f},      {Cue::Tick, 3840, 0.32f},      {Cue::Go, 7680, 0.32f},
    {Cue::Shot, 7920, 0.78f},      {Cue::EnemyShot, 11040, 0.35f}, {Cue::Hurt, 7440, 0.78f},
    {Cue::Hit, 5400, 0.32f},       {Cue::Reload, 36960, 0.32f},   {Cue::RoundWon, 22800, 0.32f},
    {Cue::RoundLost, 19920, 0.32f}, {Cue::Footstep1, 4320, 0.14f}, {Cue::Footstep2, 3120, 0.055f},
    {Cue::Footstep3, 5520, 0.23f}, {Cue::Land, 7680, 0.3f},
};

TEST(Sound, LengthsHeadersAndVolumesOfAllFourteen) {
    std::size_t total = 0;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(static_cast<int>(e.cue));
        std::vector<std::uint8_t> wav = sound::synthesize_sound(sound::segments(e.cue));
        // Stops the test on a wrong length, because the readers below index without a bounds
        // check. Click gives 2 * 1680 + 44 = 3404 bytes.
        ASSERT_EQ(wav.size(), 2 * e.samples + 44);
        EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
        // The RIFF size leaves out its own field and the tag before it, 8 bytes in all: 3396 for a
        // file of 3404.
        EXPECT_EQ(read_u32(wav, 4), 2 * e.samples + 36);
        EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(read_u32(wav, 16), 16u);
        EXPECT_EQ(read_u16(wav, 20), 1);  // PCM
        EXPECT_EQ(read_u16(wav, 22), 1);  // mono
        EXPECT_EQ(read_u32(wav, 24), 24000u);
        // Bytes per second: 24000 samples of 2 bytes in one channel.
        EXPECT_EQ(read_u32(wav, 28), 48000u);
        EXPECT_EQ(read_u16(wav, 32), 2);
        EXPECT_EQ(read_u16(wav, 34), 16);
        EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
        EXPECT_EQ(read_u32(wav, 40), 2 * e.samples);
        EXPECT_FLOAT_EQ(sound::base_volume(e.cue), e.volume);
        // The envelope starts at 0 and the sound is not silent.
        EXPECT_EQ(sample(wav, 0), 0);
        int peak = 0;
        for (std::size_t i = 0; i < e.samples; ++i) peak = std::max(peak, std::abs(int{sample(wav, i)}));
        EXPECT_GT(peak, 1000);
        total += e.samples;
    }
    EXPECT_EQ(total, 145320u);
}

TEST(Sound, SynthesisIsByteIdenticalAcrossRuns) {
    for (const Expected& e : kExpected) {
        EXPECT_EQ(sound::synthesize_sound(sound::segments(e.cue)), sound::synthesize_sound(sound::segments(e.cue)))
            << static_cast<int>(e.cue);
    }
    // The noise generator restarts for every sound: a sound made after another is unchanged.
    auto shot_first = sound::synthesize_sound(sound::segments(Cue::Shot));
    sound::synthesize_sound(sound::segments(Cue::Land));
    EXPECT_EQ(sound::synthesize_sound(sound::segments(Cue::Shot)), shot_first);
}

TEST(Sound, SamplesFollowTheFormula) {
    // Sample 1 of a pure tone by hand: t = 1/24000, p = t / d, the phase advanced twice
    // (samples 0 and 1), envelope e^(-6p) * min(470 t, 1); 16-bit value truncated toward zero.
    const sound::Segment tone{0.0f, 0.16f, 640.0f, 620.0f, 0.0f};
    std::vector<float> s = sound::synthesize_samples({&tone, 1});
    const float two_pi = 6.2831855f;
    const float t = 1.0f / 24000.0f;
    const float p = t / 0.16f;
    // Sample 0 already advances the phase by a full step at the starting frequency, since p is 0
    // there; sample 1 adds the second step at the slightly lower swept frequency.
    float phase = 640.0f * two_pi / 24000.0f;
    phase = phase + (640.0f * powf(620.0f / 640.0f, p)) * two_pi / 24000.0f;
    const float expected = expf(-6.0f * p) * std::min(470.0f * t, 1.0f) * sinf(phase);
    EXPECT_FLOAT_EQ(s[1], expected);
    std::vector<std::uint8_t> wav = sound::synthesize_sound({&tone, 1});
    // Here the scaled value is about 158.2, stored as 158.
    EXPECT_EQ(sample(wav, 1), static_cast<std::int16_t>(expected * 24600.0f));

    // A segment starting later adds nothing before its first sample.
    const sound::Segment late[] = {{0.0f, 0.05f, 500.0f, 500.0f, 0.0f}, {0.1f, 0.05f, 500.0f, 500.0f, 0.0f}};
    std::vector<float> gap = sound::synthesize_samples(late);
    ASSERT_EQ(gap.size(), 3600u);
    // The first tone fills samples 0 to 1199 and the second starts at 0.1 s, sample 2400. That
    // sample is zero too, because the envelope's 470 t ramp starts from 0, so 2401 is the first
    // that sounds.
    for (std::size_t i = 1200; i <= 2400; ++i) ASSERT_EQ(gap[i], 0.0f) << i;
    EXPECT_NE(gap[2401], 0.0f);
}

TEST(Sound, LoudOverlapsClampInsteadOfWrapping) {
    // RoundWon stacks four tones: its mix goes past full scale.
    std::vector<float> raw = sound::synthesize_samples(sound::segments(Cue::RoundWon));
    std::vector<std::uint8_t> wav = sound::synthesize_sound(sound::segments(Cue::RoundWon));
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        float scaled = raw[i] * 24600.0f;
        std::int16_t s = sample(wav, i);
        // The raw mix is not clamped, so it shows which samples must sit at a limit: those from
        // about 1.332 upward, as 32767 / 24600.
        if (scaled >= 32767.0f) {
            ASSERT_EQ(s, 32767) << i;
            ++clipped;
        } else if (scaled <= -32768.0f) {
            ASSERT_EQ(s, -32768) << i;
            ++clipped;
        } else {
            ASSERT_EQ(s, static_cast<std::int16_t>(std::trunc(scaled))) << i;
        }
    }
    // Without at least one clipped sample the loop would only have tested plain truncation.
    EXPECT_GT(clipped, 0u);
}

TEST(Sound, EqualFrequenciesKeepAConstantPitch) {
    // One tone of RoundWon (330 Hz): zero crossings every 1/660 s throughout.
    const sound::Segment tone = sound::segments(Cue::RoundWon)[0];
    std::vector<float> s = sound::synthesize_samples({&tone, 1});
    std::vector<std::size_t> crossings;
    for (std::size_t i = 2; i < s.size(); ++i) {
        // The envelope is never negative, so it scales the wave without moving its sign changes.
        if ((s[i - 1] < 0.0f) != (s[i] < 0.0f)) crossings.push_back(i);
    }
    ASSERT_GT(crossings.size(), 300u);
    // Each crossing is rounded to a whole sample, while the true spacing is about 36.36. Averaging
    // over ten gaps keeps that rounding error to about 0.1, well inside the 0.5 allowed.
    double early = double(crossings[20] - crossings[10]) / 10.0;
    double late = double(crossings[crossings.size() - 10] - crossings[crossings.size() - 20]) / 10.0;
    EXPECT_NEAR(early, 24000.0 / 660.0, 0.5);
    EXPECT_NEAR(late, 24000.0 / 660.0, 0.5);
}

TEST(Sound, SetupFillsTheBankInCueOrder) {
    engine::App app;
    sound::setup(app);
    const Bank& bank = app.world.resource<Bank>();
    auto& store = app.world.assets<engine::AudioSource>();
    EXPECT_EQ(store.size(), cue_count);
    for (const Expected& e : kExpected) {
        // A cue's enum value is its index in the bank, so reordering the enum or the bank alone
        // would pair cues with the wrong sounds.
        const engine::AudioSource* src = store.get(bank.sounds[static_cast<std::size_t>(e.cue)]);
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->bytes.size(), 2 * e.samples + 44);
    }
}

TEST(Sound, PlayStartsOnePlayerPerCueAndEmptiesTheQueue) {
    engine::App app;
    sound::setup(app);
    const Bank& bank = app.world.resource<Bank>();

    // Shot is queued twice to show that repeats are not merged: each gets its own player on the
    // same bank source.
    std::vector<Cue> queue = {Cue::Shot, Cue::Click, Cue::Shot};
    sound::play(app, queue, 0.5f);
    EXPECT_TRUE(queue.empty());
    std::vector<engine::Entity> players = app.world.with<engine::AudioPlayer>();
    ASSERT_EQ(players.size(), 3u);
    const Cue order[] = {Cue::Shot, Cue::Click, Cue::Shot};
    for (std::size_t i = 0; i < 3; ++i) {
        // Relies on the players being listed in the order they were started, which is the queue's
        // order.
        const auto& p = *app.world.get<engine::AudioPlayer>(players[i]);
        EXPECT_EQ(p.source, bank.sounds[static_cast<std::size_t>(order[i])]);
        // The cue's own volume times the one passed in: a Shot plays at 0.78 * 0.5 = 0.39.
        EXPECT_FLOAT_EQ(p.settings.volume, sound::base_volume(order[i]) * 0.5f);
        EXPECT_TRUE(p.settings.despawn);
        EXPECT_FALSE(p.settings.paused);
        EXPECT_FALSE(p.settings.muted);
    }

    // Volume 0 drops the cues but still empties the queue, so nothing plays late.
    for (float silent : {0.0f, -0.1f}) {
        queue = {Cue::Hit, Cue::Land};
        sound::play(app, queue, silent);
        EXPECT_TRUE(queue.empty());
        // Still the three players from the first call: no frame has run to remove them, and the
        // silent calls added none.
        EXPECT_EQ(app.world.with<engine::AudioPlayer>().size(), 3u);
    }
}

}  // namespace
