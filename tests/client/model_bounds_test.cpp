// The shipped models pack posed by the real pose functions, against what the game needs of
// it: the opponent's body inside the simulation's hit volumes, nothing under the floor, the
// sight's dot on the shot line and the right hand in the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
#include "morvel_sim/movement.h"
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
    head.translation = {0.0f, models::head_height, 0.0f};
    head.rotation = p.head;
    m[HeadSlot] = body * matrix(head);
    m[AimSlot] = body * matrix(p.aim);
    for (int leg = 0; leg < 2; ++leg) {
        for (int k = 0; k < 3; ++k) m[ThighSlot + 3 * leg + k] = body * matrix(p.legs[leg][k]);
    }
    m[FlashSlot] = m[AimSlot] * glm::translate(glm::mat4(1.0f), models::opponent_muzzle);
    return m;
}

// The rifle on the aim pivot (and whatever lies within its outline, such as the fingers
// round its grip): equipment, which may reach out of the hit volumes as a held rifle must.
bool on_the_rifle(glm::vec3 aim_local) {
    const glm::vec3 d = aim_local - models::opponent_muzzle;
    return std::abs(d.x) <= 0.05f && d.y >= -0.15f && d.y <= 0.2f && d.z >= -0.01f && d.z <= 1.0f;
}

struct Opponent {
    std::string name;
    morvel::Player player;  // yaw 0: the sweep turns it to every sampled yaw
    float death = 0.0f;
    float phase = 0.0f;
    float speed = 0.0f;  // ground speed (m/s), 0 at rest, in the air or fallen
};

// An open spot, so that going prone reaches its full 0.68 forward.
morvel::Player in_the_open() {
    morvel::Player p;
    p.x = -3.0f;
    p.z = 3.0f;
    return p;
}

// The walking speed of a stance (m/s): the fastest its stride goes.
float walking_speed(float stance) {
    return 4.15f - 2.12f * std::min(stance, 1.0f) - 1.18f * std::max(stance - 1.0f, 0.0f);
}

// Every stance from standing to prone in steps of 0.05, at rest and striding at every phase
// in every direction, leaning where the stance allows it, looking up and down, aiming or not,
// in the air; sprinting and climbing where those are possible.
std::vector<Opponent> opponents() {
    std::vector<Opponent> out;
    auto add = [&](morvel::Player p, float phase, float speed, const std::string& what) {
        std::ostringstream n;
        n << "stance " << p.movement.stance << " lean " << p.movement.lean << " pitch " << p.pitch << " aim "
          << p.movement.aim << " " << what;
        if (speed > 0.0f) n << " phase " << phase;
        out.push_back({n.str(), p, 0.0f, phase, speed});
    };
    // Directions of a stride in the player's frame (x right, z ahead), with their share of the speed.
    struct Stride {
        const char* name;
        float x, z;
    };
    const Stride strides[] = {{"ahead", 0.0f, -1.0f}, {"back", 0.0f, 0.72f}, {"right", 0.86f, 0.0f},
                              {"left", -0.86f, 0.0f}, {"ahead right", 0.61f, -0.71f}, {"back left", -0.61f, 0.51f}};
    for (int k = 0; k <= 40; ++k) {
        const float stance = 0.05f * static_cast<float>(k);
        morvel::Player base = in_the_open();
        base.movement.stance = stance;
        const float speed = walking_speed(stance);
        const std::vector<float> leans = stance <= 1.0f ? std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}
                                                        : std::vector<float>{0.0f};
        for (float lean : leans) {
            morvel::Player p = base;
            p.movement.lean = lean;
            for (float pitch : {-morvel::max_pitch, -0.45f, 0.0f, 0.65f, morvel::max_pitch}) {
                for (float aim : {0.0f, 1.0f}) {
                    p.pitch = pitch;
                    p.movement.aim = aim;
                    add(p, 0.0f, 0.0f, "at rest");
                }
            }
            p.pitch = 0.0f;
            p.movement.aim = 0.0f;
            for (const Stride& s : strides) {
                if (lean != 0.0f && s.x != 0.0f && s.z != 0.0f) continue;
                // A lean slows the walk by up to 27 %.
                const float leaning_speed = speed * (1.0f - 0.27f * std::abs(lean));
                for (int ph = 0; ph < 8; ++ph) {
                    morvel::Player q = p;
                    q.vx = s.x * leaning_speed;
                    q.vz = s.z * leaning_speed;
                    add(q, kPi / 4 * static_cast<float>(ph), leaning_speed, std::string("striding ") + s.name);
                }
            }
            p.grounded = false;  // off a ledge or jumping
            p.vz = -speed;
            add(p, 0.0f, 0.0f, "in the air");
        }
        if (stance <= 0.1f) {
            for (int ph = 0; ph < 8; ++ph) {
                morvel::Player p = base;
                p.movement.sprinting = true;
                p.vz = -6.45f;
                add(p, kPi / 4 * static_cast<float>(ph), 6.45f, "sprinting");
            }
        }
        if (stance < 0.2f) {
            morvel::Player p = base;
            p.movement.climb = morvel::Climb{};
            p.grounded = false;
            add(p, 0.0f, 0.0f, "climbing");
        }
    }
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

// The yaws each pose is seen at: facing along both world axes, both ways. (The volumes are boxes
// on the world axes, not turned with the body: at a slant yaw their corners, beside the feet
// and the knees, are cut off by more than a body of a person's proportions leaves free.)
constexpr float sampled_yaws[] = {0.0f, kPi / 2, kPi, -kPi / 2};

// The worst vertex of each opponent part outside the hit volumes for one pose seen at every
// sampled yaw, merged into `worst`. The arms reach forward to hold the rifle, as they must:
// they are held to the hit volumes' sides, top and bottom, everything else to every face. A
// leaning body turns about the eye while its volume stays upright: there the torso and the arms
// are not held to the top either.
void worst_outside(const Opponent& o, std::vector<Worst>& worst) {
    const auto& parts = pack_parts();
    worst.resize(parts.size());
    // The poses draw the opponent where the simulation has it (practice: no smoothing).
    const glm::vec3 feet(o.player.x, o.player.y, o.player.z);
    const bool leaning = o.player.movement.lean != 0.0f;
    for (float yaw : sampled_yaws) {
        morvel::Player p = o.player;
        p.yaw = yaw;
        const glm::vec3 v = rotation::ry(yaw) * glm::vec3(o.player.vx, 0.0f, o.player.vz);
        p.vx = v.x;
        p.vz = v.z;
        const auto m = slot_matrices(view::pose_opponent(p, feet, o.death, o.phase, o.speed));
        const auto boxes = morvel::hitboxes(p);
        // The world axes the body faces along: the arms may reach out of the volumes on them.
        const unsigned ahead = std::abs(std::sin(yaw)) > 0.5f ? 1u : 4u;
        for (std::size_t i = 4; i < parts.size(); ++i) {
            const std::uint32_t slot = parts[i].code & 0xffu;
            if (slot == FlashSlot || parts[i].code == 0x10a) continue;  // flash, rifle's marks
            unsigned free = slot == AimSlot ? ahead : 0u;
            if (leaning && (slot == AimSlot || slot == BodySlot)) free |= 2u;
            for (glm::vec3 corner : parts[i].corners) {
                if (slot == AimSlot && on_the_rifle(corner)) continue;
                const glm::vec3 w = glm::vec3(m[slot] * glm::vec4(corner, 1.0f));
                const float by = std::min(outside(w, boxes[0], free), outside(w, boxes[1], free));
                if (by > worst[i].by) worst[i] = {by, i, w - feet, o.name + " yaw " + std::to_string(yaw)};
            }
        }
    }
}

// The worst of all parts.
Worst worst_part(const std::vector<Worst>& parts) {
    Worst w;
    for (const Worst& p : parts) {
        if (p.by > w.by) w = p;
    }
    return w;
}

// Holds the poses of `cases` to the hit volumes within 2 cm; on failure lists the worst
// distance per stance, as `label` names each case's row.
void expect_inside(const std::vector<Opponent>& cases, const std::function<std::string(const Opponent&)>& label) {
    std::vector<Worst> worst;
    std::vector<std::pair<std::string, float>> rows;
    for (const Opponent& o : cases) {
        std::vector<Worst> one;
        worst_outside(o, one);
        const float by = worst_part(one).by;
        const std::string row = label(o);
        if (rows.empty() || rows.back().first != row) rows.emplace_back(row, 0.0f);
        rows.back().second = std::max(rows.back().second, by);
        worst.resize(one.size());
        for (std::size_t i = 0; i < one.size(); ++i) {
            if (one[i].by > worst[i].by) worst[i] = one[i];
        }
    }
    std::ostringstream table;
    for (const auto& [row, by] : rows) table << "  " << row << ": " << by * 100.0f << " cm\n";
    for (const Worst& w : worst) {
        EXPECT_LE(w.by, 0.02f) << describe(w, "out of the hit volumes by") << "\nworst per row:\n" << table.str();
    }
}

std::string stance_row(const Opponent& o) {
    std::ostringstream s;
    s << "stance " << o.player.movement.stance;
    return s.str();
}

// Standing, crouched, prone and every stance between, looking anywhere, aiming or not.
TEST(ModelBounds, OpponentAtRestStaysInsideItsHitVolumes) {
    ASSERT_EQ(pack_parts().size(), 16u);
    std::vector<Opponent> cases;
    for (const Opponent& o : opponents()) {
        const morvel::Movement& mv = o.player.movement;
        if (mv.lean != 0.0f || o.speed > 0.0f || !o.player.grounded || mv.climb) continue;
        cases.push_back(o);
    }
    expect_inside(cases, stance_row);
}

// Everything else the opponent does at every stance: striding in every direction at every gait,
// leaning (the body turns about the eye, 35 degrees at full lean, while its volume stays upright
// with its top 0.2 under the eye and the head's spans only 0.21 to each side of it: the shoulder
// on the high side rises over the body's volume and beside the head's, which no torso of a
// person's width can avoid; the legs, the sides and the front and back still hold), climbing
// and in the air.
TEST(ModelBounds, OpponentInEveryStanceAndMotionStaysInsideItsHitVolumes) {
    ASSERT_EQ(pack_parts().size(), 16u);
    struct Group {
        const char* name;
        bool (*in)(const Opponent&);
    };
    const Group groups[] = {
        {"striding", [](const Opponent& o) { return o.speed > 0.0f && o.player.movement.lean == 0.0f; }},
        {"leaning", [](const Opponent& o) { return o.player.movement.lean != 0.0f; }},
        {"climbing or in the air", [](const Opponent& o) {
             return !o.player.grounded || o.player.movement.climb.has_value();
         }},
    };
    const std::vector<Opponent> all = opponents();
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        std::vector<Opponent> cases;
        std::copy_if(all.begin(), all.end(), std::back_inserter(cases), g.in);
        ASSERT_FALSE(cases.empty());
        expect_inside(cases, stance_row);
    }
}

// Every stance change as the simulation makes it, tick by tick at both tick rates, in both
// directions, at rest and walking, with a lean held where it may be.
TEST(ModelBounds, OpponentStaysInsideItsHitVolumesThroughEveryStanceChange) {
    ASSERT_EQ(pack_parts().size(), 16u);
    struct Hold {
        const char* name;
        bool crouch, prone;
        std::int8_t lean;
    };
    const Hold standing{"standing", false, false, 0}, crouched{"crouched", true, false, 0},
        prone{"prone", false, true, 0}, leaning{"standing leaning", false, false, 1},
        crouched_leaning{"crouched leaning", true, false, -1};
    const std::pair<Hold, Hold> changes[] = {
        {standing, crouched}, {crouched, standing}, {crouched, prone}, {prone, crouched}, {standing, prone},
        {prone, standing}, {crouched_leaning, prone}, {prone, crouched_leaning}, {leaning, prone}, {prone, leaning}};
    std::vector<Opponent> cases;
    for (const auto& [from, to] : changes) {
        for (float rate : {60.0f, 120.0f}) {
            for (float ahead : {0.0f, 1.0f}) {
                morvel::Player p = in_the_open();
                auto input = [&](const Hold& h) {
                    morvel::Input in;
                    in.z = ahead;
                    in.crouch = h.crouch;
                    in.prone = h.prone;
                    in.lean = h.lean;
                    return in;
                };
                // Settled in the first stance, then through the change until the stance settles.
                for (int t = 0; t < static_cast<int>(2.0f * rate); ++t) morvel::move_player(p, input(from), nullptr, 1.0f / rate);
                for (int t = 0; t < static_cast<int>(rate); ++t) {
                    const float was = p.movement.stance;
                    morvel::move_player(p, input(to), nullptr, 1.0f / rate);
                    if (p.movement.stance == was && t > 0) break;
                    // Kept in the open: only the stance and the stride matter here.
                    morvel::Player shown = p;
                    shown.x = -3.0f;
                    shown.z = 3.0f;
                    const float speed = std::hypot(p.vx, p.vz);
                    for (float phase : {0.0f, kPi / 2, kPi, 1.5f * kPi}) {
                        if (ahead == 0.0f && phase > 0.0f) break;  // at rest the phase shows nowhere
                        std::ostringstream n;
                        n << from.name << " to " << to.name << " at " << rate << " ticks/s"
                          << (ahead > 0.0f ? " walking" : " at rest") << " tick " << t << " stance "
                          << p.movement.stance << " lean " << p.movement.lean << " phase " << phase;
                        cases.push_back({n.str(), shown, 0.0f, phase, p.grounded ? speed : 0.0f});
                    }
                }
            }
        }
    }
    expect_inside(cases, [](const Opponent& o) { return o.name.substr(0, o.name.find(" tick ")); });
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

