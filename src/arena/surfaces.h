// The arena pack's surface records: flags, mesh, material parameters and texture chains,
// read with the general pack reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/assets.h"
#include "pack/pack.h"

namespace arena {

template <class T>
using Result = morvel::Result<T>;

// The failure texts of the surface records (a failed pack is a defect of the build).
inline constexpr std::string_view invalid_uvs = "Invalid surface UVs";
inline constexpr std::string_view missing_uvs = "Missing ground UVs";

// The surface record's flag bits.
struct SurfaceFlags {
    std::uint32_t bits = 0;

    bool casts_shadows() const { return bits & 1u; }
    bool receives_shadows() const { return bits & 2u; }
    bool unlit() const { return bits & 4u; }
    bool double_sided() const { return bits & 8u; }
    bool png_cutout() const { return bits & 16u; }     // PNG levels, alpha mask at 0.5
    bool fog_and_overlay() const { return bits & 32u; }  // fogged; part of the wireframe overlay
};

// Roughness and metallic as bytes (value / 255) and the normal map's repeat along u and v.
struct SurfaceParams {
    std::uint8_t roughness = 0;
    std::uint8_t metallic = 0;
    std::uint8_t repeat_u = 1;
    std::uint8_t repeat_v = 1;

    bool repeats() const { return repeat_u != 1 || repeat_v != 1; }
};

// One decoded surface record, its mesh ready for the material (tangents and the second UV
// set added when it has a normal map).
struct Surface {
    SurfaceFlags flags;
    engine::Mesh mesh;
    SurfaceParams params;
    std::optional<engine::Image> base;
    std::optional<engine::Image> normal;
};

inline constexpr std::size_t surface_count = 18;

// The arena pack's 18 records, from byte 8 (the magic and the count are not read).
Result<std::vector<Surface>> read_surfaces(std::span<const std::byte> pack);

// The level material of a surface, given the handles its images got in the store.
engine::Material surface_material(const Surface& s, engine::Handle<engine::Image> base,
                                  engine::Handle<engine::Image> normal);

// The line list of every edge of the fogged records' triangles (all but the sky), read from
// the pack again: the level's own meshes keep no CPU copy.
Result<engine::Mesh> overlay_mesh(std::span<const std::byte> pack);

}  // namespace arena
