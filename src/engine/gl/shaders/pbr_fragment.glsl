in vec3 v_world;
in vec3 v_normal;
in vec4 v_tangent;
in vec2 v_uv0;
in vec2 v_normal_uv;
in vec4 v_color;
in float v_view_depth;
out vec4 o_color;

uniform vec4 u_base_color;
uniform sampler2D u_base_tex;
uniform sampler2D u_normal_tex;
uniform float u_normal_y_sign;  // -1 flips the normal map's green channel
uniform float u_alpha_cutoff;
// The material's terms that stay the same over a draw, worked out once on the CPU (see
// SurfaceTerms): a software rasteriser would redo them for every pixel.
uniform float u_alpha;           // GGX roughness (perceptual roughness squared)
uniform float u_alpha2;          // its square
uniform float u_dv_scale;        // 0.5 * alpha^2 / pi, D * V's constant
uniform vec2 u_diffuse_f0;       // (1 - metallic) / pi; f0 of the dielectric part
uniform float u_metallic;
uniform vec4 u_env_fit;          // the ambient split-sum fit: a = min(x2, e) * x + z, b = min(x2, e) * y + w
uniform float u_env_x2;
uniform vec3 u_emissive;         // times the exposure

uniform vec3 u_camera_pos;
uniform vec3 u_ambient;
uniform vec3 u_ambient_pi;       // u_ambient * pi: the diffuse colour carries 1 / pi
uniform vec3 u_dir_to_light;
uniform vec3 u_dir_color;
uniform int u_cascade_count;
uniform float u_cascade_far[2];
uniform sampler2DArrayShadow u_shadow_map;
uniform vec3 u_point_pos[8];
uniform vec3 u_point_color[8];
uniform vec3 u_point_shape[8];   // 1 / range^2, radius, radius / 2
uniform vec4 u_fog_color;
uniform float u_fog_exp2;        // -density^2 * log2(e): the fog's exponent per squared metre
uniform vec3 u_fog_dir_color;    // times its own alpha
uniform float u_fog_dir_exp;

// What every light of a pixel shares, worked out once before the sun and the point lights.
struct Pixel {
    vec3 n;
    vec3 v;
    float nov_raw;  // dot(n, v); the half vectors are built from it
    float nov;      // clamped away from 0
    float smith_v;  // the view's half of the height-correlated Smith term
    float fresnel_v;  // pow5(1 - nov), the view's half of Burley's diffuse
};

// x^5 by multiplication: pow() is a log and an exponential, dear on a software rasteriser.
float pow5(float x) {
    float x2 = x * x;
    return x2 * x2 * x;
}

// Burley's diffuse without its 1 / pi (which the diffuse colour carries), from nol and
// l.v: with h = normalize(l + v), loh^2 = (1 + l.v) / 2, so f90 needs no half vector.
float burley(Pixel p, float nol, float lov) {
    float f90_less_1 = u_alpha * (1.0 + lov) - 0.5;
    return (1.0 + f90_less_1 * pow5(1.0 - nol)) * (1.0 + f90_less_1 * p.fresnel_v);
}

// GGX's D * V for the unit direction whose n.l (unclamped) and l.v are given, and Schlick's
// Fresnel weight pow5(1 - l.h). The half vector is never formed: |l + v| = sqrt(2 + 2 l.v),
// so n.h and l.h are the dot products with l + v divided by it.
float ggx(Pixel p, float nol_raw, float lov, out float fresnel) {
    float inv_h = inversesqrt(max(2.0 + 2.0 * lov, 1.0e-8));
    float noh = clamp((nol_raw + p.nov_raw) * inv_h, 0.0, 1.0);
    fresnel = pow5(1.0 - clamp((1.0 + lov) * inv_h, 0.0, 1.0));
    float nol = clamp(nol_raw, 0.0, 1.0);
    float den = 1.0 - noh * noh * (1.0 - u_alpha2);
    float smith = nol * p.smith_v + p.nov * sqrt(nol * nol * (1.0 - u_alpha2) + u_alpha2);
    return u_dv_scale / (den * den * smith);
}

// The lights' sums. Schlick's Fresnel is linear in f0 (f0 (1 - F) + F), so the specular is kept
// as two sums, one f0 multiplies once at the end.
struct Lit {
    vec3 diffuse;
    vec3 specular_f0;
    vec3 specular_one;
};

void add_light(inout Lit lit, vec3 color, float diffuse, float specular, float fresnel) {
    lit.diffuse += color * diffuse;
    lit.specular_f0 += color * (specular * (1.0 - fresnel));
    lit.specular_one += color * (specular * fresnel);
}

#ifdef SHADOWS
in vec3 v_shadow_pos[2];
#ifdef DOUBLE_SIDED
in vec3 v_shadow_step[2];
#endif

// `side`: -1 on the back of a double-sided surface, whose normal bias points the other way.
float directional_shadow(float side) {
    // The first cascade whose far bound lies beyond the pixel.
    bool near_cascade = v_view_depth < u_cascade_far[0];
    if (!near_cascade && (u_cascade_count < 2 || v_view_depth >= u_cascade_far[1])) return 1.0;
    int c = near_cascade ? 0 : 1;
#ifdef DOUBLE_SIDED
    vec3 s = near_cascade ? v_shadow_pos[0] + v_shadow_step[0] * side : v_shadow_pos[1] + v_shadow_step[1] * side;
#else
    vec3 s = near_cascade ? v_shadow_pos[0] : v_shadow_pos[1];
#endif
    if (any(lessThan(s.xy, vec2(0.0))) || any(greaterThan(s.xy, vec2(1.0))) || s.z > 1.0) return 1.0;
    // One fetch: with linear filtering the comparison sampler weighs the four nearest texels' tests.
    return texture(u_shadow_map, vec4(s.xy, float(c), s.z));
}
#endif

#ifdef POINTS
// A spherical light of the given radius: diffuse from its centre, specular from the point of
// the sphere nearest the reflected ray r, with the highlight's energy spread to match (Karis'
// representative point). A radius of 0 is a point light.
//
// Only dot products of the light's offset d are taken; the rest is scalar: with |r| = 1 and
// n.r = n.v, v.r = 2 (n.v)^2 - 1, the offset to the ray t = (d.r) r - d has |t|^2 = d.d - (d.r)^2
// and d.t = -|t|^2, so the nearest point d + s t has |d + s t|^2 = d.d - s (2 - s) |t|^2.
// `d` is the offset from the pixel to the light, `d2` its squared length.
void point_light(inout Lit lit, int i, Pixel p, float vor, vec3 d, float d2) {
    float nod = dot(p.n, d);
    float vod = dot(p.v, d);
    vec3 shape = u_point_shape[i];
    float r = d2 * shape.x;
    float window = clamp(1.0 - r * r, 0.0, 1.0);
    float att = window * window / max(d2, 1.0e-4);

    float inv_d = inversesqrt(max(d2, 1.0e-12));
    float nol = clamp(nod * inv_d, 0.0, 1.0);
    float diffuse = burley(p, nol, vod * inv_d) * nol * att;

    float dor = 2.0 * p.nov_raw * nod - vod;
    float off2 = max(d2 - dor * dor, 0.0);
    float s = clamp(shape.y * inversesqrt(max(off2, 1.0e-8)), 0.0, 1.0);
    float inv_len = inversesqrt(max(d2 - s * (2.0 - s) * off2, 1.0e-8));
    float nols = (nod + s * (dor * p.nov_raw - nod)) * inv_len;
    float lovs = (vod + s * (dor * vor - vod)) * inv_len;
    // The widened lobe's factor (alpha / alpha')^2, folded into one division with D * V.
    float widened = clamp(u_alpha + shape.z * inv_len, 0.0, 1.0);
    float fresnel;
    float dv = ggx(p, nols, lovs, fresnel) * u_alpha2 / (widened * widened);
    add_light(lit, u_point_color[i], diffuse, dv * clamp(nols, 0.0, 1.0) * att, fresnel);
}
#endif

void main() {
    vec4 base = u_base_color * v_color;
#ifdef BASE_TEX
    base *= texture(u_base_tex, v_uv0);
#endif
#if defined(ALPHA_MASK)
    if (base.a < u_alpha_cutoff) discard;
    base.a = 1.0;
#elif !defined(ALPHA_BLEND)
    base.a = 1.0;
#endif
    // The view vector and the eye's distance (for the fog) from one square root.
    vec3 to_eye = u_camera_pos - v_world;
    float eye_d2 = dot(to_eye, to_eye);
    vec3 v = to_eye * inversesqrt(eye_d2);
#ifdef DIR
    float sun_lov = dot(u_dir_to_light, v);
#endif
    vec3 color;
#ifdef UNLIT
    color = base.rgb;
#else
    vec3 n = normalize(v_normal);
    float side = 1.0;
#ifdef DOUBLE_SIDED
    if (!gl_FrontFacing) {
        n = -n;
        side = -1.0;
    }
#endif
#ifdef NORMAL_MAP
    {
        vec3 t = normalize(v_tangent.xyz - n * dot(n, v_tangent.xyz));
        vec3 nt = texture(u_normal_tex, v_normal_uv).rgb * 2.0 - 1.0;
        // The bitangent's handedness and the map's green flip are both one sign of nt.y.
        float y = nt.y * (v_tangent.w < 0.0 ? -u_normal_y_sign : u_normal_y_sign);
        n = normalize(t * nt.x + cross(n, t) * y + n * nt.z);
    }
#endif
    Pixel p;
    p.n = n;
    p.v = v;
    p.nov_raw = dot(n, v);
    p.nov = max(p.nov_raw, 1.0e-4);
    p.smith_v = sqrt(p.nov * p.nov * (1.0 - u_alpha2) + u_alpha2);
    p.fresnel_v = pow5(1.0 - p.nov);
    Lit lit = Lit(vec3(0.0), vec3(0.0), vec3(0.0));
#ifdef DIR
#ifdef SHADOWS
    float sh = directional_shadow(side);
#else
    float sh = 1.0;
#endif
    {
        float nol_raw = dot(n, u_dir_to_light);
        float nol = clamp(nol_raw, 0.0, 1.0);
        float fresnel;
        float dv = ggx(p, nol_raw, sun_lov, fresnel);
        float lit_nol = nol * sh;
        add_light(lit, u_dir_color, burley(p, nol, sun_lov) * lit_nol, dv * lit_nol, fresnel);
    }
#endif
#ifdef POINTS
    // POINTS is the number of lights: with a constant count the loop is unrolled, and a
    // software rasteriser reads each light's uniforms once instead of gathering them per pixel
    // by a varying index.
    float vor = 2.0 * p.nov_raw * p.nov_raw - 1.0;
    for (int i = 0; i < POINTS; ++i) {
        // Beyond its range a light adds exactly nothing.
        vec3 d = u_point_pos[i] - v_world;
        float d2 = dot(d, d);
        if (d2 * u_point_shape[i].x < 1.0) point_light(lit, i, p, vor, d, d2);
    }
#endif
    // Split-sum environment terms (Karis' analytic fit).
    float e = min(u_env_x2, exp2(-9.28 * p.nov));
    vec2 ab = e * u_env_fit.xy + u_env_fit.zw;
    vec3 diffuse = base.rgb * u_diffuse_f0.x;
    vec3 f0 = base.rgb * u_metallic + u_diffuse_f0.y;
    color = diffuse * (lit.diffuse + u_ambient_pi) + f0 * (lit.specular_f0 + u_ambient * ab.x)
          + (lit.specular_one + u_ambient * ab.y) + u_emissive;
#endif
#ifdef FOG
    float amount = (1.0 - exp2(eye_d2 * u_fog_exp2)) * u_fog_color.a;
    vec3 fog = u_fog_color.rgb;
#ifdef DIR
    fog += u_fog_dir_color * pow(max(-sun_lov, 0.0), u_fog_dir_exp);
#endif
    color = mix(color, fog, amount);
#endif
    o_color = vec4(color, base.a);
}
