// The meshes of the arena's 18 records: what stands where.
#pragma once

#include "pack_writer.h"

namespace arena_art {

// Record 0: the ground quad, x -15..15, z -19..19 at y 0, uv 0..1 once over it.
packs::MeshData ground_mesh();
// Record 1: the far ground, 340 x 340 at y -1, vertex-coloured.
packs::MeshData far_ground_mesh();
// Record 2: berms, tree clumps, distant buildings and cranes, vertex-coloured.
packs::MeshData surroundings_mesh();
// Record 3: crossed tree cards around the yard.
packs::MeshData cards_mesh();
// Record 4: 720 unindexed triangles of pebbles, tufts and debris on the free ground.
packs::MeshData clutter_mesh();
// Record 5: the four walls from the simulation's boxes, with a railing on top.
packs::MeshData shell_mesh();
// Record 6: warehouses, container stacks and a gantry crane outside the walls.
packs::MeshData structures_mesh();
// Record 7: every other simulation box, textured by its kind.
packs::MeshData cover_mesh();
// Record 8: floodlight masts, pipe racks, tanks and roof details, vertex-coloured.
packs::MeshData props_mesh();
// Records 9..16: decal `index` 0..7, quads floating just above the ground.
packs::MeshData decal_mesh(int index);
// Record 17: the sky sphere, seen from inside.
packs::MeshData sky_mesh();

// Height of decals above the ground (m): enough to win the depth test, too little to see.
inline constexpr float kDecalLift = 0.004f;

// Whether solid `index` of the arena belongs to the shell (the four walls).
bool is_wall(std::size_t index);

}  // namespace arena_art
