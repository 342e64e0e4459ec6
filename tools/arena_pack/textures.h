// The procedural images of the arena and the atlas layouts the meshes map into.
#pragma once

#include "pack_writer.h"

namespace arena_art {

// A surface's base colour (sRGB) and its tangent-space normal map.
struct Surface {
    packs::Pixels base;
    packs::Pixels normal;
};

// Atlas bands of the 1024 x 1024 textures. A band spans the whole width so that u may repeat
// freely along it; v stays inside the band. Texture v runs down the image.
struct Band {
    float v0, v1;   // texture v of the band's top and bottom edge
    float metres;   // metres of surface across the full width (u = metres along / this)
};

namespace cover_atlas {
inline constexpr Band concrete{0.0f, 0.5f, 5.0f};          // v spans 2.5 m from the box's base
inline constexpr float concrete_height = 2.5f;
inline constexpr Band container_side{0.5f, 0.75f, 6.1f};   // fitted to one container side
// The bottom quarter holds four squares: three crate faces and the container doors.
inline constexpr float squares_v0 = 0.75f;
inline constexpr int door_square = 3;
}  // namespace cover_atlas

namespace shell_atlas {
inline constexpr Band panels{0.0f, 0.625f, 6.0f};    // the wall's full 4.2 m height
inline constexpr Band coping{0.625f, 0.75f, 6.0f};   // the wall's 1 m thickness
inline constexpr Band steel{0.75f, 1.0f, 2.0f};      // posts and rails, fitted across
}  // namespace shell_atlas

namespace structure_atlas {
inline constexpr Band cladding{0.0f, 0.25f, 4.0f};   // 3 m strips
inline constexpr Band windows{0.25f, 0.5f, 4.0f};    // 3 m strips
inline constexpr Band container{0.5f, 0.75f, 6.1f};  // one container side
inline constexpr Band steel{0.75f, 1.0f, 4.0f};      // beams, fitted across
inline constexpr float strip = 3.0f;
}  // namespace structure_atlas

// Ground: 2048 x 2048, mapped once over x -15..15 (u) and z -19..19 (v).
packs::Pixels ground_base();
// Ground detail normals: 512 x 512, tiling.
packs::Pixels ground_normal();
// Walls (1024 base, 1024 normals).
Surface shell_surface();
// Cover boxes (1024 base, 1024 normals).
Surface cover_surface();
// Buildings, container stacks and cranes (1024 base, 512 normals).
Surface structure_surface();
// Cut-out cards: 512 x 1024 RGBA, three tree silhouettes (see `card_region`).
packs::Pixels card_atlas();
// Decal `index` 0..7 (records 9..16), RGBA.
packs::Pixels decal(int index);
// Sky: 4096 x 2048 equirectangular (see `sphere_direction`).
packs::Pixels sky();

// The region of card `kind` (0 poplar, 1 broad tree, 2 conifer) in the card atlas: u0, v0, u1, v1.
struct CardRegion {
    float u0, v0, u1, v1;
    float aspect;  // height / width of the region in pixels
};
CardRegion card_region(int kind);

// The sun: the direction light comes from, normalised.
glm::vec3 sun_direction();

}  // namespace arena_art
