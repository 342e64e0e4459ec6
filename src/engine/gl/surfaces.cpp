// The GL half of the views' surfaces: the PBR program's variants, built as surfaces first need
// them, their uniforms, and each view's items drawn in order.
#include <algorithm>
#include <bit>
#include <numbers>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "engine/gl/program_log.h"
#include "engine/gl/shader_sources.h"  // generated from shaders/*.glsl
#include "engine/gl/state.h"

namespace engine::gl {

using render::Frame;
using render::Item;
using render::View;

namespace {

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

}  // namespace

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

}  // namespace engine::gl
