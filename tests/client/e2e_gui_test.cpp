// The whole game as two players meet it: the real vantor-server on loopback and two real
// vantor-1v1 programs, each on an X display of its own (one keyboard focus each), driven only
// through the X server with xdotool. A ranked match is found, played to its end through the
// keyboard and mouse, and shows up on the leaderboard page; a peer-to-peer room is made by one
// player and joined by the other with the code on the first one's screen.
//
// Each client talks to the server through a small relay in this process that reads the
// server's frames without changing a byte: it is how the test learns the room code, and the
// positions that steer the players (the programs themselves cannot be asked). Pictures of
// every step land in E2E_OUT.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "morvel_net/messages.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"
#include "server_process.h"
#include "ui/ui.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantor::testing::ServerProcess;
using vantor::testing::TempDir;
namespace fs = std::filesystem;

// The client window: small, so that the software renderer keeps a usable frame rate.
constexpr int window_w = 800;
constexpr int window_h = 600;

// The environment of this process with `overrides` on top.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!overrides.contains(key)) out.push_back(entry);
    }
    for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs a program so that it is killed when this process ends in any way, a crash included.
const std::vector<std::string> killed_with_us = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};

// A child program (posix_spawnp: the network library's runtime must not be forked), killed
// with SIGKILL when dropped: a program under SDL may ignore SIGTERM once its display is gone.
class Child {
public:
    Child(std::vector<std::string> args, const std::map<std::string, std::string>& env, const fs::path& cwd,
          const fs::path& log) {
        args.insert(args.begin(), killed_with_us.begin(), killed_with_us.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<std::string> entries = environment_with(env);
        auto envp = c_strings(entries);
        auto argv = c_strings(args);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    pid_t pid() const { return pid_; }

    // Sends `signal`, waits up to 2 s for the end, then kills.
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        for (int i = 0; i < 200 && signal != SIGKILL; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a tool to its end with DISPLAY set; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(std::vector<std::string> args, const std::string& display) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> entries = environment_with({{"DISPLAY", display}});
    auto envp = c_strings(entries);
    auto argv = c_strings(args);
    pid_t pid = -1;
    const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (spawned && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (!spawned) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// A private X server (Xvfb picks a free display number and reports it), as large as the
// program's first window. The window stays where the program put it: moved by another
// client, the program would place the pointer wrongly within it.
class XServer {
public:
    explicit XServer(const fs::path& dir) {
        // The write end is inherited (not close-on-exec); the read end stays here.
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        process_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x800x24", "-nolisten", "tcp", "-noreset",
                                     // No key repeat: keys are held for whole frames here.
                                     "-ardelay", "60000"},
            std::map<std::string, std::string>{}, dir, dir / "xvfb.log");
        ::close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fds[0], &c, 1) != 1) break;
            if (c == '\n') {
                name_ = ":" + number;
                break;
            }
            number.push_back(c);
        }
        ::close(fds[0]);
    }
    // The X server ends on SIGTERM and removes its lock file and socket.
    ~XServer() {
        if (process_) process_->kill(SIGTERM);
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<Child> process_;
    std::string name_;
};

// What one client's relay has seen.
struct Seen {
    std::optional<std::string> code;   // the code of the last "waiting" message
    std::optional<morvel::Match> start;
    bool ready = false;                // the client reported its data channel open
    std::optional<morvel::State> state;  // the last state or snapshot
    std::string error;
    int connections = 0;
    int match_ends = 0;  // match connections that ended
    int board_requests = 0;
    int board_answers = 0;
    std::vector<double> input_times;  // s since the relay began, of each input the client sent
};

// A TCP relay between one client and the server that reads, without changing them, the HTTP
// heads and the WebSocket frames going both ways.
class Relay {
public:
    explicit Relay(int server_port) : server_port_(server_port), began_(Clock::now()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Link& l : links_) {
            ::close(l.fd[0]);
            ::close(l.fd[1]);
        }
        ::close(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // One direction of one connection: 0 is client to server, 1 server to client.
    struct Flow {
        std::string bytes;
        bool head_done = false;
        bool websocket = false;
        std::string message;  // a fragmented message so far
        int opcode = 0;
    };
    struct Link {
        int fd[2];  // client, server
        Flow flow[2];
        bool upgrade = false;
    };

    void run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Link& l : links_) {
                fds.push_back({l.fd[0], POLLIN, 0});
                fds.push_back({l.fd[1], POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) accept_one();
            for (std::size_t i = 0; i < links_.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    if (fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)) {
                        if (!pass(links_[i], side)) {
                            if (links_[i].upgrade) {
                                std::lock_guard lock(mutex_);
                                ++seen_.match_ends;
                            }
                            ::close(links_[i].fd[0]);
                            ::close(links_[i].fd[1]);
                            links_[i].fd[0] = links_[i].fd[1] = -1;
                        }
                    }
                }
            }
            std::erase_if(links_, [](const Link& l) { return l.fd[0] < 0; });
        }
    }

    void accept_one() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(server_port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        links_.push_back(Link{{client, server}, {}, false});
        std::lock_guard lock(mutex_);
        ++seen_.connections;
    }

    // Moves what `side` sent to the other end; false when the connection is over.
    bool pass(Link& link, int side) {
        char buf[65536];
        const ssize_t n = ::recv(link.fd[side], buf, sizeof buf, 0);
        if (n <= 0) return false;
        std::size_t sent = 0;
        while (sent < static_cast<std::size_t>(n)) {
            const ssize_t w = ::send(link.fd[1 - side], buf + sent, static_cast<std::size_t>(n) - sent, MSG_NOSIGNAL);
            if (w <= 0) return false;
            sent += static_cast<std::size_t>(w);
        }
        read_flow(link, side, std::string_view(buf, static_cast<std::size_t>(n)));
        return true;
    }

    void read_flow(Link& link, int side, std::string_view data) {
        Flow& f = link.flow[side];
        f.bytes.append(data);
        if (!f.head_done) {
            const auto end = f.bytes.find("\r\n\r\n");
            if (end == std::string::npos) return;
            const std::string head = f.bytes.substr(0, end);
            f.bytes.erase(0, end + 4);
            f.head_done = true;
            std::lock_guard lock(mutex_);
            if (side == 0) {
                link.upgrade = head.rfind("GET /ws", 0) == 0;
                f.websocket = link.upgrade;
                if (head.rfind("POST /api/leaderboard", 0) == 0) ++seen_.board_requests;
            } else if (head.rfind("HTTP/1.1 101", 0) == 0) {
                f.websocket = true;
            } else if (!link.upgrade && head.rfind("HTTP/1.1 200", 0) == 0) {
                ++seen_.board_answers;
            }
        }
        if (!f.websocket) {
            f.bytes.clear();
            return;
        }
        // Frames: FIN and opcode, mask bit and length, extended length, mask key, payload.
        for (;;) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(f.bytes.data());
            const std::size_t have = f.bytes.size();
            if (have < 2) return;
            const bool fin = b[0] & 0x80;
            const int opcode = b[0] & 0x0F;
            const bool masked = b[1] & 0x80;
            std::uint64_t length = b[1] & 0x7F;
            std::size_t at = 2;
            if (length == 126) {
                if (have < 4) return;
                length = (std::uint64_t{b[2]} << 8) | b[3];
                at = 4;
            } else if (length == 127) {
                if (have < 10) return;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | b[2 + i];
                at = 10;
            }
            const std::size_t key_at = at;
            if (masked) at += 4;
            if (have < at + length) return;
            std::string payload = f.bytes.substr(at, static_cast<std::size_t>(length));
            if (masked) {
                for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ b[key_at + i % 4]);
            }
            f.bytes.erase(0, at + static_cast<std::size_t>(length));
            if (opcode >= 8) continue;  // close, ping, pong
            if (opcode != 0) f.opcode = opcode;
            f.message += payload;
            if (!fin) continue;
            on_message(side, f.opcode == 2, f.message);
            f.message.clear();
        }
    }

    void on_message(int side, bool binary, const std::string& m) {
        std::lock_guard lock(mutex_);
        if (side == 0) {
            if (m.find("\"type\":\"ready\"") != std::string::npos) seen_.ready = true;
            if (m.rfind("[\"i\"", 0) == 0 || m.find("\"type\":\"input\"") != std::string::npos) {
                seen_.input_times.push_back(std::chrono::duration<double>(Clock::now() - began_).count());
            }
            return;
        }
        if (binary) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(m.data());
            if (auto s = morvel::Snapshot::decode({p, m.size()})) {
                if (auto state = s->unpack()) seen_.state = *state;
            }
            return;
        }
        if (!m.empty() && m[0] == '[') {
            if (auto s = morvel::read_snapshot(m)) {
                if (auto state = s->unpack()) seen_.state = *state;
            }
            return;
        }
        auto packet = morvel::read_packet(m);
        if (!packet) return;
        std::visit(
            [&](auto& v) {
                using P = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<P, morvel::Packet::Waiting>) seen_.code = v.code;
                if constexpr (std::is_same_v<P, morvel::Packet::Start>) seen_.start = v.match;
                if constexpr (std::is_same_v<P, morvel::Packet::State>) seen_.state = v.state;
                if constexpr (std::is_same_v<P, morvel::Packet::Error>) seen_.error = v.message;
            },
            packet->value);
    }

    int server_port_;
    int listener_ = -1;
    int port_ = 0;
    Clock::time_point began_;
    std::atomic<bool> stop_{false};
    std::vector<Link> links_;  // the relay thread's own
    std::mutex mutex_;
    Seen seen_;
    std::thread thread_;
};

struct Rgb {
    int r, g, b;
};
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
constexpr Rgb accent{240, 158, 69};
constexpr Rgb text_colour{244, 241, 229};

// A picture read back from a PNG file.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    static std::optional<Picture> load(const fs::path& path) {
        int w = 0, h = 0, n = 0;
        std::uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 3);
        if (!data) return std::nullopt;
        Picture p{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 3)};
        stbi_image_free(data);
        return p;
    }
    Rgb at(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
    // Pixels of the rectangle (x0, y0) to (x1, y1) within `tolerance` of `colour`.
    int count_near(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += near(at(x, y), colour, tolerance);
        return n;
    }
};

// The design canvas of the client window (the UI's own scale rule): W x H units.
struct Canvas {
    float scale = *ui::canvas_scale(window_w, window_h);
    float W = window_w / scale;
    float H = window_h / scale;
    int px(float units) const { return static_cast<int>(units * scale); }
    float margin() const { return 0.044f * W; }
    // Home: the cards' column and the top of its content.
    float x0() const { return margin() + 23; }
    float mid() const { return (H - 574) * 0.5f + 8; }
    // The titled panels: their content column and top for a panel `h` units tall.
    float left() const { return W / 2 - 195; }
    float top(float h) const { return H / 2 - h / 2; }
};

// Panel heights of the screens clicked here.
constexpr float private_panel_h = 458;
constexpr float result_panel_h = 455;

// One player: a home with a profile, an X display, and the client program on it.
class Player {
public:
    Player(const fs::path& dir, const std::string& name, const std::string& origin, const std::string& program)
        : dir_(dir), name_(name) {
        const fs::path home = dir / "home";
        profile_ = home / "Library/Application Support/Vantor 1v1/profile.json";
        fs::create_directories(profile_.parent_path());
        // Anti-aliasing off: the software renderer is slow enough.
        std::ofstream(profile_) << "{\"name\":\"" << name << "\",\"server\":\"" << origin << "\",\"antialias\":false}";
        x_ = std::make_unique<XServer>(dir);
        if (x_->name().empty()) return;
        program_ = std::make_unique<Child>(
            std::vector<std::string>{program},
            std::map<std::string, std::string>{{"HOME", home.string()}, {"DISPLAY", x_->name()},
                                               {"SDL_AUDIODRIVER", "dummy"}},
            dir, dir / "client.log");
    }
    ~Player() { program_.reset(); }  // the program before its display

    const std::string& name() const { return name_; }
    // What the program printed, for failure messages.
    std::string log() const {
        std::ifstream in(dir_ / "client.log");
        std::stringstream s;
        s << in.rdbuf();
        return name_ + "'s output:\n" + s.str();
    }
    bool running() { return program_ && program_->running(); }

    // Finds the window, makes it small, focuses it and waits for the first page to
    // be drawn (the logo in the accent colour).
    bool open(const fs::path& pictures) {
        if (!program_) return false;
        const auto deadline = Clock::now() + 90s;
        while (window_.empty() && Clock::now() < deadline && running()) {
            if (auto out = tool({"xdotool", "search", "--onlyvisible", "--name", "^Vantor 1v1$"})) {
                window_ = out->substr(0, out->find('\n'));
            } else {
                std::this_thread::sleep_for(200ms);
            }
        }
        if (window_.empty()) return false;
        tool({"xdotool", "windowsize", window_, std::to_string(window_w), std::to_string(window_h)});
        tool({"xdotool", "windowfocus", "--sync", window_});
        const fs::path probe = dir_ / "probe.png";
        const Canvas c;
        while (Clock::now() < deadline && running()) {
            // The logo's first stroke crosses (m + 23, 46).
            if (auto p = picture(probe); p && near(p->at(c.px(c.margin() + 23), c.px(46)), accent, 24)) {
                return shot(pictures / (name_ + "_home.png"));
            }
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }

    // Points at a design position and clicks there at once: the program takes the move, the
    // press and the release in order, a frame each where needed, however slow its frames.
    void click(float x, float y) {
        const Canvas c;
        tool({"xdotool", "mousemove", "--window", window_, std::to_string(c.px(x)), std::to_string(c.px(y)), "click",
              "1"});
        std::this_thread::sleep_for(500ms);
    }
    void key_down(const std::string& key) { tool({"xdotool", "keydown", key}); }
    void key_up(const std::string& key) { tool({"xdotool", "keyup", key}); }
    void mouse_down() { tool({"xdotool", "mousedown", "1"}); }
    void mouse_up() { tool({"xdotool", "mouseup", "1"}); }
    // Pressed and released with no time between.
    void press(const std::string& key) {
        tool({"xdotool", "key", "--delay", "0", key});
        std::this_thread::sleep_for(500ms);
    }
    void type(const std::string& text) { tool({"xdotool", "type", "--delay", "0", text}); }

    // The window as a PNG.
    bool shot(const fs::path& path) {
        return tool({"import", "-silent", "-window", window_, path.string()}).has_value();
    }
    std::optional<Picture> picture(const fs::path& path) {
        if (!shot(path)) return std::nullopt;
        return Picture::load(path);
    }

private:
    std::optional<std::string> tool(std::vector<std::string> args) { return run_tool(std::move(args), x_->name()); }

    fs::path dir_;
    std::string name_;
    fs::path profile_;
    std::unique_ptr<XServer> x_;
    std::unique_ptr<Child> program_;
    std::string window_;
};

// Waits until `done` holds for what `relay` saw, or the limit passes.
template <typename F>
std::optional<Seen> wait_for(Relay& relay, std::chrono::milliseconds limit, F done) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        Seen s = relay.seen();
        if (done(s)) return s;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

// What a relay saw, for failure messages.
std::string describe(const Seen& s) {
    std::string out = "connections " + std::to_string(s.connections) + ", match connections ended " +
                      std::to_string(s.match_ends) + ", leaderboard requests " +
                      std::to_string(s.board_requests) + ", answers " + std::to_string(s.board_answers);
    if (s.state) out += ", phase " + std::string(morvel::phase_name(s.state->phase));
    if (!s.error.empty()) out += ", error \"" + s.error + "\"";
    return out;
}

// Runs `step` until what `relay` saw satisfies `done`, at most three times.
template <typename S, typename F>
std::optional<Seen> until(Relay& relay, S step, F done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        step();
        if (auto s = wait_for(relay, 20s, done)) return s;
    }
    return std::nullopt;
}

// The median and the longest gap between the bursts of inputs a client sent: it sends the
// steps of one frame together, so the gaps between bursts are its frame times (roughly: an
// input equal to the last one is not sent again within 100 ms).
struct FrameTimes {
    double median_ms = 0.0;
    double longest_ms = 0.0;
};
std::optional<FrameTimes> frame_times(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        if (gap > 0.004) gaps.push_back(gap * 1000.0);
    }
    if (gaps.size() < 5) return std::nullopt;
    std::sort(gaps.begin(), gaps.end());
    return FrameTimes{gaps[gaps.size() / 2], gaps.back()};
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs with the window tests (under Xvfb)";
        pictures_ = fs::path(E2E_OUT);
        fs::create_directories(pictures_);
    }

    void start(const std::map<std::string, std::string>& env) {
        const fs::path dir = dir_.path / "server";
        fs::create_directories(dir / "web");
        std::map<std::string, std::string> all = env;
        all.emplace("HOST", "127.0.0.1");
        all.emplace("PORT", "0");
        all.emplace("DB_PATH", (dir / "ladder.sqlite").string());
        all.emplace("WEB_ROOT", (dir / "web").string());
        server_ = std::make_unique<ServerProcess>(VANTOR_SERVER_PATH, all, dir, killed_with_us);
        const auto banner = server_->banner();
        ASSERT_TRUE(banner) << server_->stderr_text();
        port_ = ServerProcess::port_of(*banner);
        relay_a_ = std::make_unique<Relay>(port_);
        relay_b_ = std::make_unique<Relay>(port_);
        ASSERT_NE(relay_a_->port(), 0);
        ASSERT_NE(relay_b_->port(), 0);
        fs::create_directories(dir_.path / "a");
        fs::create_directories(dir_.path / "b");
        a_ = std::make_unique<Player>(dir_.path / "a", "Alba", relay_a_->origin(), VANTOR_CLIENT_PATH);
        b_ = std::make_unique<Player>(dir_.path / "b", "Brio", relay_b_->origin(), VANTOR_CLIENT_PATH);
        // Both start together; each waits for its own first page.
        bool opened_a = false;
        std::thread t([&] { opened_a = a_->open(pictures_); });
        const bool opened_b = b_->open(pictures_);
        t.join();
        ASSERT_TRUE(opened_a && opened_b) << "a client window did not show its first page";
    }

    void TearDown() override {
        a_.reset();
        b_.reset();
        relay_a_.reset();
        relay_b_.reset();
        if (server_) server_->kill();
    }

    fs::path shot_path(const Player& p, const std::string& step) const { return pictures_ / (p.name() + "_" + step + ".png"); }

    // Home card k, then the big button under the cards (the selected card's action).
    void home_action(Player& p, int card) {
        const Canvas c;
        p.click(c.x0() + 216, c.mid() + 196 + 97 * card + 43);
        p.click(c.x0() + 216, c.mid() + 499 + 38);
    }

    TempDir dir_;
    fs::path pictures_;
    std::unique_ptr<ServerProcess> server_;
    int port_ = 0;
    std::unique_ptr<Relay> relay_a_, relay_b_;
    std::unique_ptr<Player> a_, b_;
};

// Holds and releases keys of one player, sending only the changes.
class Keys {
public:
    explicit Keys(Player& p) : p_(p) {}
    ~Keys() { release(); }
    void set(const std::string& key, bool down) {
        if (down == held_.contains(key)) return;
        if (key == "mouse") {
            down ? p_.mouse_down() : p_.mouse_up();
        } else {
            down ? p_.key_down(key) : p_.key_up(key);
        }
        if (down) {
            held_.insert(key);
        } else {
            held_.erase(key);
        }
    }
    void release() {
        for (const std::string& k : std::set<std::string>(held_)) set(k, false);
    }

private:
    Player& p_;
    std::set<std::string> held_;
};

TEST_F(EndToEnd, RankedMatchFromHomeToTheLeaderboard) {
    // One round of at most 20 s decides the match; the opening count is short. A software-
    // rendered client on a busy machine may take a second or more per frame: a held input
    // counts for up to a second, and with 20 updates a second the client's queue of 256 from
    // the network lasts a stall of 12 s (at 60 a second, a 4 s stall ends its session).
    ASSERT_NO_FATAL_FAILURE(start({{"MATCH_RULES",
                                    "{\"goal\":1,\"countdown\":1,\"roundTime\":20,\"roundEnd\":1,"
                                    "\"inputTimeoutMs\":1000,\"snapshotRate\":20}"}}));
    Player& a = *a_;
    Player& b = *b_;

    // RANKED card, FIND MATCH: the first player waits in the queue.
    auto seen_a = until(*relay_a_, [&] { home_action(a, 0); }, [](const Seen& s) { return s.code.has_value(); });
    ASSERT_TRUE(seen_a) << "no ranked queue entry for " << a.name() << " ("
                        << relay_a_->seen().connections << " connections); " << a.log();
    EXPECT_EQ(*seen_a->code, "");
    std::this_thread::sleep_for(1s);
    a.shot(shot_path(a, "lobby"));
    auto seen_b = until(*relay_b_, [&] { home_action(b, 0); }, [](const Seen& s) { return s.start.has_value(); });
    seen_a = wait_for(*relay_a_, 20s, [](const Seen& s) { return s.start.has_value(); });
    ASSERT_TRUE(seen_a && seen_b) << "the two players were not paired";
    ASSERT_EQ(seen_a->start->mode, "ranked");
    const std::uint64_t slot_a = seen_a->start->slot;
    const std::uint64_t slot_b = seen_b->start->slot;
    ASSERT_EQ(slot_a + slot_b, 1u);

    // Both strafe toward the same world side: +x when Alba has slot 0 ("d" is her right, "a"
    // is Brio's left), -x otherwise. Alba stops in the lane beside the centre block that is
    // clear at eye height (the block ends at 1.8 m from the middle, the first crate that
    // reaches eye height begins at 4.78 m; the low walls on the way stay below it) and fires
    // straight ahead; Brio sweeps across her line of fire. The positions come from the
    // server's updates, so the slow frames of the programs only make the strafes overshoot.
    const float side = slot_a == 0 ? 1.0f : -1.0f;
    Keys keys_a(a), keys_b(b);
    bool brio_outward = true;
    bool pictured = false;
    bool hit_pictured = false;
    const auto deadline = Clock::now() + 120s;
    std::optional<morvel::State> last;
    while (Clock::now() < deadline && a.running() && b.running()) {
        const Seen s = relay_a_->seen();
        if (!s.state) {
            std::this_thread::sleep_for(30ms);
            continue;
        }
        last = s.state;
        if (s.state->phase == morvel::Phase::finished) break;
        if (s.state->phase != morvel::Phase::live) {
            keys_a.release();
            keys_b.release();
            std::this_thread::sleep_for(30ms);
            continue;
        }
        if (!pictured) {
            pictured = true;
            a.shot(shot_path(a, "playing"));
            b.shot(shot_path(b, "playing"));
        }
        if (!hit_pictured && s.state->players[slot_b].hp < 100) {
            hit_pictured = true;
            a.shot(shot_path(a, "hit"));
        }
        const float xa = side * s.state->players[slot_a].x;
        const float xb = side * s.state->players[slot_b].x;
        keys_a.set("d", xa < 2.6f);
        keys_a.set("a", xa > 4.0f);
        keys_a.set("mouse", xa > 2.0f && xa < 4.5f);
        if (brio_outward && xb > 4.4f) brio_outward = false;
        if (!brio_outward && xb < 1.2f) brio_outward = true;
        keys_b.set("a", brio_outward);
        keys_b.set("d", !brio_outward);
        std::this_thread::sleep_for(30ms);
    }
    keys_a.release();
    keys_b.release();
    ASSERT_TRUE(last && last->phase == morvel::Phase::finished) << "the match did not finish";
    ASSERT_TRUE(last->winner);
    EXPECT_EQ(*last->winner, slot_a) << "Alba fired, Brio did not";
    std::printf("ranked: Alba %u hits from %u shots, Brio hp %u, round %u\n", last->players[slot_a].hits,
                last->players[slot_a].shots, last->players[slot_b].hp, last->round);
    for (auto* p : {&a, &b}) {
        const Seen s = (p == &a ? relay_a_ : relay_b_)->seen();
        if (auto t = frame_times(s.input_times)) {
            std::printf("%s: frame time median %.0f ms, longest %.0f ms\n", p->name().c_str(), t->median_ms,
                        t->longest_ms);
        }
    }

    // The result screens ask for the board themselves after a ranked match.
    const bool board_a = wait_for(*relay_a_, 20s, [](const Seen& s) { return s.board_answers >= 1; }).has_value();
    const bool board_b = wait_for(*relay_b_, 20s, [](const Seen& s) { return s.board_answers >= 1; }).has_value();
    std::this_thread::sleep_for(1500ms);
    a.shot(shot_path(a, "result"));
    b.shot(shot_path(b, "result"));
    EXPECT_TRUE(board_a) << describe(relay_a_->seen()) << "; " << a.log() << "server: " << server_->stderr_text();
    EXPECT_TRUE(board_b) << describe(relay_b_->seen()) << "; " << b.log() << "server: " << server_->stderr_text();

    // The server's own board: both players, the winner above 1000 and the loser below.
    auto answer = vantor::testing::http_request(port_, boost::beast::http::verb::get, "/api/leaderboard");
    ASSERT_TRUE(answer);
    auto board = morvel::read_board(answer->body());
    ASSERT_TRUE(board) << answer->body();
    ASSERT_EQ(board->top.size(), 2u) << answer->body();
    EXPECT_EQ(board->top[0].name, "Alba");
    EXPECT_EQ(board->top[0].wins, 1u);
    EXPECT_GT(board->top[0].rating, 1000);
    EXPECT_EQ(board->top[1].name, "Brio");
    EXPECT_EQ(board->top[1].losses, 1u);
    EXPECT_LT(board->top[1].rating, 1000);

    // RETURN TO LOBBY, then the LEADERBOARD tab; each player sees its own row in the accent
    // colour and the other one's in the text colour.
    const Canvas c;
    for (auto [p, relay, rank] : {std::tuple{&a, relay_a_.get(), 1}, std::tuple{&b, relay_b_.get(), 2}}) {
        const int before = relay->seen().board_answers;
        const auto opened = until(
            *relay,
            [&] {
                p->click(c.left() + 195, c.top(result_panel_h) + 372 + 26);
                p->click(0.5f * c.W - 31 + 87, 45);
            },
            [&](const Seen& s) { return s.board_answers > before; });
        ASSERT_TRUE(opened) << describe(relay->seen()) << "; "
            << p->name() << " did not open the leaderboard";
        // Rows from (0.06 W + 38, 0.5 H - 279 + 210), 43 units each, 626 wide.
        const float x = 0.06f * c.W + 38, y = 0.5f * c.H - 279 + 210;
        const int mine = rank - 1, other = 1 - mine;
        int accent_px[2] = {}, text_px[2] = {};
        // The answer is in; a slow frame may draw it a second or two later.
        const auto shown_by = Clock::now() + 20s;
        do {
            std::this_thread::sleep_for(500ms);
            const auto picture = p->picture(shot_path(*p, "leaderboard"));
            ASSERT_TRUE(picture);
            for (int row = 0; row < 2; ++row) {
                const int y0 = c.px(y + 43.0f * row) + 1, y1 = c.px(y + 43.0f * (row + 1)) - 1;
                accent_px[row] = picture->count_near(c.px(x), y0, c.px(x + 626), y1, accent, 24);
                text_px[row] = picture->count_near(c.px(x), y0, c.px(x + 626), y1, text_colour, 24);
            }
        } while (accent_px[mine] <= 20 && Clock::now() < shown_by);
        EXPECT_GT(accent_px[mine], 20) << p->name() << " own row";
        EXPECT_LT(text_px[mine], accent_px[mine] / 4) << p->name() << " own row";
        EXPECT_GT(text_px[other], 20) << p->name() << " other row";
        EXPECT_LT(accent_px[other], text_px[other] / 4) << p->name() << " other row";
    }
}

TEST_F(EndToEnd, PeerToPeerRoomJoinedWithTheCodeOnScreen) {
    ASSERT_NO_FATAL_FAILURE(start({{"ICE_SERVERS", "[]"}}));
    Player& a = *a_;
    Player& b = *b_;
    const Canvas c;
    const float top = c.top(private_panel_h);

    // PRIVATE MATCH card, PRIVATE LOBBY, PEER TO PEER: the server answers with the room's code.
    auto seen_a = until(
        *relay_a_,
        [&] {
            home_action(a, 1);
            std::this_thread::sleep_for(1s);
            a.shot(shot_path(a, "private"));
            a.click(c.left() + 195, top + 136 + 26);
        },
        [](const Seen& s) { return s.code && !s.code->empty(); });
    ASSERT_TRUE(seen_a) << "no room code";
    const std::string code = *seen_a->code;
    ASSERT_EQ(code.size(), 6u);
    std::this_thread::sleep_for(1s);
    a.shot(shot_path(a, "room"));

    // The friend types it into the room-code field and presses Enter.
    // The field shows letters in upper case whatever is typed.
    std::string keys = code;
    for (char& ch : keys) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto joined = until(
        *relay_b_,
        [&] {
            home_action(b, 1);
            b.click(c.left() + 195, top + 307 + 21);
            b.type(keys);
            std::this_thread::sleep_for(1s);
            b.shot(shot_path(b, "code"));
            b.press("Return");
        },
        [](const Seen& s) { return s.start.has_value(); });
    ASSERT_TRUE(joined) << b.name() << " did not join the room";

    // Both open the data channel and report it.
    seen_a = wait_for(*relay_a_, 40s, [](const Seen& s) { return s.ready || !s.error.empty(); });
    auto seen_b = wait_for(*relay_b_, 40s, [](const Seen& s) { return s.ready || !s.error.empty(); });
    ASSERT_TRUE(seen_a && seen_b) << "the peers did not connect";
    EXPECT_EQ(seen_a->error, "");
    EXPECT_EQ(seen_b->error, "");
    ASSERT_TRUE(seen_a->start && seen_b->start);
    EXPECT_EQ(seen_a->start->mode, "p2p");
    EXPECT_EQ(seen_b->start->mode, "p2p");
    EXPECT_EQ(seen_a->start->slot + seen_b->start->slot, 1u);
    std::this_thread::sleep_for(3s);
    a.shot(shot_path(a, "p2p_playing"));
    b.shot(shot_path(b, "p2p_playing"));
    EXPECT_TRUE(a.running() && b.running());
    EXPECT_EQ(relay_a_->seen().error, "");
    EXPECT_EQ(relay_b_->seen().error, "");
}

}  // namespace
