// The OpenGL 3.3 core back-end (src/engine/gl holds every GL include and gl* call of the engine).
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
#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <glm/gtc/type_ptr.hpp>

#include "engine/gl/program_log.h"
#include "engine/gl/shader_sources.h"  // generated from shaders/*.glsl
#include "engine/render.h"
#include "engine/shadow_plan.h"
#include "morvel_base/log.h"

namespace engine::gl {

namespace {

using render::Frame;
using render::Item;
using render::View;
using shadows::TexelRect;
using Clock = std::chrono::steady_clock;

// Attribute locations shared by every program.
enum Attr : GLuint { kPosition = 0, kNormal = 1, kUv0 = 2, kUv1 = 3, kColor = 4, kTangent = 5 };

struct GpuMesh {
    GLuint vao = 0;
    GLuint buffers[7] = {};
    GLsizei count = 0;
    bool indexed = false;
    GLenum mode = GL_TRIANGLES;
    bool has[6] = {};
    // Bounding sphere and box in the mesh's own space: which point lights can reach it, draw
    // order and the shadow maps' planning.
    shadows::MeshShape shape;
};

// The linear-light image: the picture needs no alpha (blending reads only the source's) and
// no more than 6 bits of mantissa before it is encoded to 8-bit sRGB, and half the bytes of
// RGBA16F are half the clearing, writing and resolving on a software rasteriser.
constexpr GLenum kColorFormat = GL_R11F_G11F_B10F;

struct Target {
    GLuint fbo = 0;
    GLuint color = 0;  // texture (2D, or 2D multisample)
    GLuint depth = 0;
    int width = 0;
    int height = 0;
};

struct PbrUniforms {
    GLint model, normal_matrix, view, proj, depth_bias;
    GLint base_color, base_tex, normal_tex, normal_uv1, normal_y_sign;
    GLint alpha, alpha2, dv_scale, diffuse_f0, metallic, env_fit, env_x2, emissive, alpha_cutoff;
    GLint camera_pos, ambient, ambient_pi, dir_to_light, dir_color;
    GLint cascade_count, cascade_mat, cascade_far, cascade_texel, shadow_depth_bias, shadow_normal_bias;
    GLint shadow_map, point_pos, point_color, point_shape;
    GLint fog_color, fog_exp2, fog_dir_color, fog_dir_exp;
};

// The features one draw of the PBR program uses; each is a #define of its variant.
enum Feature : std::uint32_t {
    kBaseTex = 1u << 0,
    kAlphaMask = 1u << 1,
    kAlphaBlend = 1u << 2,
    kUnlit = 1u << 3,
    kDoubleSided = 1u << 4,
    kNormalMap = 1u << 5,
    kDir = 1u << 6,
    kShadows = 1u << 7,
    kPoints = 1u << 8,
    kFog = 1u << 9,
};
// With kPoints, the number of lights (1 to kMaxPointLights) is kept in the bits from here: it
// is a constant of the variant.
constexpr int kPointCountShift = 10;
constexpr std::pair<Feature, const char*> kFeatureNames[] = {
    {kBaseTex, "BASE_TEX"},         {kAlphaMask, "ALPHA_MASK"}, {kAlphaBlend, "ALPHA_BLEND"}, {kUnlit, "UNLIT"},
    {kDoubleSided, "DOUBLE_SIDED"}, {kNormalMap, "NORMAL_MAP"}, {kDir, "DIR"},               {kShadows, "SHADOWS"},
    {kFog, "FOG"},
};

struct Program {
    GLuint id = 0;
    PbrUniforms u{};
    std::uint64_t view_stamp = 0;  // the view whose uniforms it holds
    int points_set = -1;           // the light list it holds (an index into the frame's lists)
};

// A view's shadow maps (see shadow_plan.h): the live layers the surfaces read, and the still
// casters' depth, made when something first moves.
struct ShadowMaps {
    GLuint texture = 0;
    GLuint still = 0;
    shadows::CascadeMemory cascades[render::kMaxCascades];
};

struct State {
    bool ready = false;
    GLuint depth = 0, mask_depth = 0, copy = 0, present = 0, present_ms = 0, floor = 0;
    GLint floor_mvp = -1, floor_normal_matrix = -1, floor_base_color = -1, floor_ambient = -1;
    GLint floor_dir_to_light = -1, floor_dir_color = -1;
    GLuint white = 0;  // 1x1 texture for the floor's untextured surfaces
    std::unordered_map<std::uint32_t, Program> programs;  // by feature set
    std::unordered_set<std::uint64_t> warmed;  // variant and target samples run once
    std::uint64_t view_stamp = 0;
    GLint depth_mvp = -1;
    GLint mask_mvp = -1, mask_tex = -1, mask_has_tex = -1, mask_alpha = -1, mask_cutoff = -1;
    GLint copy_image = -1, present_image = -1, present_ms_image = -1, present_ms_samples = -1;
    GLuint empty_vao = 0;
    GLuint shadow_fbo = 0, still_fbo = 0;
    bool has_copy_image = false;  // glCopyImageSubData is there (else depth is copied by a blit)
    std::vector<ShadowMaps> shadows;  // one set per view of the frame, in order
    shadows::Movement movement;
    Target single, msaa;
    int max_samples = 4;
    int msaa_samples = 0;  // of g.msaa's images
    float max_anisotropy = 0.0f;  // 0: extension missing
    std::unordered_map<std::uint32_t, GpuMesh> meshes;
    std::unordered_map<std::uint32_t, GLuint> images;
    std::vector<GLuint> ui_textures;  // made for the UI, deleted by their holders
    bool reported_error = false;
};

State g;

// Whether a shader compiled or a program linked; if not, its log goes into `error`.
bool built(GLuint id, GLenum status, void (*get)(GLuint, GLenum, GLint*),
           void (*get_log)(GLuint, GLsizei, GLsizei*, GLchar*), const char* what, std::string& error) {
    GLint ok = 0;
    get(id, status, &ok);
    if (ok) return true;
    char log[2048] = {};
    get_log(id, sizeof log, nullptr, log);
    error = std::string(what) + ": " + log;
    return false;
}

GLuint compile(GLenum kind, const std::string& source, std::string& error) {
    GLuint s = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    if (built(s, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader", error)) return s;
    glDeleteShader(s);
    return 0;
}

// The parts of a shader's source, one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// A program of a vertex and a fragment source, each after the version line and `defines`; the
// vertex source also after the inputs every vertex shader shares (shaders/vertex_inputs.glsl),
// the fragment source after `fragment_head` (functions it calls).
GLuint link(std::string_view vs, std::string_view fs, std::string& error, std::string_view defines = {},
            std::string_view fragment_head = {}) {
    const std::string head = joined({"#version 330 core\n", defines});
    GLuint v = compile(GL_VERTEX_SHADER, joined({head, shaders::vertex_inputs(), vs}), error);
    if (!v) return 0;
    GLuint f = compile(GL_FRAGMENT_SHADER, joined({head, fragment_head, fs}), error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    if (built(p, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "program", error)) return p;
    glDeleteProgram(p);
    return 0;
}

void find_pbr_uniforms(GLuint p, PbrUniforms& u) {
    auto l = [p](const char* n) { return glGetUniformLocation(p, n); };
    u.model = l("u_model");
    u.normal_matrix = l("u_normal_matrix");
    u.view = l("u_view");
    u.proj = l("u_proj");
    u.depth_bias = l("u_depth_bias");
    u.base_color = l("u_base_color");
    u.base_tex = l("u_base_tex");
    u.normal_tex = l("u_normal_tex");
    u.normal_uv1 = l("u_normal_uv1");
    u.normal_y_sign = l("u_normal_y_sign");
    u.alpha = l("u_alpha");
    u.alpha2 = l("u_alpha2");
    u.dv_scale = l("u_dv_scale");
    u.diffuse_f0 = l("u_diffuse_f0");
    u.metallic = l("u_metallic");
    u.env_fit = l("u_env_fit");
    u.env_x2 = l("u_env_x2");
    u.emissive = l("u_emissive");
    u.alpha_cutoff = l("u_alpha_cutoff");
    u.camera_pos = l("u_camera_pos");
    u.ambient = l("u_ambient");
    u.ambient_pi = l("u_ambient_pi");
    u.dir_to_light = l("u_dir_to_light");
    u.dir_color = l("u_dir_color");
    u.cascade_count = l("u_cascade_count");
    u.cascade_mat = l("u_cascade_mat");
    u.cascade_far = l("u_cascade_far");
    u.cascade_texel = l("u_cascade_texel");
    u.shadow_depth_bias = l("u_shadow_depth_bias");
    u.shadow_normal_bias = l("u_shadow_normal_bias");
    u.shadow_map = l("u_shadow_map");
    u.point_pos = l("u_point_pos");
    u.point_color = l("u_point_color");
    u.point_shape = l("u_point_shape");
    u.fog_color = l("u_fog_color");
    u.fog_exp2 = l("u_fog_exp2");
    u.fog_dir_color = l("u_fog_dir_color");
    u.fog_dir_exp = l("u_fog_dir_exp");
}

void destroy_target(Target& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    t = Target{};
}

void destroy_targets() {
    if (g.single.color) glDeleteTextures(1, &g.single.color);
    destroy_target(g.single);
    if (g.msaa.color) glDeleteTextures(1, &g.msaa.color);
    destroy_target(g.msaa);
}

void ensure_single(int w, int h) {
    if (g.single.fbo && g.single.width == w && g.single.height == h) return;
    if (g.single.color) glDeleteTextures(1, &g.single.color);
    destroy_target(g.single);
    Target& t = g.single;
    t.width = w;
    t.height = h;
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, kColorFormat, w, h, 0, GL_RGB, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, w, h);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

void ensure_msaa(int w, int h) {
    if (g.msaa.fbo && g.msaa.width == w && g.msaa.height == h) return;
    if (g.msaa.color) glDeleteTextures(1, &g.msaa.color);
    destroy_target(g.msaa);
    Target& t = g.msaa;
    t.width = w;
    t.height = h;
    int samples = std::min(4, g.max_samples);
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.color);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, kColorFormat, w, h, GL_TRUE);
    // The GL may give more samples than asked: the present pass averages all it has.
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &g.msaa_samples);
    g.msaa_samples = std::max(g.msaa_samples, 1);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT32F, w, h);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

GLuint new_shadow_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D_ARRAY, tex);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT32F, render::kShadowMapSize, render::kShadowMapSize,
                 render::kMaxCascades, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    return tex;
}

ShadowMaps& shadow_maps(std::size_t view_index) {
    while (g.shadows.size() <= view_index) {
        g.shadows.emplace_back();
        g.shadows.back().texture = new_shadow_texture();
    }
    return g.shadows[view_index];
}

template <class V>
void upload_attribute(GpuMesh& m, int slot, GLuint location, const std::vector<V>& data, GLint components,
                      std::size_t vertices) {
    if (data.empty() || data.size() != vertices) return;
    glGenBuffers(1, &m.buffers[slot]);
    glBindBuffer(GL_ARRAY_BUFFER, m.buffers[slot]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(V)), data.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    m.has[location] = true;
}

GpuMesh* mesh_for(World& world, Handle<Mesh> h) {
    auto it = g.meshes.find(h.id);
    if (it != g.meshes.end()) return &it->second;
    Mesh* mesh = world.assets<Mesh>().get(h);
    if (!mesh || mesh->positions.empty()) return nullptr;
    GpuMesh m;
    std::size_t n = mesh->positions.size();
    glGenVertexArrays(1, &m.vao);
    glBindVertexArray(m.vao);
    upload_attribute(m, 0, kPosition, mesh->positions, 3, n);
    upload_attribute(m, 1, kNormal, mesh->normals, 3, n);
    upload_attribute(m, 2, kUv0, mesh->uv0, 2, n);
    upload_attribute(m, 3, kUv1, mesh->uv1, 2, n);
    upload_attribute(m, 4, kColor, mesh->colors, 4, n);
    upload_attribute(m, 5, kTangent, mesh->tangents, 4, n);
    if (!mesh->indices.empty()) {
        glGenBuffers(1, &m.buffers[6]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.buffers[6]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh->indices.size() * 4), mesh->indices.data(),
                     GL_STATIC_DRAW);
        m.indexed = true;
        m.count = static_cast<GLsizei>(mesh->indices.size());
    } else {
        m.count = static_cast<GLsizei>(n);
    }
    m.mode = mesh->topology == Topology::Lines ? GL_LINES : GL_TRIANGLES;
    m.shape = shadows::shape_of(mesh->positions, m.mode == GL_TRIANGLES);
    glBindVertexArray(0);
    if (!mesh->keep_cpu_copy) {
        Mesh emptied;
        emptied.topology = mesh->topology;
        emptied.keep_cpu_copy = false;
        *mesh = std::move(emptied);
    }
    return &g.meshes.emplace(h.id, m).first->second;
}

GLint gl_address(AddressMode m) { return m == AddressMode::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

GLuint upload_image(const Image& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint format = img.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    std::size_t offset = 0;
    std::uint32_t levels = std::max<std::uint32_t>(1, img.mip_level_count);
    for (std::uint32_t i = 0; i < levels; ++i) {
        std::uint32_t w = std::max<std::uint32_t>(1, img.width >> i);
        std::uint32_t h = std::max<std::uint32_t>(1, img.height >> i);
        std::size_t bytes = std::size_t{w} * h * 4;
        if (offset + bytes > img.data.size()) {
            levels = i;
            break;
        }
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), format, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, img.data.data() + offset);
        offset += bytes;
    }
    const Sampler& s = img.sampler;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(std::max<std::uint32_t>(levels, 1) - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_address(s.address_u));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_address(s.address_v));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, gl_address(s.address_w));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag == Filter::Linear ? GL_LINEAR : GL_NEAREST);
    GLint min;
    if (levels > 1) {
        bool lin = s.min == Filter::Linear, mip = s.mipmap == Filter::Linear;
        min = lin ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                  : (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    } else {
        min = s.min == Filter::Linear ? GL_LINEAR : GL_NEAREST;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.lod_min);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.lod_max);
    if (g.max_anisotropy > 0.0f && s.anisotropy_clamp > 1) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        std::min(g.max_anisotropy, static_cast<float>(s.anisotropy_clamp)));
    }
    return tex;
}

GLuint image_for(World& world, Handle<Image> h) {
    if (!h) return 0;
    auto it = g.images.find(h.id);
    if (it != g.images.end()) return it->second;
    Image* img = world.assets<Image>().get(h);
    if (!img || img->data.empty()) return 0;
    GLuint tex = upload_image(*img);
    if (!img->keep_cpu_copy) {
        img->data.clear();
        img->data.shrink_to_fit();
    }
    g.images.emplace(h.id, tex);
    return tex;
}

// Attributes a mesh lacks read these constants instead.
void set_missing_attributes(const GpuMesh& m) {
    if (!m.has[kNormal]) glVertexAttrib4f(kNormal, 0, 1, 0, 0);
    if (!m.has[kUv0]) glVertexAttrib4f(kUv0, 0, 0, 0, 0);
    if (!m.has[kUv1]) glVertexAttrib4f(kUv1, 0, 0, 0, 0);
    if (!m.has[kColor]) glVertexAttrib4f(kColor, 1, 1, 1, 1);
    if (!m.has[kTangent]) glVertexAttrib4f(kTangent, 1, 0, 0, 1);
}

void draw_mesh(const GpuMesh& m) {
    glBindVertexArray(m.vao);
    set_missing_attributes(m);
    if (m.indexed) {
        glDrawElements(m.mode, m.count, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawArrays(m.mode, 0, m.count);
    }
}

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

// Points the framebuffer at one layer of a depth map.
void target_layer(GLuint fbo, GLenum binding, GLuint texture, int layer) {
    glBindFramebuffer(binding, fbo);
    glFramebufferTextureLayer(binding, GL_DEPTH_ATTACHMENT, texture, 0, layer);
    // Depth only; each call sets the buffer of the framebuffer bound for reading or drawing.
    if (binding != GL_DRAW_FRAMEBUFFER) glReadBuffer(GL_NONE);
    if (binding != GL_READ_FRAMEBUFFER) glDrawBuffer(GL_NONE);
}

// Back faces culled for a material seen from the front only.
void cull_as(const Material& mat) {
    if (mat.cull_back && !mat.double_sided) {
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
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

// Brings each of the view's cascades to what the frame casts into it (see shadow_plan.h).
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

// The PBR variant with these features, compiled on first use. Null if it does not compile
// (reported once; the draw is skipped).
Program* program_for(std::uint32_t features) {
    auto it = g.programs.find(features);
    if (it != g.programs.end()) return it->second.id ? &it->second : nullptr;
    std::string prefix;
    for (const auto& [bit, name] : kFeatureNames) {
        if (features & bit) prefix += std::string("#define ") + name + "\n";
    }
    if (features & kPoints) prefix += "#define POINTS " + std::to_string(features >> kPointCountShift) + "\n";
    std::string error;
    Program p;
    p.id = link(shaders::pbr_vertex(), shaders::pbr_fragment(), error, prefix);
    ++probe().programs_built;
    if (p.id) {
        find_pbr_uniforms(p.id, p.u);
        glUseProgram(p.id);
        glUniform1i(p.u.base_tex, 0);
        glUniform1i(p.u.normal_tex, 1);
        glUniform1i(p.u.shadow_map, 2);
    } else {
        report_unbuilt_program(prefix, error);
    }
    Program& stored = g.programs.emplace(features, p).first->second;
    return stored.id ? &stored : nullptr;
}

void set_view_uniforms(const Frame& f, const View& v, const PbrUniforms& u) {
    glUniformMatrix4fv(u.view, 1, GL_FALSE, glm::value_ptr(v.view));
    glUniformMatrix4fv(u.proj, 1, GL_FALSE, glm::value_ptr(v.proj));
    glUniform3fv(u.camera_pos, 1, glm::value_ptr(v.position));
    glUniform3fv(u.ambient, 1, glm::value_ptr(f.ambient));
    glUniform3fv(u.ambient_pi, 1, glm::value_ptr(f.ambient * std::numbers::pi_v<float>));
    glUniform3fv(u.dir_to_light, 1, glm::value_ptr(f.dir_to_light));
    glUniform3fv(u.dir_color, 1, glm::value_ptr(f.dir_color));
    glUniform1i(u.cascade_count, v.cascade_count);
    glm::mat4 mats[render::kMaxCascades];
    float fars[render::kMaxCascades], texels[render::kMaxCascades];
    for (int i = 0; i < render::kMaxCascades; ++i) {
        mats[i] = v.cascades[i].view_proj;
        fars[i] = v.cascades[i].far_bound;
        texels[i] = v.cascades[i].texel_size;
    }
    glUniformMatrix4fv(u.cascade_mat, render::kMaxCascades, GL_FALSE, glm::value_ptr(mats[0]));
    glUniform1fv(u.cascade_far, render::kMaxCascades, fars);
    glUniform1fv(u.cascade_texel, render::kMaxCascades, texels);
    glUniform1f(u.shadow_depth_bias, f.dir_depth_bias);
    glUniform1f(u.shadow_normal_bias, f.dir_normal_bias);
    if (v.fog) {
        glUniform4fv(u.fog_color, 1, glm::value_ptr(v.fog->color.linear));
        // exp(-(distance * density)^2) as exp2(distance^2 * this).
        glUniform1f(u.fog_exp2, -v.fog->density * v.fog->density * std::numbers::log2e_v<float>);
        const glm::vec4 dir = v.fog->directional_light_color.linear;
        glUniform3fv(u.fog_dir_color, 1, glm::value_ptr(glm::vec3(dir) * dir.a));
        glUniform1f(u.fog_dir_exp, v.fog->directional_light_exponent);
    }
}

// The view's point lights named by the bits of `mask`, in order.
void set_point_uniforms(const View& v, unsigned mask, const PbrUniforms& u) {
    int n = 0;
    for (int i = 0; i < static_cast<int>(v.points.size()); ++i) {
        if (!(mask & (1u << i))) continue;
        const render::PointLightData& p = v.points[i];
        glUniform3fv(u.point_pos + n, 1, glm::value_ptr(p.position));
        glUniform3fv(u.point_color + n, 1, glm::value_ptr(p.color));
        glm::vec3 shape(1.0f / (p.range * p.range), p.radius, 0.5f * p.radius);
        glUniform3fv(u.point_shape + n, 1, glm::value_ptr(shape));
        ++n;
    }
}

// What decides a surface's variant besides its material and the view.
struct Surface {
    bool unlit;     // the material's, or a line mesh
    bool base;      // has a base-colour texture
    bool normal;    // has a normal map and tangents
    bool receives;  // receives shadows
    int lights;     // how many point lights reach it
};

std::uint32_t features_of(const View& v, const Material& mat, Surface s) {
    std::uint32_t k = 0;
    if (s.base) k |= kBaseTex;
    if (mat.alpha_mode == AlphaMode::Mask) k |= kAlphaMask;
    if (mat.alpha_mode == AlphaMode::Blend) k |= kAlphaBlend;
    bool fog = v.fog.has_value() && mat.fog_enabled;
    if (fog) k |= kFog;
    if (v.directional && (fog || !s.unlit)) k |= kDir;
    if (s.unlit) return k | kUnlit;
    if (mat.double_sided) k |= kDoubleSided;
    if (s.normal) k |= kNormalMap;
    if (v.directional && s.receives && v.cascade_count > 0) k |= kShadows;
    if (s.lights > 0) k |= kPoints | (static_cast<std::uint32_t>(s.lights) << kPointCountShift);
    return k;
}

// One draw of a view: what it needs of the PBR program and where it lies.
struct Draw {
    const Item* item = nullptr;
    GpuMesh* mesh = nullptr;
    std::uint32_t features = 0;
    unsigned lights = 0;  // bits of the view's point lights that reach the mesh
    GLuint base = 0, normal = 0;  // textures; 0: none (or its image is gone)
    float far_depth = 0.0f;  // view depth of the far side of its bounding sphere
};

Draw plan_draw(const View& v, const Item& it, GpuMesh& m, World& world) {
    Draw d;
    d.item = &it;
    d.mesh = &m;
    const Material& mat = *it.material;
    glm::vec3 centre = glm::vec3(it.model * glm::vec4(m.shape.centre, 1.0f));
    float radius = m.shape.radius * shadows::largest_scale(it.model);
    d.far_depth = -(v.view * glm::vec4(centre, 1.0f)).z + radius;
    d.base = image_for(world, mat.base_color_texture);
    bool unlit = mat.unlit || m.mode == GL_LINES;
    if (!unlit) {
        d.normal = m.has[kTangent] ? image_for(world, mat.normal_map_texture) : 0;
        // A light whose range does not reach the mesh's bounding sphere adds nothing to it.
        for (int i = 0; i < static_cast<int>(v.points.size()); ++i) {
            const render::PointLightData& p = v.points[i];
            if (glm::length(p.position - centre) < p.range + radius) d.lights |= 1u << i;
        }
    }
    d.features = features_of(v, mat, {unlit, d.base != 0, d.normal != 0, it.receives_shadows, std::popcount(d.lights)});
    return d;
}

// The variants a view may ask of these entities' materials, whichever of them are shown and
// whatever point lights come to reach them: each is built and run once on an empty triangle
// with the view's target and state, so that neither the GL nor the driver compiles it in
// the middle of a match (a software rasteriser builds its code at the first draw).
// The point lights on a view's layers, hidden ones too: as many as may come to reach a surface.
int lights_on_layers(const View& v, World& world) {
    int lights = 0;
    world.each<PointLight>([&](Entity e, PointLight&) {
        const RenderLayers* layers = world.get<RenderLayers>(e);
        if ((layers ? *layers : RenderLayers{}).intersects(v.layers)) ++lights;
    });
    return std::min(lights, render::kMaxPointLights);
}

// A variant per number of lights from 0 to `lights` (see lights_on_layers).
void warm_variants(const View& v, int samples, bool blended, int lights, World& world) {
    world.each<MeshMaterial>([&](Entity e, MeshMaterial& mm) {
        const RenderLayers* layers = world.get<RenderLayers>(e);
        if (!(layers ? *layers : RenderLayers{}).intersects(v.layers)) return;
        const Material* mat = world.assets<Material>().get(mm.material);
        if (!mat || (mat->alpha_mode == AlphaMode::Blend) != blended) return;
        const bool receives = !world.has<NotShadowReceiver>(e);
        for (int count = 0; count <= lights; ++count) {
            std::uint32_t k = features_of(v, *mat, {mat->unlit, bool(mat->base_color_texture),
                                                    bool(mat->normal_map_texture), receives, count});
            std::uint64_t key = (std::uint64_t{k} << 8) | static_cast<std::uint64_t>(samples);
            if (!g.warmed.insert(key).second) continue;
            Program* p = program_for(k);
            if (!p) continue;
            glUseProgram(p->id);
            glBindVertexArray(g.empty_vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);  // every vertex at the origin: no pixel
        }
    });
}

// A material's shading terms that stay the same over a draw: the surface shader's inputs in
// place of roughness, metallic, reflectance and exposure, so that no pixel works them out.
struct SurfaceTerms {
    float alpha, alpha2, dv_scale;  // GGX roughness, its square, 0.5 alpha^2 / pi
    float diffuse, f0;              // (1 - metallic) / pi; the dielectric part's f0
    glm::vec4 env_fit;              // the ambient split-sum fit, see the shader
    float env_x2;
    glm::vec3 emissive;             // times the exposure
};

SurfaceTerms surface_terms(const Material& mat) {
    constexpr float pi = std::numbers::pi_v<float>;
    SurfaceTerms t;
    const float pr = std::clamp(mat.perceptual_roughness, 0.089f, 1.0f);
    t.alpha = pr * pr;
    t.alpha2 = t.alpha * t.alpha;
    t.dv_scale = 0.5f * t.alpha2 / pi;
    t.diffuse = (1.0f - mat.metallic) / pi;
    t.f0 = 0.16f * mat.reflectance * mat.reflectance * (1.0f - mat.metallic);
    // Karis' analytic fit: r = pr c0 + c1, a = min(r.x^2, exp2(-9.28 n.v)) r.x + r.y,
    // (A, B) = (-1.04, 1.04) a + r.zw; its products with constants taken here.
    const glm::vec4 r = pr * glm::vec4(-1.0f, -0.0275f, -0.572f, 0.022f) + glm::vec4(1.0f, 0.0425f, 1.04f, -0.04f);
    t.env_fit = glm::vec4(-1.04f * r.x, 1.04f * r.x, -1.04f * r.y + r.z, 1.04f * r.y + r.w);
    t.env_x2 = r.x * r.x;
    t.emissive = glm::vec3(mat.emissive.linear) * kExposure;
    return t;
}

void draw_item(const Frame& f, const View& v, const Draw& d) {
    GpuMesh* m = d.mesh;
    Program* p = program_for(d.features);
    if (!p) return;
    glUseProgram(p->id);
    const PbrUniforms& u = p->u;
    if (p->view_stamp != g.view_stamp) {
        set_view_uniforms(f, v, u);
        p->view_stamp = g.view_stamp;
        p->points_set = -1;
    }
    if ((d.features & kPoints) && p->points_set != static_cast<int>(d.lights)) {
        set_point_uniforms(v, d.lights, u);
        p->points_set = static_cast<int>(d.lights);
    }
    const Item& it = *d.item;
    const Material& mat = *it.material;
    glUniformMatrix4fv(u.model, 1, GL_FALSE, glm::value_ptr(it.model));
    glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(it.model)));
    glUniformMatrix3fv(u.normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
    glUniform1f(u.depth_bias, mat.depth_bias);
    glUniform4fv(u.base_color, 1, glm::value_ptr(mat.base_color.linear));
    if (d.features & kBaseTex) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, d.base);
    }
    if (d.features & kNormalMap) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, d.normal);
        glUniform1i(u.normal_uv1, mat.normal_map_uv == 1);
        glUniform1f(u.normal_y_sign, mat.flip_normal_map_y ? -1.0f : 1.0f);
    }
    const SurfaceTerms t = surface_terms(mat);
    glUniform1f(u.alpha, t.alpha);
    glUniform1f(u.alpha2, t.alpha2);
    glUniform1f(u.dv_scale, t.dv_scale);
    glUniform2f(u.diffuse_f0, t.diffuse, t.f0);
    glUniform1f(u.metallic, mat.metallic);
    glUniform4fv(u.env_fit, 1, glm::value_ptr(t.env_fit));
    glUniform1f(u.env_x2, t.env_x2);
    glUniform3fv(u.emissive, 1, glm::value_ptr(t.emissive));
    glUniform1f(u.alpha_cutoff, mat.alpha_cutoff);
    cull_as(mat);
    draw_mesh(*m);
}

void draw_view(const Frame& f, const View& v, std::size_t view_index, World& world) {
    ++g.view_stamp;
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D_ARRAY, shadow_maps(view_index).texture);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);

    std::vector<Draw> opaque, blended;
    for (const Item& it : f.items) {
        if (!it.layers.intersects(v.layers)) continue;
        GpuMesh* m = mesh_for(world, it.mesh);
        if (!m) continue;
        Draw d = plan_draw(v, it, *m, world);
        (it.material->alpha_mode == AlphaMode::Blend ? blended : opaque).push_back(d);
    }
    // Near to far by the far side of each bounding sphere, so that the small near things come
    // first and the enclosing ones (ground, sky) last: hidden pixels fail the early depth test
    // instead of being shaded and overwritten. (Into a multisampled target Mesa's llvmpipe
    // shades hidden pixels whatever the order, see bench_msaa_shading. A depth-only pass first,
    // with the shader skipping the pixels behind it, does skip them, but drawing every triangle
    // twice cost it 18 ms a frame to save 1: its time goes per triangle and per pixel a
    // triangle's edge touches, not to hidden surfaces.)
    std::stable_sort(opaque.begin(), opaque.end(),
                     [](const Draw& a, const Draw& b) { return a.far_depth < b.far_depth; });
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    const int lights = lights_on_layers(v, world);
    warm_variants(v, v.samples, false, lights, world);
    for (const Draw& d : opaque) draw_item(f, v, d);
    // Far to near; blended surfaces test depth but do not write it.
    auto depth = [&](const Draw& d) { return -(v.view * d.item->model[3]).z; };
    std::stable_sort(blended.begin(), blended.end(), [&](const Draw& a, const Draw& b) { return depth(a) > depth(b); });
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    warm_variants(v, v.samples, true, lights, world);
    for (const Draw& d : blended) draw_item(f, v, d);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void draw_view_floor(const Frame& f, const View& v, World& world) {
    glUseProgram(g.floor);
    glUniform3fv(g.floor_ambient, 1, glm::value_ptr(f.ambient));
    glUniform3fv(g.floor_dir_to_light, 1, glm::value_ptr(f.dir_to_light));
    glm::vec3 sun = v.directional ? f.dir_color : glm::vec3(0.0f);
    glUniform3fv(g.floor_dir_color, 1, glm::value_ptr(sun));
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    for (const Item& it : f.items) {
        if (!it.layers.intersects(v.layers)) continue;
        GpuMesh* m = mesh_for(world, it.mesh);
        if (!m || m->mode != GL_TRIANGLES) continue;
        const Material& mat = *it.material;
        glm::mat4 mvp = v.proj * v.view * it.model;
        glUniformMatrix4fv(g.floor_mvp, 1, GL_FALSE, glm::value_ptr(mvp));
        glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(it.model)));
        glUniformMatrix3fv(g.floor_normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
        glUniform4fv(g.floor_base_color, 1, glm::value_ptr(mat.base_color.linear));
        GLuint tex = image_for(world, mat.base_color_texture);
        glBindTexture(GL_TEXTURE_2D, tex ? tex : g.white);
        draw_mesh(*m);
    }
}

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

// GPU copies of meshes and images whose asset was removed from its store.
void drop_removed_assets(World& world) {
    const Assets<Mesh>& meshes = world.assets<Mesh>();
    for (auto it = g.meshes.begin(); it != g.meshes.end();) {
        if (meshes.get(Handle<Mesh>{it->first})) {
            ++it;
            continue;
        }
        glDeleteVertexArrays(1, &it->second.vao);
        for (GLuint b : it->second.buffers) {
            if (b) glDeleteBuffers(1, &b);
        }
        it = g.meshes.erase(it);
    }
    const Assets<Image>& images = world.assets<Image>();
    for (auto it = g.images.begin(); it != g.images.end();) {
        if (images.get(Handle<Image>{it->first})) {
            ++it;
            continue;
        }
        glDeleteTextures(1, &it->second);
        it = g.images.erase(it);
    }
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
        if (g.msaa.color) glDeleteTextures(1, &g.msaa.color);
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
    for (ShadowMaps& m : g.shadows) {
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
    if (!g.ready || view_index >= g.shadows.size() || cascade < 0 || cascade >= render::kMaxCascades) return {};
    constexpr int n = render::kShadowMapSize;
    std::vector<float> out(static_cast<std::size_t>(n) * n);
    target_layer(g.shadow_fbo, GL_READ_FRAMEBUFFER, g.shadows[view_index].texture, cascade);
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
