// The PBR program is compiled in variants: each feature a surface does not use is left out
// by the preprocessor (see Feature), so that a software rasteriser, which runs every line of
// a shader on the CPU, pays only for what the pixel shows; opaque variants have no discard,
// which keeps early depth rejection on.
uniform mat4 u_model;
uniform mat3 u_normal_matrix;
uniform mat4 u_view;
uniform mat4 u_proj;
uniform float u_depth_bias;
uniform bool u_normal_uv1;
out vec3 v_world;
out vec3 v_normal;
out vec4 v_tangent;
out vec2 v_uv0;
out vec2 v_normal_uv;
out vec4 v_color;
out float v_view_depth;
#ifdef SHADOWS
// Where the vertex lies in each cascade's map, and the normal bias's step there (the light's
// matrices are orthographic, so both interpolate exactly across a flat face). A one-sided
// surface always steps the same way: its step is added here, two interpolants fewer per pixel.
uniform mat4 u_cascade_mat[2];
uniform float u_cascade_texel[2];
uniform float u_shadow_depth_bias;
uniform float u_shadow_normal_bias;
uniform vec3 u_dir_to_light;
out vec3 v_shadow_pos[2];
#ifdef DOUBLE_SIDED
out vec3 v_shadow_step[2];
#endif
#endif
void main() {
    vec4 world = u_model * vec4(a_position, 1.0);
    vec4 view = u_view * world;
    v_world = world.xyz;
    v_normal = u_normal_matrix * a_normal;
#ifdef SHADOWS
    vec3 biased = world.xyz + u_dir_to_light * u_shadow_depth_bias;
    vec3 unit_normal = normalize(v_normal);
    for (int c = 0; c < 2; ++c) {
        vec3 pos = (u_cascade_mat[c] * vec4(biased, 1.0)).xyz * 0.5 + 0.5;
        vec3 step = mat3(u_cascade_mat[c]) * unit_normal * (0.5 * u_shadow_normal_bias * u_cascade_texel[c]);
#ifdef DOUBLE_SIDED
        v_shadow_pos[c] = pos;
        v_shadow_step[c] = step;
#else
        v_shadow_pos[c] = pos + step;
#endif
    }
#endif
    v_tangent = vec4(mat3(u_model) * a_tangent.xyz, a_tangent.w);
    v_uv0 = a_uv0;
    // The normal map's coordinates chosen here, not per pixel.
    v_normal_uv = u_normal_uv1 ? a_uv1 : a_uv0;
    v_color = a_color;
    v_view_depth = -view.z;
    gl_Position = u_proj * view;
    // Depth bias in clip space, so that it also works for lines (polygon offset does not).
    gl_Position.z -= u_depth_bias * 1.0e-6 * gl_Position.w;
}
