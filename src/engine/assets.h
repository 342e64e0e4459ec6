// Asset types: meshes, images, materials and sounds, kept in `Assets<T>` stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/components.h"

namespace engine {

enum class Topology : std::uint8_t { Triangles, Lines };

// Vertex attributes stored one array each; absent arrays are empty. Triangles are
// counter-clockwise when seen from the front.
struct Mesh {
    Topology topology = Topology::Triangles;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uv0;
    std::vector<glm::vec2> uv1;
    std::vector<glm::vec4> colors;    // linear, multiplies the base colour
    std::vector<glm::vec4> tangents;  // xyz tangent, w handedness
    std::vector<std::uint32_t> indices;  // empty: vertices in order
    // False: the renderer frees the arrays above once it has uploaded them.
    bool keep_cpu_copy = true;

    // Per-vertex tangents from positions, normals and uv0. False (and no tangents) when
    // the mesh is not a triangle list with those three attributes.
    bool generate_tangents();

    // A box centred on the origin with the given half extents, normals and uv0 per face.
    static Mesh cuboid(glm::vec3 half_extents);
    // A square in the XZ plane facing +Y, side `size`, centred on the origin.
    static Mesh plane(float size);
};

enum class AddressMode : std::uint8_t { Repeat, ClampToEdge };
enum class Filter : std::uint8_t { Nearest, Linear };

struct Sampler {
    AddressMode address_u = AddressMode::Repeat;
    AddressMode address_v = AddressMode::Repeat;
    AddressMode address_w = AddressMode::ClampToEdge;
    Filter mag = Filter::Linear;
    Filter min = Filter::Linear;
    Filter mipmap = Filter::Linear;
    float lod_min = 0.0f;
    float lod_max = 32.0f;
    std::uint16_t anisotropy_clamp = 1;
};

// 8-bit RGBA pixels; mip levels are stored one after the other, each half the size of
// the one before (at least 1).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip_level_count = 1;
    bool srgb = true;
    std::vector<std::uint8_t> data;
    Sampler sampler;
    bool keep_cpu_copy = true;  // false: freed once uploaded
};

// Decodes a PNG or JPEG file into RGBA8 (one level). None when the bytes do not decode.
// `channels` receives the number of channels stored in the file.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, bool srgb,
                                  int* channels = nullptr);

enum class AlphaMode : std::uint8_t { Opaque, Mask, Blend };

// Metallic-roughness material. The vertex colours multiply the base colour and texture.
struct Material {
    Color base_color = Color::white();
    Handle<Image> base_color_texture;
    Handle<Image> normal_map_texture;
    bool flip_normal_map_y = false;
    std::uint8_t normal_map_uv = 0;  // 0: first UV set, 1: second
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    Color emissive = Color::black();
    bool unlit = false;
    bool fog_enabled = true;
    bool double_sided = false;  // back faces lit with the flipped normal
    bool cull_back = true;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    float alpha_cutoff = 0.5f;
    float depth_bias = 0.0f;  // positive pulls the surface toward the camera
};

// A sound held in memory as the bytes of a WAV file.
struct AudioSource {
    std::vector<std::uint8_t> bytes;
};

// Raw window pixels of one frame: RGB rows from the top.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // Writes a PNG, creating missing parent folders. False on failure.
    bool save_png(const std::string& path) const;
};

}  // namespace engine
