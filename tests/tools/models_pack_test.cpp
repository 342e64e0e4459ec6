// The models pack's parts against the conventions the client's posing relies on: frames,
// bounds, muzzles, the face detail, the silhouette over the hit boxes, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "atlas.h"
#include "parts.h"

namespace {

using models_art::Part;
using packs::MeshData;

const std::vector<Part>& parts() {
    static const std::vector<Part> built = models_art::build_parts();
    return built;
}

struct Bounds {
    glm::vec3 min{std::numeric_limits<float>::max()};
    glm::vec3 max{std::numeric_limits<float>::lowest()};
};

Bounds bounds(const MeshData& m) {
    Bounds b;
    for (const auto& v : m.vertices) {
        b.min = glm::min(b.min, v.position);
        b.max = glm::max(b.max, v.position);
    }
    return b;
}

// Distance along the ray to the nearest triangle it crosses, from either side.
std::optional<float> ray_hit(const MeshData& m, glm::vec3 origin, glm::vec3 dir) {
    std::optional<float> best;
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        glm::vec3 a = m.vertices[m.indices[i]].position;
        glm::vec3 e1 = m.vertices[m.indices[i + 1]].position - a;
        glm::vec3 e2 = m.vertices[m.indices[i + 2]].position - a;
        glm::vec3 p = glm::cross(dir, e2);
        float det = glm::dot(e1, p);
        if (std::abs(det) < 1e-12f) continue;
        glm::vec3 s = origin - a;
        float u = glm::dot(s, p) / det;
        glm::vec3 q = glm::cross(s, e1);
        float v = glm::dot(dir, q) / det;
        float t = glm::dot(e2, q) / det;
        if (u < 0.0f || v < 0.0f || u + v > 1.0f || t < 0.0f) continue;
        if (!best || t < *best) best = t;
    }
    return best;
}

MeshData moved(const MeshData& m, glm::vec3 by) {
    MeshData out = m;
    for (auto& v : out.vertices) v.position += by;
    return out;
}

TEST(ModelsPack, PartsComeInThePackOrderAsUnindexedTriangleLists) {
    ASSERT_EQ(parts().size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        const Part& p = parts()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.code, models_art::part_codes[i]);
        ASSERT_FALSE(p.mesh.indices.empty());
        EXPECT_EQ(p.mesh.indices.size() % 3, 0u);
        ASSERT_EQ(p.mesh.indices.size(), p.mesh.vertices.size());
        for (std::uint32_t k = 0; k < p.mesh.indices.size(); ++k) ASSERT_EQ(p.mesh.indices[k], k);
        bool textured = (p.code & 0x100) == 0;
        for (const auto& v : p.mesh.vertices) {
            ASSERT_NEAR(glm::length(v.normal), 1.0f, 1e-3f);
            ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
            if (textured) {
                ASSERT_GE(v.uv.x, 0.0f);
                ASSERT_LE(v.uv.x, 1.0f);
                ASSERT_GE(v.uv.y, 0.0f);
                ASSERT_LE(v.uv.y, 1.0f);
            }
        }
    }
}

// Lit parts are culled from behind, so every triangle must face where its normals point;
// mirrored and rotated solids are where that would go wrong.
TEST(ModelsPack, TrianglesWindTowardTheirNormals) {
    for (std::size_t i = 0; i < parts().size(); ++i) {
        const MeshData& m = parts()[i].mesh;
        std::size_t against = 0;
        for (std::size_t k = 0; k < m.vertices.size(); k += 3) {
            const auto& a = m.vertices[k];
            const auto& b = m.vertices[k + 1];
            const auto& c = m.vertices[k + 2];
            glm::vec3 n = glm::cross(b.position - a.position, c.position - a.position);
            if (glm::dot(n, a.normal + b.normal + c.normal) <= 0.0f) ++against;
        }
        EXPECT_EQ(against, 0u) << "part " << i;
    }
}

TEST(ModelsPack, PartsStayWithinTheirPivotsBounds) {
    struct Case {
        std::size_t part;
        glm::vec3 lo, hi;  // the part must lie inside
    };
    constexpr float big = 10.0f;
    const Case cases[] = {
        {4, {-big, 0.75f, -big}, {big, 1.66f, big}},          // torso
        {5, {-0.21f, -0.2f, -0.21f}, {0.21f, 0.19f, 0.21f}},  // head, inside the head box
        {6, {-0.21f, -0.2f, -0.21f}, {0.21f, 0.19f, 0.21f}},
        {7, {-0.2f, -0.4f, -0.2f}, {0.2f, 0.02f, 0.2f}},      // thighs
        {10, {-0.2f, -0.4f, -0.2f}, {0.2f, 0.02f, 0.2f}},
        {8, {-0.2f, -0.4f, -0.2f}, {0.2f, 0.04f, 0.2f}},      // shins
        {11, {-0.2f, -0.4f, -0.2f}, {0.2f, 0.04f, 0.2f}},
        {9, {-0.2f, -0.12f, -0.3f}, {0.2f, 0.04f, 0.15f}},    // feet
        {12, {-0.2f, -0.12f, -0.3f}, {0.2f, 0.04f, 0.15f}},
        // aim: arms and rifle, the elbows under shoulders set low so that the prone body keeps them down
        {13, {-big, 0.97f, -0.89f}, {big, 1.47f, 0.13f}},
        {14, {-big, 0.97f, -0.89f}, {big, 1.47f, 0.13f}},
    };
    constexpr float slack = 1e-4f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Bounds b = bounds(parts()[c.part].mesh);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(b.min[k], c.lo[k] - slack) << "axis " << k;
            EXPECT_LE(b.max[k], c.hi[k] + slack) << "axis " << k;
        }
    }
    // The ends that posing and the floor rely on are reached, not just respected.
    EXPECT_NEAR(bounds(parts()[4].mesh).min.y, 0.75f, 0.01f);
    EXPECT_NEAR(bounds(parts()[4].mesh).max.y, 1.66f, 0.01f);
    EXPECT_NEAR(bounds(parts()[7].mesh).min.y, -0.4f, 0.01f);
    EXPECT_NEAR(bounds(parts()[8].mesh).min.y, -0.4f, 0.01f);
    EXPECT_NEAR(bounds(parts()[9].mesh).min.y, -0.12f, 0.002f);
    EXPECT_LT(bounds(parts()[9].mesh).min.z, -0.15f);  // the toe points forward
}

// The rifles' frontmost points are their muzzles, on the flash pivots.
TEST(ModelsPack, MuzzlesSitOnTheFlashPivots) {
    struct Case {
        std::size_t part;
        glm::vec3 muzzle;
    };
    const Case cases[] = {{0, models::first_person_muzzle}, {13, models::opponent_muzzle}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const MeshData& m = parts()[c.part].mesh;
        float front = bounds(m).min.z;
        EXPECT_NEAR(front, c.muzzle.z, 1e-4f);
        glm::vec3 sum(0.0f);
        int count = 0;
        for (const auto& v : m.vertices) {
            if (v.position.z < front + 0.002f) {
                sum += v.position;
                ++count;
            }
        }
        ASSERT_GT(count, 0);
        glm::vec3 centre = sum / static_cast<float>(count);
        EXPECT_NEAR(centre.x, c.muzzle.x, 0.003f);
        EXPECT_NEAR(centre.y, c.muzzle.y, 0.003f);
        // A ray down the bore from in front meets the muzzle first.
        auto hit = ray_hit(m, c.muzzle + glm::vec3(0.0f, 0.0f, -1.0f), {0.0f, 0.0f, 1.0f});
        ASSERT_TRUE(hit.has_value());
        EXPECT_NEAR(*hit, 1.0f, 1e-3f);
    }
}

TEST(ModelsPack, UnlitDetailsSitWhereTheViewExpectsThem) {
    // The sight's mark, 0.142 / 0.89 over the bore: aiming puts the view model's root 0.142
    // below the camera, scaled 0.89 in y, so the mark is on the camera's axis.
    Bounds sight = bounds(parts()[1].mesh);
    const glm::vec3 expected{0.0f, 0.142f / 0.89f, -0.08f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(sight.min[k], expected[k], 0.02f);
        EXPECT_NEAR(sight.max[k], expected[k], 0.02f);
    }
    // The opponent's marks are on its rifle.
    Bounds marks = bounds(parts()[14].mesh);
    Bounds arms = bounds(parts()[13].mesh);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(marks.min[k], arms.min[k]);
        EXPECT_LE(marks.max[k], arms.max[k]);
    }
    // The face detail is on the front (-z) of the head, facing forward, near eye height.
    for (const auto& v : parts()[6].mesh.vertices) {
        ASSERT_LT(v.position.z, -0.05f);
        ASSERT_LT(v.normal.z, 0.0f);
        ASSERT_LT(std::abs(v.position.y), 0.06f);
    }
    // And it is not hidden inside the head: a ray from the front at eye height meets it
    // before anything of the head.
    glm::vec3 eye_front{0.0f, 0.0f, -1.0f};
    auto detail = ray_hit(parts()[6].mesh, eye_front, {0, 0, 1});
    auto head = ray_hit(parts()[5].mesh, eye_front, {0, 0, 1});
    ASSERT_TRUE(detail && head);
    EXPECT_LT(*detail, *head);
}

// Shots hit the simulation's boxes; the model standing at rest (legs straight down from
// the hips) must show something at the middle of the head, the torso and each leg.
TEST(ModelsPack, SilhouetteCoversTheHitBoxes) {
    const float eye = models::head_height;
    MeshData body = parts()[4].mesh;
    body.append(moved(parts()[5].mesh, {0, eye, 0}));
    body.append(moved(parts()[6].mesh, {0, eye, 0}));
    for (int leg = 0; leg < 2; ++leg) {
        float x = (leg == 0 ? -1.0f : 1.0f) * models::hip_x;
        glm::vec3 hip{x, models::hip_y, 0.0f};
        glm::vec3 knee = hip - glm::vec3(0, models::bone_length, 0);
        glm::vec3 ankle{x, models::ankle_height, 0.0f};
        body.append(moved(parts()[7 + 3 * leg].mesh, hip));
        body.append(moved(parts()[8 + 3 * leg].mesh, knee));
        body.append(moved(parts()[9 + 3 * leg].mesh, ankle));
    }
    body.append(parts()[13].mesh);
    struct Probe {
        const char* what;
        glm::vec2 xy;
    };
    const Probe probes[] = {
        {"head", {0.0f, eye - 0.005f}},
        {"upper torso", {0.0f, 1.3f}},
        {"lower torso", {0.0f, 0.9f}},
        {"left thigh", {-models::hip_x, 0.68f}},
        {"right thigh", {models::hip_x, 0.68f}},
        {"left shin", {-models::hip_x, 0.3f}},
        {"right shin", {models::hip_x, 0.3f}},
    };
    for (const Probe& p : probes) {
        for (float dir : {1.0f, -1.0f}) {
            glm::vec3 from{p.xy.x, p.xy.y, -5.0f * dir};
            EXPECT_TRUE(ray_hit(body, from, {0, 0, dir}).has_value()) << p.what << (dir > 0 ? " from the front" : " from behind");
        }
        glm::vec3 side{-5.0f, p.xy.y, 0.0f};
        if (p.xy.x == 0.0f) {
            EXPECT_TRUE(ray_hit(body, side, {1, 0, 0}).has_value()) << p.what << " from the side";
        }
    }
}

TEST(ModelsPack, FlashesSurroundTheirPivotAndPointForward) {
    for (std::size_t i : {2u, 3u, 15u}) {
        SCOPED_TRACE(i);
        Bounds b = bounds(parts()[i].mesh);
        EXPECT_LT(b.min.z, -0.15f);
        EXPECT_LE(b.max.z, 0.03f);
        EXPECT_LT(b.min.x, 0.0f);
        EXPECT_GT(b.max.x, 0.0f);
        EXPECT_LT(b.min.y, 0.0f);
        EXPECT_GT(b.max.y, 0.0f);
    }
}

TEST(ModelsPack, GenerationIsDeterministic) {
    auto again = models_art::build_parts();
    ASSERT_EQ(again.size(), parts().size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(packs::mesh_payload(again[i].mesh), packs::mesh_payload(parts()[i].mesh)) << "part " << i;
    }
    EXPECT_EQ(models_art::build_atlas().data, models_art::build_atlas().data);
}

TEST(ModelsPack, AtlasIsTheFullSizeRgbLevel) {
    packs::Pixels atlas = models_art::build_atlas();
    EXPECT_EQ(atlas.width, models_art::atlas_size);
    EXPECT_EQ(atlas.height, models_art::atlas_size);
    EXPECT_EQ(atlas.channels, 3);
    EXPECT_EQ(packs::mip_chain(atlas, packs::Content::SrgbColor).size(), 11u);
}

}  // namespace
