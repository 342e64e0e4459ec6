// The GL back-end's programs and GPU resources: shaders built from their sources, the offscreen
// images, shadow map textures, and the meshes and images of the world uploaded on first use.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/gl/shader_sources.h"  // generated from shaders/*.glsl
#include "engine/gl/state.h"

namespace engine::gl {

namespace {

// Whether a shader compiled or a program linked; if not, its log goes into `error`.
bool built(GLuint id, GLenum status, void (*get)(GLuint, GLenum, GLint*),
           void (*get_log)(GLuint, GLsizei, GLsizei*, GLchar*), const char* what, std::string& error) {
    GLint ok = 0;
    get(id, status, &ok);
    if (ok) return true;
    // The log is cut to what fits here, and the zero fill keeps it a terminated string even if the
    // GL writes nothing.
    char log[2048] = {};
    get_log(id, sizeof log, nullptr, log);
    error = std::string(what) + ": " + log;
    return false;
}

// Gives 0 on failure, a name no shader ever has, so link can test the result directly. The failed
// shader is deleted here and only its log survives, in `error`.
GLuint compile(GLenum kind, const std::string& source, std::string& error) {
    GLuint s = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    if (built(s, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader", error)) return s;
    glDeleteShader(s);
    return 0;
}

// The parts of a shader's source, one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// Records one attribute in the vertex array that mesh_for has bound. An array whose length differs
// from the vertex count is left out, since a draw would read past its end; `has` then stays false
// and draw_mesh feeds the constants instead.
template <class V>
void upload_attribute(GpuMesh& m, int slot, GLuint location, const std::vector<V>& data, GLint components,
                      std::size_t vertices) {
    if (data.empty() || data.size() != vertices) return;
    glGenBuffers(1, &m.buffers[slot]);
    glBindBuffer(GL_ARRAY_BUFFER, m.buffers[slot]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(V)), data.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(location);
    // A stride of 0 means tightly packed, so V must be exactly `components` floats. The null
    // pointer is an offset into the buffer bound just above, which this call ties to the
    // attribute.
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    m.has[location] = true;
}

GLint gl_address(AddressMode m) { return m == AddressMode::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

// Attributes a mesh lacks read these constants instead.
void set_missing_attributes(const GpuMesh& m) {
    // These values belong to the context and not to the vertex array, so they are set again for
    // each draw. White leaves a colour it multiplies unchanged.
    if (!m.has[kNormal]) glVertexAttrib4f(kNormal, 0, 1, 0, 0);
    if (!m.has[kUv0]) glVertexAttrib4f(kUv0, 0, 0, 0, 0);
    if (!m.has[kUv1]) glVertexAttrib4f(kUv1, 0, 0, 0, 0);
    if (!m.has[kColor]) glVertexAttrib4f(kColor, 1, 1, 1, 1);
    if (!m.has[kTangent]) glVertexAttrib4f(kTangent, 1, 0, 0, 1);
}

}  // namespace

GLuint link(std::string_view vs, std::string_view fs, std::string& error, std::string_view defines,
            std::string_view fragment_head) {
    // GLSL wants the version directive before any other code, so the defines follow it and the
    // shared inputs or helper functions come after those.
    const std::string head = joined({"#version 330 core\n", defines});
    GLuint v = compile(GL_VERTEX_SHADER, joined({head, shaders::vertex_inputs(), vs}), error);
    if (!v) return 0;
    GLuint f = compile(GL_FRAGMENT_SHADER, joined({head, fragment_head, fs}), error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // A shader deleted while attached is only marked, and goes when its program does. Doing this
    // before the link check leaves nothing but the program to delete on either outcome.
    glDeleteShader(v);
    glDeleteShader(f);
    if (built(p, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "program", error)) return p;
    glDeleteProgram(p);
    return 0;
}

void destroy_target(Target& t) {
    if (t.color) glDeleteTextures(1, &t.color);
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    // Zeroed names make a second call harmless and tell ensure_single and ensure_msaa that the
    // target has to be made again.
    t = Target{};
}

void destroy_targets() {
    destroy_target(g.single);
    destroy_target(g.msaa);
}

namespace {

// The target's depth buffer (of `samples`, 0: not multisampled) and its framebuffer over it and
// its colour texture, of kind `color_kind`.
void attach(Target& t, GLenum color_kind, int samples) {
    // The caller must have set the size and the colour texture already. With 0 samples this
    // storage call acts as the plain one. The new framebuffer is left bound for both reading and
    // drawing.
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT32F, t.width, t.height);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, color_kind, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

}  // namespace

void ensure_single(int w, int h) {
    if (g.single.fbo && g.single.width == w && g.single.height == h) return;
    destroy_target(g.single);
    Target& t = g.single;
    t.width = w;
    t.height = h;
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, kColorFormat, w, h, 0, GL_RGB, GL_FLOAT, nullptr);
    // The default minifying filter expects mipmaps, and this texture has one level, so without a
    // filter such as this it would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    attach(t, GL_TEXTURE_2D, 0);
}

void ensure_msaa(int w, int h) {
    if (g.msaa.fbo && g.msaa.width == w && g.msaa.height == h) return;
    destroy_target(g.msaa);
    Target& t = g.msaa;
    t.width = w;
    t.height = h;
    // Four samples at most: a limit of 8 gives 4, a limit of 2 gives 2.
    int samples = std::min(4, g.max_samples);
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.color);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, kColorFormat, w, h, GL_TRUE);
    // The GL may give more samples than asked: the present pass averages all it has.
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &g.msaa_samples);
    g.msaa_samples = std::max(g.msaa_samples, 1);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    attach(t, GL_TEXTURE_2D_MULTISAMPLE, samples);
}

GLuint new_shadow_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D_ARRAY, tex);
    // Only storage is allocated. The depths are undefined until a layer is cleared, drawn or
    // copied into.
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT32F, render::kShadowMapSize, render::kShadowMapSize,
                 render::kMaxCascades, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With comparison on, a lookup returns the result of the test and not the depth: 1 where the
    // reference is no farther than the stored value. Linear filtering then blends the results of
    // neighbouring texels.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    return tex;
}

ShadowMaps& shadow_maps(std::size_t view_index) {
    // Fills every gap up to the index: asking for view 2 of an empty list makes three sets.
    // Growing the vector can move its elements, so a reference returned earlier must not be kept
    // across a call with a higher index.
    while (g.view_shadows.size() <= view_index) {
        g.view_shadows.emplace_back();
        g.view_shadows.back().texture = new_shadow_texture();
    }
    return g.view_shadows[view_index];
}

GpuMesh* mesh_for(World& world, Handle<Mesh> h) {
    // The cache is asked before the store because an uploaded mesh may have no positions left on
    // the CPU. It also means that later edits to the asset are not seen. The pointer stays good as
    // the map grows, until drop_removed_assets erases the entry.
    auto it = g.meshes.find(h.id);
    if (it != g.meshes.end()) return &it->second;
    Mesh* mesh = world.assets<Mesh>().get(h);
    if (!mesh || mesh->positions.empty()) return nullptr;
    GpuMesh m;
    std::size_t n = mesh->positions.size();
    glGenVertexArrays(1, &m.vao);
    glBindVertexArray(m.vao);
    upload_attribute(m, 0, kPosition, mesh->positions, 3, n);
    upload_attribute(m, 1, kNormal, mesh->normals, 3, n);
    upload_attribute(m, 2, kUv0, mesh->uv0, 2, n);
    upload_attribute(m, 3, kUv1, mesh->uv1, 2, n);
    upload_attribute(m, 4, kColor, mesh->colors, 4, n);
    upload_attribute(m, 5, kTangent, mesh->tangents, 4, n);
    if (!mesh->indices.empty()) {
        // The index buffer binding is part of the bound vertex array, so draw_mesh need not bind
        // it again. Slot 6 follows the six attribute slots.
        glGenBuffers(1, &m.buffers[6]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.buffers[6]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh->indices.size() * 4), mesh->indices.data(),
                     GL_STATIC_DRAW);
        m.indexed = true;
        // The count is of what the draw call walks: a quad of 4 positions and 6 indices stores 6
        // here, without indices it would store 4.
        m.count = static_cast<GLsizei>(mesh->indices.size());
    } else {
        m.count = static_cast<GLsizei>(n);
    }
    m.mode = mesh->topology == Topology::Lines ? GL_LINES : GL_TRIANGLES;
    // Taken while the positions are still there, as they may be dropped below.
    m.shape = shadows::shape_of(mesh->positions, m.mode == GL_TRIANGLES);
    glBindVertexArray(0);
    // The asset itself stays in its store, emptied, so its handle still resolves and
    // drop_removed_assets keeps the GPU copy. Topology is carried over because the default may
    // differ.
    if (!mesh->keep_cpu_copy) {
        Mesh emptied;
        emptied.topology = mesh->topology;
        emptied.keep_cpu_copy = false;
        *mesh = std::move(emptied);
    }
    return &g.meshes.emplace(h.id, m).first->second;
}

GLuint upload_image(const Image& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint format = img.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    std::size_t offset = 0;
    // A level count of 0 is read as 1, the base image alone.
    std::uint32_t levels = std::max<std::uint32_t>(1, img.mip_level_count);
    for (std::uint32_t i = 0; i < levels; ++i) {
        std::uint32_t w = std::max<std::uint32_t>(1, img.width >> i);
        std::uint32_t h = std::max<std::uint32_t>(1, img.height >> i);
        // Levels lie one after the other, four bytes a texel. An 8x4 image has 128 bytes at offset
        // 0, then 32 at 128, 8 at 160 and 4 at 168. If the data ends at 170 bytes, the last level
        // would need 172, so the loop stops with `levels` at 3.
        std::size_t bytes = std::size_t{w} * h * 4;
        if (offset + bytes > img.data.size()) {
            levels = i;
            break;
        }
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), format, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, img.data.data() + offset);
        offset += bytes;
    }
    const Sampler& s = img.sampler;
    // Tells the GL where the chain ends; otherwise one that stops short of 1x1 would be incomplete
    // under a mipmap filter. The inner maximum keeps the subtraction from wrapping when not even
    // the base level fitted.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(std::max<std::uint32_t>(levels, 1) - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_address(s.address_u));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_address(s.address_v));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, gl_address(s.address_w));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag == Filter::Linear ? GL_LINEAR : GL_NEAREST);
    GLint min;
    // `lin` filters within a level and `mip` between two levels. With a single level the mipmap
    // choice is ignored.
    if (levels > 1) {
        bool lin = s.min == Filter::Linear, mip = s.mipmap == Filter::Linear;
        min = lin ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                  : (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    } else {
        min = s.min == Filter::Linear ? GL_LINEAR : GL_NEAREST;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.lod_min);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.lod_max);
    // The parameter exists only with the extension. A clamp of 16 on hardware that allows 8 is set
    // to 8.
    if (g.max_anisotropy > 0.0f && s.anisotropy_clamp > 1) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        std::min(g.max_anisotropy, static_cast<float>(s.anisotropy_clamp)));
    }
    return tex;
}

GLuint image_for(World& world, Handle<Image> h) {
    if (!h) return 0;
    auto it = g.images.find(h.id);
    if (it != g.images.end()) return it->second;
    Image* img = world.assets<Image>().get(h);
    if (!img || img->data.empty()) return 0;
    // Uploading binds the new texture on whichever unit is active, so callers should fetch an
    // image before they bind textures for a draw, as draw_casters does.
    GLuint tex = upload_image(*img);
    if (!img->keep_cpu_copy) {
        // Only the pixels go; the size and sampler remain. From here on the cached name is the
        // only way to this image, since empty data gives 0 above.
        img->data.clear();
        img->data.shrink_to_fit();
    }
    g.images.emplace(h.id, tex);
    return tex;
}

void draw_mesh(const GpuMesh& m) {
    glBindVertexArray(m.vao);
    set_missing_attributes(m);
    if (m.indexed) {
        // Indices are read as 32-bit, matching the four bytes each that mesh_for uploads, from the
        // start of the vertex array's own index buffer.
        glDrawElements(m.mode, m.count, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawArrays(m.mode, 0, m.count);
    }
}

void cull_as(const Material& mat) {
    // Both branches set the state, so nothing carries over from the material drawn before.
    if (mat.cull_back && !mat.double_sided) {
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

void drop_removed_assets(World& world) {
    const Assets<Mesh>& meshes = world.assets<Mesh>();
    for (auto it = g.meshes.begin(); it != g.meshes.end();) {
        if (meshes.get(Handle<Mesh>{it->first})) {
            ++it;
            continue;
        }
        // The map holds bare GL names, so the objects are deleted before the entry is erased.
        // Pointers that mesh_for gave for this mesh end here too.
        glDeleteVertexArrays(1, &it->second.vao);
        for (GLuint b : it->second.buffers) {
            // Slots of attributes the mesh lacked are still 0.
            if (b) glDeleteBuffers(1, &b);
        }
        it = g.meshes.erase(it);
    }
    const Assets<Image>& images = world.assets<Image>();
    for (auto it = g.images.begin(); it != g.images.end();) {
        // An image whose pixels were dropped after upload is still in the store, so its texture is
        // kept.
        if (images.get(Handle<Image>{it->first})) {
            ++it;
            continue;
        }
        glDeleteTextures(1, &it->second);
        it = g.images.erase(it);
    }
}

}  // namespace engine::gl
