// Engine-private: the planning of the directional light's shadow maps, pure arithmetic on the
// frame (render.h) with no GL call, so that it is tested without a window. engine/gl draws what
// it plans.
//
// A view's shadow cascades are kept while what was drawn into them stays the same: a still sun,
// camera and casters cost no shadow pass at all.
//
// Casters that keep still (the level) and casters that move (a player, the idling menu model)
// are drawn apart: while something moves in a cascade, the still casters' depth is kept in a
// second map and copied under the moving ones each frame, so that only those are redrawn. Only
// the texels the moving casters covered last frame are copied back: a whole layer is 16 MB,
// which a software rasteriser copies byte by byte.
//
// As the camera moves, a cascade's box keeps its orientation and moves in whole texels, so the
// still map's content is still right, only shifted: it is copied into the live layer at the
// new place and the still casters are drawn into the strips it does not cover. The still map
// keeps its box until those strips grow large; it then takes the live layer's still content.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "engine/render.h"

namespace engine::shadows {

inline constexpr std::int64_t kLayerTexels = std::int64_t{render::kShadowMapSize} * render::kShadowMapSize;

// The still map keeps its box while the strips drawn beside its shifted content stay under
// kRebaseTexels (a shift of 64 texels, two steps of a cascade's box): beyond, it takes the
// live layer's still content, a copy that saves drawing ever wider strips. A jump beyond
// kMaxExposedTexels (a shift of a quarter of the map) draws the still map afresh.
inline constexpr std::int64_t kRebaseTexels = kLayerTexels / 32;
inline constexpr std::int64_t kMaxExposedTexels = kLayerTexels / 4;

// A caster counts as moving for this many frames after its matrix last changed, so that one
// that moves now and then does not redraw the still map each time it stops or starts.
inline constexpr std::uint64_t kSettleFrames = 60;

// A rectangle of texels of one layer, x0 and y0 included, x1 and y1 not.
struct TexelRect {
    int x0 = 0, y0 = 0, x1 = render::kShadowMapSize, y1 = render::kShadowMapSize;  // the whole layer
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const TexelRect&) const = default;
};

TexelRect intersection(const TexelRect& a, const TexelRect& b);
std::int64_t area(const TexelRect& r);

// The texels of a layer that the still map's content, shifted by `shift`, leaves uncovered.
std::int64_t exposed_texels(glm::ivec2 shift);

// How many whole texels the box `to` lies beside the box `from` in the light's x and y; none
// if the boxes differ otherwise (orientation, size or depth range) or not by whole texels.
std::optional<glm::ivec2> texel_shift(const glm::mat4& from, const glm::mat4& to);

// The parts of `r` outside `kept`, the part of it that the still map's shifted content reaches:
// up to four bands around it.
std::vector<TexelRect> uncovered(const TexelRect& r, const TexelRect& kept);

// What the planning knows of a mesh: its bounding sphere and box in its own space, and whether
// it is made of triangles (lines cast no shadow).
struct MeshShape {
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
    glm::vec3 half_extent{0.0f};  // of the box around it, centred on `centre`
    bool triangles = true;
};

// The sphere and box around a mesh's positions (at least one).
MeshShape shape_of(const std::vector<glm::vec3>& positions, bool triangles);

// The largest factor by which a model matrix stretches a length.
float largest_scale(const glm::mat4& model);

// Whether a mesh's bounding sphere overlaps the cascade's box seen from the light (depth is
// clamped, so only the sides count).
bool in_cascade(const glm::mat4& view_proj, const MeshShape& m, const glm::mat4& model);

// The texels of a cascade's map that a mesh's bounding sphere may cover, with a texel to spare
// on each side.
TexelRect texels_of(const glm::mat4& view_proj, const MeshShape& m, const glm::mat4& model);

// One item of the frame in a cascade's caster lists.
struct Caster {
    const render::Item* item = nullptr;
    const MeshShape* shape = nullptr;
};

// The texels of a cascade's map that the casters' bounding spheres may cover (empty if none).
TexelRect texels_covered(const glm::mat4& view_proj, const std::vector<Caster>& casters);

// The casters whose bounding spheres may reach a band of a cascade's map.
void casters_in(const glm::mat4& view_proj, const std::vector<Caster>& casters, const TexelRect& band,
                std::vector<Caster>& out);

// A world box; empty while lo > hi.
struct Box {
    glm::vec3 lo{std::numeric_limits<float>::max()};
    glm::vec3 hi{std::numeric_limits<float>::lowest()};
};

// Whether an item of the frame draws into the directional light's maps / shows its shadows.
bool casts_into(const render::Frame& f, const render::Item& it);
bool receives(const render::Item& it);

// The meshes of the frame's items, by item (null: none, or not wanted).
using Shapes = std::vector<const MeshShape*>;

// The world box around the frame's shadow receivers.
Box receivers_box(const render::Frame& f, const Shapes& shapes);

// Whether a caster's shadow can fall on a pixel that reads cascade `c`. A pixel reads the
// first cascade whose far bound lies beyond its view depth, and the shadow lies within the
// caster's bounding sphere swept away from the light until it leaves the receivers' box: a
// caster moving beside the camera need not be redrawn into the far cascade every frame.
bool shadow_reaches_cascade(const render::Frame& f, const render::View& v, int c, const Box& receivers,
                            const MeshShape& m, const glm::mat4& model);

// Which of the frame's items moved within the last kSettleFrames frames. Items have no identity
// of their own: each is known by its mesh and its rank among the frame's items of that mesh
// (their order is the world's, which is stable).
class Movement {
public:
    // Takes the frame's items; after it, `moving()` holds one flag per item.
    void track(const render::Frame& f);
    const std::vector<bool>& moving() const { return moving_; }

private:
    // Where an item was and the frame it last moved.
    struct Track {
        glm::mat4 model{1.0f};
        std::uint64_t moved = 0;
        std::uint64_t seen = 0;
    };
    std::uint64_t frame_ = 0;
    std::unordered_map<std::uint64_t, Track> tracks_;
    std::vector<bool> moving_;
};

// A cascade's casters: all of them, the still ones and the moving ones, in the frame's order.
struct CascadeCasters {
    std::vector<Caster> all, still, moving;
};

// The casters of cascade `c`: every item that casts into it, less the moving ones whose shadow
// cannot reach the pixels that read it (the still ones stay, or the still map would be redrawn
// as the camera turns).
void casters_of(const render::Frame& f, const render::View& v, int c, const Shapes& shapes, const Box& receivers,
                const std::vector<bool>& moving, CascadeCasters& out);

// The cascade's key: its matrix and each caster (mesh, texture, model matrix).
void key_of(const glm::mat4& view_proj, const std::vector<Caster>& casters, std::vector<float>& key);

// The still casters' key, whatever box they fall in: each one's mesh, texture and model matrix.
// Never empty: an empty key means "nothing valid".
void still_set_of(const render::Frame& f, const std::vector<bool>& moving, std::vector<float>& key);

// What one cascade's two maps hold: the live layer, read by the surfaces, and the still map.
struct CascadeMemory {
    std::vector<float> drawn;  // the live layer's key (key_of); empty: nothing valid in it
    // The still map's box and the frame's still casters it was drawn for, wherever they were
    // (empty: nothing valid in it).
    glm::mat4 still_box{};
    std::vector<float> still_set;
    // Whether the live layer was made from the still map: then where the still map's texels
    // went (live texel = still texel + shift), and where the live layer may differ from that
    // (the moving casters).
    bool composed = false;
    glm::ivec2 shift{0};
    TexelRect dirty;
};

// The drawing one cascade needs, in this order.
struct CascadePlan {
    // The live layer drawn whole with every caster; nothing else is done.
    bool redraw_live = false;
    // The still map drawn whole with the still casters, for this box.
    bool redraw_still = false;
    // The still casters' depth put back into this rectangle of the live layer, from the still
    // map's texels `shift` away (drawn where they do not reach).
    TexelRect restore;
    glm::ivec2 shift{0};
    // Then the still map takes the live layer (its still content and box).
    bool rebase = false;
    // Then the moving casters drawn over the live layer.
    bool draw_moving = false;
};

// Plans one view's cascades for one frame. `shapes` holds the mesh of every item that casts or
// receives (see casts_into and receives), `moving` Movement's flags.
class ViewPlan {
public:
    ViewPlan(const render::Frame& f, const render::View& v, const Shapes& shapes, const std::vector<bool>& moving);
    // What cascade `c` needs to hold what the frame casts into it, with `memory` what it holds
    // now (brought to what it holds once the plan is drawn); nothing if it holds that already.
    std::optional<CascadePlan> cascade(int c, CascadeMemory& memory);
    // The casters of the cascade last planned.
    const CascadeCasters& casters() const { return casters_; }

private:
    const render::Frame& frame_;
    const render::View& view_;
    const Shapes& shapes_;
    const std::vector<bool>& moving_;
    Box receivers_;
    CascadeCasters casters_;
    std::vector<float> key_;
    std::vector<float> still_set_;  // worked out when a cascade first needs drawing
};

}  // namespace engine::shadows
