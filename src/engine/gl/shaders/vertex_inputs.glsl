// Every vertex shader's inputs, at the locations of the renderer's Attr: link() puts them (after
// the version line and the variant's defines) before each vertex source, so that no program can
// bind an attribute to another location. An input a program does not read costs nothing.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv0;
layout(location = 3) in vec2 a_uv1;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_tangent;
