// Writes the models pack: vantor-models-pack <output>.
#include <cstdio>

#include "pack_writer.h"

using namespace packs;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantor-models-pack <output>\n");
        return 2;
    }
    const std::uint32_t codes[16] = {0x000, 0x100, 0x101, 0x301, 0x002, 0x003, 0x103, 0x004,
                                     0x005, 0x006, 0x007, 0x008, 0x009, 0x00a, 0x10a, 0x10b};
    Bytes out;
    put_text(out, "BWM2");
    put_u32(out, 16);
    Pixels atlas(8, 8, 3);
    std::fill(atlas.data.begin(), atlas.data.end(), 150);
    put_chain(out, atlas, FileFormat::Jpeg, Content::SrgbColor);
    for (std::uint32_t code : codes) {
        put_u32(out, code);
        MeshData m;
        m.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {1, 1, 1}},
                      {{0.1f, 0, 0}, {0, 0, 1}, {1, 0}, {1, 1, 1}},
                      {{0, 0.1f, 0}, {0, 0, 1}, {0, 1}, {1, 1, 1}}};
        m.indices = {0, 1, 2};
        put_mesh(out, m);
    }
    if (!write_file(argv[1], out)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
