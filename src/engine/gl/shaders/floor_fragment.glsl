in vec3 v_normal;
in vec2 v_uv0;
uniform sampler2D u_base_tex;
uniform vec4 u_base_color;
uniform vec3 u_ambient;
uniform vec3 u_dir_to_light;
uniform vec3 u_dir_color;
out vec4 o_color;
void main() {
    vec4 base = u_base_color * texture(u_base_tex, v_uv0);
    float nol = max(dot(normalize(v_normal), u_dir_to_light), 0.0);
    o_color = vec4(base.rgb * (u_ambient + u_dir_color * nol * 0.3183), 1.0);
}
