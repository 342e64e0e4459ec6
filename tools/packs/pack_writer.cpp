// Pack writing: field encoders, mip filtering and the PNG/JPEG/zlib calls.
#include "pack_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <stb_image_write.h>
#include <zlib.h>

namespace packs {

namespace {

// sRGB byte -> linear light, and back (rounded to the nearest byte).
const std::array<float, 256>& srgb_table() {
    // Built once, on the first call, and then shared by reference, so the 256 pow calls are not
    // repeated per image.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            // The curve is a straight line near black and a power above it: byte 10 (0.0392) takes
            // the linear branch, byte 11 (0.0431) the power one.
            t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

std::uint8_t to_byte(float v) {
    // Non-negative after the clamp, so adding a half and truncating rounds to nearest.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Linear light -> sRGB byte. Exact per byte: the byte whose linear value is nearest in sRGB
// terms is found from the decision points between neighbouring bytes, without a pow per texel.
std::uint8_t linear_to_srgb_byte(float c) {
    // 255 edges separate the 256 bytes. They ascend because the curve does, which the binary
    // search below relies on.
    static const std::array<float, 255> edges = [] {
        std::array<float, 255> e{};
        for (int i = 0; i < 255; ++i) {
            // The linear value whose sRGB encoding lies halfway between bytes i and i + 1.
            double s = (i + 0.5) / 255.0;
            e[i] = static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        }
        return e;
    }();
    // The number of edges at or below c is the byte itself. Input below 0 gives 0 and above 1
    // gives 255, so no clamp is needed.
    return static_cast<std::uint8_t>(std::upper_bound(edges.begin(), edges.end(), c) - edges.begin());
}

// Byte -> the value averaged for one channel: linear light for sRGB colour, the vector
// component for normals, the plain fraction otherwise.
struct ChannelTables {
    std::array<float, 256> plain{}, normal{};
    ChannelTables() {
        for (int i = 0; i < 256; ++i) {
            plain[i] = i / 255.0f;
            normal[i] = plain[i] * 2.0f - 1.0f;
        }
    }
};

const ChannelTables& channel_tables() {
    static const ChannelTables tables;
    return tables;
}

// One level down: each output pixel averages the block of the input it covers (2 x 2,
// or 2 x 1 / 1 x 2 once a side has reached 1).
Pixels halve(const Pixels& in, Content content) {
    // An odd side rounds down, so a width of 5 gives 2 and the fifth column enters no average.
    std::uint32_t w = std::max(in.width >> 1, 1u);
    std::uint32_t h = std::max(in.height >> 1, 1u);
    Pixels out(w, h, in.channels);
    // A side of 1 has no second texel to read, so the block shrinks to one along it.
    std::uint32_t sx = in.width > 1 ? 2 : 1;
    std::uint32_t sy = in.height > 1 ? 2 : 1;
    const ChannelTables& t = channel_tables();
    // Per channel, the table its bytes are read through (looked up once, not per texel).
    std::array<const float*, 4> read{};
    // The fourth channel is read as a plain fraction whatever the content, so alpha is never bent
    // by the sRGB curve or remapped as a vector.
    for (int c = 0; c < in.channels; ++c) {
        bool rgb = c < 3;
        read[c] = !rgb ? t.plain.data()
                       : (content == Content::SrgbColor ? srgb_table().data()
                                                        : (content == Content::Normals ? t.normal.data() : t.plain.data()));
    }
    const int channels = in.channels;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::array<float, 4> sum{};
            for (std::uint32_t dy = 0; dy < sy; ++dy) {
                for (std::uint32_t dx = 0; dx < sx; ++dx) {
                    const std::uint8_t* p = in.at(x * sx + dx, y * sy + dy);
                    for (int c = 0; c < channels; ++c) sum[c] += read[c][p[c]];
                }
            }
            float n = static_cast<float>(sx * sy);
            std::uint8_t* o = out.at(x, y);
            // The vector sum is not divided by the texel count, since normalising removes the
            // length anyway. This branch needs at least three channels.
            if (content == Content::Normals) {
                glm::vec3 v(sum[0], sum[1], sum[2]);
                float len = glm::length(v);
                // Opposed normals can cancel to almost nothing; straight out of the surface then
                // stands in for a division by zero.
                v = len > 1e-6f ? v / len : glm::vec3(0, 0, 1);
                for (int c = 0; c < 3; ++c) o[c] = to_byte(v[c] * 0.5f + 0.5f);
                if (channels == 4) o[3] = to_byte(sum[3] / n);
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                bool colour = content == Content::SrgbColor && c < 3;
                // Averaging in linear light matters for contrast: two black and two white texels
                // average to 0.5, which is stored as sRGB byte 188, where plain data would get
                // 128.
                o[c] = colour ? linear_to_srgb_byte(sum[c] / n) : to_byte(sum[c] / n);
            }
        }
    }
    return out;
}

// The image writer's callback. It may be called several times for one image, so it appends;
// context is the Bytes that encode passes in.
void write_to_bytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::byte*>(data);
    out->insert(out->end(), p, p + size);
}

// Copies the value in the host's own byte order, unlike put_u32, so it yields the pack's order
// only on a little-endian host.
template <class T>
void put_raw(Bytes& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

void MeshData::append(const MeshData& other) {
    // Must be taken before the insert: with 4 vertices already here, the other mesh's index 2
    // becomes 6.
    auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    for (std::uint32_t i : other.indices) indices.push_back(base + i);
}

MeshData MeshData::unindexed() const {
    MeshData out;
    out.vertices.reserve(indices.size());
    // at() throws on an index past the vertices instead of reading beyond them. A quad of 4
    // vertices and 6 indices comes out with 6 vertices.
    for (std::uint32_t i : indices) out.vertices.push_back(vertices.at(i));
    out.indices.resize(out.vertices.size());
    for (std::uint32_t i = 0; i < out.indices.size(); ++i) out.indices[i] = i;
    return out;
}

std::vector<Pixels> mip_chain(const Pixels& top, Content content) {
    // Each level is filtered from the already rounded bytes of the one before, not from the top.
    // An 8 x 2 image gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
    std::vector<Pixels> chain{top};
    while (chain.back().width > 1 || chain.back().height > 1) chain.push_back(halve(chain.back(), content));
    return chain;
}

Bytes encode(const Pixels& level, FileFormat format, int jpeg_quality) {
    Bytes out;
    int w = static_cast<int>(level.width);
    int h = static_cast<int>(level.height);
    int ok = 0;
    if (format == FileFormat::Png) {
        ok = stbi_write_png_to_func(write_to_bytes, &out, w, h, level.channels, level.data.data(), w * level.channels);
    } else if (level.channels == 3) {
        ok = stbi_write_jpg_to_func(write_to_bytes, &out, w, h, 3, level.data.data(), jpeg_quality);
    } else {
        Pixels rgb(level.width, level.height, 3);
        // Keeps the first three bytes of each texel and drops the rest, so the input needs at
        // least three channels.
        for (std::size_t i = 0, n = std::size_t{level.width} * level.height; i < n; ++i) {
            std::memcpy(&rgb.data[i * 3], &level.data[i * level.channels], 3);
        }
        ok = stbi_write_jpg_to_func(write_to_bytes, &out, w, h, 3, rgb.data.data(), jpeg_quality);
    }
    if (!ok) throw std::runtime_error("image encoding failed");
    return out;
}

// Shifting puts the low byte first on any host: 0x12345678 is written as 78 56 34 12.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}

void put_bytes(Bytes& out, std::span<const std::byte> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void put_text(Bytes& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<std::byte>(c));
}

Bytes mesh_payload(const MeshData& mesh) {
    static_assert(std::endian::native == std::endian::little, "the packs are little-endian");
    Bytes out;
    // 44 bytes per vertex are 12 for position, 12 for normal, 8 for UV and 12 for colour; a lone
    // triangle takes 3 * 44 + 3 * 4 = 144.
    out.reserve(mesh.vertices.size() * 44 + mesh.indices.size() * 4);
    for (const Vertex& v : mesh.vertices) put_raw(out, v.position);
    for (const Vertex& v : mesh.vertices) put_raw(out, v.normal);
    for (const Vertex& v : mesh.vertices) put_raw(out, v.uv);
    for (const Vertex& v : mesh.vertices) put_raw(out, v.color);
    for (std::uint32_t i : mesh.indices) put_raw(out, i);
    return out;
}

Bytes deflate(std::span<const std::byte> data) {
    // compressBound is the worst case for this input, so the buffer cannot be too small. compress2
    // then overwrites size with the length actually used, and the resize trims to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

void put_mesh(Bytes& out, const MeshData& mesh) {
    // Compressed first because the stream's length is written ahead of it.
    Bytes z = deflate(mesh_payload(mesh));
    put_u32(out, static_cast<std::uint32_t>(mesh.vertices.size()));
    put_u32(out, static_cast<std::uint32_t>(mesh.indices.size()));
    put_u32(out, static_cast<std::uint32_t>(z.size()));
    put_bytes(out, z);
}

void put_levels(Bytes& out, const std::vector<Bytes>& levels) {
    put_u32(out, static_cast<std::uint32_t>(levels.size()));
    for (const Bytes& l : levels) {
        put_u32(out, static_cast<std::uint32_t>(l.size()));
        put_bytes(out, l);
    }
}

void put_chain(Bytes& out, const Pixels& top, FileFormat format, Content content, int jpeg_quality) {
    // All levels are encoded before out is touched, so a failed encoding throws without leaving
    // half a chain in the pack.
    std::vector<Bytes> files;
    for (const Pixels& level : mip_chain(top, content)) files.push_back(encode(level, format, jpeg_quality));
    put_levels(out, files);
}

// The same bytes put_levels writes for an empty list: a level count of 0 and nothing after it.
void put_no_chain(Bytes& out) { put_u32(out, 0); }

bool write_file(const std::string& path, std::span<const std::byte> bytes) {
    // The temporary sits beside the target, so the rename stays within one directory and a failed
    // write leaves the existing file at path untouched.
    std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data and can itself fail, so its result counts too. It comes first
    // in the expression so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace packs
