// The arena generator's meshes against the simulation: what a player can touch is exactly the
// box table, everything else keeps out of the play space, and the sky is seen from inside.
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <morvel_sim/arena.h>

namespace {

using packs::MeshData;

glm::vec3 at(const MeshData& m, std::size_t t, int k) { return m.vertices[m.indices[t * 3 + k]].position; }

// Twice the area vector of triangle t, pointing to its counter-clockwise (front) side.
glm::vec3 winding(const MeshData& m, std::size_t t) {
    glm::vec3 a = at(m, t, 0), b = at(m, t, 1), c = at(m, t, 2);
    return glm::cross(b - a, c - a);
}

// The face (axis, side) of `box` that all of `points` lie on, or axis -1.
struct Face {
    int axis = -1;
    int sign = 0;
};

Face face_of(const morvel::Aabb& box, std::initializer_list<glm::vec3> points) {
    const float lo[3] = {box.min_x, box.min_y, box.min_z}, hi[3] = {box.max_x, box.max_y, box.max_z};
    for (const glm::vec3& p : points) {
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[a] || p[a] > hi[a]) return {};
        }
    }
    for (int a = 0; a < 3; ++a) {
        for (int s : {-1, 1}) {
            float plane = s < 0 ? lo[a] : hi[a];
            bool all = true;
            for (const glm::vec3& p : points) all = all && p[a] == plane;
            if (all) return {a, s};
        }
    }
    return {};
}

// For a record built from boxes: every triangle lies exactly on one face of one of the chosen
// boxes, faces outwards, and together they cover each box's surface except its bottom.
// Triangles for which `exempt` holds are left out (decoration that cannot be touched).
void expect_boxes_exact(const MeshData& mesh, const std::function<bool(std::size_t)>& chosen,
                        const std::function<bool(const MeshData&, std::size_t)>& exempt) {
    auto geometry = morvel::arena::geometry();
    std::vector<double> area(geometry.size(), 0.0);
    for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t) {
        if (exempt(mesh, t)) continue;
        // Boxes touch (stacked crates, the walls' corners), so a triangle may lie on the planes of
        // two boxes; it belongs to the one it faces out of.
        bool found = false;
        glm::vec3 w = winding(mesh, t);
        for (std::size_t i = 0; i < geometry.size() && !found; ++i) {
            if (!chosen(i)) continue;
            Face f = face_of(geometry[i], {at(mesh, t, 0), at(mesh, t, 1), at(mesh, t, 2)});
            if (f.axis < 0 || w[f.axis] * static_cast<float>(f.sign) <= 0.0f) continue;
            found = true;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(mesh.vertices[mesh.indices[t * 3 + k]].normal[f.axis], static_cast<float>(f.sign));
            }
            area[i] += 0.5 * glm::length(w);
        }
        EXPECT_TRUE(found) << "triangle " << t << " facing out of no box face, at (" << at(mesh, t, 0).x << ", " << at(mesh, t, 0).y << ", "
                           << at(mesh, t, 0).z << ")";
    }
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        if (!chosen(i)) continue;
        const auto& b = geometry[i];
        double x = b.max_x - b.min_x, y = b.max_y - b.min_y, z = b.max_z - b.min_z;
        double expected = x * z + 2.0 * (x * y + z * y);
        EXPECT_NEAR(area[i], expected, expected * 1e-4) << "box " << i;
    }
}

TEST(ArenaArt, CoverIsExactlyTheSimulationsNonWallBoxes) {
    expect_boxes_exact(
        arena_art::cover_mesh(), [](std::size_t i) { return !arena_art::is_wall(i); },
        [](const MeshData&, std::size_t) { return false; });
}

TEST(ArenaArt, ShellIsTheWallsPlusRailingsOutOfReach) {
    MeshData shell = arena_art::shell_mesh();
    // The railing stands on top of the walls: from their 4.2 m up, over their footprint only.
    auto railing = [](const MeshData& m, std::size_t t) {
        bool above = false;
        for (int k = 0; k < 3; ++k) {
            if (at(m, t, k).y < 4.2f) return false;
            above = above || at(m, t, k).y > 4.2f;
        }
        return above;
    };
    for (std::size_t t = 0; t < shell.indices.size() / 3; ++t) {
        if (!railing(shell, t)) continue;
        for (int k = 0; k < 3; ++k) {
            glm::vec3 p = at(shell, t, k);
            EXPECT_TRUE(std::abs(p.x) >= 14.0f || std::abs(p.z) >= 18.0f) << p.x << ", " << p.y << ", " << p.z;
        }
    }
    expect_boxes_exact(shell, arena_art::is_wall, railing);
}

TEST(ArenaArt, ClutterStaysLowOnTheFreeGround) {
    MeshData clutter = arena_art::clutter_mesh();
    ASSERT_EQ(clutter.indices.size(), 720u * 3);
    ASSERT_EQ(clutter.vertices.size(), clutter.indices.size());
    auto geometry = morvel::arena::geometry();
    for (const auto& v : clutter.vertices) {
        const glm::vec3 p = v.position;
        EXPECT_LE(p.y, 0.33f);
        EXPECT_LT(std::abs(p.x), 14.0f);
        EXPECT_LT(std::abs(p.z), 18.0f);
        for (const auto& b : geometry) {
            EXPECT_FALSE(p.x > b.min_x && p.x < b.max_x && p.z > b.min_z && p.z < b.max_z)
                << "inside a box at " << p.x << ", " << p.z;
        }
    }
}

TEST(ArenaArt, OutsideRecordsKeepOutOfThePlaySpace) {
    // Anything standing in the play space above the ground would be seen but not collided with.
    const std::pair<const char*, MeshData> records[] = {
        {"structures", arena_art::structures_mesh()},
        {"props", arena_art::props_mesh()},
        {"surroundings", arena_art::surroundings_mesh()},
        {"cards", arena_art::cards_mesh()},
    };
    for (const auto& [name, mesh] : records) {
        ASSERT_FALSE(mesh.indices.empty()) << name;
        for (const auto& v : mesh.vertices) {
            const glm::vec3 p = v.position;
            EXPECT_TRUE(std::abs(p.x) > 15.0f || std::abs(p.z) > 19.0f) << name << " at " << p.x << ", " << p.y << ", " << p.z;
        }
    }
}

TEST(ArenaArt, DecalsFloatJustAboveTheFreeGround) {
    auto geometry = morvel::arena::geometry();
    for (int i = 0; i < 8; ++i) {
        MeshData d = arena_art::decal_mesh(i);
        ASSERT_FALSE(d.indices.empty()) << i;
        EXPECT_LE(d.indices.size() / 3, 64u) << i;
        for (std::size_t t = 0; t < d.indices.size() / 3; ++t) EXPECT_GT(winding(d, t).y, 0.0f) << i;
        for (const auto& v : d.vertices) {
            EXPECT_EQ(v.position.y, arena_art::kDecalLift);
            EXPECT_LT(std::abs(v.position.x), 14.0f);
            EXPECT_LT(std::abs(v.position.z), 18.0f);
        }
    }
}

TEST(ArenaArt, SkyEnclosesTheSceneFacingInwards) {
    MeshData sky = arena_art::sky_mesh();
    EXPECT_EQ(sky.indices.size() / 3, 9024u);
    for (const auto& v : sky.vertices) {
        for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(v.position[a]), 400.0f);
    }
    for (std::size_t t = 0; t < sky.indices.size() / 3; ++t) {
        glm::vec3 centroid = (at(sky, t, 0) + at(sky, t, 1) + at(sky, t, 2)) / 3.0f;
        // Seen from the origin the front (counter-clockwise) side must face the viewer.
        EXPECT_LT(glm::dot(winding(sky, t), centroid), 0.0f) << "triangle " << t;
    }
}

}  // namespace
