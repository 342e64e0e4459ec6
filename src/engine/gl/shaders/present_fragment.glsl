// The image encoded to sRGB (after encode_srgb.glsl).
uniform sampler2D u_image;
out vec4 o_color;
void main() { o_color = encode_srgb(texelFetch(u_image, ivec2(gl_FragCoord.xy), 0).rgb); }
