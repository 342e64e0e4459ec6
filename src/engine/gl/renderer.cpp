// The OpenGL 3.3 core back-end, the frame from start to end: render.h's gl:: functions. The
// folder src/engine/gl holds every GL include and gl* call of the engine: resources.cpp (programs,
// images, meshes), shadows.cpp (the shadow maps), surfaces.cpp (each view's items), shaders/.
//
// A frame is drawn in linear light into an offscreen R11G11B10 float image (4x multisampled
// for cameras that ask for it), camera after camera, each with a fresh depth buffer; the image
// is then resolved and encoded to sRGB into the window, where the UI is drawn on top.
//
// On a software rasteriser every shaded pixel and every shadow texel is CPU time, so: each
// surface gets the program variant of just the features it uses (the number of point lights
// that reach it among them), and what is the same for a whole draw is worked out on the CPU,
// not per pixel; opaque surfaces are drawn near to far so that hidden pixels fail the early
// depth test; a point light is applied only to meshes within its range; a view's shadow
// cascades are redrawn only when their matrix or the casters inside them change, and then
// only the casters that move are drawn over a kept copy of the still ones, shifted by whole
// texels as the camera moves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <glm/gtc/type_ptr.hpp>

#include "engine/gl/shader_sources.h"  // generated from shaders/*.glsl
#include "engine/gl/state.h"
#include "morvel_base/log.h"

namespace engine::gl {

using render::Frame;
using render::View;

State g;

namespace {

using Clock = std::chrono::steady_clock;

void fullscreen(GLuint program, GLint image_uniform, GLuint texture) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(image_uniform, 0);
    glBindVertexArray(g.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void resolve_msaa(int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.msaa.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.single.fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Mesa's CPU renderers name themselves in the renderer string.
bool software_rasteriser() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!name) return false;
    std::string_view renderer(name);
    return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos;
}

// The offscreen images at the window's size: the multisampled one only while a view asks for it.
void fit_targets(const Frame& f, int w, int h) {
    ensure_single(w, h);
    bool any_msaa = std::any_of(f.views.begin(), f.views.end(), [](const View& v) { return v.samples > 1; });
    if (any_msaa) {
        ensure_msaa(w, h);
    } else if (g.msaa.fbo) {
        destroy_target(g.msaa);
    }
}

// The probe's figures of one frame start at zero.
void reset_counts(Probe& probe) {
    probe.shadows_ms = probe.scene_ms = probe.resolve_ms = probe.present_ms = 0.0;
    probe.shadow_casters = 0;
    probe.shadow_texels_copied = 0;
    probe.shadow_texels_drawn = 0;
    probe.cascades_redrawn = {};
    probe.programs_built = 0;
    probe.gl_error = false;
}

// The probe's pass times: each mark adds the time since the last one to a figure, once the GL
// has finished the work. Nothing (and no waiting) unless timed.
class PassClock {
public:
    explicit PassClock(bool timed) : timed_(timed) {}
    void mark(double& into) {
        if (!timed_) return;
        glFinish();
        auto now = Clock::now();
        into += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }

private:
    bool timed_;
    Clock::time_point last_ = Clock::now();
};

// The target a view draws into gets the image drawn so far, which lives in the other one
// (`holder` is its samples).
void carry_image(int holder, int w, int h, PassClock& clock) {
    if (holder > 1) {
        resolve_msaa(w, h);
        clock.mark(probe().resolve_ms);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, g.msaa.fbo);
        glViewport(0, 0, w, h);
        fullscreen(g.copy, g.copy_image, g.single.color);
    }
}

// Binds the view's target with a fresh depth buffer, and its clear colour unless it draws over
// the image so far (`holder`: that image's samples; 0: nothing drawn yet).
void begin_view(const View& v, const Target& t, int holder, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, w, h);
    glDepthMask(GL_TRUE);
    if (v.clear || holder == 0) {
        glm::vec4 c = v.clear ? v.clear_color : glm::vec4(0, 0, 0, 1);
        glClearColor(c.r, c.g, c.b, c.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
}

// Each view with its shadow maps, into its target; returns the samples of the target holding
// the picture (0: no view, the single-sampled target cleared to black).
int draw_views(const Frame& f, World& world, int w, int h, PassClock& clock) {
    Probe& probe = engine::gl::probe();
    int holder = 0;
    for (std::size_t i = 0; i < f.views.size(); ++i) {
        const View& v = f.views[i];
        if (v.cascade_count > 0 && !probe.floor) render_shadows(f, v, i, world);
        clock.mark(probe.shadows_ms);
        const int samples = v.samples > 1 ? 4 : 1;
        if (!v.clear && holder != 0 && holder != samples) carry_image(holder, w, h, clock);
        begin_view(v, v.samples > 1 ? g.msaa : g.single, holder, w, h);
        if (probe.floor) {
            draw_view_floor(f, v, world);
        } else {
            draw_view(f, v, i, world);
        }
        clock.mark(probe.scene_ms);
        holder = samples;
    }
    if (holder == 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, g.single.fbo);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    return holder;
}

// The picture encoded to sRGB into the window (`holder`: its target's samples).
void present(int holder, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, w, h);
    if (holder > 1) {
        // Resolved as it is encoded: one pass over the samples instead of a blit and a copy.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glUseProgram(g.present_ms);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, g.msaa.color);
        glUniform1i(g.present_ms_image, 0);
        glUniform1i(g.present_ms_samples, g.msaa_samples);
        glBindVertexArray(g.empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    } else {
        fullscreen(g.present, g.present_image, g.single.color);
    }
    glBindVertexArray(0);
    glUseProgram(0);
}

// The probe learns whether the frame left an error in the GL; the log, of the first one.
void check_error() {
    GLenum err = glGetError();
    probe().gl_error = err != GL_NO_ERROR;
    if (err != GL_NO_ERROR && !g.reported_error) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", err);
        morvel::log::warn("render", std::string("GL error ") + code);
        g.reported_error = true;
    }
}

}  // namespace

Probe& probe() {
    static Probe p;
    return p;
}

bool init(std::string& error) {
    if (epoxy_gl_version() < 33) {
        error = "OpenGL 3.3 is not available";
        return false;
    }
    g = State{};
    // The plainest variant proves that the PBR source compiles here; the others follow on use.
    GLuint pbr = link(shaders::pbr_vertex(), shaders::pbr_fragment(), error);
    if (!pbr) return false;
    glDeleteProgram(pbr);
    g.depth = link(shaders::depth_vertex(), shaders::depth_fragment(), error);
    g.mask_depth = g.depth ? link(shaders::mask_depth_vertex(), shaders::mask_depth_fragment(), error) : 0;
    g.copy = g.mask_depth ? link(shaders::fullscreen_vertex(), shaders::copy_fragment(), error) : 0;
    g.present = g.copy ? link(shaders::fullscreen_vertex(), shaders::present_fragment(), error, {}, shaders::encode_srgb()) : 0;
    g.present_ms = g.present ? link(shaders::fullscreen_vertex(), shaders::present_multisample_fragment(), error, {},
                                   shaders::encode_srgb())
                             : 0;
    g.floor = g.present_ms ? link(shaders::floor_vertex(), shaders::floor_fragment(), error) : 0;
    if (!g.floor) return false;
    g.floor_mvp = glGetUniformLocation(g.floor, "u_mvp");
    g.floor_normal_matrix = glGetUniformLocation(g.floor, "u_normal_matrix");
    g.floor_base_color = glGetUniformLocation(g.floor, "u_base_color");
    g.floor_ambient = glGetUniformLocation(g.floor, "u_ambient");
    g.floor_dir_to_light = glGetUniformLocation(g.floor, "u_dir_to_light");
    g.floor_dir_color = glGetUniformLocation(g.floor, "u_dir_color");
    glGenTextures(1, &g.white);
    glBindTexture(GL_TEXTURE_2D, g.white);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    g.depth_mvp = glGetUniformLocation(g.depth, "u_mvp");
    g.mask_mvp = glGetUniformLocation(g.mask_depth, "u_mvp");
    g.mask_tex = glGetUniformLocation(g.mask_depth, "u_base_tex");
    g.mask_has_tex = glGetUniformLocation(g.mask_depth, "u_has_base_tex");
    g.mask_alpha = glGetUniformLocation(g.mask_depth, "u_base_alpha");
    g.mask_cutoff = glGetUniformLocation(g.mask_depth, "u_alpha_cutoff");
    g.copy_image = glGetUniformLocation(g.copy, "u_image");
    g.present_image = glGetUniformLocation(g.present, "u_image");
    g.present_ms_image = glGetUniformLocation(g.present_ms, "u_image");
    g.present_ms_samples = glGetUniformLocation(g.present_ms, "u_samples");
    glGenVertexArrays(1, &g.empty_vao);
    glGetIntegerv(GL_MAX_SAMPLES, &g.max_samples);
    // Anisotropic filtering is nearly free on a GPU, but a software rasteriser takes every
    // extra texel fetch on the CPU: with it a third of llvmpipe's frame went to filtering.
    if ((epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
         epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) &&
        !software_rasteriser()) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &g.max_anisotropy);
    }
    glGenFramebuffers(1, &g.shadow_fbo);
    glGenFramebuffers(1, &g.still_fbo);
    g.has_copy_image = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_copy_image");
    g.ready = true;
    return true;
}

void shutdown() {
    if (!g.ready) return;
    for (auto& [id, m] : g.meshes) {
        glDeleteVertexArrays(1, &m.vao);
        for (GLuint b : m.buffers) {
            if (b) glDeleteBuffers(1, &b);
        }
    }
    for (auto& [id, t] : g.images) glDeleteTextures(1, &t);
    for (GLuint t : g.ui_textures) glDeleteTextures(1, &t);
    destroy_targets();
    for (ShadowMaps& m : g.view_shadows) {
        glDeleteTextures(1, &m.texture);
        if (m.still) glDeleteTextures(1, &m.still);
    }
    for (GLuint fbo : {g.shadow_fbo, g.still_fbo}) {
        if (fbo) glDeleteFramebuffers(1, &fbo);
    }
    glDeleteVertexArrays(1, &g.empty_vao);
    for (auto& [features, p] : g.programs) {
        if (p.id) glDeleteProgram(p.id);
    }
    for (GLuint p : {g.depth, g.mask_depth, g.copy, g.present, g.present_ms, g.floor}) glDeleteProgram(p);
    glDeleteTextures(1, &g.white);
    g = State{};
}

void draw(const Frame& f, World& world) {
    drop_removed_assets(world);
    const int w = std::max(f.width, 1), h = std::max(f.height, 1);
    fit_targets(f, w, h);
    Probe& probe = engine::gl::probe();
    reset_counts(probe);
    g.movement.track(f);
    PassClock clock(probe.timed);
    clock.mark(probe.scene_ms);  // earlier work (uploads, the previous frame) is nobody's
    probe.scene_ms = 0.0;
    const int holder = draw_views(f, world, w, h, clock);
    present(holder, w, h);
    clock.mark(probe.present_ms);
    check_error();
}

Screenshot read_window(int width, int height) {
    Screenshot s;
    s.width = width;
    s.height = height;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // RGB only: the window's alpha channel is undefined.
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    s.rgb.resize(rows.size());
    std::size_t stride = static_cast<std::size_t>(width) * 3;
    // GL rows run from the bottom; images from the top.
    for (int y = 0; y < height; ++y) {
        std::memcpy(s.rgb.data() + static_cast<std::size_t>(y) * stride,
                    rows.data() + static_cast<std::size_t>(height - 1 - y) * stride, stride);
    }
    return s;
}

std::vector<float> read_shadow_layer(std::size_t view_index, int cascade) {
    if (!g.ready || view_index >= g.view_shadows.size() || cascade < 0 || cascade >= render::kMaxCascades) return {};
    constexpr int n = render::kShadowMapSize;
    std::vector<float> out(static_cast<std::size_t>(n) * n);
    target_layer(g.shadow_fbo, GL_READ_FRAMEBUFFER, g.view_shadows[view_index].texture, cascade);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, n, n, GL_DEPTH_COMPONENT, GL_FLOAT, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

std::uintptr_t create_ui_texture(const Image& image) {
    // The UI blends in sRGB space: its textures are read as stored, never decoded.
    Image raw_bytes = image;
    raw_bytes.srgb = false;
    GLuint tex = upload_image(raw_bytes);
    g.ui_textures.push_back(tex);
    return tex;
}

void destroy_ui_texture(std::uintptr_t id) {
    auto it = std::find(g.ui_textures.begin(), g.ui_textures.end(), static_cast<GLuint>(id));
    if (!g.ready || it == g.ui_textures.end()) return;
    glDeleteTextures(1, &*it);
    g.ui_textures.erase(it);
}

std::size_t ui_texture_count() { return g.ui_textures.size(); }

}  // namespace engine::gl
