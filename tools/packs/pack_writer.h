// Writing the client's embedded packs: little-endian fields, zlib-compressed mesh records and
// complete mip chains of PNG or JPEG levels. Shared by the pack generators and the tests that
// build small packs of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace packs {

using Bytes = std::vector<std::byte>;

// One vertex of a mesh record: position (m), unit normal, first UV set, linear colour.
struct Vertex {
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    glm::vec2 uv{0.0f};
    glm::vec3 color{1.0f};
};

// A triangle list. Counter-clockwise triangles face the viewer (the engine's front faces).
struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    // Appends another mesh, offsetting its indices.
    void append(const MeshData& other);
    // Expands the index list into vertices: every index becomes its own vertex and the
    // index list counts 0 .. I - 1 (the "unindexed" form, I = V).
    MeshData unindexed() const;
    std::size_t triangle_count() const { return indices.size() / 3; }
};

// 8-bit pixels, rows from the top, `channels` 3 (RGB) or 4 (RGBA).
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 3;
    std::vector<std::uint8_t> data;

    Pixels() = default;
    Pixels(std::uint32_t w, std::uint32_t h, int c) : width(w), height(h), channels(c), data(std::size_t{w} * h * c) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &data[(std::size_t{y} * width + x) * channels]; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &data[(std::size_t{y} * width + x) * channels]; }
};

// How the levels of a chain are filtered down: colour averaged in linear light, linear data
// averaged as it is, or tangent-space normals averaged as vectors and renormalised.
enum class Content : std::uint8_t { SrgbColor, Linear, Normals };

// The complete chain from `top` down to 1 x 1: each level halves each side (at least 1) and
// averages the 2 x 2 (or 2 x 1) block it covers.
std::vector<Pixels> mip_chain(const Pixels& top, Content content);

enum class FileFormat : std::uint8_t { Png, Jpeg };

// Encodes one level as a complete file. JPEG takes the RGB channels.
Bytes encode(const Pixels& level, FileFormat format, int jpeg_quality = 90);

void put_u32(Bytes& out, std::uint32_t v);
void put_bytes(Bytes& out, std::span<const std::byte> bytes);
void put_text(Bytes& out, std::string_view text);
// One mesh record: V, I, Z and the zlib stream of the attribute arrays (positions, normals,
// UVs, colours, indices).
void put_mesh(Bytes& out, const MeshData& mesh);
// One texture chain with every level of `top`'s complete chain.
void put_chain(Bytes& out, const Pixels& top, FileFormat format, Content content, int jpeg_quality = 90);
// A chain of given, already encoded levels (tests use it for broken chains).
void put_levels(Bytes& out, const std::vector<Bytes>& levels);
// The chain that means "no texture".
void put_no_chain(Bytes& out);

// The inflated payload of a mesh record (what `put_mesh` compresses).
Bytes mesh_payload(const MeshData& mesh);
// zlib stream of `data` (best compression).
Bytes deflate(std::span<const std::byte> data);

// Writes the file whole (through a temporary name, then renamed). False with errno set.
bool write_file(const std::string& path, std::span<const std::byte> bytes);

}  // namespace packs
