// The GL half of the shadow maps: drawing what shadow_plan.h plans, into the live layers and
// the still maps, and copying between them.
#include <optional>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "engine/gl/state.h"

namespace engine::gl {

using render::Frame;
using render::Item;
using render::View;
using shadows::TexelRect;

void target_layer(GLuint fbo, GLenum binding, GLuint texture, int layer) {
    glBindFramebuffer(binding, fbo);
    glFramebufferTextureLayer(binding, GL_DEPTH_ATTACHMENT, texture, 0, layer);
    // Depth only; each call sets the buffer of the framebuffer bound for reading or drawing.
    if (binding != GL_DRAW_FRAMEBUFFER) glReadBuffer(GL_NONE);
    if (binding != GL_READ_FRAMEBUFFER) glDrawBuffer(GL_NONE);
}

namespace {

void begin_shadow_pass() {
    glViewport(0, 0, render::kShadowMapSize, render::kShadowMapSize);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_CLAMP);  // casters nearer than the box still cast
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

// Opaque casters with the depth-only program, then alpha-masked ones.
void draw_casters(const glm::mat4& vp, const std::vector<shadows::Caster>& casters, World& world) {
    for (int pass = 0; pass < 2; ++pass) {
        glUseProgram(pass == 0 ? g.depth : g.mask_depth);
        for (const shadows::Caster& caster : casters) {
            const Item* it = caster.item;
            const Material& mat = *it->material;
            if ((mat.alpha_mode == AlphaMode::Mask) != (pass == 1)) continue;
            GpuMesh* m = mesh_for(world, it->mesh);
            glm::mat4 mvp = vp * it->model;
            if (pass == 0) {
                glUniformMatrix4fv(g.depth_mvp, 1, GL_FALSE, glm::value_ptr(mvp));
            } else {
                glUniformMatrix4fv(g.mask_mvp, 1, GL_FALSE, glm::value_ptr(mvp));
                GLuint tex = image_for(world, mat.base_color_texture);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, tex);
                glUniform1i(g.mask_tex, 0);
                glUniform1i(g.mask_has_tex, tex != 0);
                glUniform1f(g.mask_alpha, mat.base_color.linear.a);
                glUniform1f(g.mask_cutoff, mat.alpha_cutoff);
            }
            // A surface the camera sees from the front only is closed: the faces turned to the
            // light hold the nearest depth, and skipping the others halves a software
            // rasteriser's triangle setup.
            cull_as(mat);
            draw_mesh(*m);
            ++probe().shadow_casters;
        }
    }
}

// A rectangle `r` of layer `c` of one map into the same layer of another, `by` texels further.
void copy_rect(GLuint from, GLuint to, int c, const TexelRect& r, glm::ivec2 by = {0, 0}) {
    if (r.empty()) return;
    probe().shadow_texels_copied += shadows::area(r);
    if (g.has_copy_image) {
        glCopyImageSubData(from, GL_TEXTURE_2D_ARRAY, 0, r.x0, r.y0, c, to, GL_TEXTURE_2D_ARRAY, 0, r.x0 + by.x,
                           r.y0 + by.y, c, r.x1 - r.x0, r.y1 - r.y0, 1);
        return;
    }
    target_layer(g.still_fbo, GL_READ_FRAMEBUFFER, from, c);
    target_layer(g.shadow_fbo, GL_DRAW_FRAMEBUFFER, to, c);
    glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0 + by.x, r.y0 + by.y, r.x1 + by.x, r.y1 + by.y, GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
}

// Puts the still casters' depth back into the rectangle `r` of the live layer: copied from the
// still map where its shifted content reaches, drawn (only the casters that reach each band)
// where it does not.
void restore_still(ShadowMaps& maps, int c, const glm::mat4& vp, const TexelRect& r, glm::ivec2 shift,
                   const std::vector<shadows::Caster>& still, World& world) {
    constexpr int n = render::kShadowMapSize;
    const TexelRect kept = shadows::intersection(r, {shift.x, shift.y, n + shift.x, n + shift.y});
    copy_rect(maps.still, maps.texture, c, {kept.x0 - shift.x, kept.y0 - shift.y, kept.x1 - shift.x, kept.y1 - shift.y},
              shift);
    const std::vector<TexelRect> bands = shadows::uncovered(r, kept);
    if (bands.empty()) return;
    target_layer(g.shadow_fbo, GL_FRAMEBUFFER, maps.texture, c);
    glEnable(GL_SCISSOR_TEST);
    std::vector<shadows::Caster> inside;
    for (const TexelRect& band : bands) {
        glScissor(band.x0, band.y0, band.x1 - band.x0, band.y1 - band.y0);
        glClear(GL_DEPTH_BUFFER_BIT);
        probe().shadow_texels_drawn += shadows::area(band);
        shadows::casters_in(vp, still, band, inside);
        draw_casters(vp, inside, world);
    }
    glDisable(GL_SCISSOR_TEST);
}

// Draws the whole layer `c` of `texture` from scratch.
void redraw_layer(GLuint fbo, GLuint texture, int c, const glm::mat4& vp, const std::vector<shadows::Caster>& casters,
                  World& world) {
    target_layer(fbo, GL_FRAMEBUFFER, texture, c);
    glClear(GL_DEPTH_BUFFER_BIT);
    draw_casters(vp, casters, world);
    ++probe().cascades_redrawn[c];
    probe().shadow_texels_drawn += shadows::kLayerTexels;
}

// Draws what the plan asks of cascade `c`.
void draw_cascade(ShadowMaps& maps, int c, const glm::mat4& vp, const shadows::CascadePlan& plan,
                  const shadows::CascadeCasters& casters, World& world) {
    if (plan.redraw_live) {
        redraw_layer(g.shadow_fbo, maps.texture, c, vp, casters.all, world);
        return;
    }
    if (plan.redraw_still) {
        if (!maps.still) maps.still = new_shadow_texture();
        redraw_layer(g.still_fbo, maps.still, c, vp, casters.still, world);
    }
    restore_still(maps, c, vp, plan.restore, plan.shift, casters.still, world);
    if (plan.rebase) copy_rect(maps.texture, maps.still, c, TexelRect{});
    if (plan.draw_moving) {
        target_layer(g.shadow_fbo, GL_FRAMEBUFFER, maps.texture, c);
        draw_casters(vp, casters.moving, world);
    }
}

// The meshes the shadow planning reads, by item of the frame: the receivers' and the casters'.
void shapes_of(const Frame& f, World& world, shadows::Shapes& out) {
    out.assign(f.items.size(), nullptr);
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        const Item& it = f.items[i];
        if (!shadows::receives(it) && !shadows::casts_into(f, it)) continue;
        if (GpuMesh* m = mesh_for(world, it.mesh)) out[i] = &m->shape;
    }
}

}  // namespace

void render_shadows(const Frame& f, const View& v, std::size_t view_index, World& world) {
    ShadowMaps& maps = shadow_maps(view_index);
    shadows::Shapes shapes;
    shapes_of(f, world, shapes);
    shadows::ViewPlan planner(f, v, shapes, g.movement.moving());
    bool set_up = false;
    for (int c = 0; c < v.cascade_count; ++c) {
        const std::optional<shadows::CascadePlan> plan = planner.cascade(c, maps.cascades[c]);
        if (!plan) continue;
        if (!set_up) {
            begin_shadow_pass();
            set_up = true;
        }
        draw_cascade(maps, c, v.cascades[c].view_proj, *plan, planner.casters(), world);
    }
    if (set_up) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_DEPTH_CLAMP);
        glDisable(GL_CULL_FACE);
    }
}

}  // namespace engine::gl
