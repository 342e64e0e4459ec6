// Frame time of the client's still scenes on the real renderer: the menu view and the first
// person view (level, view model, sun with two shadow cascades, fog, sky), at 1280x800 and
// 1920x1080, with and without 4x multisampling, each beside its floor: the same items drawn
// by the plainest program that textures and lights them. The counters split the frame into
// the renderer's passes (in these runs it waits for each pass to finish); "other" is the rest
// of the frame (the UI, the swap). The CPU column is the whole process's, the rasteriser's
// threads included: on a shared machine it is the steadier figure. Needs a display; a
// figure, never pass/fail:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_render_frame
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/app.h"
#include "engine/render.h"
#include "game/game.h"
#include "setup.h"
#include "still.h"

namespace {

enum class View { Menu, FirstPerson };
enum class Program { Game, Floor };

void BM_frame(benchmark::State& state, View view, int width, int height, bool msaa, Program program) {
    // The profile is read from HOME: an empty one gives the defaults and nothing is written.
    use_home(std::filesystem::temp_directory_path() / "vantor-bench-home");
    engine::App app;
    build_sized_app(app, width, height);
    app.world.resource<Game>().profile.antialias = msaa;
    still::Scene scene;
    scene.first_person = view == View::FirstPerson;
    still::pose(app, scene);
    if (!app.startup()) {
        state.SkipWithError("no window (run under xvfb-run)");
        return;
    }
    engine::gl::Probe& probe = engine::gl::probe();
    probe = {};
    probe.timed = true;
    probe.floor = program == Program::Floor;
    // The first frames compile shaders and upload the packs.
    for (int i = 0; i < 5; ++i) app.update();
    double shadows = 0, scene_ms = 0, resolve = 0, present = 0, casters = 0, copied = 0;
    for (auto _ : state) {
        app.update();
        shadows += probe.shadows_ms;
        scene_ms += probe.scene_ms;
        resolve += probe.resolve_ms;
        present += probe.present_ms;
        casters += probe.shadow_casters;
        copied += static_cast<double>(probe.shadow_texels_copied);
    }
    probe = {};
    const auto per_frame = benchmark::Counter::kAvgIterations;
    state.counters["shadows_ms"] = benchmark::Counter(shadows, per_frame);
    state.counters["surfaces_ms"] = benchmark::Counter(scene_ms, per_frame);
    state.counters["resolve_ms"] = benchmark::Counter(resolve, per_frame);
    state.counters["present_ms"] = benchmark::Counter(present, per_frame);
    // Caster draws into the shadow maps and texels copied from the still casters' maps.
    state.counters["casters"] = benchmark::Counter(casters, per_frame);
    state.counters["copied_texels"] = benchmark::Counter(copied, per_frame);
}

void register_all() {
    struct Size {
        int w, h;
    };
    for (View view : {View::FirstPerson, View::Menu}) {
        for (Size size : {Size{1280, 800}, Size{1920, 1080}}) {
            for (bool msaa : {true, false}) {
                for (Program program : {Program::Game, Program::Floor}) {
                    std::string name = std::string("frame/") + (view == View::Menu ? "menu" : "first_person") + "/" +
                                       std::to_string(size.w) + "x" + std::to_string(size.h) + "/" +
                                       (msaa ? "msaa4" : "msaa_off") + "/" +
                                       (program == Program::Floor ? "floor" : "game");
                    benchmark::RegisterBenchmark(name.c_str(), BM_frame, view, size.w, size.h, msaa, program)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MeasureProcessCPUTime()
                        ->MinTime(2.0);
                }
            }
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
