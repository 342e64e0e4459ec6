// Building the player models from solids: the rifle once (in its own frame, placed twice),
// arms posed by a two-bone reach, torso, head, legs and the flashes.
#include "parts.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "atlas.h"

namespace models_art {

namespace {

constexpr float pi = 3.14159265358979f;

// Colours of the unlit parts (linear, multiplied by a white material).
const glm::vec3 sight_red{1.0f, 0.22f, 0.06f};
const glm::vec3 visor_cyan{0.28f, 0.86f, 1.0f};
const glm::vec3 flash_pale{1.0f, 0.93f, 0.62f};
const glm::vec3 flash_orange{1.0f, 0.5f, 0.12f};
const glm::vec3 opponent_flash_orange{1.0f, 0.58f, 0.18f};

// How finely the solids are cut: the view model is seen close up, the opponent from afar.
struct Detail {
    int around;  // steps around cylinders and limbs
    int bevel;   // steps across a rounded box edge
};
constexpr Detail near_detail{24, 3};
constexpr Detail far_detail{20, 2};

void add(MeshData& to, const MeshData& part) { to.append(part); }

MeshData box(glm::vec3 half, float radius, const Detail& d, const Skin& s, const glm::mat4& at) {
    return transformed(rounded_box(half, radius, d.bevel, s), at);
}

// The sight's mark over the bore, from the muzzle. Aiming brings the view model's root to
// (0, -0.142, -0.546) scaled by 0.89 in y: a mark 0.142 / 0.89 over the bore is on the camera's
// axis, where shots go.
constexpr float sight_height = 0.142f / 0.89f;
constexpr float sight_z = 0.57f;

// Where the shooting hand holds the rifle, from the muzzle (the pistol grip).
const glm::vec3 rifle_grip{0.0f, -0.075f, 0.55f};

// The rifle in its own frame: the bore runs along -z with the muzzle at the origin, the
// butt ends about 1 m behind it (+z). The grip sits 0.55 m behind the muzzle, so that the
// view model's hand stays in the picture at rest.
MeshData rifle(const Detail& d) {
    MeshData m;
    Skin metal = skin(Tile::GunMetal);
    Skin poly = skin(Tile::Polymer);
    Skin rail_skin = skin(Tile::Rail);
    int around = d.around;

    // Muzzle device, barrel and gas block.
    add(m, cylinder({0, 0, 0.055f}, {0, 0, 0.0f}, 0.0135f, 0.0135f, around, metal));
    add(m, cylinder({0, 0, 0.045f}, {0, 0, 0.035f}, 0.0148f, 0.0148f, around, skin(Tile::GunMetal, glm::vec3(0.7f))));
    add(m, cylinder({0, 0, 0.2f}, {0, 0, 0.05f}, 0.0088f, 0.0088f, around / 2, metal));
    add(m, box({0.012f, 0.014f, 0.012f}, 0.004f, d, metal, place({0, 0.006f, 0.17f})));

    // Handguard with a rail on top, slots on the sides and a laser module on the right.
    add(m, box({0.026f, 0.027f, 0.13f}, 0.01f, d, poly, place({0, 0.004f, 0.32f})));
    add(m, box({0.011f, 0.005f, 0.125f}, 0.002f, d, rail_skin, place({0, 0.035f, 0.32f})));
    for (float side : {-1.0f, 1.0f}) {
        for (int i = 0; i < 3; ++i) {
            float z = 0.25f + 0.065f * static_cast<float>(i);
            add(m, box({0.002f, 0.006f, 0.02f}, 0.0015f, d, skin(Tile::Polymer, glm::vec3(0.35f)),
                       place({side * 0.0255f, 0.002f, z})));
        }
    }
    add(m, box({0.01f, 0.012f, 0.03f}, 0.004f, d, poly, place({0.036f, 0.0f, 0.27f})));

    // A bullpup: the grip and trigger under the sight, the magazine behind them in a stock
    // that carries the action back to the butt. Upper housing with its rail, lower shell,
    // magazine well and magazine, grip, trigger and charging handle.
    add(m, box({0.022f, 0.026f, 0.26f}, 0.006f, d, metal, place({0, 0.01f, 0.715f})));
    add(m, box({0.011f, 0.005f, 0.12f}, 0.002f, d, rail_skin, place({0, 0.038f, 0.57f})));
    add(m, box({0.021f, 0.03f, 0.2f}, 0.008f, d, poly, place({0, -0.03f, 0.775f})));
    add(m, box({0.019f, 0.03f, 0.03f}, 0.005f, d, metal, place({0, -0.07f, 0.705f})));
    add(m, box({0.015f, 0.044f, 0.029f}, 0.006f, d, skin(Tile::GunMetal, glm::vec3(0.85f)), place({0, -0.085f, 0.69f}, {0.22f, 0, 0})));
    add(m, box({0.0165f, 0.006f, 0.032f}, 0.003f, d, metal, place({0, -0.126f, 0.68f}, {0.22f, 0, 0})));
    add(m, box({0.0145f, 0.048f, 0.02f}, 0.007f, d, skin(Tile::Grip), place(rifle_grip + glm::vec3(0, -0.007f, 0.005f), {-0.35f, 0, 0})));
    add(m, box({0.004f, 0.003f, 0.032f}, 0.0015f, d, metal, place(rifle_grip + glm::vec3(0, 0.003f, -0.05f))));
    add(m, box({0.003f, 0.012f, 0.004f}, 0.0015f, d, metal, place(rifle_grip + glm::vec3(0, 0.013f, -0.04f), {-0.2f, 0, 0})));
    add(m, box({0.006f, 0.006f, 0.012f}, 0.003f, d, metal, place({0.026f, 0.018f, 0.49f})));

    // Cheek rest over the action, and the butt pad.
    add(m, box({0.019f, 0.012f, 0.1f}, 0.008f, d, poly, place({0, 0.044f, 0.86f})));
    add(m, box({0.021f, 0.045f, 0.008f}, 0.004f, d, skin(Tile::Pad), place({0, -0.018f, 0.981f})));

    // The sight: a tall riser on the rail and an open hood around the mark, which sits at
    // sight_height over the bore.
    const float riser_top = sight_height - 0.047f;
    add(m, box({0.014f, (riser_top - 0.039f) * 0.5f, 0.024f}, 0.004f, d, metal, place({0, (riser_top + 0.039f) * 0.5f, sight_z})));
    for (float side : {-1.0f, 1.0f}) {
        add(m, box({0.0035f, 0.012f, 0.018f}, 0.002f, d, metal, place({side * 0.0165f, riser_top - 0.02f, sight_z})));
    }
    add(m, box({0.025f, 0.007f, 0.03f}, 0.003f, d, metal, place({0, sight_height - 0.04f, sight_z})));
    for (float side : {-1.0f, 1.0f}) add(m, box({0.003f, 0.034f, 0.028f}, 0.0015f, d, poly, place({side * 0.022f, sight_height, sight_z})));
    add(m, box({0.025f, 0.004f, 0.028f}, 0.002f, d, poly, place({0, sight_height + 0.036f, sight_z})));
    return m;
}

// The sight's orange-red mark in the rifle's frame: a ring and a dot, seen from both sides.
MeshData sight_mark() {
    MeshData m;
    add(m, transformed(ring(0.0058f, 0.0078f, 14, sight_red), place({0, sight_height, sight_z})));
    add(m, transformed(ring(0.0f, 0.0022f, 8, sight_red), place({0, sight_height, sight_z})));
    return m;
}

// The opponent's rifle also shows the laser module's emitter, which faces its target.
MeshData laser_emitter() { return transformed(ring(0.0f, 0.0055f, 10, sight_red), place({0.036f, 0.0f, 0.2395f})); }

// The elbow of an arm from shoulder s to wrist w with bones l1 and l2, bent toward `hint`.
glm::vec3 elbow(glm::vec3 s, glm::vec3 w, float l1, float l2, glm::vec3 hint) {
    glm::vec3 span = w - s;
    float dist = glm::length(span);
    glm::vec3 dir = span / dist;
    if (dist >= l1 + l2) return s + dir * (dist * l1 / (l1 + l2));
    float a = (l1 * l1 - l2 * l2 + dist * dist) / (2.0f * dist);
    float h = std::sqrt(std::max(l1 * l1 - a * a, 0.0f));
    glm::vec3 side = glm::normalize(hint - dir * glm::dot(hint, dir));
    return s + dir * a + side * h;
}

// A gloved hand closed around a handle through `at` that runs along the hand frame's y axis
// (`angles` turn it as `place` does): the back of the hand on its +z side, the rolled
// fingers on the -z side, the thumb side mirrored by `side`.
MeshData hand(glm::vec3 at, glm::vec3 angles, float side, const Detail& d) {
    MeshData m;
    glm::mat4 frame = place(at, angles);
    Skin glove = skin(Tile::Pouch, glm::vec3(0.78f, 0.74f, 0.68f));
    add(m, box({0.028f, 0.04f, 0.034f}, 0.014f, d, glove, frame * place({side * 0.012f, 0.0f, 0.016f})));
    add(m, transformed(capsule({-0.026f, 0.03f, -0.006f}, {-0.026f, -0.03f, -0.006f}, 0.014f, 0.013f, d.around / 2, 3, glove),
                       frame * glm::scale(glm::mat4(1.0f), glm::vec3(side, 1.0f, 1.0f))));
    add(m, box({0.006f, 0.03f, 0.024f}, 0.004f, d, skin(Tile::Pad), frame * place({side * 0.04f, 0.0f, 0.018f})));
    return m;
}

// Whether an arm wears the accent band below the shoulder.
enum class Band { none, accent };

// One arm from the shoulder to the wrist through the elbow: sleeve, elbow pad, cuff.
MeshData arm(glm::vec3 shoulder, glm::vec3 el, glm::vec3 wrist, Band band_kind, const Detail& d) {
    MeshData m;
    Skin sleeve = skin(Tile::FabricSeam);
    add(m, capsule(shoulder, el, 0.06f, 0.05f, d.around, 4, sleeve));
    add(m, capsule(el, wrist + glm::normalize(wrist - el) * 0.02f, 0.05f, 0.038f, d.around, 4, sleeve));
    glm::vec3 upper = glm::normalize(el - shoulder);
    glm::vec3 lower = glm::normalize(wrist - el);
    // The pad sits on the point of the elbow, outside the bend.
    glm::vec3 out = upper - lower;
    out = glm::length(out) > 0.05f ? glm::normalize(out) : glm::vec3(0.0f, 0.0f, 1.0f);
    add(m, transformed(rounded_box({0.04f, 0.045f, 0.026f}, 0.018f, d.bevel, skin(Tile::Pad)),
                       glm::translate(glm::mat4(1.0f), el + out * 0.034f) * aim_y(upper + lower, out)));
    glm::vec3 cuff_a = wrist - lower * 0.05f;
    add(m, cylinder(cuff_a, wrist + lower * 0.01f, 0.042f, 0.039f, d.around, skin(Tile::Knit)));
    if (band_kind == Band::accent) {
        glm::vec3 band = shoulder + upper * 0.11f;
        add(m, cylinder(band, band + upper * 0.035f, 0.0605f, 0.0595f, d.around, skin(Tile::Accent)));
    }
    return m;
}

MeshData shoulder_cap(glm::vec3 at, float side, const Detail& d) {
    MeshData m;
    add(m, transformed(ellipsoid({0.068f, 0.072f, 0.074f}, d.around, d.around / 2, skin(Tile::Fabric)), place(at)));
    add(m, transformed(ellipsoid({0.078f, 0.08f, 0.082f}, d.around, d.around / 3, skin(Tile::Plate, glm::vec3(0.9f)), 0.0f, 1.25f),
                       place(at + glm::vec3(side * 0.006f, 0.004f, 0.0f), {0.0f, 0.0f, -side * 0.35f})));
    return m;
}

// The shoulder joints sit this far below the line the arms turn about (m): lying prone, the
// arms turn 1.5 rad or more toward the head, and joints on that line would lift the shoulders
// out of the low hit volume.
constexpr float shoulder_drop = -0.05f;

// The opponent's arms and rifle in the body frame: rifle held low on the right, the right
// hand on the grip, the left on the handguard.
MeshData opponent_arms_and_rifle() {
    const Detail& d = far_detail;
    MeshData m;
    glm::mat4 rifle_at = glm::translate(glm::mat4(1.0f), models::opponent_muzzle);
    add(m, transformed(rifle(d), rifle_at));

    // The shoulders sit next to the line the aim pivot turns about, so pitching the arms
    // barely moves them against the torso.
    glm::vec3 right_shoulder = models::shoulder + glm::vec3(0.2f, shoulder_drop, -0.03f);
    glm::vec3 left_shoulder = models::shoulder + glm::vec3(-0.2f, shoulder_drop, -0.03f);
    glm::vec3 grip = models::opponent_muzzle + rifle_grip;
    glm::vec3 fore = models::opponent_muzzle + glm::vec3(-0.012f, -0.028f, 0.43f);
    glm::vec3 right_wrist = grip + glm::vec3(0.012f, 0.03f, 0.05f);
    glm::vec3 left_wrist = fore + glm::vec3(-0.05f, -0.02f, 0.06f);
    glm::vec3 right_elbow = elbow(right_shoulder, right_wrist, 0.25f, 0.22f, {0.2f, -0.6f, 0.6f});
    glm::vec3 left_elbow = elbow(left_shoulder, left_wrist, 0.3f, 0.29f, {-0.5f, -0.85f, 0.0f});
    add(m, arm(right_shoulder, right_elbow, right_wrist, Band::none, d));
    add(m, arm(left_shoulder, left_elbow, left_wrist, Band::accent, d));
    add(m, shoulder_cap(right_shoulder + glm::vec3(-0.005f, -0.02f, 0.0f), 1.0f, d));
    add(m, shoulder_cap(left_shoulder + glm::vec3(0.005f, -0.02f, 0.0f), -1.0f, d));
    add(m, hand(grip, {-0.35f, 0.0f, 0.0f}, 1.0f, d));
    add(m, hand(fore, {1.35f, 0.0f, -0.6f}, -1.0f, d));
    return m;
}

// The view model in its root's frame: rifle with its muzzle 0.65 ahead, hands on the grip
// and the handguard, forearms running back toward the camera and out of the picture.
MeshData first_person_arms_and_rifle() {
    const Detail& d = near_detail;
    MeshData m;
    add(m, transformed(rifle(d), glm::translate(glm::mat4(1.0f), models::first_person_muzzle)));
    glm::vec3 grip = models::first_person_muzzle + rifle_grip;
    // The support hand holds the handguard from its left, where the camera sees it.
    glm::vec3 fore = models::first_person_muzzle + glm::vec3(-0.03f, -0.018f, 0.38f);
    glm::vec3 right_wrist = grip + glm::vec3(0.012f, 0.03f, 0.05f);
    glm::vec3 left_wrist = fore + glm::vec3(-0.05f, -0.02f, 0.06f);
    // Elbows and shoulders lie below and behind the camera, outside the picture.
    glm::vec3 right_elbow = right_wrist + glm::normalize(glm::vec3(0.17f, -0.27f, 0.42f)) * 0.27f;
    glm::vec3 left_elbow = left_wrist + glm::normalize(glm::vec3(-0.3f, -0.35f, 0.45f)) * 0.27f;
    add(m, arm(right_elbow + glm::vec3(0.06f, 0.02f, 0.26f), right_elbow, right_wrist, Band::none, d));
    add(m, arm(left_elbow + glm::vec3(-0.04f, 0.02f, 0.26f), left_elbow, left_wrist, Band::accent, d));
    add(m, hand(grip, {-0.35f, 0.0f, 0.0f}, 1.0f, d));
    add(m, hand(fore, {1.35f, 0.0f, -0.95f}, -1.0f, d));
    return m;
}

// How far the chest sits ahead of the line through the eye and the hips (m): lying prone, the
// body is pitched about the eye, and a chest centred under it would rise out of the hit volume.
constexpr float chest_forward = 0.1f;

// Torso from the hips to the neck: trousers and belt, shirt, plate carrier with pouches,
// shoulder straps and collar.
MeshData torso() {
    const Detail& d = far_detail;
    MeshData m;
    add(m, box({0.165f, 0.085f, 0.11f}, 0.06f, d, skin(Tile::FabricSeam), place({0, 0.84f, 0.005f})));
    add(m, box({0.172f, 0.025f, 0.117f}, 0.02f, d, skin(Tile::Webbing, glm::vec3(0.6f)), place({0, 0.93f, 0.005f})));
    add(m, box({0.025f, 0.018f, 0.006f}, 0.004f, d, skin(Tile::GunMetal), place({0, 0.93f, -0.114f})));
    add(m, box({0.15f, 0.12f, 0.1f}, 0.08f, d, skin(Tile::Fabric), place({0, 1.04f, -0.015f})));
    add(m, box({0.185f, 0.15f, 0.115f}, 0.09f, d, skin(Tile::Fabric), place({0, 1.32f, -chest_forward})));
    add(m, box({0.182f, 0.075f, 0.125f}, 0.05f, d, skin(Tile::Webbing), place({0, 1.12f, 0.01f - 0.5f * chest_forward})));
    add(m, box({0.15f, 0.165f, 0.022f}, 0.018f, d, skin(Tile::Plate, glm::vec3(0.8f, 0.86f, 0.8f)), place({0, 1.31f, -0.118f - 0.6f * chest_forward}, {0.06f, 0, 0})));
    add(m, box({0.15f, 0.17f, 0.022f}, 0.018f, d, skin(Tile::PlateGroove, glm::vec3(0.8f, 0.86f, 0.8f)), place({0, 1.31f, 0.135f - chest_forward})));
    for (float x : {-0.095f, 0.0f, 0.095f}) {
        add(m, box({0.042f, 0.055f, 0.028f}, 0.012f, d, skin(Tile::Pouch), place({x, 1.16f, -0.155f - 0.5f * chest_forward})));
    }
    add(m, box({0.09f, 0.04f, 0.016f}, 0.01f, d, skin(Tile::Pouch, glm::vec3(0.8f)), place({0, 1.36f, -0.14f - 0.6f * chest_forward}, {0.06f, 0, 0})));
    add(m, box({0.05f, 0.014f, 0.004f}, 0.002f, d, skin(Tile::Accent), place({0.085f, 1.41f, -0.138f - 0.6f * chest_forward}, {0.06f, 0, 0})));
    add(m, box({0.12f, 0.018f, 0.005f}, 0.003f, d, skin(Tile::Accent), place({0, 1.45f, 0.16f - chest_forward})));
    for (float side : {-1.0f, 1.0f}) {
        add(m, box({0.04f, 0.02f, 0.125f}, 0.015f, d, skin(Tile::Webbing), place({side * 0.105f, 1.468f, 0.008f}, {0, 0, -side * 0.25f})));
        add(m, box({0.05f, 0.06f, 0.035f}, 0.015f, d, skin(Tile::Pouch, glm::vec3(0.85f)), place({side * 0.125f, 0.9f, 0.1f})));
    }
    // Radio on the left with its whip antenna, grenade pouches on the right.
    add(m, box({0.03f, 0.065f, 0.04f}, 0.01f, d, skin(Tile::Polymer, glm::vec3(1.4f)), place({-0.2f, 1.2f, 0.0f})));
    add(m, cylinder({-0.205f, 1.26f, 0.01f}, {-0.215f, 1.3f, 0.015f}, 0.008f, 0.007f, 8, skin(Tile::GunMetal)));
    add(m, cylinder({-0.215f, 1.3f, 0.015f}, {-0.2f, 1.62f, 0.04f}, 0.0035f, 0.0025f, 6, skin(Tile::Polymer)));
    for (float z : {-0.06f, 0.02f}) {
        add(m, cylinder({0.2f, 1.07f, z}, {0.2f, 1.16f, z}, 0.03f, 0.03f, d.around, skin(Tile::Pouch, glm::vec3(0.85f))));
        add(m, box({0.032f, 0.012f, 0.032f}, 0.01f, d, skin(Tile::Pouch, glm::vec3(0.75f)), place({0.2f, 1.165f, z})));
    }
    add(m, cylinder({0, 1.44f, 0.0f}, {0, 1.66f, 0.0f}, 0.062f, 0.06f, d.around, skin(Tile::Knit)));
    const ProfilePoint collar[] = {{0.07f, 1.565f}, {0.095f, 1.55f}, {0.11f, 1.51f}, {0.1f, 1.47f}};
    add(m, transformed(lathe(collar, d.around, skin(Tile::Knit, glm::vec3(0.9f))), place({0, 0, 0.005f})));
    return m;
}

// The head around its pivot at eye height: balaclava, helmet with rim, rails and mount,
// goggle frame, respirator, ear cups and neck.
MeshData head() {
    const Detail& d = far_detail;
    MeshData m;
    add(m, transformed(ellipsoid({0.092f, 0.118f, 0.105f}, 32, 16, skin(Tile::Knit)), place({0, -0.005f, 0.005f})));
    add(m, transformed(ellipsoid({0.128f, 0.122f, 0.142f}, 40, 14, skin(Tile::Helmet), 0.0f, 1.78f), place({0, 0.058f, 0.012f})));
    const ProfilePoint rim[] = {{0.118f, 0.042f}, {0.1285f, 0.036f}, {0.129f, 0.028f}, {0.12f, 0.025f, true}, {0.085f, 0.03f}};
    add(m, transformed(lathe(rim, 40, skin(Tile::Helmet, glm::vec3(0.75f)), {1.0f, 1.11f}), place({0, 0, 0.012f})));
    add(m, box({0.022f, 0.02f, 0.012f}, 0.005f, d, skin(Tile::GunMetal), place({0, 0.1f, -0.132f}, {0.45f, 0, 0})));
    // A bungee band around the shell, following its curve.
    const ProfilePoint band[] = {{0.1238f, 0.1f}, {0.1252f, 0.096f, true}, {0.1258f, 0.084f, true}, {0.1245f, 0.08f}};
    add(m, transformed(lathe(band, 40, skin(Tile::Knit, glm::vec3(0.7f)), {1.0f, 1.109f}), place({0, 0, 0.012f})));
    for (float side : {-1.0f, 1.0f}) {
        add(m, box({0.006f, 0.013f, 0.05f}, 0.003f, d, skin(Tile::Rail), place({side * 0.126f, 0.05f, 0.012f}, {0, 0, side * 0.25f})));
        add(m, cylinder({side * 0.09f, -0.012f, 0.008f}, {side * 0.132f, -0.012f, 0.008f}, 0.046f, 0.041f, d.around,
                        skin(Tile::Polymer)));
        add(m, cylinder({side * 0.05f, -0.085f, -0.1f}, {side * 0.078f, -0.1f, -0.132f}, 0.021f, 0.022f, d.around,
                        skin(Tile::GunMetal, glm::vec3(0.8f))));
    }
    // Goggle frame, the lens itself is the unlit face detail just in front of it.
    add(m, transformed(ellipsoid({0.102f, 0.125f, 0.115f}, 24, 6, skin(Tile::Polymer), 1.38f, 1.8f, 2.15f, 4.13f),
                       place({0, -0.005f, 0.005f})));
    add(m, box({0.055f, 0.04f, 0.035f}, 0.025f, d, skin(Tile::Polymer), place({0, -0.078f, -0.088f}, {-0.2f, 0, 0})));
    add(m, cylinder({0, -0.092f, -0.118f}, {0, -0.097f, -0.136f}, 0.016f, 0.014f, d.around, skin(Tile::GunMetal)));
    add(m, cylinder({0, -0.2f, 0.005f}, {0, -0.06f, 0.005f}, 0.058f, 0.058f, d.around, skin(Tile::Knit)));
    return m;
}

MeshData face_detail() {
    MeshData m = transformed(ellipsoid({0.1065f, 0.12f, 0.1195f}, 28, 6, Skin{}, 1.43f, 1.74f, 2.3f, 3.98f),
                             place({0, -0.005f, 0.005f}));
    // Brighter toward the top, as if lit from inside and reflecting the sky.
    for (auto& v : m.vertices) v.color = visor_cyan * (0.62f + 0.45f * glm::clamp((v.position.y + 0.025f) / 0.037f, 0.0f, 1.0f));
    return m;
}

// Legs are built once, centred on their pivots; `side` is -1 for leg 0 (left), +1 for leg 1,
// and puts pockets and seams on the outside.
MeshData thigh(float side) {
    const Detail& d = far_detail;
    MeshData m;
    const ProfilePoint profile[] = {{0.0f, 0.02f},     {0.05f, 0.015f}, {0.082f, -0.01f}, {0.095f, -0.06f}, {0.092f, -0.16f},
                                    {0.078f, -0.3f}, {0.066f, -0.37f}, {0.05f, -0.395f}, {0.0f, -0.4f}};
    add(m, transformed(lathe(profile, d.around, skin(Tile::FabricSeam), {1.0f, 0.95f}), place({}, {0, side * pi * 0.5f, 0})));
    add(m, box({0.022f, 0.065f, 0.055f}, 0.012f, d, skin(Tile::Pouch, glm::vec3(0.9f)), place({side * 0.088f, -0.2f, 0.0f}, {0, 0, side * 0.06f})));
    const ProfilePoint strap[] = {{0.094f, -0.085f}, {0.096f, -0.09f, true}, {0.094f, -0.115f, true}, {0.09f, -0.12f}};
    add(m, transformed(lathe(strap, d.around, skin(Tile::Webbing, glm::vec3(0.7f)), {1.0f, 0.95f}), place({})));
    if (side > 0.0f) {
        // The right leg carries a holstered pistol, grip up and back.
        add(m, box({0.024f, 0.075f, 0.045f}, 0.012f, d, skin(Tile::Polymer, glm::vec3(1.3f)), place({0.1f, -0.16f, 0.01f}, {0, 0, 0.05f})));
        add(m, box({0.013f, 0.032f, 0.019f}, 0.006f, d, skin(Tile::Grip), place({0.104f, -0.07f, 0.03f}, {-0.3f, 0, 0.05f})));
    }
    return m;
}

MeshData shin() {
    const Detail& d = far_detail;
    MeshData m;
    const ProfilePoint profile[] = {{0.0f, 0.018f}, {0.04f, 0.014f}, {0.064f, -0.005f}, {0.066f, -0.05f},
                                    {0.062f, -0.18f}, {0.054f, -0.3f}, {0.05f, -0.38f}, {0.0f, -0.4f}};
    add(m, lathe(profile, d.around, skin(Tile::Fabric)));
    add(m, box({0.055f, 0.065f, 0.025f}, 0.02f, d, skin(Tile::Pad), place({0, -0.035f, -0.04f}, {-0.08f, 0, 0})));
    const ProfilePoint boot[] = {{0.05f, -0.24f}, {0.064f, -0.25f, true}, {0.062f, -0.39f}, {0.0f, -0.4f}};
    add(m, lathe(boot, d.around, skin(Tile::Leather)));
    return m;
}

MeshData foot() {
    const Detail& d = far_detail;
    MeshData m;
    Skin leather = skin(Tile::Leather);
    add(m, cylinder({0, -0.07f, 0.0f}, {0, 0.01f, 0.0f}, 0.06f, 0.062f, d.around, leather));
    add(m, box({0.052f, 0.045f, 0.11f}, 0.035f, d, leather, place({0, -0.065f, -0.04f})));
    add(m, transformed(ellipsoid({0.05f, 0.04f, 0.05f}, d.around, 8, skin(Tile::Leather, glm::vec3(0.7f))), place({0, -0.072f, -0.11f})));
    add(m, box({0.05f, 0.012f, 0.111f}, 0.01f, d, skin(Tile::Sole), place({0, -0.108f, -0.043f})));
    return m;
}

// Flashes, around their pivot and pointing along -z, two-sided (the unlit material culls).
MeshData flash_core() {
    MeshData m;
    for (int i = 0; i < 4; ++i) {
        float a = pi * 0.25f * static_cast<float>(i);
        add(m, blade({0, 0, 0.01f}, {0, 0, -0.17f}, {std::cos(a), std::sin(a), 0}, 0.035f, 0.3f, flash_pale));
    }
    add(m, blade({-0.035f, 0, 0}, {0.035f, 0, 0}, {0, 1, 0}, 0.035f, 0.5f, flash_pale));
    return m;
}

MeshData flash_glow() {
    MeshData m;
    for (int i = 0; i < 7; ++i) {
        float a = 2.0f * pi * static_cast<float>(i) / 7.0f;
        glm::vec3 out(std::cos(a), std::sin(a), 0.0f);
        glm::vec3 across(-out.y, out.x, 0.0f);
        add(m, blade({0, 0, 0}, out * 0.1f, across, 0.028f, 0.35f, flash_orange));
        float b = a + pi / 7.0f;
        add(m, blade({0, 0, 0.02f}, glm::vec3(std::cos(b), std::sin(b), 0.0f) * 0.03f + glm::vec3(0, 0, -0.26f),
                     {std::cos(b), std::sin(b), 0}, 0.05f, 0.3f, flash_orange));
    }
    return m;
}

MeshData opponent_flash() {
    MeshData m;
    for (int i = 0; i < 4; ++i) {
        float a = pi * 0.25f * static_cast<float>(i);
        add(m, blade({0, 0, 0.02f}, {0, 0, -0.28f}, {std::cos(a), std::sin(a), 0}, 0.06f, 0.28f, opponent_flash_orange));
    }
    add(m, blade({-0.07f, 0, 0}, {0.07f, 0, 0}, {0, 1, 0}, 0.07f, 0.5f, opponent_flash_orange));
    return m;
}

}  // namespace

std::vector<Part> build_parts() {
    MeshData fp_marks = transformed(sight_mark(), glm::translate(glm::mat4(1.0f), models::first_person_muzzle));
    MeshData tp_marks = sight_mark();
    tp_marks.append(laser_emitter());
    tp_marks = transformed(tp_marks, glm::translate(glm::mat4(1.0f), models::opponent_muzzle));
    std::vector<MeshData> meshes = {
        first_person_arms_and_rifle(),
        fp_marks,
        flash_core(),
        flash_glow(),
        torso(),
        head(),
        face_detail(),
        thigh(-1.0f),
        shin(),
        foot(),
        thigh(1.0f),
        shin(),
        foot(),
        opponent_arms_and_rifle(),
        tp_marks,
        opponent_flash(),
    };
    std::vector<Part> parts;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        bool lit = (part_codes[i] & 0x100) == 0;
        // Faces turned toward the ground see less of the sky: a little darker, so that the
        // undersides of plates, pouches and the rifle read under the flat ambient light.
        if (lit) {
            for (auto& v : meshes[i].vertices) v.color *= 0.8f + 0.2f * (0.5f + 0.5f * v.normal.y);
        }
        parts.push_back({part_codes[i], meshes[i].unindexed()});
    }
    return parts;
}

}  // namespace models_art
