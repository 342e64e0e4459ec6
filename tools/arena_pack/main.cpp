// Writes the arena pack "BWA3" of the map Zazuzidodo: vantor-arena-pack [--dump <dir>] <output>.
// The 18 records follow the pack's fixed table (flags, params, texture sizes); the art is
// generated here, deterministically. --dump also writes every level-0 image as PNG for looking.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pack_writer.h"
#include "scene.h"
#include "textures.h"

using namespace packs;
using namespace arena_art;

namespace {

// Builds a table of 18 records and writes them to one pack file: a tag, the record count, then the
// records in table order. The table stores functions rather than finished meshes and images, so
// the heavy work starts only when build calls them. Two threads claim records through an atomic
// counter and leave each result in the slot of its table index. The output file is opened for
// writing only after both threads have joined and no record has reported an error.
enum Flag : std::uint32_t {
    kCastsShadows = 1u << 0,
    kReceivesShadows = 1u << 1,
    kUnlit = 1u << 2,
    kDoubleSided = 1u << 3,
    kPngMask = 1u << 4,
    kFogged = 1u << 5,
};

// The images of one record: base colour (PNG when the record is alpha-masked) and normals.
struct Images {
    // An empty optional still takes up its place in the record: build writes a no-chain entry for
    // it.
    std::optional<Pixels> base;
    std::optional<Pixels> normal;
};

// The name serves dump file names and error messages and is not written to the pack. The eight
// decals share one name, so the index tells them apart.
struct Record {
    const char* name;
    std::uint32_t flags;
    std::uint8_t params[4];  // roughness, metallic, normal repeat u, v
    std::function<MeshData()> mesh;
    std::function<Images()> images;
};

constexpr int kJpegQuality = 88;

// A record's position here is its position in the pack, and main's build order refers to these
// positions by number, so inserting or moving an entry means updating that list.
std::vector<Record> records() {
    auto none = [] { return Images{}; };
    std::vector<Record> r = {
        {"ground", kReceivesShadows | kFogged, {168, 0, 8, 10}, ground_mesh, [] { return Images{ground_base(), ground_normal()}; }},
        {"far_ground", kUnlit | kFogged, {199, 0, 1, 1}, far_ground_mesh, none},
        {"surroundings", kDoubleSided | kFogged, {199, 0, 1, 1}, surroundings_mesh, none},
        {"cards", kUnlit | kDoubleSided | kPngMask | kFogged, {199, 0, 1, 1}, cards_mesh, [] { return Images{card_atlas(), {}}; }},
        {"clutter", kCastsShadows | kReceivesShadows | kDoubleSided | kFogged, {199, 0, 1, 1}, clutter_mesh, none},
        {"shell", kCastsShadows | kReceivesShadows | kFogged, {224, 0, 1, 1}, shell_mesh,
         [] {
             // One call paints both images, so they are taken from a single surface and moved out
             // instead of painting it twice.
             Surface s = shell_surface();
             return Images{std::move(s.base), std::move(s.normal)};
         }},
        {"structures", kCastsShadows | kReceivesShadows | kFogged, {130, 56, 1, 1}, structures_mesh,
         [] {
             Surface s = structure_surface();
             return Images{std::move(s.base), std::move(s.normal)};
         }},
        {"cover", kCastsShadows | kReceivesShadows | kFogged, {201, 0, 1, 1}, cover_mesh,
         [] {
             Surface s = cover_surface();
             return Images{std::move(s.base), std::move(s.normal)};
         }},
        {"props", kCastsShadows | kReceivesShadows | kFogged, {158, 46, 1, 1}, props_mesh, none},
    };
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the functions run later on worker threads, after this
        // loop variable is gone.
        r.push_back({"decal", kReceivesShadows | kPngMask | kFogged, {199, 0, 1, 1}, [i] { return decal_mesh(i); },
                     [i] { return Images{decal(i), {}}; }});
    }
    r.push_back({"sky", kUnlit, {199, 0, 1, 1}, sky_mesh, [] { return Images{sky(), {}}; }});
    return r;
}

// The bytes of one surface record. With `dump`, also writes its level-0 images there.
Bytes build(const Record& rec, int index, const std::string& dump) {
    Bytes out;
    // The order of writes is the record's layout: flags, mesh, the four parameter bytes, base
    // colour, normals.
    put_u32(out, rec.flags);
    put_mesh(out, rec.mesh());
    for (std::uint8_t b : rec.params) out.push_back(static_cast<std::byte>(b));
    Images images = rec.images();
    // The one flag that build acts on itself; the others are only stored.
    bool png = (rec.flags & kPngMask) != 0;
    if (images.base) put_chain(out, *images.base, png ? FileFormat::Png : FileFormat::Jpeg, Content::SrgbColor, kJpegQuality);
    else put_no_chain(out);
    if (images.normal) put_chain(out, *images.normal, FileFormat::Jpeg, Content::Normals, kJpegQuality);
    else put_no_chain(out);
    if (!dump.empty()) {
        auto save = [&](const Pixels& p, const char* what) {
            std::string path = dump + "/" + std::to_string(index) + "_" + rec.name + "_" + what + ".png";
            // A failed dump is reported but does not stop the build, as the pack does not depend
            // on it. The first decal's image is named 9_decal_base.png.
            if (!write_file(path, encode(p, FileFormat::Png))) std::perror(path.c_str());
        };
        if (images.base) save(*images.base, "base");
        if (images.normal) save(*images.normal, "normal");
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dump, output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dump = argv[++i];
        else if (output.empty()) output = argv[i];
        else output.clear(), i = argc;
    }
    if (output.empty()) {
        std::fprintf(stderr, "usage: vantor-arena-pack [--dump <dir>] <output>\n");
        return 2;
    }
    std::vector<Record> recs = records();
    // Records are independent: a couple of workers build them, the costly images first, and
    // they are joined in table order, so the bytes do not depend on the scheduling.
    std::vector<std::size_t> order = {17, 0, 7, 5, 6, 3};
    // Appends the indices not listed above, so each record is built exactly once.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    }
    // Sized before the threads start: each worker writes only the elements of the records it
    // claimed, so no lock is needed and nothing is reallocated under them.
    std::vector<Bytes> parts(recs.size());
    std::vector<std::string> errors(recs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // next++ hands out each position once, whichever thread asks. The first two claims are
        // positions 0 and 1, which are records 17 and 0.
        for (std::size_t k = next++; k < order.size(); k = next++) {
            std::size_t i = order[k];
            try {
                parts[i] = build(recs[i], static_cast<int>(i), dump);
            } catch (const std::exception& e) {
                // An exception leaving a thread function would terminate the program, so its
                // message is kept for the main thread.
                errors[i] = e.what();
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t) workers.emplace_back(work);
    for (auto& w : workers) w.join();
    // Runs after the joins, so the slots are complete. The first failure in table order is
    // reported, and any existing output file is left untouched.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (!errors[i].empty()) {
            std::fprintf(stderr, "vantor-arena-pack: record %zu (%s): %s\n", i, recs[i].name, errors[i].c_str());
            return 1;
        }
    }

    Bytes out;
    put_text(out, "BWA3");
    put_u32(out, static_cast<std::uint32_t>(recs.size()));
    for (const Bytes& p : parts) put_bytes(out, p);
    if (!write_file(output, out)) {
        std::perror(output.c_str());
        return 1;
    }
    return 0;
}
