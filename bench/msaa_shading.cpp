// What a multisampled target costs the GL's rasteriser, apart from the game: a 1280x800 frame
// of screen-filling layers with a fragment shader of a fixed weight, into the renderer's image
// format with and without 4x multisampling.
//   hidden_layers: one near layer drawn first, then four layers behind it. A rasteriser that
//     rejects hidden pixels before shading pays for one layer; Mesa's llvmpipe does so without
//     multisampling but shades all five layers into a multisampled target.
//   small_triangles: one layer cut into triangles of a few pixels, as a dense mesh seen from
//     afar. With samples, every triangle shades each pixel it covers any sample of, so a
//     pixel on an edge is shaded once per triangle that touches it.
// The ratio of the msaa4 row to the msaa_off row is the figure: on a GPU both stay near 1.
// Needs a display; a figure, never pass/fail:
//   xvfb-run -a build/bench/bench_msaa_shading
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 800;

const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 a_position;
uniform float u_depth;
out vec3 v_p;
void main() {
    v_p = vec3(a_position * 3.0, a_position.x * a_position.y);
    gl_Position = vec4(a_position, u_depth, 1.0);
}
)";

// About the arithmetic of a lit surface with a few lights.
const char* kFragment = R"(#version 330 core
in vec3 v_p;
out vec4 o_color;
void main() {
    vec3 a = v_p;
    for (int i = 0; i < 20; ++i) a = normalize(a + vec3(0.1, 0.2, 0.3)) * 1.01 + sin(a * 1.3);
    o_color = vec4(a, 1.0);
}
)";

GLuint compile(GLenum type, const char* source) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    return s;
}

// A hidden window's context and an offscreen target of `samples` (0: single-sampled).
struct Context {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    GLuint fbo = 0, color = 0, depth = 0, program = 0, vao = 0, buffer = 0;
    GLint depth_uniform = -1;

    explicit Context(int samples) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return;
        gl = SDL_GL_CreateContext(window);
        if (!gl) return;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_R11F_G11F_B10F, kWidth, kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glViewport(0, 0, kWidth, kHeight);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, kVertex));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragment));
        glLinkProgram(program);
        glUseProgram(program);
        depth_uniform = glGetUniformLocation(program, "u_depth");
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    ~Context() {
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    bool ok() const {
        GLint linked = 0;
        if (gl) glGetProgramiv(program, GL_LINK_STATUS, &linked);
        return linked && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
};

// The screen cut into cells of `cell` pixels, two triangles each, offset from the pixel grid
// as a real mesh would be.
std::vector<float> grid(int cell) {
    std::vector<float> v;
    const float offset = cell >= kHeight ? 0.0f : 1.37f;
    auto x = [](float px) { return -1.0f + 2.0f * px / kWidth; };
    auto y = [](float px) { return -1.0f + 2.0f * px / kHeight; };
    for (float j = 0; j * cell < kHeight; ++j) {
        for (float i = 0; i * cell < kWidth; ++i) {
            float x0 = x(i * cell + offset), x1 = x((i + 1) * cell + offset);
            float y0 = y(j * cell + offset), y1 = y((j + 1) * cell + offset);
            v.insert(v.end(), {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1});
        }
    }
    return v;
}

void BM_layers(benchmark::State& state, int samples, int cell, int hidden) {
    Context c(samples);
    if (!c.ok()) {
        state.SkipWithError("no GL 3.3 context (run under xvfb-run)");
        return;
    }
    std::vector<float> v = grid(cell);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
    const auto vertices = static_cast<GLsizei>(v.size() / 2);
    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Near to far, as the renderer orders opaque surfaces.
        for (int k = 0; k <= hidden; ++k) {
            glUniform1f(c.depth_uniform, -0.5f + 0.2f * static_cast<float>(k));
            glDrawArrays(GL_TRIANGLES, 0, vertices);
        }
        glFinish();
    };
    frame();  // the rasteriser builds its code on the first draw
    for (auto _ : state) frame();
    state.counters["triangles"] = static_cast<double>(vertices / 3 * (hidden + 1));
}

void register_all() {
    struct Case {
        const char* name;
        int cell, hidden;
    };
    for (Case k : {Case{"one_layer", kWidth, 0}, Case{"hidden_layers", kWidth, 4}, Case{"small_triangles", 3, 0}}) {
        for (int samples : {0, 4}) {
            std::string name = std::string("msaa_shading/") + k.name + "/" + (samples ? "msaa4" : "msaa_off");
            benchmark::RegisterBenchmark(name.c_str(), BM_layers, samples, k.cell, k.hidden)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
