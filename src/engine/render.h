// Engine-private: what one frame draws, gathered from the world without any GL call
// (render.cpp), and the GL back-end that draws it (src/engine/gl/, the only GL user).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets.h"
#include "engine/components.h"
#include "engine/world.h"

namespace engine::render {

inline constexpr int kMaxPointLights = 8;
inline constexpr int kMaxCascades = 2;
inline constexpr int kShadowMapSize = 2048;

struct Item {
    glm::mat4 model{1.0f};
    Handle<Mesh> mesh;
    const Material* material = nullptr;
    RenderLayers layers;
    bool casts_shadows = true;
    bool receives_shadows = true;
};

struct Cascade {
    glm::mat4 view_proj{1.0f};  // world to light clip space
    float far_bound = 0.0f;     // view depth where this cascade ends
    float texel_size = 0.0f;    // world size of one shadow-map texel's diagonal
};

struct PointLightData {
    glm::vec3 position{0.0f};
    glm::vec3 color{0.0f};  // linear colour x luminous intensity x exposure
    float range = 0.0f;
    float radius = 0.0f;
};

struct View {
    int order = 0;
    bool clear = true;
    glm::vec4 clear_color{0.0f};
    int samples = 1;
    RenderLayers layers;
    glm::mat4 view{1.0f};
    glm::mat4 proj{1.0f};
    glm::vec3 position{0.0f};
    std::optional<DistanceFog> fog;
    bool directional = false;  // the directional light reaches this view's layers
    int cascade_count = 0;     // 0: no shadow maps for this view
    std::array<Cascade, kMaxCascades> cascades{};
    std::vector<PointLightData> points;
};

struct Frame {
    int width = 0;
    int height = 0;
    glm::vec3 ambient{0.0f};  // colour x brightness x exposure
    glm::vec3 dir_to_light{0.0f, 1.0f, 0.0f};
    glm::vec3 dir_color{0.0f};  // colour x illuminance x exposure
    float dir_depth_bias = 0.0f;
    float dir_normal_bias = 0.0f;
    RenderLayers dir_layers;
    std::vector<View> views;  // ascending order
    std::vector<Item> items;
};

// Builds the frame from the world's global transforms and visibility (already computed),
// and writes each perspective camera's aspect ratio from the window size.
Frame extract(World& world, int width, int height);

// Cascade bounds along the view depth: the far bound of each cascade and the near bound
// (the previous far bound shortened by the overlap).
struct CascadeBounds {
    float near_bound;
    float far_bound;
};
std::vector<CascadeBounds> cascade_bounds(const CascadeShadowConfig& config);

}  // namespace engine::render

namespace engine::gl {

// Creates shaders and buffers on the current context. False with a reason.
bool init(std::string& error);
void shutdown();
// Draws the frame into the window's framebuffer (linear light encoded to sRGB).
void draw(const render::Frame& frame, World& world);
// Reads the window framebuffer before it is shown: RGB rows from the top.
Screenshot read_window(int width, int height);
// The depth in one cascade's layer of a view's shadow maps (views in the frame's order), rows
// from the bottom; empty if the view has none. For checking the maps kept from frame to frame.
std::vector<float> read_shadow_layer(std::size_t view_index, int cascade);
// Uploads an RGBA image for the UI; returns the texture name.
std::uintptr_t create_ui_texture(const Image& image);
// Deletes a texture made by `create_ui_texture`; nothing when the renderer has shut down (it
// deleted the texture then) or the name is not one of them.
void destroy_ui_texture(std::uintptr_t id);
// How many textures made by `create_ui_texture` exist.
std::size_t ui_texture_count();

// For the frame-time figures (bench/render_frame.cpp), never set by the game. With `timed`,
// draw() waits for each pass to finish and records how long it took; with `floor`, it draws
// the same items with the plainest program that textures and lights them (one sun, no
// shadows, fog, normal maps or point lights): the yardstick the renderer is measured against.
struct Probe {
    bool timed = false;
    bool floor = false;
    double shadows_ms = 0.0;  // shadow maps of every view
    double scene_ms = 0.0;    // the views' surfaces
    double resolve_ms = 0.0;  // multisample resolves between views
    double present_ms = 0.0;  // encoding to sRGB into the window (resolving the last view's samples)
    // Counted whether timed or not:
    int shadow_casters = 0;               // caster draws into shadow maps
    std::int64_t shadow_texels_copied = 0;  // texels copied between shadow maps (kept or shifted)
    std::int64_t shadow_texels_drawn = 0;   // texels cleared and drawn over in shadow maps
    // Per cascade index: how many views had that cascade's map (live or still) drawn whole.
    std::array<int, render::kMaxCascades> cascades_redrawn{};
    int programs_built = 0;  // surface program variants compiled
    bool gl_error = false;   // the frame left an error in the GL
};
Probe& probe();

}  // namespace engine::gl
