// Mesh helpers, image decoding and PNG writing.
#include "engine/assets.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <filesystem>

namespace engine {

// Builds simple meshes and converts pixels between encoded files and plain byte arrays. The
// tangent pass sums per-triangle UV directions into each vertex, then makes each sum perpendicular
// to the vertex normal and stores the handedness in w. The two shape builders leave tangents
// empty, so generate_tangents has to run on their result when tangents are needed. Failures come
// back as false or an empty optional.
bool Mesh::generate_tangents() {
    std::size_t n = positions.size();
    if (topology != Topology::Triangles || n == 0 || normals.size() != n || uv0.size() != n) return false;
    std::vector<glm::vec3> tan(n, glm::vec3(0.0f)), bit(n, glm::vec3(0.0f));
    std::size_t count = indices.empty() ? n : indices.size();
    auto at = [&](std::size_t i) -> std::size_t { return indices.empty() ? i : indices[i]; };
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        std::size_t i0 = at(t), i1 = at(t + 1), i2 = at(t + 2);
        // Checked before the indices are used to read; tangents is still untouched here, so a bad
        // index leaves its old contents in place.
        if (i0 >= n || i1 >= n || i2 >= n) return false;
        glm::vec3 e1 = positions[i1] - positions[i0], e2 = positions[i2] - positions[i0];
        glm::vec2 d1 = uv0[i1] - uv0[i0], d2 = uv0[i2] - uv0[i0];
        float det = d1.x * d2.y - d2.x * d1.y;
        if (std::abs(det) < 1e-20f) continue;  // degenerate mapping: adds nothing
        float r = 1.0f / det;
        // Solves the edges for the directions in which u and v grow. With e1 = (1,0,0), e2 =
        // (0,1,0), d1 = (1,0) and d2 = (0,1), det is 1, sdir is (1,0,0) and tdir is (0,1,0).
        glm::vec3 sdir = (e1 * d2.y - e2 * d1.y) * r;
        glm::vec3 tdir = (e2 * d1.x - e1 * d2.x) * r;
        for (std::size_t i : {i0, i1, i2}) {
            tan[i] += sdir;
            bit[i] += tdir;
        }
    }
    tangents.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        glm::vec3 nn = normals[i];
        glm::vec3 t = tan[i] - nn * glm::dot(nn, tan[i]);
        if (glm::dot(t, t) < 1e-20f) {
            // No UV gradient here: any tangent perpendicular to the normal.
            t = glm::cross(nn, std::abs(nn.y) < 0.99f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0));
        }
        t = glm::normalize(t);
        // Mirrored UVs give -1: the summed v direction then lies opposite to cross(normal,
        // tangent).
        float w = glm::dot(glm::cross(nn, t), bit[i]) < 0.0f ? -1.0f : 1.0f;
        tangents[i] = glm::vec4(t, w);
    }
    return true;
}

Mesh Mesh::cuboid(glm::vec3 h) {
    Mesh m;
    // Each face: its normal and two axes spanning it, counter-clockwise seen from outside.
    struct Face {
        glm::vec3 n, u, v;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const Face& f : faces) {
        // Faces share no vertices, since each needs its own normal; the second face starts at 4
        // and gets indices 4, 5, 6, 4, 6, 7.
        auto base = static_cast<std::uint32_t>(m.positions.size());
        const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const glm::vec2& c : corners) {
            m.positions.push_back((f.n + f.u * c.x + f.v * c.y) * h);
            m.normals.push_back(f.n);
            m.uv0.push_back({(c.x + 1) * 0.5f, (1 - c.y) * 0.5f});
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    }
    return m;
}

Mesh Mesh::plane(float size) {
    Mesh m;
    float s = size * 0.5f;
    m.positions = {{-s, 0, s}, {s, 0, s}, {s, 0, -s}, {-s, 0, -s}};
    m.normals.assign(4, glm::vec3(0, 1, 0));
    m.uv0 = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, bool srgb, int* channels) {
    int w = 0, h = 0, c = 0;
    // The final 4 makes stb expand the pixels to RGBA, while c still reports the file's own
    // channel count.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c, 4);
    if (!pixels) return std::nullopt;
    Image img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.srgb = srgb;
    img.data.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    if (channels) *channels = c;
    return img;
}

bool Screenshot::save_png(const std::string& path) const {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) return false;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A failure lands in ec instead of throwing; if the folder is still missing, the write below
    // returns 0.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

}  // namespace engine
