// Component kinds the renderer, the audio player and the window know about.
// Units: metres, radians, seconds; light in lux (directional) and lumens (point).
#pragma once

#include <cstdint>
#include <variant>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/world.h"

namespace engine {

struct AudioSource;
struct Mesh;
struct Material;

// A colour stored as linear RGBA; sRGB inputs are converted once, here.
struct Color {
    glm::vec4 linear{1.0f, 1.0f, 1.0f, 1.0f};

    static Color srgb(float r, float g, float b, float a = 1.0f);
    static Color srgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
    static Color linear_rgba(float r, float g, float b, float a = 1.0f) { return Color{{r, g, b, a}}; }
    static Color white() { return linear_rgba(1, 1, 1); }
    static Color black() { return linear_rgba(0, 0, 0); }
};

float srgb_to_linear(float c);
float linear_to_srgb(float c);

// Local placement relative to the parent (or the world for a root entity).
struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
    glm::vec3 scale{1.0f};

    static Transform from_translation(glm::vec3 t) { return Transform{t}; }
    // Placed at eye with -Z pointing at target and +Y as close to up as possible.
    static Transform looking_at(glm::vec3 eye, glm::vec3 target, glm::vec3 up = {0, 1, 0});
    glm::mat4 matrix() const;
    glm::vec3 forward() const { return rotation * glm::vec3(0, 0, -1); }
};

// World matrix, written by the engine after the update and UI schedules.
struct GlobalTransform {
    glm::mat4 matrix{1.0f};
    glm::vec3 translation() const { return glm::vec3(matrix[3]); }
};

// Inherited shows the entity when its parent is shown (roots are shown).
enum class Visibility : std::uint8_t { Inherited, Hidden, Visible };

// Whether the entity is drawn this frame, written by the engine with `GlobalTransform`.
struct InheritedVisibility {
    bool visible = true;
};

// Render layers as a bit set; an entity without this component is on layer 0 only.
struct RenderLayers {
    std::uint32_t mask = 1;

    static RenderLayers layer(unsigned n) { return RenderLayers{1u << n}; }
    RenderLayers with(unsigned n) const { return RenderLayers{mask | (1u << n)}; }
    bool intersects(RenderLayers o) const { return (mask & o.mask) != 0; }
};

// A drawn mesh and the material it is drawn with; both must be set.
struct MeshMaterial {
    Handle<Mesh> mesh;
    Handle<Material> material;
};

struct NotShadowCaster {};
struct NotShadowReceiver {};

struct Perspective {
    float fov_y = 0.7853982f;  // rad, vertical
    float aspect = 1.0f;       // replaced by the engine from the window each frame
    float near = 0.1f;
    float far = 1000.0f;
};
struct Orthographic {
    float height = 2.0f;  // world units across the viewport's height
    float near = 0.0f;
    float far = 1000.0f;
};
using Projection = std::variant<Perspective, Orthographic>;

// A 3D camera drawing the whole window. Cameras draw in ascending order into one image;
// each starts with a fresh depth buffer. There is no tone mapping: lit colours go
// through one fixed exposure (`kExposure`).
struct Camera {
    int order = 0;
    bool active = true;
    bool clear = true;  // false: draw over the image of the cameras before
    Color clear_color = Color::srgb_u8(43, 44, 47);
    std::uint8_t msaa_samples = 4;  // 1 (off) or 4
    Projection projection = Perspective{};
};

// Exposure for physical light units: EV100 9.7, 1 / (1.2 * 2^9.7).
inline constexpr float kExposure = 1.0f / (1.2f * 831.7464f);

// Distance fog of a camera, exponential-squared falloff: a surface at distance d takes
// 1 - e^-(d density)^2 of the fog colour. The directional-light colour (its alpha scales
// it) is added toward the light with the given exponent. Materials may opt out.
struct DistanceFog {
    Color color = Color::linear_rgba(1, 1, 1, 1);
    float density = 0.0f;
    Color directional_light_color = Color::linear_rgba(0, 0, 0, 0);
    float directional_light_exponent = 8.0f;
};

// Marks the camera the UI pass belongs to; the UI is drawn over all 3D images.
struct PrimaryUiCamera {};

// Ambient light for all cameras (a resource). brightness scales the colour, before exposure.
struct AmbientLight {
    Color color = Color::white();
    float brightness = 80.0f;
};

struct PointLight {
    Color color = Color::white();
    float intensity = 1000000.0f;  // lumens
    float range = 20.0f;           // m; the light fades to nothing there, and surfaces beyond cost nothing
    float radius = 0.0f;           // m; the glowing sphere's size: larger, softer highlights
    // Point lights cast no shadows: a cube map per light and frame is more than the lights of
    // this game (a muzzle flash, two portrait lights) can show.
};

// The light shines along the entity's -Z. At most one directional light is used.
struct DirectionalLight {
    Color color = Color::white();
    float illuminance = 10000.0f;  // lux
    bool shadows_enabled = false;
    float shadow_depth_bias = 0.02f;
    float shadow_normal_bias = 1.8f;
};

// Shadow cascades of a directional light, split along the view depth of each camera.
struct CascadeShadowConfig {
    unsigned num_cascades = 2;  // 1 or 2
    float minimum_distance = 0.1f;
    float maximum_distance = 150.0f;
    float first_cascade_far_bound = 10.0f;
    float overlap_proportion = 0.2f;
};

struct PlaybackSettings {
    bool despawn = true;  // despawn the entity when playback ends
    float volume = 1.0f;  // linear
    bool paused = false;
    bool muted = false;
};

// Plays a sound once; the engine starts it at the end of the frame it appears in.
struct AudioPlayer {
    Handle<AudioSource> source;
    PlaybackSettings settings;
};

}  // namespace engine
