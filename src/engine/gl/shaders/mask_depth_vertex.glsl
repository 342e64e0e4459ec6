uniform mat4 u_mvp;
out vec2 v_uv0;
out float v_alpha;
void main() {
    v_uv0 = a_uv0;
    v_alpha = a_color.a;
    gl_Position = u_mvp * vec4(a_position, 1.0);
}
