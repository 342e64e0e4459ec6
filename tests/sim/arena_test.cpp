// The arena table: entries, stacking, mirror pairs and the box form.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string_view>
#include <vector>

#include "morvel_sim/arena.h"

namespace morvel {
namespace {

// Checks the fixed table of 29 solids in its two forms: boxes() gives a kind, center and size, and
// geometry() gives the minimum and maximum corners at the same index. The tests address solids by
// literal index, so the order of the table is part of what they fix: 0 is the middle block, 1 to
// 14 are one half, and 15 to 28 mirror them. Floats are mostly compared exactly, with FLOAT_EQ for
// some rounded sums.
TEST(Arena, TwentyNineSolids) {
    EXPECT_EQ(arena::boxes().size(), 29u);
    EXPECT_EQ(arena::geometry().size(), 29u);
}

struct SolidCase {
    std::size_t index;
    std::string_view kind;
    std::array<float, 3> center;
    std::array<float, 3> size;
};

// Runs the test once for each SolidCase listed below, so a wrong entry fails on its own.
class ArenaEntry : public ::testing::TestWithParam<SolidCase> {};

TEST_P(ArenaEntry, MatchesTable) {
    const SolidCase& c = GetParam();
    const Solid& s = arena::boxes()[c.index];
    EXPECT_EQ(s.kind, c.kind);
    // Exact comparison, but -0 equals 0 here; the sign of a zero needs the signbit test below.
    EXPECT_EQ(s.center, c.center);
    EXPECT_EQ(s.size, c.size);
}

// Signed entries are the f32 of the decimal times the half's sign.
INSTANTIATE_TEST_SUITE_P(
    Table, ArenaEntry,
    ::testing::Values(SolidCase{0, "concrete", {0.0f, 1.225f, 0.0f}, {3.6f, 2.45f, 1.8f}},
                      SolidCase{1, "wall", {14.5f, 2.1f, 0.0f}, {1.0f, 4.2f, 36.0f}},
                      SolidCase{2, "wall", {0.0f, 2.1f, 18.5f}, {30.0f, 4.2f, 1.0f}},
                      SolidCase{3, "concrete", {3.4f, 0.66f, 11.6f}, {3.8f, 1.32f, 1.0f}},
                      SolidCase{6, "crate", {-8.5f, 2.4f, 12.55f}, {1.6f, 1.6f, 1.6f}},
                      SolidCase{10, "concrete", {-11.9f, 0.66f, 6.8f}, {2.8f, 1.32f, 1.0f}},
                      SolidCase{11, "container", {7.4f, 1.3f, 4.6f}, {6.1f, 2.6f, 2.45f}},
                      SolidCase{13, "crate", {9.6f, 0.55f, 8.025f}, {1.1f, 1.1f, 1.1f}},
                      SolidCase{14, "crate", {12.9f, 1.1f, 0.0f}, {2.2f, 2.2f, 2.2f}},
                      SolidCase{15, "wall", {-14.5f, 2.1f, 0.0f}, {1.0f, 4.2f, 36.0f}},
                      SolidCase{16, "wall", {0.0f, 2.1f, -18.5f}, {30.0f, 4.2f, 1.0f}},
                      SolidCase{17, "concrete", {-3.4f, 0.66f, -11.6f}, {3.8f, 1.32f, 1.0f}},
                      SolidCase{18, "crate", {6.9f, 0.8f, -12.55f}, {1.6f, 1.6f, 1.6f}},
                      SolidCase{24, "concrete", {11.9f, 0.66f, -6.8f}, {2.8f, 1.32f, 1.0f}},
                      SolidCase{28, "crate", {-12.9f, 1.1f, 0.0f}, {2.2f, 2.2f, 2.2f}}));

TEST(Arena, LiteralZeroStaysPositive) {
    // A mirrored literal 0 must not turn into -0 (it would change signs in later arithmetic).
    for (std::size_t i : {1u, 14u, 15u, 28u}) EXPECT_FALSE(std::signbit(arena::boxes()[i].center[2])) << i;
    // The end walls are centered on x, so their literal zero is in the first coordinate, not the
    // third.
    for (std::size_t i : {2u, 16u}) EXPECT_FALSE(std::signbit(arena::boxes()[i].center[0])) << i;
}

TEST(Arena, MirrorPairs) {
    const auto solids = arena::boxes();
    // Solid 0 is centered on the origin in x and z and has no partner. The others pair up 14
    // apart: 1 with 15, up to 14 with 28.
    for (std::size_t i = 1; i <= 14; ++i) {
        const Solid& a = solids[i];
        const Solid& b = solids[i + 14];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(b.center[0], -a.center[0]);
        EXPECT_EQ(b.center[1], a.center[1]);
        // A half turn about the vertical axis: x and z change sign while y stays. Where z is 0 the
        // negated value is -0, which still compares equal.
        EXPECT_EQ(b.center[2], -a.center[2]);
    }
}

TEST(Arena, BoxOfEverySolid) {
    const auto solids = arena::boxes();
    const auto boxes = arena::geometry();
    for (std::size_t i = 0; i < 29; ++i) {
        const Solid& s = solids[i];
        // Exact equality means geometry() has to round as this formula does. For solid 1, x runs
        // from 14.5 - 0.5 = 14 to 14.5 + 0.5 = 15.
        const Aabb expected{s.center[0] - s.size[0] * 0.5f, s.center[1] - s.size[1] * 0.5f,
                            s.center[2] - s.size[2] * 0.5f, s.size[0] * 0.5f + s.center[0],
                            s.size[1] * 0.5f + s.center[1], s.size[2] * 0.5f + s.center[2]};
        EXPECT_EQ(boxes[i], expected) << i;
    }
}

TEST(Arena, WallsAndCornerCrate) {
    const auto boxes = arena::geometry();
    // The side walls end at z = 18 and -18, just where the end walls begin, and those span x from
    // -15 to 15, so the corners are closed.
    EXPECT_EQ(boxes[1], (Aabb{14.0f, 0.0f, -18.0f, 15.0f, 4.2f, 18.0f}));
    EXPECT_EQ(boxes[15], (Aabb{-15.0f, 0.0f, -18.0f, -14.0f, 4.2f, 18.0f}));
    EXPECT_EQ(boxes[2], (Aabb{-15.0f, 0.0f, 18.0f, 15.0f, 4.2f, 19.0f}));
    EXPECT_EQ(boxes[16], (Aabb{-15.0f, 0.0f, -19.0f, 15.0f, 4.2f, -18.0f}));

    const Aabb& crate = boxes[14];
    // 12.9 - 1.1 is rounded in float, so a few units in the last place are allowed.
    EXPECT_FLOAT_EQ(crate.min_x, 11.8f);
    EXPECT_EQ(crate.min_y, 0.0f);
    EXPECT_EQ(crate.min_z, -1.1f);
    EXPECT_EQ(crate.max_x, 14.0f);  // touches the wall's inner face
    EXPECT_FLOAT_EQ(crate.max_y, 2.2f);
    EXPECT_EQ(crate.max_z, 1.1f);
    // Exact on purpose: crate and wall share the plane x = 14, with neither gap nor overlap.
    EXPECT_EQ(crate.max_x, boxes[1].min_x);
}

TEST(Arena, StackedCrates) {
    const auto boxes = arena::geometry();
    // Crate 20 mirrors crate 6. Its center height 2.4 and size 1.6 give 1.6 to 3.2, and the crate
    // it rests on is the entry just before it.
    for (std::size_t i : {6u, 20u}) {
        EXPECT_FLOAT_EQ(boxes[i].min_y, 1.6f) << i;
        EXPECT_FLOAT_EQ(boxes[i].max_y, 3.2f) << i;
        EXPECT_FLOAT_EQ(boxes[i].min_y, boxes[i - 1].max_y) << "rests on the crate below";
    }
    for (std::size_t i : {8u, 22u}) {
        EXPECT_FLOAT_EQ(boxes[i].min_y, 1.65f) << i;
        EXPECT_FLOAT_EQ(boxes[i].max_y, 3.3f) << i;
        EXPECT_FLOAT_EQ(boxes[i].min_y, boxes[i - 1].max_y) << "rests on the crate below";
    }
    // Every other solid stands on the floor.
    for (std::size_t i = 0; i < 29; ++i) {
        // These four are the raised crates checked above.
        if (i == 6 || i == 8 || i == 20 || i == 22) continue;
        // Exactly zero needs a center height of half the size, such as 0.66 for a block 1.32 high.
        EXPECT_EQ(boxes[i].min_y, 0.0f) << i;
    }
}

TEST(Arena, ClimbableBlocksAre132High) {
    const auto boxes = arena::geometry();
    // Two mirror pairs, 3 with 17 and 10 with 24.
    for (std::size_t i : {3u, 10u, 17u, 24u}) EXPECT_EQ(boxes[i].max_y, 1.32f) << i;
}

TEST(Arena, SameListFromEveryThread) {
    // The first calls race on the one-time initialisation; all must see the same list.
    std::vector<std::future<const Aabb*>> calls;
    for (int i = 0; i < 8; ++i) {
        // The async policy forces a separate thread; the default one could defer the call until
        // get(). Addresses are compared, so a second list with equal contents would fail too.
        calls.push_back(std::async(std::launch::async, [] { return arena::geometry().data(); }));
    }
    const Aabb* first = arena::geometry().data();
    for (auto& call : calls) EXPECT_EQ(call.get(), first);
}

}  // namespace
}  // namespace morvel
