// The frame loop: schedules, timing, transform and visibility propagation, audio players,
// and the hand-over to the renderer and the UI each frame.
#include "engine/app.h"

#include <chrono>
#include <cstdio>

#include "engine/platform.h"
#include "engine/render.h"
#include "engine/ui_glue.h"
#include "morvel_base/log.h"

namespace engine {

namespace {

// The mixer channel an `AudioPlayer` plays on once started.
struct AudioSink {
    int channel = -1;
};

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct App::Runtime {
    bool want_window = false;
    bool want_audio = false;
    bool want_ui = false;
    WindowSettings window_settings;

    bool window_open = false;
    bool audio_open = false;
    bool ui_open = false;

    std::function<double()> clock = steady_seconds;
    double start = 0.0;
    double last = 0.0;
    std::vector<std::function<void(const Screenshot&)>> screenshots;
    std::vector<std::function<void()>> font_edits;
};

App::Runtime& runtime(App& app) { return *app.rt_; }

namespace {

// Between UI frames only: the atlas is locked while one is open.
void apply_font_edits(std::vector<std::function<void()>>& queued) {
    if (queued.empty()) return;
    auto edits = std::move(queued);
    queued.clear();
    for (auto& edit : edits) edit();
    ui_glue::fonts_changed();
}

}  // namespace

App::App() : rt_(std::make_unique<Runtime>()) {
    world.insert_resource(Time{});
    world.insert_resource(Input{});
}

App::~App() {
    if (rt_->ui_open) ui_glue::shutdown();
    if (rt_->window_open) {
        gl::shutdown();
        platform::close_window();
    }
    if (rt_->audio_open) platform::close_audio();
}

App& App::add_plugin(const Plugin& plugin) {
    plugin(*this);
    return *this;
}

App& App::add_system(Schedule schedule, System system) {
    schedules_[static_cast<int>(schedule)].push_back(std::move(system));
    return *this;
}

App& App::add_systems(Schedule schedule, std::vector<System> systems) {
    for (auto& s : systems) add_system(schedule, std::move(s));
    return *this;
}

void App::run_schedule(Schedule s) {
    // Index loop: a system may add systems to a later schedule.
    auto& list = schedules_[static_cast<int>(s)];
    for (std::size_t i = 0; i < list.size(); ++i) list[i](*this);
}

bool App::startup() {
    if (started_) return true;
    started_ = true;
    Runtime& rt = *rt_;
    if (rt.want_window) {
        std::string error;
        if (!platform::open_window(rt.window_settings, error)) {
            morvel::log::error("engine", error);
            return false;
        }
        rt.window_open = true;
        if (!gl::init(error)) {
            morvel::log::error("engine", error);
            return false;
        }
        Window& w = world.resource<Window>();
        glm::ivec2 size = platform::drawable_size();
        w.width = size.x;
        w.height = size.y;
    }
    if (rt.want_audio) rt.audio_open = !platform::open_audio().empty();

    rt.start = rt.clock();
    rt.last = rt.start;
    run_schedule(Schedule::PreStartup);

    if (rt.want_ui && rt.window_open) {
        const UiSettings* s = world.get_resource<UiSettings>();
        bool wanted = (s && s->auto_primary_context) || !world.with<PrimaryUiCamera>().empty();
        if (wanted) {
            rt.ui_open = ui_glue::init(platform::window_handle(), platform::gl_context());
            if (!rt.ui_open) morvel::log::warn("engine", "the UI could not be set up");
            platform::set_ui_events(rt.ui_open);
        }
    }
    run_schedule(Schedule::Startup);
    return true;
}

void App::propagate() {
    // Global transform and visibility of every entity, parents before children.
    std::vector<Entity> all = world.entities();
    std::size_t slots = 0;
    for (Entity e : all) slots = std::max<std::size_t>(slots, e.index + 1);
    std::vector<std::uint8_t> done(slots, 0);
    std::vector<glm::mat4> matrices(slots, glm::mat4(1.0f));
    std::vector<bool> shown(slots, true);

    auto resolve = [&](auto& self, Entity e, int depth) -> void {
        if (done[e.index]) return;
        glm::mat4 m(1.0f);
        bool vis = true;
        Entity parent = world.parent(e);
        // A cycle or a dead parent leaves the entity a root.
        if (parent.valid() && world.alive(parent) && depth < 64) {
            self(self, parent, depth + 1);
            m = matrices[parent.index];
            vis = shown[parent.index];
        }
        if (const Transform* t = world.get<Transform>(e)) m = m * t->matrix();
        if (const Visibility* v = world.get<Visibility>(e)) {
            if (*v == Visibility::Hidden) vis = false;
            if (*v == Visibility::Visible) vis = true;
        }
        matrices[e.index] = m;
        shown[e.index] = vis;
        done[e.index] = 1;
    };
    for (Entity e : all) {
        resolve(resolve, e, 0);
        world.insert(e, GlobalTransform{matrices[e.index]});
        world.insert(e, InheritedVisibility{shown[e.index]});
    }
}

void App::update() {
    if (!started_ && !startup()) {
        request_exit(1);
        return;
    }
    Runtime& rt = *rt_;
    Input& input = world.resource<Input>();
    if (rt.window_open) {
        if (platform::poll_events(input, world.resource<Window>())) request_exit(0);
    } else {
        input.keys.next_frame();
        input.mouse.next_frame();
        input.mouse_motion = glm::vec2(0.0f);
    }

    Time& time = world.resource<Time>();
    double now = rt.clock();
    time.delta = time.frame == 0 ? 0.0f : static_cast<float>(now - rt.last);
    time.elapsed = now - rt.start;
    time.frame += 1;
    rt.last = now;

    if (rt.ui_open) {
        apply_font_edits(rt.font_edits);
        ui_glue::begin_frame();
    }
    run_schedule(Schedule::Update);
    if (Window* w = world.get_resource<Window>(); w && w->drop_typed_text) {
        // The UI library took this frame's characters from the events already; it hands them
        // to widgets in the UI pass, so dropping them here keeps them from every widget.
        if (rt.ui_open) ui_glue::drop_typed_text();
        w->drop_typed_text = false;
    }
    if (rt.ui_open) {
        run_schedule(Schedule::Ui);
        ui_glue::end_frame();
        // The UI pass drew text the fonts lacked, or at a new scale: the fonts are baked now and
        // the UI drawn again, so that no frame shows it with "?". The second pass is a frame of
        // the UI library without new input: what the first one acted on is not repeated.
        if (!rt.font_edits.empty()) {
            apply_font_edits(rt.font_edits);
            ui_glue::begin_frame();
            run_schedule(Schedule::Ui);
            ui_glue::end_frame();
        }
    }
    propagate();

    if (rt.want_audio) {
        // Finished players first, so a channel is free before a new cue may take it.
        world.each<AudioSink, AudioPlayer>([&](Entity e, AudioSink& sink, AudioPlayer& player) {
            if (platform::channel_playing(sink.channel)) return;
            if (player.settings.despawn) {
                world.despawn(e);
            } else {
                world.remove<AudioPlayer>(e);
                world.remove<AudioSink>(e);
            }
        });
        Assets<AudioSource>& sources = world.assets<AudioSource>();
        world.each<AudioPlayer>([&](Entity e, AudioPlayer& player) {
            if (world.has<AudioSink>(e) || player.settings.paused) return;
            const AudioSource* src = sources.get(player.source);
            float volume = player.settings.muted ? 0.0f : player.settings.volume;
            int channel = src && rt.audio_open ? platform::play_sound(player.source.id, src->bytes, volume) : -1;
            // A sound that cannot play ends at once, like one that has finished.
            world.insert(e, AudioSink{channel});
        });
    }

    if (rt.window_open) {
        Window& w = world.resource<Window>();
        render::Frame frame = render::extract(world, w.width, w.height);
        gl::draw(frame, world);
        if (rt.ui_open) ui_glue::draw();
        if (!rt.screenshots.empty()) {
            Screenshot shot = gl::read_window(w.width, w.height);
            auto pending = std::move(rt.screenshots);
            rt.screenshots.clear();
            for (auto& done : pending) done(shot);
        }
        platform::swap_window();
        platform::apply_window(w);
    }
}

int App::run() {
    if (!startup()) return 1;
    while (!exit_code_) update();
    return *exit_code_;
}

void App::request_exit(int code) { exit_code_ = code; }

void App::request_screenshot(std::function<void(const Screenshot&)> done) {
    rt_->screenshots.push_back(std::move(done));
}

void App::request_screenshot(const std::string& path) {
    request_screenshot([path](const Screenshot& s) {
        if (!s.save_png(path)) morvel::log::warn("engine", "cannot write screenshot " + path);
    });
}

void App::set_clock(std::function<double()> clock) { rt_->clock = std::move(clock); }

bool App::has_window() const { return rt_->window_open; }
bool App::has_audio() const { return rt_->audio_open; }
bool App::ui_ready() const { return rt_->ui_open; }

UiTexture App::ui_texture(const Image& image) {
    return UiTexture(rt_->window_open ? gl::create_ui_texture(image) : 0);
}

void UiTexture::reset() {
    if (id_ != 0) gl::destroy_ui_texture(id_);
    id_ = 0;
}

void App::ui_edit_fonts(std::function<void()> edit) {
    if (rt_->want_ui) rt_->font_edits.push_back(std::move(edit));
}

Plugin window_plugin(WindowSettings settings) {
    return [settings](App& app) {
        App::Runtime& rt = runtime(app);
        rt.want_window = true;
        rt.window_settings = settings;
        Window w;
        w.settings = settings;
        w.mode = settings.mode;
        app.world.insert_resource(w);
    };
}

Plugin audio_plugin() {
    return [](App& app) { runtime(app).want_audio = true; };
}

Plugin default_plugins(WindowSettings settings) {
    return [settings](App& app) {
        app.add_plugin(window_plugin(settings));
        app.add_plugin(audio_plugin());
    };
}

Plugin ui_plugin() {
    return [](App& app) {
        runtime(app).want_ui = true;
        app.world.insert_resource(UiSettings{});
    };
}

}  // namespace engine
