// Writes the arena pack: vantor-arena-pack <output>.
#include <cstdio>

#include "pack_writer.h"

using namespace packs;

namespace {

MeshData quad(glm::vec3 c, float hx, float hz) {
    MeshData m;
    glm::vec3 col(1.0f);
    m.vertices = {{c + glm::vec3(-hx, 0, -hz), {0, 1, 0}, {0, 0}, col},
                  {c + glm::vec3(-hx, 0, hz), {0, 1, 0}, {0, 1}, col},
                  {c + glm::vec3(hx, 0, hz), {0, 1, 0}, {1, 1}, col},
                  {c + glm::vec3(hx, 0, -hz), {0, 1, 0}, {1, 0}, col}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

Pixels solid(std::uint32_t w, std::uint32_t h, int channels, std::uint8_t v) {
    Pixels p(w, h, channels);
    std::fill(p.data.begin(), p.data.end(), v);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantor-arena-pack <output>\n");
        return 2;
    }
    struct Row {
        std::uint32_t flags;
        std::uint8_t params[4];
        int base;    // 0 none, 1 JPEG, 2 PNG
        bool normal;
    };
    const Row rows[18] = {
        {34, {168, 0, 8, 10}, 1, true},  {36, {199, 0, 1, 1}, 0, false}, {40, {199, 0, 1, 1}, 0, false},
        {60, {199, 0, 1, 1}, 2, false},  {43, {199, 0, 1, 1}, 0, false}, {35, {224, 0, 1, 1}, 1, true},
        {35, {130, 56, 1, 1}, 1, true},  {35, {201, 0, 1, 1}, 1, true},  {35, {158, 46, 1, 1}, 0, false},
        {50, {199, 0, 1, 1}, 2, false},  {50, {199, 0, 1, 1}, 2, false}, {50, {199, 0, 1, 1}, 2, false},
        {50, {199, 0, 1, 1}, 2, false},  {50, {199, 0, 1, 1}, 2, false}, {50, {199, 0, 1, 1}, 2, false},
        {50, {199, 0, 1, 1}, 2, false},  {50, {199, 0, 1, 1}, 2, false}, {4, {199, 0, 1, 1}, 1, false},
    };
    Bytes out;
    put_text(out, "BWA3");
    put_u32(out, 18);
    for (int i = 0; i < 18; ++i) {
        const Row& r = rows[i];
        put_u32(out, r.flags);
        put_mesh(out, quad({0, 0.01f * i, 0}, 15.0f, 19.0f));
        for (std::uint8_t b : r.params) out.push_back(static_cast<std::byte>(b));
        if (r.base == 0) put_no_chain(out);
        else if (r.base == 1) put_chain(out, solid(8, 8, 3, 128), FileFormat::Jpeg, Content::SrgbColor);
        else put_chain(out, solid(8, 4, 4, 200), FileFormat::Png, Content::SrgbColor);
        if (r.normal) {
            Pixels n(8, 8, 3);
            for (std::size_t p = 0; p < 64; ++p) n.data[p * 3] = 128, n.data[p * 3 + 1] = 128, n.data[p * 3 + 2] = 255;
            put_chain(out, n, FileFormat::Jpeg, Content::Normals);
        } else {
            put_no_chain(out);
        }
    }
    if (!write_file(argv[1], out)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
