// The yardstick of Probe::floor: a texture lit by the sun and the ambient light, nothing else.
uniform mat4 u_mvp;
uniform mat3 u_normal_matrix;
out vec3 v_normal;
out vec2 v_uv0;
void main() {
    v_normal = u_normal_matrix * a_normal;
    v_uv0 = a_uv0;
    gl_Position = u_mvp * vec4(a_position, 1.0);
}
