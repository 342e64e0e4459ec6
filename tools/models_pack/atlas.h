// The gear atlas: one 1024 x 1024 sRGB image of sixteen 256-pixel tiles (fabrics, armour
// plates, webbing, weapon metal and polymer, boots, pads, the accent colour), all drawn from
// our own hash noise so that every run gives the same bytes.
#pragma once

#include <cstdint>

#include "pack_writer.h"
#include "shapes.h"

namespace models_art {

inline constexpr std::uint32_t atlas_size = 1024;
inline constexpr std::uint32_t tile_size = 256;

// The tiles, row by row (four per row).
enum class Tile : int {
    Fabric,       // uniform cloth with a soft camouflage, wraps around seamlessly
    FabricSeam,   // the same with a stitched seam down the middle
    Knit,         // dark ribbed knit: balaclava, cuffs, collar
    Webbing,      // horizontal straps with bar tacks
    Plate,        // painted armour plate: panel line around the border, corner bolts, worn edges
    PlateGroove,  // the same with two grooves across and stencil marks
    Helmet,       // smooth painted shell with scuffs, wraps around seamlessly
    Pouch,        // cloth pouch with a stitched flap and a buckle
    GunMetal,     // dark brushed metal with machined lines and pins
    Polymer,      // stippled black polymer
    Rail,         // slotted rail across the tile
    Grip,         // checkered grip polymer
    Sole,         // rubber sole with chevron lugs
    Leather,      // boot and glove leather with stitching
    Accent,       // the orange marking colour, worn
    Pad,          // knee and elbow pad rubber: cells laid like bricks
};

// The UVs of a tile, kept a few pixels inside its border so that filtering does not pick
// up the neighbours at the levels a model is usually seen at.
UvRect tile_uv(Tile tile);
Skin skin(Tile tile, glm::vec3 tint = glm::vec3(1.0f));

// Level 0 of the atlas, RGB.
packs::Pixels build_atlas();

}  // namespace models_art
