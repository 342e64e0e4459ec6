// The arena pack's surface records, their level materials and the wireframe overlay's lines.
#include "arena/surfaces.h"

#include <string>

namespace arena {

using pack::Cursor;
using pack::decode_mesh;
using pack::expect_end;
using pack::read_texture;
using pack::read_u32;
using pack::skip_texture;
using pack::take;

namespace {

// Two walks over the same pack bytes share one record layout: flags, mesh, four parameter bytes,
// base texture, normal texture. `read_surfaces` decodes each field into a `Surface`, which
// `surface_material` later combines with image handles. `overlay_mesh` repeats the walk but skips
// the texture data and keeps only triangle edges. Both stop at the first failure and return it,
// and both require the cursor to finish exactly at the end of the pack, so a layout change must be
// made in both.
morvel::Failure fail(const Cursor& c, std::string_view text) { return morvel::Failure{std::string(text), c.offset()}; }

}  // namespace

Result<std::vector<Surface>> read_surfaces(std::span<const std::byte> pack) {
    Cursor c(pack);
    if (auto head = take(c, 8); !head) return head.failure();
    std::vector<Surface> out;
    out.reserve(surface_count);
    for (std::size_t r = 0; r < surface_count; ++r) {
        Surface s;
        auto flags = read_u32(c);
        if (!flags) return flags.failure();
        s.flags.bits = *flags;
        auto mesh = decode_mesh(c);
        if (!mesh) return mesh.failure();
        s.mesh = std::move(*mesh);
        auto params = take(c, 4);
        if (!params) return params.failure();
        s.params = {std::to_integer<std::uint8_t>((*params)[0]), std::to_integer<std::uint8_t>((*params)[1]),
                    std::to_integer<std::uint8_t>((*params)[2]), std::to_integer<std::uint8_t>((*params)[3])};
        auto base = read_texture(c, s.flags.png_cutout(), true);
        if (!base) return base.failure();
        s.base = std::move(*base);
        auto normal = read_texture(c, false, false);
        if (!normal) return normal.failure();
        s.normal = std::move(*normal);
        if (s.normal) {
            if (!s.mesh.generate_tangents()) return fail(c, invalid_uvs);
            if (s.params.repeats()) {
                // The second UV set is derived point by point from the first, so this check
                // ensures one entry per vertex. With `repeat_u` 4, a `uv.x` of 0.5 becomes 2.0.
                if (s.mesh.uv0.size() != s.mesh.positions.size()) return fail(c, missing_uvs);
                s.mesh.uv1.reserve(s.mesh.uv0.size());
                for (const glm::vec2& uv : s.mesh.uv0) {
                    s.mesh.uv1.emplace_back(uv.x * static_cast<float>(s.params.repeat_u),
                                            uv.y * static_cast<float>(s.params.repeat_v));
                }
            }
        }
        out.push_back(std::move(s));
    }
    if (auto end = expect_end(c, "the pack"); !end) return end.failure();
    return out;
}

// Reads only the flags and parameters of `s`, so its images may already have been moved out into
// the store.
engine::Material surface_material(const Surface& s, engine::Handle<engine::Image> base,
                                  engine::Handle<engine::Image> normal) {
    engine::Material m;
    m.base_color_texture = base;
    m.normal_map_texture = normal;
    m.perceptual_roughness = static_cast<float>(s.params.roughness) / 255.0f;
    m.metallic = static_cast<float>(s.params.metallic) / 255.0f;
    m.reflectance = 0.35f;
    m.flip_normal_map_y = true;  // the maps store y pointing down
    // UV set 1 is filled by `read_surfaces` only for a normal map that repeats; this condition has
    // to stay in step with that one.
    m.normal_map_uv = normal && s.params.repeats() ? 1 : 0;
    m.double_sided = s.flags.double_sided();
    m.cull_back = !s.flags.double_sided();
    m.unlit = s.flags.unlit();
    m.fog_enabled = s.flags.fog_and_overlay();
    m.alpha_mode = s.flags.png_cutout() ? engine::AlphaMode::Mask : engine::AlphaMode::Opaque;
    m.alpha_cutoff = 0.5f;
    return m;
}

Result<engine::Mesh> overlay_mesh(std::span<const std::byte> pack) {
    Cursor c(pack);
    if (auto head = take(c, 8); !head) return head.failure();
    engine::Mesh lines;
    lines.topology = engine::Topology::Lines;
    for (std::size_t r = 0; r < surface_count; ++r) {
        auto flags = read_u32(c);
        if (!flags) return flags.failure();
        auto mesh = decode_mesh(c);
        if (!mesh) return mesh.failure();
        if (auto params = take(c, 4); !params) return params.failure();
        if (auto base = skip_texture(c); !base) return base.failure();
        if (auto normal = skip_texture(c); !normal) return normal.failure();
        // The test waits until the whole record has been consumed; leaving earlier would start the
        // next record's read in the middle of this one.
        if (!SurfaceFlags{*flags}.fog_and_overlay()) continue;
        // Indices are local to their record, so they are shifted by the vertices gathered before
        // it: after 100 vertices, index 3 becomes 103. The count must be taken before the insert.
        auto b = static_cast<std::uint32_t>(lines.positions.size());
        lines.positions.insert(lines.positions.end(), mesh->positions.begin(), mesh->positions.end());
        const auto& idx = mesh->indices;
        // Each triangle adds three edges, six indices, and an edge shared by two triangles is
        // listed twice. One or two leftover indices are ignored.
        for (std::size_t t = 0; t + 3 <= idx.size(); t += 3) {
            std::uint32_t i0 = b + idx[t], i1 = b + idx[t + 1], i2 = b + idx[t + 2];
            lines.indices.insert(lines.indices.end(), {i0, i1, i1, i2, i2, i0});
        }
    }
    if (auto end = expect_end(c, "the pack"); !end) return end.failure();
    lines.keep_cpu_copy = false;
    return lines;
}

}  // namespace arena
