// Reading the packs: mesh records, texture chains, the arena's surfaces and the models' parts,
// through packs built here and through the shipped ones.
#include "pack/pack.h"

#include <gtest/gtest.h>

#include <functional>

#include "arena/arena.h"
#include "arena/surfaces.h"
#include "embedded/arena_pack.h"
#include "embedded/models_pack.h"
#include "models/models.h"
#include "pack_writer.h"

namespace {

using packs::Bytes;
using packs::Content;
using packs::FileFormat;
using packs::MeshData;
using packs::Pixels;

MeshData triangle() {
    MeshData m;
    m.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {1, 0.5f, 2.0f}},
                  {{1, 0, 0}, {0, 0, 1}, {1, 0}, {0, 1, 0}},
                  {{0, 1, 0}, {0, 0, 1}, {0, 1}, {0, 0, 1}}};
    m.indices = {0, 1, 2};
    return m;
}

// A gradient, so that every level of a chain differs.
Pixels image(std::uint32_t w, std::uint32_t h, int channels) {
    Pixels p(w, h, channels);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = p.at(x, y);
            // The mask wraps the sum into one byte: at (1, 1) channel 2 gets 37 + 11 + 120 = 168,
            // while at (7, 0) channel 0 the sum 259 becomes 3.
            for (int c = 0; c < channels; ++c) px[c] = static_cast<std::uint8_t>((x * 37 + y * 11 + c * 60) & 0xff);
        }
    }
    return p;
}

// A view, not a copy: the Bytes must outlive the cursor or reader that holds it. A temporary
// passed straight into a call lasts until the end of that full expression, which is enough for the
// spawn_parts call inside an EXPECT at the end of the models' failures.
std::span<const std::byte> span(const Bytes& b) { return {b.data(), b.size()}; }

// A mesh record by hand: the counts say one thing, the stream holds `payload`.
Bytes raw_mesh(std::uint32_t v, std::uint32_t i, const Bytes& stream) {
    Bytes out;
    // The third number is taken from the stream itself, so it agrees with the bytes that follow
    // even when the two counts do not. A case built here can then fail on its counts or its
    // contents, not on a length that runs past the record.
    packs::put_u32(out, v);
    packs::put_u32(out, i);
    packs::put_u32(out, static_cast<std::uint32_t>(stream.size()));
    packs::put_bytes(out, span(stream));
    return out;
}

TEST(Pack, MeshRoundTripLeavesTheCursorAtTheEnd) {
    Bytes b;
    packs::put_mesh(b, triangle());
    pack::Cursor c(span(b));
    auto mesh = pack::decode_mesh(c);
    ASSERT_TRUE(mesh) << mesh.failure().detail;
    // In a pack a record is followed directly by the next field, so the decoder has to stop
    // exactly at its end: bytes left here would be read as the start of whatever comes next.
    EXPECT_TRUE(c.rest.empty());
    ASSERT_EQ(mesh->positions.size(), 3u);
    EXPECT_EQ(mesh->positions[1], glm::vec3(1, 0, 0));
    EXPECT_EQ(mesh->normals[2], glm::vec3(0, 0, 1));
    EXPECT_EQ(mesh->uv0[2], glm::vec2(0, 1));
    // Colours above 1 stay, alpha 1 is added.
    EXPECT_EQ(mesh->colors[0], glm::vec4(1, 0.5f, 2.0f, 1));
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh->topology, engine::Topology::Triangles);
    EXPECT_FALSE(mesh->keep_cpu_copy);
}

TEST(Pack, MeshRecordFailures) {
    const Bytes payload = packs::mesh_payload(triangle());  // 3 vertices, 3 indices
    const Bytes stream = packs::deflate(span(payload));
    Bytes garbage(40, std::byte{0x5a});
    Bytes cut = stream;
    // A zlib stream ends with a four-byte checksum, so taking six bytes also removes the last two
    // bytes of compressed data. raw_mesh then writes the shorter length, so the damage is met
    // while inflating and not as a record that runs past the pack.
    cut.resize(cut.size() - 6);
    Bytes bad_index_payload = payload;
    // The highest valid index is 2. The payload keeps its size, so it still inflates to exactly
    // three vertices and three indices, and the index check is the one left to refuse it.
    bad_index_payload[bad_index_payload.size() - 4] = std::byte{3};  // index 3 of 3 vertices
    // The stream really holds three vertices and three indices. Counts of (2, 3) leave one
    // vertex's worth of bytes over, and (3, 6) ask for three indices that are not there; the two
    // directions have separate texts. Damaged streams and bad indices share one text, which is why
    // a case also carries a name to print.
    struct Case {
        const char* name;
        Bytes record;
        std::string text;
    } cases[] = {
        {"inflates to more than its arrays", raw_mesh(2, 3, stream), "assertion failed: the inflated payload is used up"},
        {"inflates to less than its arrays", raw_mesh(3, 6, stream), "the inflated payload is shorter than its arrays"},
        {"not a zlib stream", raw_mesh(3, 3, garbage), "Invalid Zazuzidodo geometry"},
        {"stream cut short", raw_mesh(3, 3, cut), "Invalid Zazuzidodo geometry"},
        // Counts no compressed length could hold: refused before anything that large is made.
        {"counts beyond any stream", raw_mesh(0xffffffffu, 0xffffffffu, stream),
         "the inflated payload is shorter than its arrays"},
        {"index past the vertices", raw_mesh(3, 3, packs::deflate(span(bad_index_payload))),
         "Invalid Zazuzidodo geometry"},
    };
    for (const Case& k : cases) {
        pack::Cursor c(span(k.record));
        auto mesh = pack::decode_mesh(c);
        ASSERT_FALSE(mesh) << k.name;
        EXPECT_EQ(mesh.failure().detail, k.text) << k.name;
    }
    // The compressed length reaches past the end.
    Bytes whole;
    packs::put_mesh(whole, triangle());
    // Unlike the cut stream above, the stored length stays as it was and now asks for one byte
    // more than the pack has, so the record fails on its bounds and not as damaged geometry.
    whole.pop_back();
    pack::Cursor c(span(whole));
    auto mesh = pack::decode_mesh(c);
    ASSERT_FALSE(mesh);
    EXPECT_EQ(mesh.failure().detail, "the pack ends inside a record");
}

TEST(Pack, CompleteChainsCombineIntoOneMipmappedImage) {
    // A complete chain halves both sides, stopping each at 1, until it reaches 1 x 1, so the
    // longer side sets its length: 8 x 4, 4 x 2, 2 x 1 and 1 x 1 are four levels. The 1 x 8 case
    // has a side that is 1 from the start and still needs four.
    struct Case {
        FileFormat format;
        std::uint32_t w, h;
        int channels;
        std::uint32_t levels;
    } cases[] = {
        {FileFormat::Png, 8, 4, 4, 4},
        {FileFormat::Jpeg, 16, 16, 3, 5},
        {FileFormat::Jpeg, 1, 8, 3, 4},
    };
    for (const Case& k : cases) {
        Bytes b;
        packs::put_chain(b, image(k.w, k.h, k.channels), k.format, Content::SrgbColor);
        pack::Cursor c(span(b));
        // The second argument picks the format the levels must have, true for PNG and false for
        // JPEG. BrokenChains shows that a level of the other format is refused.
        auto tex = pack::read_texture(c, k.format == FileFormat::Png, true);
        ASSERT_TRUE(tex) << tex.failure().detail;
        ASSERT_TRUE(tex->has_value());
        const engine::Image& img = **tex;
        EXPECT_TRUE(c.rest.empty());
        EXPECT_EQ(img.width, k.w);
        EXPECT_EQ(img.height, k.h);
        EXPECT_EQ(img.mip_level_count, k.levels);
        std::size_t pixels = 0;
        // The levels lie in one buffer at four bytes a pixel, three-channel JPEGs included. For 8
        // x 4 that is 32 + 8 + 2 + 1 = 43 pixels and 172 bytes. max() holds a side at 1 where the
        // shift would give 0, as for the height 4 at i = 3.
        for (std::uint32_t i = 0; i < k.levels; ++i) pixels += std::max(k.w >> i, 1u) * std::max(k.h >> i, 1u);
        EXPECT_EQ(img.data.size(), pixels * 4);
        EXPECT_TRUE(img.srgb);
        EXPECT_FALSE(img.keep_cpu_copy);
        EXPECT_EQ(img.sampler.address_u, engine::AddressMode::Repeat);
        EXPECT_EQ(img.sampler.address_v, engine::AddressMode::Repeat);
        EXPECT_EQ(img.sampler.address_w, engine::AddressMode::ClampToEdge);
        EXPECT_EQ(img.sampler.mipmap, engine::Filter::Linear);
        EXPECT_EQ(img.sampler.lod_max, 32.0f);
        EXPECT_EQ(img.sampler.anisotropy_clamp, 4);
    }
    // A missing chain is a success with an empty optional, not a failure, and its marker still has
    // to be consumed for the next field to be read from the right place.
    Bytes none;
    packs::put_no_chain(none);
    pack::Cursor c(span(none));
    auto tex = pack::read_texture(c, false, true);
    ASSERT_TRUE(tex);
    EXPECT_FALSE(tex->has_value());
    EXPECT_TRUE(c.rest.empty());
}

TEST(Pack, BrokenChains) {
    // Levels are encoded one by one, so a case can line up sizes and formats that do not belong
    // together; put_levels then writes the list as given, where put_chain makes the levels itself
    // from one image.
    auto png = [](std::uint32_t w, std::uint32_t h, int ch) { return packs::encode(image(w, h, ch), FileFormat::Png); };
    auto jpeg = [](std::uint32_t w, std::uint32_t h) { return packs::encode(image(w, h, 3), FileFormat::Jpeg); };
    Bytes not_an_image(20, std::byte{7});
    // The texts put the found value before the wanted one and count levels from 0: after 8 x 8,
    // level 1 has to be 4 x 4, so a width of 8 reads "8 == 4". The 4 x 8 case gets the width right
    // to reach the height check. In the last case 2 x 2 halves once to 1 x 1, so a third level has
    // no halving left.
    struct Case {
        const char* name;
        std::vector<Bytes> levels;
        bool png;
        std::string text;
    } cases[] = {
        {"second level not halved", {png(8, 8, 4), png(8, 8, 4)}, true, "assertion failed: level 1 width 8 == 4"},
        {"height not halved", {png(8, 8, 4), png(4, 8, 4)}, true, "assertion failed: level 1 height 8 == 4"},
        {"another pixel format", {png(4, 4, 4), png(2, 2, 3)}, true, "assertion failed: level 1 channels 3 == 4"},
        {"JPEG where PNG belongs", {jpeg(4, 4)}, true, "Invalid Zazuzidodo texture"},
        {"PNG where JPEG belongs", {png(4, 4, 4)}, false, "Invalid Zazuzidodo texture"},
        {"not an image", {not_an_image}, false, "Invalid Zazuzidodo texture"},
        {"more levels than halvings", {jpeg(2, 2), jpeg(1, 1), jpeg(1, 1)}, false,
         "assertion failed: the chain is longer than its halvings"},
    };
    for (const Case& k : cases) {
        Bytes b;
        packs::put_levels(b, k.levels);
        pack::Cursor c(span(b));
        auto tex = pack::read_texture(c, k.png, true);
        ASSERT_FALSE(tex) << k.name;
        EXPECT_EQ(tex.failure().detail, k.text) << k.name;
    }
}

// The flags, params and chain shapes of the 18 shipped records.
struct RecordShape {
    std::uint32_t flags;
    // Bytes as the pack stores them. The material's factors are rough and metal divided by 255, so
    // 168 becomes about 0.66. A repeat of 1 in both directions means no second UV set.
    std::uint8_t rough, metal, rep_u, rep_v;
    std::uint32_t base_w, base_h, base_levels;  // 0: no base texture
    std::uint32_t normal_w, normal_levels;      // 0: no normal map
};
// The order is the pack's: row 0 is the ground and row 17 the sky. Flags add up from the bits that
// MaterialsFollowTheFlags reads, so 60 = 32 + 16 + 8 + 4 is fogged, masked, double-sided and
// unlit. Level counts follow the longer side: 384 x 256 has 9 because 384 takes 9 bits. A repacked
// arena with other textures or flags needs this table changed with it.
constexpr RecordShape shipped[18] = {
    {34, 168, 0, 8, 10, 2048, 2048, 12, 512, 10},  {36, 199, 0, 1, 1, 0, 0, 0, 0, 0},
    {40, 199, 0, 1, 1, 0, 0, 0, 0, 0},             {60, 199, 0, 1, 1, 512, 1024, 11, 0, 0},
    {43, 199, 0, 1, 1, 0, 0, 0, 0, 0},             {35, 224, 0, 1, 1, 1024, 1024, 11, 1024, 11},
    {35, 130, 56, 1, 1, 1024, 1024, 11, 512, 10},  {35, 201, 0, 1, 1, 1024, 1024, 11, 1024, 11},
    {35, 158, 46, 1, 1, 0, 0, 0, 0, 0},            {50, 199, 0, 1, 1, 384, 256, 9, 0, 0},
    {50, 199, 0, 1, 1, 1024, 64, 11, 0, 0},        {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},
    {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},        {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},
    {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},        {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},
    {50, 199, 0, 1, 1, 512, 256, 10, 0, 0},        {4, 199, 0, 1, 1, 4096, 2048, 13, 0, 0},
};

TEST(ArenaPack, ShippedRecordsHaveTheirFlagsParamsAndCompleteChains) {
    auto bytes = embedded::arena_pack();
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "BWA3");
    pack::Cursor head(bytes.subspan(4, 4));
    EXPECT_EQ(*pack::read_u32(head), 18u);

    auto surfaces = arena::read_surfaces(bytes);
    ASSERT_TRUE(surfaces) << surfaces.failure().detail << " at " << surfaces.failure().offset;
    ASSERT_EQ(surfaces->size(), 18u);
    for (std::size_t r = 0; r < 18; ++r) {
        const RecordShape& want = shipped[r];
        const arena::Surface& s = (*surfaces)[r];
        SCOPED_TRACE("record " + std::to_string(r));
        EXPECT_EQ(s.flags.bits, want.flags);
        EXPECT_EQ(s.params.roughness, want.rough);
        EXPECT_EQ(s.params.metallic, want.metal);
        EXPECT_EQ(s.params.repeat_u, want.rep_u);
        EXPECT_EQ(s.params.repeat_v, want.rep_v);
        EXPECT_EQ(s.base.has_value(), want.base_w != 0);
        if (s.base) {
            EXPECT_EQ(s.base->width, want.base_w);
            EXPECT_EQ(s.base->height, want.base_h);
            EXPECT_EQ(s.base->mip_level_count, want.base_levels);
        }
        EXPECT_EQ(s.normal.has_value(), want.normal_w != 0);
        if (s.normal) {
            EXPECT_EQ(s.normal->width, want.normal_w);
            EXPECT_EQ(s.normal->mip_level_count, want.normal_levels);
            EXPECT_FALSE(s.normal->srgb);
        }
        // Tangents only with a normal map; the second UV set only when it repeats.
        EXPECT_EQ(!s.mesh.tangents.empty(), s.normal.has_value());
        EXPECT_EQ(!s.mesh.uv1.empty(), s.normal.has_value() && (want.rep_u != 1 || want.rep_v != 1));
        EXPECT_EQ(s.mesh.indices.size() % 3, 0u);
    }
    // The ground's second UV set repeats the first 8 times along u and 10 along v.
    const engine::Mesh& ground = (*surfaces)[0].mesh;
    ASSERT_EQ(ground.uv1.size(), ground.uv0.size());
    for (std::size_t i = 0; i < ground.uv0.size(); ++i) {
        EXPECT_EQ(ground.uv1[i], glm::vec2(ground.uv0[i].x * 8.0f, ground.uv0[i].y * 10.0f));
    }
}

TEST(ArenaPack, MaterialsFollowTheFlags) {
    auto surfaces = arena::read_surfaces(embedded::arena_pack());
    ASSERT_TRUE(surfaces);
    const engine::Handle<engine::Image> base{5}, normal{6};
    for (std::size_t r = 0; r < 18; ++r) {
        const arena::Surface& s = (*surfaces)[r];
        SCOPED_TRACE("record " + std::to_string(r));
        engine::Material m = arena::surface_material(s, s.base ? base : engine::Handle<engine::Image>{},
                                                     s.normal ? normal : engine::Handle<engine::Image>{});
        EXPECT_FLOAT_EQ(m.perceptual_roughness, shipped[r].rough / 255.0f);
        EXPECT_FLOAT_EQ(m.metallic, shipped[r].metal / 255.0f);
        EXPECT_FLOAT_EQ(m.reflectance, 0.35f);
        EXPECT_TRUE(m.flip_normal_map_y);
        EXPECT_EQ(m.unlit, (shipped[r].flags & 4) != 0);
        EXPECT_EQ(m.double_sided, (shipped[r].flags & 8) != 0);
        EXPECT_EQ(m.cull_back, (shipped[r].flags & 8) == 0);
        EXPECT_EQ(m.alpha_mode, (shipped[r].flags & 16) ? engine::AlphaMode::Mask : engine::AlphaMode::Opaque);
        EXPECT_EQ(m.fog_enabled, (shipped[r].flags & 32) != 0);
        EXPECT_EQ(m.base_color_texture, s.base ? base : engine::Handle<engine::Image>{});
        // Only the ground reads its normal map through the repeated second set.
        EXPECT_EQ(m.normal_map_uv, r == 0 ? 1 : 0);
    }
}

// A small arena pack: 18 records of one triangle each, `edit` may change any record.
struct Record {
    // 35 = 32 + 2 + 1: the fog bit puts the record in the overlay, and without 4, 8 and 16 it is
    // lit, single-sided and opaque.
    std::uint32_t flags = 35;
    MeshData mesh = triangle();
    // Roughness, metallic, repeat along u, repeat along v; the edits below change the repeats as
    // params[2] and params[3].
    std::uint8_t params[4] = {200, 0, 1, 1};
    bool normal = false;
};
Bytes small_arena(const std::function<void(std::size_t, Record&)>& edit = {}) {
    Bytes out;
    packs::put_text(out, "BWA3");
    packs::put_u32(out, 18);
    for (std::size_t r = 0; r < 18; ++r) {
        Record rec;
        if (r == 17) rec.flags = 4;  // the sky: not in the overlay
        // Runs after the defaults, the sky's flags included, so an edit can override them. The
        // test for an empty function is needed because calling one throws std::bad_function_call.
        if (edit) edit(r, rec);
        // The order of these writes is the record layout that read_surfaces expects: flags, mesh,
        // four parameter bytes, base chain, normal chain. A record without a normal map still
        // writes an empty chain, because the reader looks for one at that place.
        packs::put_u32(out, rec.flags);
        packs::put_mesh(out, rec.mesh);
        for (std::uint8_t p : rec.params) out.push_back(std::byte{p});
        packs::put_chain(out, image(4, 4, 3), FileFormat::Jpeg, Content::SrgbColor);
        if (rec.normal) {
            packs::put_chain(out, image(4, 4, 3), FileFormat::Jpeg, Content::Normals);
        } else {
            packs::put_no_chain(out);
        }
    }
    return out;
}

TEST(ArenaPack, NormalMapsBringTangentsAndRepeatsASecondUvSet) {
    Bytes pack = small_arena([](std::size_t r, Record& rec) {
        // The commas keep all three assignments under the if. Record 0 has both a normal map and
        // repeats (3, 2), the only one of the three edits that gives a second UV set; records 1
        // and 2 lack one condition each.
        if (r == 0) rec.normal = true, rec.params[2] = 3, rec.params[3] = 2;
        if (r == 1) rec.normal = true;  // repeat (1, 1)
        if (r == 2) rec.params[2] = 4;  // repeats, but has no normal map
    });
    auto s = arena::read_surfaces(span(pack));
    ASSERT_TRUE(s) << s.failure().detail;
    EXPECT_EQ((*s)[0].mesh.tangents.size(), 3u);
    EXPECT_EQ((*s)[0].mesh.uv1, (std::vector<glm::vec2>{{0, 0}, {3, 0}, {0, 2}}));
    EXPECT_EQ((*s)[1].mesh.tangents.size(), 3u);
    EXPECT_TRUE((*s)[1].mesh.uv1.empty());
    EXPECT_TRUE((*s)[2].mesh.tangents.empty());
    EXPECT_TRUE((*s)[2].mesh.uv1.empty());
}

TEST(ArenaPack, PackFailures) {
    auto shipped_plus_one = [] {
        auto p = embedded::arena_pack();
        Bytes b(p.begin(), p.end());
        b.push_back(std::byte{0});
        return b;
    }();
    Bytes no_uvs = small_arena([](std::size_t r, Record& rec) {
        if (r == 4) {
            rec.normal = true;
            rec.mesh.vertices.resize(2);  // a triangle list whose index 2 has no vertex
        }
    });
    Bytes short_pack = small_arena();
    short_pack.resize(short_pack.size() - 3);
    struct Case {
        const char* name;
        Bytes pack;
        std::string text;
    } cases[] = {
        {"a byte after the last record", shipped_plus_one, "assertion failed: the pack is used up"},
        {"ends inside the last record", short_pack, "the pack ends inside a record"},
        {"an index past the vertices", no_uvs, "Invalid Zazuzidodo geometry"},
    };
    for (const Case& k : cases) {
        auto s = arena::read_surfaces(span(k.pack));
        ASSERT_FALSE(s) << k.name;
        EXPECT_EQ(s.failure().detail, k.text) << k.name;
    }
    // Tangents need a UV per vertex: a mesh without UVs cannot have them.
    engine::Mesh bare;
    bare.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    bare.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    EXPECT_FALSE(bare.generate_tangents());
}

TEST(ArenaPack, OverlayHasEveryEdgeOfTheFoggedRecordsButTheSky) {
    Bytes pack = small_arena([](std::size_t r, Record& rec) {
        if (r == 1) rec.flags = 2;  // not fogged: left out
        if (r == 2) rec.mesh.indices = {0, 1, 2, 2, 1};  // a last, incomplete triangle
    });
    auto lines = arena::overlay_mesh(span(pack));
    ASSERT_TRUE(lines) << lines.failure().detail;
    EXPECT_EQ(lines->topology, engine::Topology::Lines);
    // Records 0 and 2 to 16: 16 meshes of 3 positions, one triangle (6 line indices) each.
    EXPECT_EQ(lines->positions.size(), 16u * 3);
    ASSERT_EQ(lines->indices.size(), 16u * 6);
    // Record 1 is left out, so the second group of six belongs to record 2. Its indices start at
    // 3, the number of positions already added, and its incomplete second triangle adds no lines.
    // A triangle 0, 1, 2 becomes the pairs 0-1, 1-2 and 2-0.
    EXPECT_EQ(std::vector<std::uint32_t>(lines->indices.begin(), lines->indices.begin() + 12),
              (std::vector<std::uint32_t>{0, 1, 1, 2, 2, 0, 3, 4, 4, 5, 5, 3}));
    EXPECT_TRUE(lines->normals.empty());
    EXPECT_TRUE(lines->uv0.empty());
}

TEST(ModelsPack, MaterialsByCode) {
    const engine::Handle<engine::Image> atlas{9};
    struct Case {
        std::uint32_t code;
        float alpha;
        bool textured, unlit, fog;
        engine::AlphaMode mode;
        float rough, metal;
    } cases[] = {
        {0x301, 0.8f, false, true, false, engine::AlphaMode::Blend, 0.44f, 0.28f},
        {0x10b, 1.0f, false, true, true, engine::AlphaMode::Opaque, 0.62f, 0.06f},
        {0x00a, 1.0f, true, false, true, engine::AlphaMode::Opaque, 0.62f, 0.06f},
        {0x000, 1.0f, true, false, false, engine::AlphaMode::Opaque, 0.44f, 0.28f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        engine::Material m = models::part_material(models::PartCode{k.code}, atlas);
        EXPECT_FLOAT_EQ(m.base_color.linear.a, k.alpha);
        EXPECT_EQ(m.base_color_texture.valid(), k.textured);
        EXPECT_EQ(m.unlit, k.unlit);
        EXPECT_EQ(m.fog_enabled, k.fog);
        EXPECT_EQ(m.alpha_mode, k.mode);
        EXPECT_FLOAT_EQ(m.perceptual_roughness, k.rough);
        EXPECT_FLOAT_EQ(m.metallic, k.metal);
        EXPECT_FLOAT_EQ(m.reflectance, 0.5f);
        EXPECT_TRUE(m.cull_back);
    }
}

TEST(ModelsPack, ShippedPackBuildsBothModels) {
    auto pack = embedded::models_pack();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pack.data()), 4), "BWM2");
    engine::World w;
    auto pivots = models::spawn_pivots(w);
    auto parts = models::spawn_parts(w, pivots, pack);
    ASSERT_TRUE(parts) << parts.failure().detail;

    // The atlas is a complete chain of a square JPEG.
    ASSERT_EQ(w.assets<engine::Image>().size(), 1u);
    // Ids start at 1, so the only image in the world has id 1. The size check above is what makes
    // this lookup mean the atlas.
    const engine::Image* atlas = w.assets<engine::Image>().get(engine::Handle<engine::Image>{1});
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->mip_level_count, static_cast<std::uint32_t>(std::bit_width(atlas->width)));

    // Twelve pivots with their kinds, parents and start visibility.
    using models::PartKind;
    std::vector<std::pair<PartKind, std::uint8_t>> kinds;
    for (engine::Entity e : w.with<models::Part>()) kinds.emplace_back(w.get<models::Part>(e)->kind, w.get<models::Part>(e)->index);
    EXPECT_EQ(kinds, (std::vector<std::pair<PartKind, std::uint8_t>>{
                         {PartKind::FirstPerson, 0}, {PartKind::FirstPersonFlash, 0}, {PartKind::Body, 0},
                         {PartKind::Aim, 0}, {PartKind::OpponentFlash, 0}, {PartKind::Head, 0},
                         {PartKind::Thigh, 0}, {PartKind::Shin, 0}, {PartKind::Foot, 0},
                         {PartKind::Thigh, 1}, {PartKind::Shin, 1}, {PartKind::Foot, 1}}));
    // The array goes by slot, not by the order of the list above: pivots[11] is the opponent's
    // flash, which the list has fifth, and it hangs under pivots[10]. The parts in the pack name
    // these same slot numbers.
    EXPECT_EQ(*w.get<engine::Visibility>(pivots[0]), engine::Visibility::Hidden);
    EXPECT_EQ(*w.get<engine::Visibility>(pivots[2]), engine::Visibility::Hidden);
    EXPECT_EQ(*w.get<engine::Visibility>(pivots[11]), engine::Visibility::Hidden);
    EXPECT_EQ(*w.get<engine::Visibility>(pivots[3]), engine::Visibility::Inherited);
    EXPECT_EQ(w.parent(pivots[1]), pivots[0]);
    EXPECT_EQ(w.parent(pivots[11]), pivots[10]);
    EXPECT_EQ(w.parent(pivots[9]), pivots[2]);
    EXPECT_EQ(w.get<engine::Transform>(pivots[11])->translation, glm::vec3(0.156f, 1.15f, -0.89f));
    EXPECT_EQ(w.get<engine::Transform>(pivots[3])->translation, glm::vec3(0, 1.61f, 0));

    // The flash light hangs under the first-person flash, on layer 1 only.
    ASSERT_EQ(w.with<engine::PointLight>().size(), 1u);
    engine::Entity light = w.with<engine::PointLight>()[0];
    EXPECT_EQ(w.parent(light), pivots[1]);
    EXPECT_EQ(w.get<engine::RenderLayers>(light)->mask, 2u);
    EXPECT_FLOAT_EQ(w.get<engine::PointLight>(light)->intensity, 6200.0f);

    // Sixteen parts; first-person ones on layer 1 without shadows, the opponent flash casting none.
    std::size_t count = 0;
    w.each<engine::MeshMaterial>([&](engine::Entity e, engine::MeshMaterial&) {
        ++count;
        engine::Entity pivot = w.parent(e);
        bool fp = pivot == pivots[0] || pivot == pivots[1];
        EXPECT_EQ(w.has<engine::RenderLayers>(e), fp);
        if (fp) {
            EXPECT_EQ(w.get<engine::RenderLayers>(e)->mask, 2u);
        }
        // The opponent's flash gives up casting alone and stays a shadow receiver; the
        // first-person parts give up both.
        EXPECT_EQ(w.has<engine::NotShadowCaster>(e), fp || pivot == pivots[11]);
        EXPECT_EQ(w.has<engine::NotShadowReceiver>(e), fp);
    });
    EXPECT_EQ(count, 16u);
}

TEST(ModelsPack, PackFailures) {
    auto models_pack = [](bool atlas, std::uint32_t last_slot, bool extra) {
        Bytes out;
        // Tag, part count, atlas chain, then a slot and a mesh per part. The three parameters
        // spoil one place each, and (true, 11, false) gives a pack that loads.
        packs::put_text(out, "BWM2");
        packs::put_u32(out, 16);
        if (atlas) {
            packs::put_chain(out, image(4, 4, 3), FileFormat::Jpeg, Content::SrgbColor);
        } else {
            packs::put_no_chain(out);
        }
        for (std::uint32_t i = 0; i < 16; ++i) {
            // Parts 0 to 11 take slots 0 to 11, parts 12 to 14 share slot 11, and the last part
            // gets the slot under test. With twelve slots 11 is the highest valid one, so 12 is
            // just past the end.
            packs::put_u32(out, i == 15 ? last_slot : std::min(i, 11u));
            packs::put_mesh(out, triangle().unindexed());
        }
        if (extra) out.push_back(std::byte{1});
        return out;
    };
    struct Case {
        const char* name;
        Bytes pack;
        std::string text;
    } cases[] = {
        {"an empty atlas", models_pack(false, 11, false), "Missing gear atlas"},
        {"slot 12", models_pack(true, 12, false), "index out of bounds: slot 12 of 12"},
        {"a byte after the last part", models_pack(true, 11, true), "assertion failed: the pack is used up"},
    };
    for (const Case& k : cases) {
        engine::World w;
        auto pivots = models::spawn_pivots(w);
        auto parts = models::spawn_parts(w, pivots, span(k.pack));
        ASSERT_FALSE(parts) << k.name;
        EXPECT_EQ(parts.failure().detail, k.text) << k.name;
    }
    engine::World w;
    auto pivots = models::spawn_pivots(w);
    // The unspoiled pack has to load, which shows that the failures above come from the one thing
    // changed and not from the builder.
    EXPECT_TRUE(models::spawn_parts(w, pivots, span(models_pack(true, 11, false))));
}

TEST(ArenaPackDeathTest, ABrokenPackStopsTheProgramWithItsText) {
    // EXPECT_DEATH runs the statement in a child process and matches its standard error against a
    // regular expression, hence the escaped parentheses. The 1234 is the failure's offset, printed
    // as the byte position.
    EXPECT_DEATH(pack::stop("Arena pack", morvel::Failure{"Invalid Zazuzidodo texture", 1234}),
                 "Arena pack: Invalid Zazuzidodo texture \\(at byte 1234\\)");
}

}  // namespace
