// Baking the UI's fonts into an ImGui atlas at the sizes of the current scale.
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "embedded/font_body.h"
#include "embedded/font_fallback.h"
#include "embedded/font_heading.h"
#include "embedded/font_mono.h"
#include "embedded/font_title.h"
#include "morvel_base/utf8.h"

namespace ui {

namespace {

// Every size a screen names, per family (the big buttons' labels are 0.405 of their heights:
// 36, 42, 52, 53, 54, 55, 56, 61 and 76).
constexpr float title_sizes[] = {31, 32, 35, 49, 72, 73, 88};
constexpr float heading_sizes[] = {14.58f, 15, 16, 17, 18, 19, 21, 21.47f, 22, 22.68f, 24, 24.71f, 29, 30.78f, 50, 101};
constexpr float body_sizes[] = {15, 16, 17, 18, 19, 20, 25, 33, 34, 39};
constexpr float mono_sizes[] = {11, 12, 13, 14, 15, 18};

// The default font of widgets that name none (drag fields, the console's buttons).
constexpr float default_size = 18.0f;

// Latin-1 and the symbols the program's own texts use: • – … ↑ ↓ (° × · are Latin-1).
constexpr ImWchar text_ranges[] = {0x0020, 0x00FF, 0x2013, 0x2013, 0x2022, 0x2022,
                                   0x2026, 0x2026, 0x2191, 0x2191, 0x2193, 0x2193, 0};
// Display sizes (titles, scores, the headline, the room code, and any text once the window is
// large) start from ASCII and the same symbols: the atlas stays small when the window is large.
// Other characters come in as they are drawn.
constexpr ImWchar display_ranges[] = {0x0020, 0x007E, 0x00B0, 0x00B0, 0x00B7, 0x00B7, 0x00D7, 0x00D7,
                                      0x2013, 0x2013, 0x2022, 0x2022, 0x2026, 0x2026, 0x2191, 0x2191,
                                      0x2193, 0x2193, 0};

// The most a system font file may take in memory (CJK collections are 20 to 30 MB).
constexpr long max_system_font_bytes = 64L << 20;

// Characters above U+FFFF stand in the UI library's 16-bit text as private-use characters; none
// of our fonts or icons uses this block.
constexpr char32_t first_stand_in = 0xE000;
constexpr char32_t last_stand_in = 0xF8FF;
using morvel::utf8::replacement;  // drawn as "?": no font is asked for it
// Blank pixels around a stand-in's glyph in the atlas, which packs custom rectangles edge to edge.
constexpr int stand_in_padding = 1;

bool is_stand_in(char32_t c) { return c >= first_stand_in && c <= last_stand_in; }

bool in_ranges(const ImWchar* ranges, ImWchar ch) {
    for (; ranges[0]; ranges += 2) {
        if (ch >= ranges[0] && ch <= ranges[1]) return true;
    }
    return false;
}

const ImWchar* fixed_ranges(float pixels) { return pixels >= display_pixels ? display_ranges : text_ranges; }

std::span<const std::byte> family_bytes(Family f) {
    switch (f) {
        case Family::Title: return embedded::font_title();
        case Family::Heading: return embedded::font_heading();
        case Family::Body: return embedded::font_body();
        case Family::Mono: return embedded::font_mono();
    }
    return {};
}

// Parsed font files, by their bytes (embedded, or system fonts kept for the program's life).
const stbtt_fontinfo* font_info(const void* bytes, int index) {
    static std::map<std::pair<const void*, int>, std::unique_ptr<stbtt_fontinfo>> infos;
    auto [it, added] = infos.try_emplace({bytes, index});
    if (added) {
        auto f = std::make_unique<stbtt_fontinfo>();
        const auto* data = static_cast<const unsigned char*>(bytes);
        const int offset = stbtt_GetFontOffsetForIndex(data, index);
        if (offset >= 0 && stbtt_InitFont(f.get(), data, offset)) it->second = std::move(f);
    }
    return it->second.get();
}

const stbtt_fontinfo* fallback_info() { return font_info(embedded::font_fallback().data(), 0); }

// True when the embedded DejaVu Sans, every family's fallback, has a glyph for `c`.
bool fallback_has(char32_t c) {
    const stbtt_fontinfo* info = fallback_info();
    return info && stbtt_FindGlyphIndex(info, static_cast<int>(c)) != 0;
}

// A font file of the system, loaded once and kept for the program's life (atlases point at it).
struct SystemFont {
    std::string path;
    int index = 0;  // the face in a collection
    std::vector<unsigned char> bytes;
};

// Characters DejaVu lacks, each with the system font that has it (or none), asked of
// fontconfig once per character.
class SystemFonts {
public:
    // The font for `ch`, null when no font on the machine has it.
    const SystemFont* font_for(char32_t ch) {
        auto it = source_.find(ch);
        return it == source_.end() || it->second < 0 ? nullptr : fonts_[static_cast<std::size_t>(it->second)].get();
    }

    // Looks up every character of `chars` not asked about before, in one query.
    void look_up(const std::vector<char32_t>& chars) {
        std::vector<char32_t> unknown;
        for (char32_t ch : chars) {
            if (!source_.contains(ch)) unknown.push_back(ch);
        }
        if (unknown.empty()) return;
        for (char32_t ch : unknown) source_[ch] = -1;
        if (!FcInit()) return;
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        for (char32_t ch : unknown) FcCharSetAddChar(wanted, ch);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Best matches first: each character goes to the first font that has it.
        FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        for (int i = 0; sorted && i < sorted->nfont; ++i) {
            FcPattern* font = sorted->fonts[i];
            FcCharSet* has = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
                FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            // The atlas reads TrueType outlines and OpenType's CFF ones, nothing else.
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
                const std::string f = reinterpret_cast<const char*>(format);
                if (f != "TrueType" && f != "CFF") continue;
            }
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            int slot = -1;
            for (char32_t ch : unknown) {
                if (source_[ch] >= 0 || !FcCharSetHasChar(has, ch)) continue;
                if (slot < 0) slot = load(reinterpret_cast<const char*>(file), index);
                if (slot < 0) break;
                source_[ch] = slot;
            }
        }
        if (sorted) FcFontSetDestroy(sorted);
        FcCharSetDestroy(wanted);
        FcPatternDestroy(pattern);
    }

private:
    int load(const std::string& path, int index) {
        for (std::size_t i = 0; i < fonts_.size(); ++i) {
            if (fonts_[i]->path == path && fonts_[i]->index == index) return static_cast<int>(i);
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return -1;
        auto font = std::make_unique<SystemFont>();
        font->path = path;
        font->index = index;
        long size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        if (size > 0 && size <= max_system_font_bytes && std::fseek(f, 0, SEEK_SET) == 0) {
            font->bytes.resize(static_cast<std::size_t>(size));
            if (std::fread(font->bytes.data(), 1, font->bytes.size(), f) != font->bytes.size()) font->bytes.clear();
        }
        std::fclose(f);
        // A face the atlas could not open would fail the whole build: check it here.
        stbtt_fontinfo info;
        const int offset = font->bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(font->bytes.data(), index);
        if (offset < 0 || !stbtt_InitFont(&info, font->bytes.data(), offset)) return -1;
        fonts_.push_back(std::move(font));
        return static_cast<int>(fonts_.size() - 1);
    }

    std::map<char32_t, int> source_;  // -1: no font has it
    std::vector<std::unique_ptr<SystemFont>> fonts_;
};

SystemFonts& system_fonts() {
    static SystemFonts fonts;
    return fonts;
}

// The characters above U+FFFF seen so far, each with its stand-in (given in order of sight).
class StandIns {
public:
    // The stand-in of `c`; 0 when no font on the machine has `c` or every stand-in is taken.
    ImWchar stand_in(char32_t c) {
        if (auto it = slots_.find(c); it != slots_.end()) return it->second;
        ImWchar slot = 0;
        if (first_stand_in + real_.size() <= last_stand_in && font_has(c)) {
            slot = static_cast<ImWchar>(first_stand_in + real_.size());
            real_.push_back(c);
        }
        slots_.emplace(c, slot);
        return slot;
    }
    // The character a stand-in holds; 0 for one not given.
    char32_t real(ImWchar slot) const {
        const std::size_t i = slot - first_stand_in;
        return is_stand_in(slot) && i < real_.size() ? real_[i] : 0;
    }

private:
    static bool font_has(char32_t c) {
        for (Family f : {Family::Title, Family::Heading, Family::Body, Family::Mono}) {
            const stbtt_fontinfo* info = font_info(family_bytes(f).data(), 0);
            if (info && stbtt_FindGlyphIndex(info, static_cast<int>(c)) != 0) return true;
        }
        if (fallback_has(c)) return true;
        system_fonts().look_up({c});
        return system_fonts().font_for(c) != nullptr;
    }

    std::unordered_map<char32_t, ImWchar> slots_;  // 0: none
    std::vector<char32_t> real_;
};

StandIns& stand_ins() {
    static StandIns table;
    return table;
}

// Where a character's outline comes from for a font whose own file is `primary`: that file,
// else DejaVu Sans, else the system font that has it.
struct GlyphSource {
    const stbtt_fontinfo* info = nullptr;
    int glyph = 0;
};
GlyphSource glyph_source(const void* primary, int index, char32_t c) {
    const auto find = [c](const stbtt_fontinfo* info) {
        return GlyphSource{info, info ? stbtt_FindGlyphIndex(info, static_cast<int>(c)) : 0};
    };
    if (GlyphSource g = find(font_info(primary, index)); g.glyph) return g;
    if (GlyphSource g = find(fallback_info()); g.glyph) return g;
    system_fonts().look_up({c});
    if (const SystemFont* f = system_fonts().font_for(c)) {
        if (GlyphSource g = find(font_info(f->bytes.data(), f->index)); g.glyph) return g;
    }
    return {};
}

// The atlas places a stand-in's glyph like the glyphs it bakes itself: on the baseline of the
// font's first file, at the pixel height that file is scaled to.
void add_stand_in(ImFontAtlas& atlas, ImFont* font, const void* primary, float pixels, ImWchar slot) {
    const GlyphSource src = glyph_source(primary, 0, stand_ins().real(slot));
    const stbtt_fontinfo* own = font_info(primary, 0);
    if (!src.info || !own) return;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(own, &ascent, &descent, &gap);
    const float baseline = std::floor(static_cast<float>(ascent) * stbtt_ScaleForPixelHeight(own, pixels) + 1.0f);
    const float scale = stbtt_ScaleForPixelHeight(src.info, pixels);
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphHMetrics(src.info, src.glyph, &advance, &bearing);
    stbtt_GetGlyphBitmapBox(src.info, src.glyph, scale, scale, &x0, &y0, &x1, &y1);
    constexpr int pad = stand_in_padding;
    atlas.AddCustomRectFontGlyph(font, slot, std::max(x1 - x0, 0) + 2 * pad, std::max(y1 - y0, 0) + 2 * pad,
                                 static_cast<float>(advance) * scale,
                                 ImVec2(static_cast<float>(x0 - pad), baseline + static_cast<float>(y0 - pad)));
}

// The library's own builder, then the stand-ins' outlines into the rectangles it placed.
bool build_with_stand_ins(ImFontAtlas* atlas) {
    if (!ImFontAtlasGetBuilderForStbTruetype()->FontBuilder_Build(atlas)) return false;
    constexpr int pad = stand_in_padding;
    for (const ImFontAtlasCustomRect& r : atlas->CustomRects) {
        if (!r.Font || !r.Font->ConfigData || !is_stand_in(r.GlyphID) || !r.IsPacked()) continue;
        const ImFontConfig& own = *r.Font->ConfigData;
        const GlyphSource src = glyph_source(own.FontData, own.FontNo, stand_ins().real(static_cast<ImWchar>(r.GlyphID)));
        const int w = r.Width - 2 * pad, h = r.Height - 2 * pad;
        if (!src.info || w <= 0 || h <= 0) continue;
        const float scale = stbtt_ScaleForPixelHeight(src.info, own.SizePixels);
        unsigned char* at = atlas->TexPixelsAlpha8 + (r.Y + pad) * atlas->TexWidth + r.X + pad;
        stbtt_MakeGlyphBitmap(src.info, at, w, h, atlas->TexWidth, scale, scale, src.glyph);
    }
    return true;
}

const ImFontBuilderIO stand_in_builder{&build_with_stand_ins};

// Glyph ranges of the fixed set plus `extra`, kept in `set` until the atlas has been built.
const ImWchar* ranges_with(FontSet& set, const ImWchar* fixed, const std::vector<ImWchar>& extra) {
    if (extra.empty()) return fixed;
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(fixed);
    for (ImWchar ch : extra) builder.AddChar(ch);
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return set.ranges.emplace_back(built.begin(), built.end()).data();
}

const ImWchar* ranges_of(FontSet& set, const std::vector<ImWchar>& chars) {
    std::vector<ImWchar>& r = set.ranges.emplace_back();
    for (ImWchar ch : chars) r.insert(r.end(), {ch, ch});
    r.push_back(0);
    return r.data();
}

ImFont* add_one(ImFontAtlas& atlas, FontSet& set, std::span<const std::byte> primary, float pixels,
                const std::vector<ImWchar>& wanted) {
    const bool display = pixels >= display_pixels;
    std::vector<ImWchar> extra, standing_in;
    for (ImWchar ch : wanted) (is_stand_in(ch) ? standing_in : extra).push_back(ch);
    const ImWchar* ranges = ranges_with(set, fixed_ranges(pixels), extra);
    ImFontConfig cfg;
    // The bytes are the program's own (embedded) or kept for its life: the atlas must not free them.
    cfg.FontDataOwnedByAtlas = false;
    cfg.OversampleH = display ? 1 : 2;
    cfg.OversampleV = 1;
    void* data = const_cast<std::byte*>(primary.data());
    ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(primary.size()), pixels, &cfg, ranges);
    if (!font) return nullptr;
    for (ImWchar slot : standing_in) add_stand_in(atlas, font, primary.data(), pixels, slot);
    // DejaVu Sans fills the glyphs the first font lacks; merged glyphs never replace its own.
    std::span<const std::byte> fallback = embedded::font_fallback();
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(fallback.data()), static_cast<int>(fallback.size()), pixels,
                               &merge, ranges);
    // Then the system's fonts for what DejaVu lacks, each with only the characters it gives.
    std::vector<char32_t> orphans;
    for (ImWchar ch : extra) {
        if (!fallback_has(ch)) orphans.push_back(ch);
    }
    if (orphans.empty()) return font;
    SystemFonts& system = system_fonts();
    system.look_up(orphans);
    std::map<const SystemFont*, std::vector<ImWchar>> by_font;
    for (char32_t ch : orphans) {
        if (const SystemFont* f = system.font_for(ch)) by_font[f].push_back(static_cast<ImWchar>(ch));
    }
    for (const auto& [f, chars] : by_font) {
        ImFontConfig sys = merge;
        sys.FontNo = f->index;
        atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(f->bytes.data()), static_cast<int>(f->bytes.size()),
                                   pixels, &sys, ranges_of(set, chars));
    }
    return font;
}

// The index of the size in `sizes` nearest to `size` (ties to the larger); -1 when empty.
int nearest(const std::vector<BakedFont>& sizes, float size) {
    int best = -1;
    float best_gap = 0.0f;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const float gap = std::abs(sizes[i].size - size);
        if (best < 0 || gap < best_gap || (gap == best_gap && sizes[i].size > size)) {
            best = static_cast<int>(i);
            best_gap = gap;
        }
    }
    return best;
}

}  // namespace

std::span<const float> design_sizes(Family family) {
    switch (family) {
        case Family::Title: return title_sizes;
        case Family::Heading: return heading_sizes;
        case Family::Body: return body_sizes;
        case Family::Mono: return mono_sizes;
    }
    return {};
}

FontSet add_fonts(ImFontAtlas& atlas, float scale, const FontSet* previous) {
    FontSet set;
    set.scale = scale;
    atlas.FontBuilderIO = &stand_in_builder;
    // The first font added is ImGui's default.
    add_one(atlas, set, embedded::font_body(), std::round(default_size * scale), {});
    for (std::size_t f = 0; f < family_count; ++f) {
        auto family = static_cast<Family>(f);
        float factor = family == Family::Mono ? 1.0f : scale;
        std::vector<float> pixels;
        for (float s : design_sizes(family)) pixels.push_back(std::max(6.0f, std::round(s * factor)));
        std::sort(pixels.begin(), pixels.end());
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        std::vector<BakedFont>& list = set.families[f];
        for (float px : pixels) list.push_back({px, nullptr, {}});
        // What the previous fonts had or wanted goes to the font that now serves their size.
        if (previous && previous->scale > 0.0f) {
            const float moved = family == Family::Mono ? 1.0f : scale / previous->scale;
            auto give = [&](float old_size, ImWchar ch) {
                const int to = nearest(list, old_size * moved);
                if (to >= 0 && !in_ranges(fixed_ranges(list[static_cast<std::size_t>(to)].size), ch)) {
                    list[static_cast<std::size_t>(to)].extra.push_back(ch);
                }
            };
            for (const BakedFont& old : previous->families[f]) {
                for (ImWchar ch : old.extra) give(old.size, ch);
            }
            for (const WantedGlyph& w : previous->wanted) {
                if (w.family == family) give(w.size, w.ch);
            }
        }
        for (BakedFont& b : list) {
            std::sort(b.extra.begin(), b.extra.end());
            b.extra.erase(std::unique(b.extra.begin(), b.extra.end()), b.extra.end());
            b.font = add_one(atlas, set, family_bytes(family), b.size, b.extra);
        }
        std::erase_if(list, [](const BakedFont& b) { return b.font == nullptr; });
    }
    return set;
}

const BakedFont* pick_baked(const FontSet& fonts, Family family, float size) {
    const auto& list = fonts.families[static_cast<std::size_t>(family)];
    const int i = nearest(list, size);
    return i < 0 ? nullptr : &list[static_cast<std::size_t>(i)];
}

ImFont* pick_font(const FontSet& fonts, Family family, float size) {
    const BakedFont* b = pick_baked(fonts, family, size);
    return b ? b->font : nullptr;
}

void note_missing(const FontSet& fonts, Family family, float size, std::string_view text) {
    const BakedFont* baked = nullptr;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {  // ASCII: always baked
            ++i;
            continue;
        }
        const morvel::utf8::Char decoded = morvel::utf8::decode(text.substr(i));
        const char32_t c = decoded.c;
        i += decoded.size;
        // The text's own private-use characters show as "?", as do characters no font has.
        if (c == replacement || is_stand_in(c)) continue;
        const ImWchar ch = c > 0xFFFF ? stand_ins().stand_in(c) : static_cast<ImWchar>(c);
        if (ch == 0) continue;
        if (!baked) baked = pick_baked(fonts, family, size);
        if (!baked || !baked->font) return;
        if (baked->font->FindGlyphNoFallback(ch)) continue;
        // Asked for already: no font on the machine has it.
        if (in_ranges(fixed_ranges(baked->size), ch) ||
            std::binary_search(baked->extra.begin(), baked->extra.end(), ch)) {
            continue;
        }
        const WantedGlyph w{family, baked->size, ch};
        if (std::find(fonts.wanted.begin(), fonts.wanted.end(), w) == fonts.wanted.end()) fonts.wanted.push_back(w);
    }
}

namespace {

// Copies `text`, writing `swap(c)` in place of each character for which it is not zero, and
// U+FFFD in place of each malformed part: the UI library's own decoder would take the bytes
// after a cut-short sequence with it.
template <class Swap>
std::string swap_chars(std::string_view text, Swap swap) {
    // Only 4-byte sequences, the private-use block (lead bytes EE and EF) and malformed parts
    // can change, all after the first byte that is not ASCII.
    const auto byte_at_least = [](unsigned char least) {
        return [least](char b) { return static_cast<unsigned char>(b) >= least; };
    };
    const std::string_view rest(std::find_if(text.begin(), text.end(), byte_at_least(0x80)), text.end());
    if (std::none_of(rest.begin(), rest.end(), byte_at_least(0xEE)) && morvel::utf8::valid(rest)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const morvel::utf8::Char decoded = morvel::utf8::decode(text.substr(i));
        if (const char32_t to = decoded.c == replacement ? replacement : swap(decoded.c)) {
            morvel::utf8::append(out, to);
        } else {
            out.append(text.substr(i, decoded.size));
        }
        i += decoded.size;
    }
    return out;
}

}  // namespace

std::string ui_text(std::string_view text) {
    return swap_chars(text, [](char32_t c) -> char32_t {
        if (c > 0xFFFF) {
            const ImWchar slot = stand_ins().stand_in(c);
            return slot ? slot : replacement;
        }
        return is_stand_in(c) ? replacement : 0;
    });
}

std::string from_ui_text(std::string_view text) {
    return swap_chars(text, [](char32_t c) -> char32_t {
        return is_stand_in(c) ? stand_ins().real(static_cast<ImWchar>(c)) : 0;
    });
}

bool needs_rebuild(const FontSet& fonts, float scale) {
    if (fonts.scale <= 0.0f) return true;
    // Within 1 % a glyph moves by under a pixel even at the largest size.
    return std::abs(scale - fonts.scale) > 0.01f * fonts.scale;
}

}  // namespace ui
