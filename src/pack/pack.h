// Reading the embedded packs: mesh records, texture chains and the arena's surface records.
// Pure functions of the bytes; the start-up systems turn their results into entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/assets.h"
#include "morvel_sim/result.h"

namespace arena {

template <class T>
using Result = morvel::Result<T>;

// The failure texts of the decoders (a failed pack is a defect of the build).
inline constexpr std::string_view invalid_geometry = "Invalid Zazuzidodo geometry";
inline constexpr std::string_view invalid_texture = "Invalid Zazuzidodo texture";
inline constexpr std::string_view invalid_uvs = "Invalid surface UVs";
inline constexpr std::string_view missing_uvs = "Missing ground UVs";

// A byte slice that each read shortens from the front; `start` remembers where it began so
// that failures can say where they were noticed.
struct Cursor {
    std::span<const std::byte> rest;
    std::span<const std::byte> start;

    explicit Cursor(std::span<const std::byte> bytes) : rest(bytes), start(bytes) {}
    std::size_t offset() const { return static_cast<std::size_t>(rest.data() - start.data()); }
};

Result<std::uint32_t> read_u32(Cursor& c);
// The next n bytes (the cursor moves past them).
Result<std::span<const std::byte>> take(Cursor& c, std::uint64_t n);

// One mesh record: V, I, Z, then a zlib stream of exactly 44 V + 4 I bytes holding positions,
// normals, first UVs, colours (alpha 1 added) and 32-bit indices of a triangle list. The mesh
// is render-side only.
Result<engine::Mesh> decode_mesh(Cursor& c);
// One level of a chain: a u32 length and a complete PNG (`png`) or JPEG file.
Result<engine::Image> decode_level(Cursor& c, bool png, bool srgb);
// One texture chain: none for a level count of 0, else one image holding every level, with
// the packs' sampler. Each level must halve the one before (at least 1) in the same format.
Result<std::optional<engine::Image>> read_texture(Cursor& c, bool png, bool srgb);
// Moves past a chain without decoding it.
Result<std::uint32_t> skip_texture(Cursor& c);

// Fails with an assertion text unless nothing is left after the last record.
Result<std::uint32_t> expect_end(const Cursor& c, std::string_view what);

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

namespace arena {

// Ends the program for a pack that does not read: the build is broken. Prints
// "<module>: <detail> (at byte <offset>)" to standard error first.
[[noreturn]] void stop(std::string_view module, const morvel::Failure& failure);

}  // namespace arena
