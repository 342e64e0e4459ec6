// Pack decoding: zlib payloads inflated into buffers of their exact size, PNG and JPEG levels
// combined into mipmapped images.
#include "pack/pack.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>
#include "morvel_base/log.h"

namespace pack {

namespace {

using morvel::Failure;

Failure fail(const Cursor& c, std::string_view text) { return Failure{std::string(text), c.offset()}; }

// zlib cannot expand data by more than about 1032 to 1; a record that claims more than that
// from its compressed length runs short for certain, so nothing that large is allocated.
constexpr std::uint64_t max_inflate_ratio = 1032;

// Inflates `z` into exactly `size` bytes. A stream that ends early runs short; one that
// holds more than `size` bytes fails the used-up assertion.
Result<std::vector<std::byte>> inflate_exact(const Cursor& at, std::span<const std::byte> z, std::uint64_t size) {
    if (size > z.size() * max_inflate_ratio + 64) {
        return fail(at, "the inflated payload is shorter than its arrays");
    }
    std::vector<std::byte> out(static_cast<std::size_t>(size));
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return fail(at, invalid_geometry);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    // zlib counts in 32 bits: the output goes in slices so any size fits.
    do {
        auto slice = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::size_t{1} << 30));
        s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        s.avail_out = slice;
        rc = inflate(&s, Z_NO_FLUSH);
        produced += slice - s.avail_out;
    } while (rc == Z_OK && produced < out.size());
    if (rc == Z_OK || (rc == Z_BUF_ERROR && produced == out.size())) {
        // The arrays are full but the stream has not ended: one byte more tells whether it
        // holds more than its arrays.
        std::byte spare[1];
        s.next_out = reinterpret_cast<Bytef*>(spare);
        s.avail_out = 1;
        rc = inflate(&s, Z_FINISH);
        if (s.avail_out == 0) {
            inflateEnd(&s);
            return fail(at, "assertion failed: the inflated payload is used up");
        }
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return fail(at, invalid_geometry);  // corrupt or cut short
    if (produced < out.size()) return fail(at, "the inflated payload is shorter than its arrays");
    return out;
}

template <class T>
void copy_array(std::vector<T>& dst, const std::byte*& src, std::size_t count) {
    dst.resize(count);
    if (count == 0) return;
    std::memcpy(dst.data(), src, count * sizeof(T));
    src += count * sizeof(T);
}

bool is_png(std::span<const std::byte> b) {
    static constexpr unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

bool is_jpeg(std::span<const std::byte> b) {
    return b.size() >= 3 && b[0] == std::byte{0xff} && b[1] == std::byte{0xd8} && b[2] == std::byte{0xff};
}

std::string mismatch(const char* what, std::uint32_t level, std::uint64_t got, std::uint64_t want) {
    return "assertion failed: level " + std::to_string(level) + " " + what + " " + std::to_string(got) +
           " == " + std::to_string(want);
}

}  // namespace

Result<std::uint32_t> read_u32(Cursor& c) {
    if (c.rest.size() < 4) return fail(c, "the pack ends inside a record");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(c.rest[i]) << (8 * i);
    c.rest = c.rest.subspan(4);
    return v;
}

Result<std::span<const std::byte>> take(Cursor& c, std::uint64_t n) {
    if (c.rest.size() < n) return fail(c, "the pack ends inside a record");
    auto out = c.rest.first(static_cast<std::size_t>(n));
    c.rest = c.rest.subspan(static_cast<std::size_t>(n));
    return out;
}

Result<engine::Mesh> decode_mesh(Cursor& c) {
    static_assert(std::endian::native == std::endian::little, "the packs are little-endian");
    Cursor at = c;
    auto v = read_u32(c);
    if (!v) return v.failure();
    auto i = read_u32(c);
    if (!i) return i.failure();
    auto z = read_u32(c);
    if (!z) return z.failure();
    auto stream = take(c, *z);
    if (!stream) return stream.failure();
    std::uint64_t vertices = *v, indices = *i;
    auto payload = inflate_exact(at, *stream, 44 * vertices + 4 * indices);
    if (!payload) return payload.failure();

    engine::Mesh mesh;
    const std::byte* p = payload->data();
    copy_array(mesh.positions, p, vertices);
    copy_array(mesh.normals, p, vertices);
    copy_array(mesh.uv0, p, vertices);
    std::vector<glm::vec3> rgb;
    copy_array(rgb, p, vertices);
    mesh.colors.reserve(vertices);
    for (const glm::vec3& col : rgb) mesh.colors.emplace_back(col, 1.0f);
    copy_array(mesh.indices, p, indices);
    // An index past the vertices would make the renderer read outside its buffers.
    for (std::uint32_t idx : mesh.indices) {
        if (idx >= vertices) return fail(at, invalid_geometry);
    }
    mesh.keep_cpu_copy = false;
    return mesh;
}

namespace {

// One level and the channel count of its file (its pixel format; the decoder always gives RGBA).
Result<engine::Image> decode_file(Cursor& c, bool png, bool srgb, int& channels) {
    Cursor at = c;
    auto len = read_u32(c);
    if (!len) return len.failure();
    auto file = take(c, *len);
    if (!file) return file.failure();
    if (png ? !is_png(*file) : !is_jpeg(*file)) return fail(at, invalid_texture);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    auto image = engine::decode_image(bytes, srgb, &channels);
    if (!image) return fail(at, invalid_texture);
    image->keep_cpu_copy = false;
    return std::move(*image);
}

}  // namespace

Result<engine::Image> decode_level(Cursor& c, bool png, bool srgb) {
    int channels = 0;
    return decode_file(c, png, srgb, channels);
}

Result<std::optional<engine::Image>> read_texture(Cursor& c, bool png, bool srgb) {
    auto count = read_u32(c);
    if (!count) return count.failure();
    if (*count == 0) return std::optional<engine::Image>{};
    int format = 0;
    auto top = decode_file(c, png, srgb, format);
    if (!top) return top.failure();
    engine::Image image = std::move(*top);
    // More levels than halvings down to 1 x 1 would repeat the last level: the GPU takes none.
    if (*count > static_cast<std::uint32_t>(std::bit_width(std::max(image.width, image.height)))) {
        return fail(c, "assertion failed: the chain is longer than its halvings");
    }
    for (std::uint32_t i = 1; i < *count; ++i) {
        Cursor at = c;
        int channels = 0;
        auto level = decode_file(c, png, srgb, channels);
        if (!level) return level.failure();
        std::uint32_t w = std::max(image.width >> i, 1u), h = std::max(image.height >> i, 1u);
        if (level->width != w) return fail(at, mismatch("width", i, level->width, w));
        if (level->height != h) return fail(at, mismatch("height", i, level->height, h));
        if (channels != format) return fail(at, mismatch("channels", i, channels, format));
        image.data.insert(image.data.end(), level->data.begin(), level->data.end());
    }
    image.mip_level_count = *count;
    image.sampler = engine::Sampler{};
    image.sampler.anisotropy_clamp = 4;
    return std::optional<engine::Image>(std::move(image));
}

Result<std::uint32_t> skip_texture(Cursor& c) {
    auto count = read_u32(c);
    if (!count) return count.failure();
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto len = read_u32(c);
        if (!len) return len.failure();
        auto file = take(c, *len);
        if (!file) return file.failure();
    }
    return *count;
}

Result<std::uint32_t> expect_end(const Cursor& c, std::string_view what) {
    if (!c.rest.empty()) return fail(c, "assertion failed: " + std::string(what) + " is used up");
    return 0u;
}

void stop(std::string_view module, const morvel::Failure& failure) {
    std::string where;
    if (failure.offset != morvel::Failure::no_offset) where = " (at byte " + std::to_string(failure.offset) + ")";
    // Packs are built with the program: one that does not read is a build fault, not the player's.
    morvel::log::error(module, failure.detail + where);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pack
