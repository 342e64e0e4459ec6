// Writes the models pack: vantor-models-pack [--dump <dir>] <output>.
// --dump also writes the atlas's full-size level as <dir>/gear_atlas.png, for looking at it.
#include <cstdio>
#include <cstring>
#include <future>
#include <iterator>
#include <string>

#include "atlas.h"
#include "pack_writer.h"
#include "parts.h"

using namespace packs;

namespace {

// JPEG quality of the atlas levels: the tiles' fine lines (stitching, panel lines) smear
// below about 90, and the pack stays small either way.
constexpr int atlas_quality = 92;

// The parts as they follow the atlas: code and mesh record each.
Bytes part_records() {
    Bytes out;
    for (const auto& part : models_art::build_parts()) {
        put_u32(out, part.code);
        put_mesh(out, part.mesh);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dump;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump = argv[++i];
        } else if (output.empty() && argv[i][0] != '-') {
            output = argv[i];
        } else {
            output.clear();
            break;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "usage: vantor-models-pack [--dump <dir>] <output>\n");
        return 2;
    }
    // The meshes compress while the atlas is drawn: two independent halves, joined in a
    // fixed order, so the bytes do not depend on which finishes first.
    auto parts = std::async(std::launch::async, part_records);
    Pixels atlas = models_art::build_atlas();
    if (!dump.empty()) {
        std::string path = dump + "/gear_atlas.png";
        if (!write_file(path, encode(atlas, FileFormat::Png))) {
            std::perror(path.c_str());
            return 1;
        }
    }
    Bytes pack;
    put_text(pack, "BWM2");
    put_u32(pack, static_cast<std::uint32_t>(std::size(models_art::part_codes)));
    put_chain(pack, atlas, FileFormat::Jpeg, Content::SrgbColor, atlas_quality);
    put_bytes(pack, parts.get());
    if (!write_file(output, pack)) {
        std::perror(output.c_str());
        return 1;
    }
    return 0;
}
