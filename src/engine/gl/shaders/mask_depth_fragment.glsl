in vec2 v_uv0;
in float v_alpha;
uniform sampler2D u_base_tex;
uniform bool u_has_base_tex;
uniform float u_base_alpha;
uniform float u_alpha_cutoff;
void main() {
    float a = u_base_alpha * v_alpha;
    if (u_has_base_tex) a *= texture(u_base_tex, v_uv0).a;
    if (a < u_alpha_cutoff) discard;
}
