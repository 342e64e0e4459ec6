// Linear light to the sRGB transfer curve; no tone mapping.
vec4 encode_srgb(vec3 linear) {
    vec3 c = clamp(linear, 0.0, 1.0);
    vec3 lo = c * 12.92;
    vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return vec4(mix(hi, lo, vec3(lessThanEqual(c, vec3(0.0031308)))), 1.0);
}
