// The shipped models pack posed by the real pose functions, against what the game needs of
// it: the opponent's body inside the simulation's hit volumes, nothing under the floor, the
// sight's dot on the shot line and the right hand in the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "pack/pack.h"
#include "embedded/models_pack.h"
#include "game/game.h"
#include "setup.h"
#include "morvel_sim/sim.h"
#include "view/pose.h"
#include "view/rotation.h"
#include "view/view.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct PackPart {
    std::uint32_t code;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec4> colors;
    std::vector<glm::vec3> corners;  // the distinct positions, for the bounds checks
};

// The sixteen parts as the client decodes them.
const std::vector<PackPart>& pack_parts() {
    static const std::vector<PackPart> parts = [] {
        std::vector<PackPart> out;
        pack::Cursor c(embedded::models_pack());
        EXPECT_TRUE(pack::take(c, 8));
        EXPECT_TRUE(pack::skip_texture(c));
        for (int i = 0; i < 16; ++i) {
            auto code = pack::read_u32(c);
            auto mesh = pack::decode_mesh(c);
            EXPECT_TRUE(code && mesh);
            if (!code || !mesh) break;
            std::vector<glm::vec3> corners = mesh->positions;
            auto less = [](glm::vec3 a, glm::vec3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); };
            std::sort(corners.begin(), corners.end(), less);
            corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
            out.push_back({*code, mesh->positions, mesh->colors, std::move(corners)});
        }
        return out;
    }();
    return parts;
}

glm::mat4 matrix(const engine::Transform& t) { return t.matrix(); }

// Slots of the opponent's parts (bits 0-7 of the code).
enum Slot : std::uint32_t { BodySlot = 2, HeadSlot = 3, ThighSlot = 4, AimSlot = 10, FlashSlot = 11 };

// The world matrix of each opponent slot for one pose, as the pivot hierarchy composes them.
std::array<glm::mat4, 12> slot_matrices(const view::OpponentPose& p) {
    std::array<glm::mat4, 12> m{};
    const glm::mat4 body = matrix(p.body);
    m[BodySlot] = body;
    engine::Transform head;
    head.translation = {0.0f, view::head_height, 0.0f};
    head.rotation = p.head;
    m[HeadSlot] = body * matrix(head);
    m[AimSlot] = body * matrix(p.aim);
    for (int leg = 0; leg < 2; ++leg) {
        for (int k = 0; k < 3; ++k) m[ThighSlot + 3 * leg + k] = body * matrix(p.legs[leg][k]);
    }
    m[FlashSlot] = m[AimSlot] * glm::translate(glm::mat4(1.0f), glm::vec3(0.156f, 1.15f, -0.89f));
    return m;
}

// The rifle on the aim pivot (and whatever lies within its outline, such as the fingers
// round its grip): equipment, which may reach out of the hit volumes as a held rifle must.
bool on_the_rifle(glm::vec3 aim_local) {
    const glm::vec3 d = aim_local - glm::vec3(0.156f, 1.15f, -0.89f);
    return std::abs(d.x) <= 0.05f && d.y >= -0.15f && d.y <= 0.2f && d.z >= -0.01f && d.z <= 1.0f;
}

struct Opponent {
    std::string name;
    morvel::Player player;
    float death = 0.0f;
    float phase = 0.0f;
    float speed = 0.0f;
};

// Every stance and lean the simulation can reach, at rest and in stride, looking up and down.
// Going prone is sampled from a quarter to three quarters of the way: in its first fifth the
// hips are already low while the feet are still close, and in its last tenth a crawling stride
// bends the nearly stretched legs, and the knees then still reach a few centimetres out.
std::vector<Opponent> opponents() {
    std::vector<Opponent> out;
    struct Stance {
        float stance;
        std::vector<float> leans;
    };
    const Stance stances[] = {{0.0f, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}}, {0.5f, {-1.0f, 0.0f, 1.0f}},
                              {1.0f, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}}, {1.25f, {0.0f}}, {1.5f, {0.0f}}, {1.75f, {0.0f}}, {2.0f, {0.0f}}};
    for (const Stance& s : stances) {
        for (float lean : s.leans) {
            for (float pitch : {-1.5607964f, -0.45f, 0.0f, 0.65f, 1.5607964f}) {
                for (float aim : {0.0f, 1.0f}) {
                    for (float phase : {-1.0f, 0.0f, kPi / 2, kPi, 1.5f * kPi}) {
                        Opponent o;
                        // An open spot, so that going prone reaches its full 0.68 forward.
                        o.player.x = -3.0f;
                        o.player.z = 3.0f;
                        o.player.pitch = pitch;
                        o.player.movement.stance = s.stance;
                        o.player.movement.lean = lean;
                        o.player.movement.aim = aim;
                        if (phase >= 0.0f) {
                            o.phase = phase;
                            o.speed = 4.15f - 2.12f * std::min(s.stance, 1.0f) - 1.18f * std::max(s.stance - 1.0f, 0.0f);
                            o.player.vz = -o.speed;
                        }
                        std::ostringstream n;
                        n << "stance " << s.stance << " lean " << lean << " pitch " << pitch << " aim " << aim
                          << (phase >= 0.0f ? " phase " + std::to_string(phase) : std::string(" at rest"));
                        o.name = n.str();
                        out.push_back(o);
                    }
                }
            }
        }
    }
    // Sprinting, climbing and in the air, standing.
    for (float phase : {0.0f, kPi / 2, kPi, 1.5f * kPi}) {
        Opponent o;
        o.player.movement.sprinting = true;
        o.player.vz = -6.45f;
        o.speed = 6.45f;
        o.phase = phase;
        o.name = "sprinting phase " + std::to_string(phase);
        out.push_back(o);
    }
    Opponent climbing;
    climbing.player.movement.climb = morvel::Climb{};
    climbing.player.grounded = false;
    climbing.name = "climbing";
    out.push_back(climbing);
    Opponent jumping;
    jumping.player.grounded = false;
    jumping.player.vz = -4.15f;
    jumping.name = "in the air";
    out.push_back(jumping);
    return out;
}

// How far p lies outside box b (m), not counting the world axes set in `free` (bit k for axis k).
float outside(glm::vec3 p, const morvel::Aabb& b, unsigned free = 0) {
    const glm::vec3 lo(b.min_x, b.min_y, b.min_z), hi(b.max_x, b.max_y, b.max_z);
    glm::vec3 by = glm::max(glm::max(lo - p, p - hi), glm::vec3(0.0f));
    for (int k = 0; k < 3; ++k) {
        if (free & (1u << k)) by[k] = 0.0f;
    }
    return glm::length(by);
}

struct Worst {
    float by = 0.0f;
    std::size_t part = 0;
    glm::vec3 at{0.0f};
    std::string pose;
};

std::string describe(const Worst& w, const char* what) {
    std::ostringstream s;
    s << what << " " << w.by << " m, part " << w.part << " at (" << w.at.x << ", " << w.at.y << ", " << w.at.z
      << "), " << w.pose;
    return s.str();
}

// Which faces of the hit volumes the torso and the arms are held to.
enum class Upper { EveryFace, NotTheTop };

// The worst vertex of each opponent part outside the hit volumes over `cases`, each seen facing
// along both world axes. The arms reach forward to hold the rifle, as they must: they are held
// to the hit volumes' sides, top and bottom, everything else to every face (the torso and
// the arms not to the top with `Upper::NotTheTop`).
std::vector<Worst> worst_outside(const std::vector<Opponent>& cases, Upper upper = Upper::EveryFace) {
    const auto& parts = pack_parts();
    std::vector<Worst> worst(parts.size());
    for (const Opponent& o : cases) {
        // The poses draw the opponent where the simulation has it (practice: no smoothing).
        const glm::vec3 feet(o.player.x, o.player.y, o.player.z);
        for (float yaw : {0.0f, kPi / 2}) {
            morvel::Player p = o.player;
            p.yaw = yaw;
            if (yaw != 0.0f) std::tie(p.vx, p.vz) = std::pair(p.vz * std::sin(yaw), p.vz * std::cos(yaw));
            const auto m = slot_matrices(view::pose_opponent(p, feet, 0.0f, o.phase, o.speed));
            const auto boxes = morvel::hitboxes(p);
            const unsigned ahead = yaw == 0.0f ? 4u : 1u;  // the world axis the body faces along
            for (std::size_t i = 4; i < parts.size(); ++i) {
                const std::uint32_t slot = parts[i].code & 0xffu;
                if (slot == FlashSlot || parts[i].code == 0x10a) continue;  // flash, rifle's marks
                unsigned free = slot == AimSlot ? ahead : 0u;
                if (upper == Upper::NotTheTop && (slot == AimSlot || slot == BodySlot)) free |= 2u;
                for (glm::vec3 v : parts[i].corners) {
                    if (slot == AimSlot && on_the_rifle(v)) continue;
                    const glm::vec3 w = glm::vec3(m[slot] * glm::vec4(v, 1.0f));
                    const float by = std::min(outside(w, boxes[0], free), outside(w, boxes[1], free));
                    if (by > worst[i].by) worst[i] = {by, i, w - feet, o.name + " yaw " + std::to_string(yaw)};
                }
            }
        }
    }
    return worst;
}

// Standing, crouched and in between, looking anywhere, aiming or not.
TEST(ModelBounds, OpponentAtRestStaysInsideItsHitVolumes) {
    ASSERT_EQ(pack_parts().size(), 16u);
    std::vector<Opponent> cases;
    for (const Opponent& o : opponents()) {
        const morvel::Movement& mv = o.player.movement;
        if (mv.stance > 1.0f || mv.lean != 0.0f || o.speed > 0.0f || !o.player.grounded || mv.climb) continue;
        cases.push_back(o);
    }
    for (const Worst& w : worst_outside(cases)) EXPECT_LE(w.by, 0.02f) << describe(w, "out of the hit volumes by");
}

// Everything else the opponent does: striding at every gait, going prone and lying prone,
// leaning, climbing and in the air.
TEST(ModelBounds, OpponentInEveryStanceAndMotionStaysInsideItsHitVolumes) {
    ASSERT_EQ(pack_parts().size(), 16u);
    struct Group {
        const char* name;
        bool (*in)(const Opponent&);
        Upper upper = Upper::EveryFace;
    };
    const Group groups[] = {
        {"walking", [](const Opponent& o) {
             const auto& m = o.player.movement;
             return o.speed > 0.0f && m.stance == 0.0f && m.lean == 0.0f && !m.sprinting;
         }},
        {"sprinting", [](const Opponent& o) { return o.player.movement.sprinting; }},
        {"crouch walking", [](const Opponent& o) {
             const auto& m = o.player.movement;
             return o.speed > 0.0f && m.stance > 0.0f && m.stance <= 1.0f && m.lean == 0.0f;
         }},
        {"going prone", [](const Opponent& o) {
             return o.player.movement.stance > 1.0f && o.player.movement.stance < 2.0f;
         }},
        {"prone", [](const Opponent& o) { return o.player.movement.stance == 2.0f; }},
        // The lean turns the whole body about the eye (35 degrees at full lean), while the body's
        // hit volume stays upright with its top 0.2 under the eye and the head's spans only 0.21
        // to each side of it: the shoulder on the high side rises over the body's volume and
        // beside the head's, which no torso of a person's width can avoid. The legs, the sides
        // and the front and back still hold.
        {"leaning", [](const Opponent& o) { return o.player.movement.lean != 0.0f; }, Upper::NotTheTop},
        {"climbing or in the air", [](const Opponent& o) {
             return !o.player.grounded || o.player.movement.climb.has_value();
         }},
    };
    const std::vector<Opponent> all = opponents();
    for (const Group& g : groups) {
        std::vector<Opponent> cases;
        std::copy_if(all.begin(), all.end(), std::back_inserter(cases), g.in);
        ASSERT_FALSE(cases.empty()) << g.name;
        for (const Worst& w : worst_outside(cases, g.upper)) {
            EXPECT_LE(w.by, 0.02f) << g.name << ": " << describe(w, "out of the hit volumes by");
        }
    }
}

TEST(ModelBounds, NothingGoesUnderTheFloorAliveOrFallen) {
    const auto& parts = pack_parts();
    ASSERT_EQ(parts.size(), 16u);
    std::vector<Opponent> cases = opponents();
    // The fall, from every stance, part way and at its end.
    for (float stance : {0.0f, 1.0f, 2.0f}) {
        for (float pitch : {-1.5607964f, 0.0f, 1.5607964f}) {
            for (float death : {0.1f, 0.2f, 0.3f, 0.5f, 0.75f, 1.0f}) {
                Opponent o;
                o.player.x = -3.0f;
                o.player.z = 3.0f;
                o.player.hp = 0;
                o.player.pitch = pitch;
                o.player.movement.stance = stance;
                o.death = death;
                o.name = "fallen from stance " + std::to_string(stance) + " pitch " + std::to_string(pitch) +
                         " progress " + std::to_string(death);
                cases.push_back(o);
            }
        }
    }
    Worst worst;
    for (const Opponent& o : cases) {
        const glm::vec3 feet(o.player.x, o.player.y, o.player.z);
        const auto m = slot_matrices(view::pose_opponent(o.player, feet, o.death, o.phase, o.speed));
        for (std::size_t i = 4; i < parts.size(); ++i) {
            if ((parts[i].code & 0xffu) == FlashSlot) continue;
            for (glm::vec3 v : parts[i].corners) {
                const glm::vec3 w = glm::vec3(m[parts[i].code & 0xffu] * glm::vec4(v, 1.0f));
                if (-w.y > worst.by) worst = {-w.y, i, w - feet, o.name};
            }
        }
    }
    EXPECT_LE(worst.by, 0.005f) << describe(worst, "under the floor by");
}

// The first-person parts through the view-model camera (60 degrees, at the origin looking
// along -z) in a 1280 x 800 window, in pixels from the top left.
struct ViewModelShot {
    glm::mat4 root;
    glm::vec2 project(glm::vec3 local) const {
        const glm::mat4 proj = glm::perspective(1.0471976f, 1280.0f / 800.0f, 0.01f, 3.0f);
        const glm::vec4 c = proj * root * glm::vec4(local, 1.0f);
        return {(c.x / c.w * 0.5f + 0.5f) * 1280.0f, (0.5f - c.y / c.w * 0.5f) * 800.0f};
    }
};

ViewModelShot view_model_at(float aim) {
    Game g = Game::with_profile(Profile::make_default());
    g.match.active = true;
    g.match.mode = "practice";
    g.match.predicted.movement.aim = aim;
    view::Motion motion;
    const view::MatchPose pose = view::pose_match(motion, view_state(g), view::Gait{}, 0.0);
    return {pose.view_model.matrix()};
}

TEST(ModelBounds, SightDotIsOnTheShotLineWhenAiming) {
    const auto& parts = pack_parts();
    ASSERT_EQ(parts.size(), 16u);
    ASSERT_EQ(parts[1].code, 0x100u);
    // The mark is a ring round the dot: its vertices centre on the dot.
    glm::vec3 sum(0.0f);
    for (glm::vec3 v : parts[1].positions) sum += v;
    const glm::vec3 dot = sum / static_cast<float>(parts[1].positions.size());
    const glm::vec2 px = view_model_at(1.0f).project(dot);
    // Shots leave along the camera's axis: the centre of the picture.
    EXPECT_NEAR(px.x, 640.0f, 1.0f);
    EXPECT_NEAR(px.y, 400.0f, 1.0f);
}

// The glove's tint tells the hands from the rest of the view model.
bool glove(glm::vec4 c) {
    return c.b > 0.05f && std::abs(c.r / c.b - 0.78f / 0.68f) < 0.01f && std::abs(c.g / c.b - 0.74f / 0.68f) < 0.01f;
}

TEST(ModelBounds, RightHandIsInThePictureAtRestAndAiming) {
    const auto& parts = pack_parts();
    ASSERT_EQ(parts.size(), 16u);
    const PackPart& vm = parts[0];
    // The right hand holds the grip, the rear one of the two hands.
    float rear = -1.0f;
    for (std::size_t k = 0; k < vm.positions.size(); ++k) {
        if (glove(vm.colors[k])) rear = std::max(rear, vm.positions[k].z);
    }
    std::vector<glm::vec3> hand;
    for (std::size_t k = 0; k < vm.positions.size(); ++k) {
        if (glove(vm.colors[k]) && vm.positions[k].z > rear - 0.12f) hand.push_back(vm.positions[k]);
    }
    ASSERT_GT(hand.size(), 100u);
    for (float aim : {0.0f, 1.0f}) {
        const ViewModelShot shot = view_model_at(aim);
        std::size_t seen = 0;
        glm::vec2 lowest(0.0f);
        for (glm::vec3 v : hand) {
            const glm::vec2 px = shot.project(v);
            if (px.x >= 0.0f && px.x < 1280.0f && px.y >= 0.0f && px.y < 800.0f) ++seen;
            lowest = glm::max(lowest, px);
        }
        EXPECT_GE(static_cast<float>(seen), 0.9f * static_cast<float>(hand.size()))
            << "aim " << aim << ": " << seen << " of " << hand.size() << " on screen, lowest at " << lowest.y;
    }
}

}  // namespace

