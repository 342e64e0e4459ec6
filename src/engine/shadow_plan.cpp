// The shadow maps' planning: which casters each cascade holds, and what must be drawn or copied
// to bring it there. No GL here.
#include "engine/shadow_plan.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/type_ptr.hpp>

namespace engine::shadows {

using render::Frame;
using render::Item;
using render::View;

TexelRect intersection(const TexelRect& a, const TexelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

std::int64_t area(const TexelRect& r) {
    return r.empty() ? 0 : static_cast<std::int64_t>(r.x1 - r.x0) * (r.y1 - r.y0);
}

std::int64_t exposed_texels(glm::ivec2 shift) {
    constexpr int n = render::kShadowMapSize;
    return kLayerTexels - static_cast<std::int64_t>(n - std::abs(shift.x)) * (n - std::abs(shift.y));
}

std::optional<glm::ivec2> texel_shift(const glm::mat4& from, const glm::mat4& to) {
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            if (col == 3 && row < 2) continue;
            if (from[col][row] != to[col][row]) return std::nullopt;
        }
    }
    glm::ivec2 out;
    for (int a = 0; a < 2; ++a) {
        // A map texel is 2 / size in the light's clip space.
        const float t = (to[3][a] - from[3][a]) * 0.5f * static_cast<float>(render::kShadowMapSize);
        const float whole = std::round(t);
        if (std::abs(t - whole) > 0.01f || std::abs(whole) >= render::kShadowMapSize) return std::nullopt;
        out[a] = static_cast<int>(whole);
    }
    return out;
}

std::vector<TexelRect> uncovered(const TexelRect& r, const TexelRect& kept) {
    if (r.empty()) return {};  // e.g. where no moving caster was last frame
    if (kept.empty()) return {r};
    std::vector<TexelRect> out;
    for (TexelRect band : {TexelRect{r.x0, r.y0, kept.x0, r.y1}, TexelRect{kept.x1, r.y0, r.x1, r.y1},
                           TexelRect{kept.x0, r.y0, kept.x1, kept.y0}, TexelRect{kept.x0, kept.y1, kept.x1, r.y1}}) {
        if (!band.empty()) out.push_back(band);
    }
    return out;
}

MeshShape shape_of(const std::vector<glm::vec3>& positions, bool triangles) {
    MeshShape m;
    m.triangles = triangles;
    glm::vec3 lo = positions[0], hi = lo;
    for (const glm::vec3& q : positions) {
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
    m.centre = (lo + hi) * 0.5f;
    m.half_extent = (hi - lo) * 0.5f;
    for (const glm::vec3& q : positions) m.radius = std::max(m.radius, glm::length(q - m.centre));
    return m;
}

float largest_scale(const glm::mat4& model) {
    return std::max({glm::length(glm::vec3(model[0])), glm::length(glm::vec3(model[1])),
                     glm::length(glm::vec3(model[2]))});
}

namespace {

// A bounding sphere's radius in the light's clip space. The light's matrix is orthographic and
// unscaled by rotation: a world length maps to the length of its first row times that length.
float clip_radius(const glm::mat4& view_proj, const MeshShape& m, const glm::mat4& model) {
    return m.radius * largest_scale(model) *
           glm::length(glm::vec3(view_proj[0][0], view_proj[1][0], view_proj[2][0]));
}

}  // namespace

bool in_cascade(const glm::mat4& view_proj, const MeshShape& m, const glm::mat4& model) {
    glm::vec4 c = view_proj * model * glm::vec4(m.centre, 1.0f);
    float r = clip_radius(view_proj, m, model);
    return std::abs(c.x) <= 1.0f + r && std::abs(c.y) <= 1.0f + r;
}

TexelRect texels_of(const glm::mat4& view_proj, const MeshShape& m, const glm::mat4& model) {
    constexpr int n = render::kShadowMapSize;
    auto texel = [](float ndc) { return 0.5f * (ndc + 1.0f) * static_cast<float>(n); };
    glm::vec4 c = view_proj * model * glm::vec4(m.centre, 1.0f);
    float r = clip_radius(view_proj, m, model);
    auto lo = [&](float v) { return std::clamp(static_cast<int>(std::floor(texel(v - r))) - 1, 0, n); };
    auto hi = [&](float v) { return std::clamp(static_cast<int>(std::ceil(texel(v + r))) + 1, 0, n); };
    return {lo(c.x), lo(c.y), hi(c.x), hi(c.y)};
}

TexelRect texels_covered(const glm::mat4& view_proj, const std::vector<Caster>& casters) {
    constexpr int n = render::kShadowMapSize;
    TexelRect out{n, n, 0, 0};
    for (const Caster& c : casters) {
        TexelRect r = texels_of(view_proj, *c.shape, c.item->model);
        out = {std::min(out.x0, r.x0), std::min(out.y0, r.y0), std::max(out.x1, r.x1), std::max(out.y1, r.y1)};
    }
    return out;
}

void casters_in(const glm::mat4& view_proj, const std::vector<Caster>& casters, const TexelRect& band,
                std::vector<Caster>& out) {
    out.clear();
    for (const Caster& c : casters) {
        if (!intersection(texels_of(view_proj, *c.shape, c.item->model), band).empty()) out.push_back(c);
    }
}

bool casts_into(const Frame& f, const Item& it) {
    const Material& mat = *it.material;
    return it.casts_shadows && it.layers.intersects(f.dir_layers) && mat.alpha_mode != AlphaMode::Blend;
}

bool receives(const Item& it) { return it.receives_shadows && !it.material->unlit; }

Box receivers_box(const Frame& f, const Shapes& shapes) {
    Box b;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        const Item& it = f.items[i];
        const MeshShape* m = shapes[i];
        if (!receives(it) || !m) continue;
        glm::vec3 c(it.model * glm::vec4(m->centre, 1.0f));
        glm::vec3 e(0.0f);  // the mesh's box turned into the world: its half extent there
        for (int a = 0; a < 3; ++a) e += glm::abs(glm::vec3(it.model[a])) * m->half_extent[a];
        b.lo = glm::min(b.lo, c - e);
        b.hi = glm::max(b.hi, c + e);
    }
    return b;
}

namespace {

// How far along `d` a point stays within a box (0 if it is not in it at all).
float distance_inside(const Box& box, glm::vec3 p, glm::vec3 d) {
    float t0 = 0.0f, t1 = std::numeric_limits<float>::max();
    bool hit = box.lo.x <= box.hi.x;
    for (int a = 0; a < 3 && hit; ++a) {
        if (std::abs(d[a]) < 1e-6f) {
            hit = p[a] >= box.lo[a] && p[a] <= box.hi[a];
            continue;
        }
        float ta = (box.lo[a] - p[a]) / d[a], tb = (box.hi[a] - p[a]) / d[a];
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
        hit = t0 <= t1;
    }
    return hit ? t1 : 0.0f;
}

}  // namespace

bool shadow_reaches_cascade(const Frame& f, const View& v, int c, const Box& receivers, const MeshShape& m,
                            const glm::mat4& model) {
    glm::vec3 p(model * glm::vec4(m.centre, 1.0f));
    float r = m.radius * largest_scale(model);
    // The lookup is moved by the depth and normal biases; a margin covers them.
    r += std::abs(f.dir_depth_bias) + std::abs(f.dir_normal_bias) * v.cascades[c].texel_size + 0.05f;
    // How far along -dir_to_light the sphere's centre stays within the receivers' box (grown by r).
    glm::vec3 d = -f.dir_to_light;
    Box grown = receivers;
    if (grown.lo.x <= grown.hi.x) {
        grown.lo -= glm::vec3(r);
        grown.hi += glm::vec3(r);
    }
    float t_far = distance_inside(grown, p, d);
    auto depth = [&](glm::vec3 q) { return -(v.view * glm::vec4(q, 1.0f)).z; };
    float d0 = depth(p), d1 = depth(p + d * t_far);
    float near_d = std::min(d0, d1) - r, far_d = std::max(d0, d1) + r;
    float lo = c == 0 ? std::numeric_limits<float>::lowest() : v.cascades[c - 1].far_bound;
    return far_d >= lo && near_d < v.cascades[c].far_bound;
}

void Movement::track(const Frame& f) {
    ++frame_;
    moving_.assign(f.items.size(), false);
    std::unordered_map<std::uint32_t, std::uint32_t> rank;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        const Item& it = f.items[i];
        std::uint64_t id = (std::uint64_t{it.mesh.id} << 32) | rank[it.mesh.id]++;
        auto [at, fresh] = tracks_.try_emplace(id, Track{it.model, 0, frame_});
        Track& t = at->second;
        if (!fresh && t.model != it.model) {
            t.model = it.model;
            t.moved = frame_;
        }
        t.seen = frame_;
        moving_[i] = t.moved != 0 && frame_ - t.moved < kSettleFrames;
    }
    // Items gone from the frame are forgotten: one that comes back starts still.
    std::erase_if(tracks_, [this](const auto& entry) { return entry.second.seen != frame_; });
}

void casters_of(const Frame& f, const View& v, int c, const Shapes& shapes, const Box& receivers,
                const std::vector<bool>& moving, CascadeCasters& out) {
    const glm::mat4& vp = v.cascades[c].view_proj;
    out.all.clear();
    out.still.clear();
    out.moving.clear();
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        const Item& it = f.items[i];
        const MeshShape* m = shapes[i];
        if (!casts_into(f, it) || !m || !m->triangles || !in_cascade(vp, *m, it.model)) continue;
        if (moving[i] && !shadow_reaches_cascade(f, v, c, receivers, *m, it.model)) continue;
        out.all.push_back({&it, m});
        (moving[i] ? out.moving : out.still).push_back({&it, m});
    }
}

namespace {

void append_caster(const Item& it, std::vector<float>& key) {
    key.push_back(static_cast<float>(it.mesh.id));
    key.push_back(static_cast<float>(it.material->base_color_texture.id));
    key.insert(key.end(), glm::value_ptr(it.model), glm::value_ptr(it.model) + 16);
}

}  // namespace

void key_of(const glm::mat4& view_proj, const std::vector<Caster>& casters, std::vector<float>& key) {
    key.assign(glm::value_ptr(view_proj), glm::value_ptr(view_proj) + 16);
    for (const Caster& c : casters) append_caster(*c.item, key);
}

void still_set_of(const Frame& f, const std::vector<bool>& moving, std::vector<float>& key) {
    key.clear();
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        if (!moving[i] && casts_into(f, f.items[i])) append_caster(f.items[i], key);
    }
    // An empty key means "nothing valid": a frame without still casters still has a set.
    key.push_back(-1.0f);
}

namespace {

// What a cascade whose key changed from `memory.drawn` to `key` needs (`key` becomes what it
// holds); `still_set` is the frame's still_set_of.
CascadePlan plan_cascade(CascadeMemory& memory, std::vector<float>& key, const glm::mat4& view_proj,
                         const CascadeCasters& casters, const std::vector<float>& still_set) {
    CascadePlan plan;
    const bool same_box =
        memory.drawn.size() >= 16 && std::equal(key.begin(), key.begin() + 16, memory.drawn.begin());
    std::swap(memory.drawn, key);
    // Whether the still map holds the still casters, in this box or beside it by a little.
    std::optional<glm::ivec2> shift;
    if (memory.still_set == still_set) {
        shift = texel_shift(memory.still_box, view_proj);
        if (shift && exposed_texels(*shift) > kMaxExposedTexels) shift.reset();
    }
    if (!shift) {
        memory.composed = false;
        if (casters.moving.empty() && same_box) {
            // Still casters came or went while nothing moves: drawing them at once saves a copy.
            plan.redraw_live = true;
            return plan;
        }
        // The box moves, or casters do: the still map is made for this box, to be reused
        // (shifted) in the frames to come.
        plan.redraw_still = true;
        memory.still_box = view_proj;
        memory.still_set = still_set;
        shift = glm::ivec2(0);
    }
    // The still casters' depth is put back where the live layer may differ from it: where the
    // moving casters were if the live layer was made with this shift, else everywhere.
    const bool same_shift = memory.composed && memory.shift == *shift;
    plan.restore = same_shift ? memory.dirty : TexelRect{};
    plan.shift = *shift;
    if (!same_shift && exposed_texels(*shift) > kRebaseTexels) {
        // The strips drawn beside the still map's content have grown: it takes the live
        // layer's still content and box, and the next frames start from there.
        plan.rebase = true;
        memory.still_box = view_proj;
        *shift = glm::ivec2(0);
    }
    memory.composed = true;
    memory.shift = *shift;
    // Where the moving casters are now is drawn over it.
    plan.draw_moving = !casters.moving.empty();
    memory.dirty = texels_covered(view_proj, casters.moving);
    return plan;
}

}  // namespace

ViewPlan::ViewPlan(const Frame& f, const View& v, const Shapes& shapes, const std::vector<bool>& moving)
    : frame_(f), view_(v), shapes_(shapes), moving_(moving), receivers_(receivers_box(f, shapes)) {}

std::optional<CascadePlan> ViewPlan::cascade(int c, CascadeMemory& memory) {
    const glm::mat4& vp = view_.cascades[c].view_proj;
    casters_of(frame_, view_, c, shapes_, receivers_, moving_, casters_);
    // What this cascade would hold: if it holds it already, leave it.
    key_of(vp, casters_.all, key_);
    if (key_ == memory.drawn) return std::nullopt;
    if (still_set_.empty()) still_set_of(frame_, moving_, still_set_);
    return plan_cascade(memory, key_, vp, casters_, still_set_);
}

}  // namespace engine::shadows
