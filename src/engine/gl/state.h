// Engine-private, for src/engine/gl only: the GL back-end's objects and state, and what its
// files (resources, shadows, surfaces, renderer) call of each other.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "engine/render.h"
#include "engine/shadow_plan.h"

namespace engine::gl {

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
    std::vector<ShadowMaps> view_shadows;  // one set per view of the frame, in order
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

// The back-end's one state, made by init() and emptied by shutdown().
extern State g;

// Programs and GPU resources (resources.cpp).

// A program of a vertex and a fragment source, each after the version line and `defines`; the
// vertex source also after the inputs every vertex shader shares (shaders/vertex_inputs.glsl),
// the fragment source after `fragment_head` (functions it calls). 0 with the GL's log in `error`.
GLuint link(std::string_view vs, std::string_view fs, std::string& error, std::string_view defines = {},
            std::string_view fragment_head = {});
// Deletes the target's images and framebuffer.
void destroy_target(Target& t);
void destroy_targets();
// The offscreen images at this size (made or remade when it changes).
void ensure_single(int w, int h);
void ensure_msaa(int w, int h);
// A depth texture array of a layer per cascade, read with comparison.
GLuint new_shadow_texture();
// The shadow maps of the frame's view `view_index`, made on first use.
ShadowMaps& shadow_maps(std::size_t view_index);
// The GPU copy of a mesh or an image, uploaded on first use (the CPU copy then dropped unless
// kept); null / 0 if the asset is gone or empty.
GpuMesh* mesh_for(World& world, Handle<Mesh> h);
GLuint image_for(World& world, Handle<Image> h);
GLuint upload_image(const Image& img);
void draw_mesh(const GpuMesh& m);
// Back faces culled for a material seen from the front only.
void cull_as(const Material& mat);
// GPU copies of meshes and images whose asset was removed from its store.
void drop_removed_assets(World& world);

// Shadow maps (shadows.cpp).

// Points the framebuffer at one layer of a depth map.
void target_layer(GLuint fbo, GLenum binding, GLuint texture, int layer);
// Brings each of the view's cascades to what the frame casts into it (see shadow_plan.h).
void render_shadows(const render::Frame& f, const render::View& v, std::size_t view_index, World& world);

// Surfaces (surfaces.cpp).

// The view's items with their program variants, opaque near to far, then blended far to near.
void draw_view(const render::Frame& f, const render::View& v, std::size_t view_index, World& world);
// The same items with the floor program (Probe::floor).
void draw_view_floor(const render::Frame& f, const render::View& v, World& world);

}  // namespace engine::gl
