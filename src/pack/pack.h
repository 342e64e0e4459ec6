// Reading the embedded packs (arena and models): a byte cursor, mesh records and texture
// chains. Pure functions of the bytes; each pack's module reads its own records with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/assets.h"
#include "morvel_base/result.h"

namespace pack {

template <class T>
using Result = morvel::Result<T>;

// The failure texts of the decoders (a failed pack is a defect of the build).
inline constexpr std::string_view invalid_geometry = "Invalid Zazuzidodo geometry";
inline constexpr std::string_view invalid_texture = "Invalid Zazuzidodo texture";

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


// Ends the program for a pack that does not read: the build is broken. Prints
// "<module>: <detail> (at byte <offset>)" to standard error first.
[[noreturn]] void stop(std::string_view module, const morvel::Failure& failure);

}  // namespace pack
