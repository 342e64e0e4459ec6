// Building the player models: pivots first, then the pack's atlas and parts under them.
#include "models/models.h"

#include <string>

#include "models/skeleton.h"
#include "pack/pack.h"
#include "embedded/models_pack.h"

namespace models {

namespace {

using engine::Entity;
using engine::Visibility;

// One row per pivot. `slot` is the number that the pack's part codes and `parent_slot` refer to;
// it is independent of the row's place in the table, so the fourth row holds slot 10.
struct PivotRow {
    std::uint32_t slot;
    PartKind kind;
    std::uint8_t index;
    int parent_slot;  // -1: a root
    glm::vec3 translation;
    Visibility visibility;
    bool first_person;  // render layer 1 only
};

// In creation order. The six leg pivots hang straight off the body: the view gives each its
// whole pose in the body's frame.
constexpr PivotRow pivot_rows[slot_count] = {
    {0, PartKind::FirstPerson, 0, -1, {0, 0, 0}, Visibility::Hidden, true},
    {1, PartKind::FirstPersonFlash, 0, 0, first_person_muzzle, Visibility::Hidden, true},
    {2, PartKind::Body, 0, -1, {0, 0, 0}, Visibility::Hidden, false},
    {10, PartKind::Aim, 0, 2, {0, 0, 0}, Visibility::Inherited, false},
    {11, PartKind::OpponentFlash, 0, 10, opponent_muzzle, Visibility::Hidden, false},
    {3, PartKind::Head, 0, 2, {0, head_height, 0}, Visibility::Inherited, false},
    {4, PartKind::Thigh, 0, 2, {0, 0, 0}, Visibility::Inherited, false},
    {5, PartKind::Shin, 0, 2, {0, 0, 0}, Visibility::Inherited, false},
    {6, PartKind::Foot, 0, 2, {0, 0, 0}, Visibility::Inherited, false},
    {7, PartKind::Thigh, 1, 2, {0, 0, 0}, Visibility::Inherited, false},
    {8, PartKind::Shin, 1, 2, {0, 0, 0}, Visibility::Inherited, false},
    {9, PartKind::Foot, 1, 2, {0, 0, 0}, Visibility::Inherited, false},
};

// Slots 0 and 1 are the two rows of `pivot_rows` marked `first_person`. Parts are sorted by this
// test and not by the row's flag, so the two have to change together.
bool first_person_slot(std::uint32_t slot) { return slot <= 1; }

}  // namespace

// Derives the whole look from the code's bits. For example 0x301 is slot 1, unlit and blended:
// alpha 0.8, no atlas, roughness 0.44 and no fog.
engine::Material part_material(PartCode code, engine::Handle<engine::Image> atlas) {
    engine::Material m;
    m.base_color = engine::Color::linear_rgba(1, 1, 1, code.blended() ? 0.8f : 1.0f);
    if (!code.unlit_untextured()) m.base_color_texture = atlas;
    const bool fp = first_person_slot(code.slot());
    m.perceptual_roughness = fp ? 0.44f : 0.62f;
    m.metallic = fp ? 0.28f : 0.06f;
    m.unlit = code.unlit_untextured();
    m.fog_enabled = !fp;
    m.alpha_mode = code.blended() ? engine::AlphaMode::Blend : engine::AlphaMode::Opaque;
    return m;
}

// A single pass is enough because each parent's row stands before its children's: slot 2 precedes
// 10, and 10 precedes 11.
std::array<Entity, slot_count> spawn_pivots(engine::World& world) {
    std::array<Entity, slot_count> by_slot{};
    for (const PivotRow& row : pivot_rows) {
        Entity e = world.spawn(Part{row.kind, row.index}, engine::Transform::from_translation(row.translation),
                               row.visibility);
        // Reads an entry filled by an earlier row; a child listed before its parent would be
        // attached to a default `Entity`.
        if (row.parent_slot >= 0) world.insert(e, engine::Parent{by_slot[row.parent_slot]});
        if (row.first_person) world.insert(e, engine::RenderLayers::layer(1));
        // Stored by slot, not by row, since callers index the result with a part's slot.
        by_slot[row.slot] = e;

        if (row.kind == PartKind::FirstPersonFlash) {
            // The flash light lights only the view model (layer 1) and shows with its pivot.
            engine::PointLight light;
            light.color = engine::Color::srgb_u8(255, 194, 110);
            light.intensity = 6200.0f;
            light.range = 1.0f;
            light.radius = 0.037f;
            // A child of the flash pivot with an identity transform, so it sits at the muzzle. It
            // has no slot and is not in the returned array.
            world.spawn(light, engine::Transform{}, engine::Parent{e}, engine::RenderLayers::layer(1));
        }
    }
    return by_slot;
}

// Reads the pack strictly in order: 8 bytes, the atlas chain, then `part_count` records of a code
// and a mesh. Entities are spawned along the way and stay in the world after a later failure, so a
// caller can't simply retry.
morvel::Result<std::size_t> spawn_parts(engine::World& world, const std::array<Entity, slot_count>& pivots,
                                        std::span<const std::byte> bytes) {
    pack::Cursor c(bytes);
    // Moves past the leading 8 bytes so that the next u32 read is the atlas's level count.
    if (auto head = pack::take(c, 8); !head) return head.failure();
    // The flags select JPEG levels, decoded as sRGB.
    auto atlas = pack::read_texture(c, false, true);
    if (!atlas) return atlas.failure();
    // A level count of 0 is a successful read of no texture, so it needs its own check before the
    // double dereference below.
    if (!*atlas) return morvel::Failure{"Missing gear atlas", c.offset()};
    auto& materials = world.assets<engine::Material>();
    auto& meshes = world.assets<engine::Mesh>();
    engine::Handle<engine::Image> atlas_handle = world.assets<engine::Image>().add(std::move(**atlas));

    for (std::size_t i = 0; i < part_count; ++i) {
        auto bits = pack::read_u32(c);
        if (!bits) return bits.failure();
        PartCode code{*bits};
        engine::Material material = part_material(code, atlas_handle);
        auto mesh = pack::decode_mesh(c);
        if (!mesh) return mesh.failure();
        // The slot is a whole byte, up to 255, but there are only 12 pivots: this has to come
        // before `pivots` is indexed. The mesh is already consumed, so the reported offset lies
        // after it.
        if (code.slot() >= slot_count) {
            return morvel::Failure{"index out of bounds: slot " + std::to_string(code.slot()) + " of " +
                                       std::to_string(slot_count),
                                   c.offset()};
        }
        Entity part = world.spawn(engine::MeshMaterial{meshes.add(std::move(*mesh)), materials.add(material)},
                                  engine::Transform{}, engine::Parent{pivots[code.slot()]});
        if (first_person_slot(code.slot())) {
            // Seen only by the view-model camera, and never shadowing the world.
            world.insert(part, engine::RenderLayers::layer(1));
            world.insert(part, engine::NotShadowCaster{});
            world.insert(part, engine::NotShadowReceiver{});
        } else if (code.slot() == 11) {
            // Slot 11 is the opponent's flash; unlike the first-person parts it gets no render
            // layer and may still receive shadows.
            world.insert(part, engine::NotShadowCaster{});
        }
    }
    // Bytes left after the last part fail too, so a pack holding more than `part_count` records is
    // not accepted in part.
    if (auto end = pack::expect_end(c, "the pack"); !end) return end.failure();
    return part_count;
}

void setup(engine::App& app) {
    auto pivots = spawn_pivots(app.world);
    if (auto done = spawn_parts(app.world, pivots, embedded::models_pack()); !done) {
        pack::stop("Models pack", done.failure());
    }
}

void ModelsPlugin::build(engine::App& app) { app.add_system(engine::Schedule::Startup, setup); }

}  // namespace models
