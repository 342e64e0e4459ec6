// Gathers one frame's cameras, lights and drawn meshes from the world, and fits the
// directional light's shadow cascades to each camera. No GL here.
#include "engine/render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/projection.h"

namespace engine::render {

namespace {

bool visible(World& w, Entity e) {
    const InheritedVisibility* v = w.get<InheritedVisibility>(e);
    return v ? v->visible : true;
}

glm::mat4 global(World& w, Entity e) {
    const GlobalTransform* g = w.get<GlobalTransform>(e);
    return g ? g->matrix : glm::mat4(1.0f);
}

RenderLayers layers_of(World& w, Entity e) {
    const RenderLayers* l = w.get<RenderLayers>(e);
    return l ? *l : RenderLayers{};
}

// The eight corners, in world space, of the part of a camera's view between two depths.
std::array<glm::vec3, 8> slice_corners(const Projection& p, float aspect, const glm::mat4& camera,
                                       float near_d, float far_d) {
    std::array<glm::vec3, 8> out{};
    for (int i = 0; i < 8; ++i) {
        float d = (i & 4) ? far_d : near_d;
        float hh, hw;
        if (const auto* persp = std::get_if<Perspective>(&p)) {
            hh = d * std::tan(persp->fov_y * 0.5f);
        } else {
            hh = std::get<Orthographic>(p).height * 0.5f;
        }
        hw = hh * aspect;
        glm::vec4 local((i & 1) ? hw : -hw, (i & 2) ? hh : -hh, -d, 1.0f);
        out[i] = glm::vec3(camera * local);
    }
    return out;
}

// One cascade: an orthographic box around the slice's bounding sphere, fixed in orientation
// and moved in whole texels, so that shadows keep still while the camera moves and turns.
Cascade fit_cascade(const std::array<glm::vec3, 8>& corners, glm::vec3 dir_to_light) {
    glm::vec3 centre(0.0f);
    for (const auto& c : corners) centre += c;
    centre /= 8.0f;
    float radius = 0.0f;
    for (const auto& c : corners) radius = std::max(radius, glm::length(c - centre));
    radius = std::ceil(radius * 16.0f) / 16.0f;  // steady size while the slice turns

    glm::vec3 up = std::abs(dir_to_light.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    glm::mat4 light_view = glm::lookAt(glm::vec3(0.0f), -dir_to_light, up);
    glm::vec3 c = glm::vec3(light_view * glm::vec4(centre, 1.0f));
    // The box's centre moves in steps of kCentreStep texels, so that most frames of a moving
    // camera keep the matrix, and a step shifts the map's content by whole texels (drawn anew
    // only in the strip it uncovers). The box is made larger by the half step the centre may
    // lie from the slice's, which keeps the slice covered.
    constexpr float kCentreStep = 32.0f;
    const float n = static_cast<float>(kShadowMapSize);
    radius = std::ceil(radius * n / (n - kCentreStep) * 16.0f) / 16.0f;
    float texel = 2.0f * radius / n;
    const float tx = std::round(c.x / (texel * kCentreStep)) * kCentreStep;
    const float ty = std::round(c.y / (texel * kCentreStep)) * kCentreStep;
    // The depth range moves in steps of a quarter radius, the box reaching a step further away
    // from the light: a camera moving a little toward or away from the sun keeps the matrix,
    // and the cascade is not redrawn.
    const float step = radius * 0.25f;
    c.z = std::floor(c.z / step) * step;
    // Casters between the light and the slice must be in the map: reach far toward the light.
    constexpr float kTowardLight = 500.0f;
    glm::mat4 proj =
        glm::ortho(-radius, radius, -radius, radius, -(c.z + step + radius) - kTowardLight, -(c.z - radius));
    // Moved by the texel counts in clip space (a texel is 2 / size there): exact in a float,
    // so that two boxes differ by exactly their texel shift.
    const float half = 0.5f * static_cast<float>(kShadowMapSize);
    proj[3][0] = -tx / half;
    proj[3][1] = -ty / half;
    Cascade out;
    out.view_proj = proj * light_view;
    // The normal bias moves along the diagonal of a texel, its largest extent.
    out.texel_size = texel * std::numbers::sqrt2_v<float>;
    return out;
}

}  // namespace

std::vector<CascadeBounds> cascade_bounds(const CascadeShadowConfig& config) {
    unsigned n = std::clamp(config.num_cascades, 1u, static_cast<unsigned>(kMaxCascades));
    std::vector<CascadeBounds> out;
    std::vector<float> far_bounds;
    if (n == 1) {
        far_bounds.push_back(config.maximum_distance);
    } else {
        // Far bounds grow geometrically from the first bound to the maximum distance.
        float base = std::pow(config.maximum_distance / config.first_cascade_far_bound,
                              1.0f / static_cast<float>(n - 1));
        for (unsigned i = 0; i < n; ++i) {
            far_bounds.push_back(config.first_cascade_far_bound * std::pow(base, static_cast<float>(i)));
        }
        far_bounds.back() = config.maximum_distance;
    }
    for (unsigned i = 0; i < n; ++i) {
        float near_b = i == 0 ? config.minimum_distance
                              : (1.0f - config.overlap_proportion) * far_bounds[i - 1];
        out.push_back({near_b, far_bounds[i]});
    }
    return out;
}

Frame extract(World& w, int width, int height) {
    Frame f;
    f.width = width;
    f.height = height;
    float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;

    AmbientLight ambient;
    if (const auto* a = w.get_resource<AmbientLight>()) ambient = *a;
    f.ambient = glm::vec3(ambient.color.linear) * ambient.brightness * kExposure;

    const Assets<Material>* materials = w.get_resource<Assets<Material>>();
    const Assets<Mesh>* meshes = w.get_resource<Assets<Mesh>>();
    if (materials && meshes) {
        w.each<MeshMaterial>([&](Entity e, MeshMaterial& mm) {
            if (!visible(w, e)) return;
            const Material* mat = materials->get(mm.material);
            if (!mat || !meshes->get(mm.mesh)) return;
            Item it;
            it.model = global(w, e);
            it.mesh = mm.mesh;
            it.material = mat;
            it.layers = layers_of(w, e);
            it.casts_shadows = !w.has<NotShadowCaster>(e);
            it.receives_shadows = !w.has<NotShadowReceiver>(e);
            f.items.push_back(it);
        });
    }

    // The first shown directional light is the light of the frame.
    bool have_dir = false;
    bool dir_shadows = false;
    CascadeShadowConfig cascades;
    for (Entity e : w.with<DirectionalLight>()) {
        if (!visible(w, e)) continue;
        const DirectionalLight& d = *w.get<DirectionalLight>(e);
        glm::mat4 m = global(w, e);
        f.dir_to_light = glm::normalize(glm::vec3(m[2]));  // the light shines along -Z
        f.dir_color = glm::vec3(d.color.linear) * d.illuminance * kExposure;
        f.dir_depth_bias = d.shadow_depth_bias;
        f.dir_normal_bias = d.shadow_normal_bias;
        f.dir_layers = layers_of(w, e);
        dir_shadows = d.shadows_enabled;
        if (const auto* c = w.get<CascadeShadowConfig>(e)) cascades = *c;
        have_dir = true;
        break;
    }

    std::vector<std::pair<PointLightData, RenderLayers>> points;
    w.each<PointLight>([&](Entity e, PointLight& p) {
        if (!visible(w, e)) return;
        PointLightData d;
        d.position = glm::vec3(global(w, e)[3]);
        d.color = glm::vec3(p.color.linear) * (p.intensity / (4.0f * std::numbers::pi_v<float>)) * kExposure;
        d.range = p.range;
        d.radius = p.radius;
        points.emplace_back(d, layers_of(w, e));
    });

    w.each<Camera>([&](Entity e, Camera& cam) {
        if (!cam.active || !visible(w, e)) return;
        if (auto* persp = std::get_if<Perspective>(&cam.projection)) persp->aspect = aspect;
        View v;
        v.order = cam.order;
        v.clear = cam.clear;
        v.clear_color = cam.clear_color.linear;
        v.samples = cam.msaa_samples > 1 ? 4 : 1;
        v.layers = layers_of(w, e);
        glm::mat4 camera = global(w, e);
        v.view = view_matrix(camera);
        v.proj = projection_matrix(cam.projection, aspect);
        v.position = glm::vec3(camera[3]);
        if (const auto* fog = w.get<DistanceFog>(e)) v.fog = *fog;
        v.directional = have_dir && f.dir_layers.intersects(v.layers);
        for (const auto& [p, l] : points) {
            if (static_cast<int>(v.points.size()) < kMaxPointLights && l.intersects(v.layers)) v.points.push_back(p);
        }
        // Shadow maps only for views that show a surface able to receive them.
        bool receivers = std::any_of(f.items.begin(), f.items.end(), [&](const Item& it) {
            return it.receives_shadows && !it.material->unlit && it.layers.intersects(v.layers);
        });
        if (v.directional && dir_shadows && receivers) {
            auto bounds = cascade_bounds(cascades);
            // A cascade that starts beyond the camera's far plane holds nothing it can show.
            float far_plane = std::visit([](const auto& p) { return p.far; }, cam.projection);
            while (bounds.size() > 1 && bounds.back().near_bound >= far_plane) bounds.pop_back();
            v.cascade_count = static_cast<int>(bounds.size());
            for (std::size_t i = 0; i < bounds.size(); ++i) {
                auto corners = slice_corners(cam.projection, aspect, camera, bounds[i].near_bound, bounds[i].far_bound);
                v.cascades[i] = fit_cascade(corners, f.dir_to_light);
                v.cascades[i].far_bound = bounds[i].far_bound;
            }
        }
        f.views.push_back(std::move(v));
    });
    std::stable_sort(f.views.begin(), f.views.end(), [](const View& a, const View& b) { return a.order < b.order; });
    return f;
}

}  // namespace engine::render
