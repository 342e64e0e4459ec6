// The same from the multisampled image, resolving as it reads: the samples' mean, as a
// resolving blit would give, without writing and reading a resolved copy.
uniform sampler2DMS u_image;
uniform int u_samples;
out vec4 o_color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < u_samples; ++i) sum += texelFetch(u_image, p, i).rgb;
    o_color = encode_srgb(sum / float(u_samples));
}
