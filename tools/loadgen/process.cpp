/*
 * Starts a server as a child process, finds its port from the first line it prints, and measures
 * processes through /proc and perf. The pid, pipe and directory that spawn_server hands back stay
 * in use until stop_server releases them. In the same way, start_futex_count leaves perf running,
 * and finish_futex_count must follow to end it, read its file and delete it. CPU affinity is state
 * of the calling thread: spawn_server changes it briefly and puts it back.
 */
#include "process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace loadgen {
namespace {

morvel::Failure failure(std::string detail) { return morvel::Failure{std::move(detail)}; }

// The whole text must be one decimal int: "12" gives 12, while "", "+1", " 1", "12x" and a value
// too big for int all give nullopt.
std::optional<int> number(std::string_view text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The value of a "Key:   value" line of /proc/<pid>/status, or 0.
long status_field(const std::string& path, std::string_view key) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // Matching from the start of the line and requiring the colon keeps
        // "voluntary_ctxt_switches" from matching the "nonvoluntary_ctxt_switches" line. stol then
        // skips the blanks and stops before a unit such as "kB".
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return 0;
}

// Seconds a thread waited on a run queue: the second field of its schedstat.
double run_queue_wait(const std::string& task) {
    std::ifstream schedstat(task + "/schedstat");
    long long on_cpu = 0, waiting = 0;
    // A thread that has ended since it was listed has no file to read and adds 0. The kernel
    // reports nanoseconds, hence the division below.
    if (!(schedstat >> on_cpu >> waiting)) return 0;
    return static_cast<double>(waiting) / 1e9;
}

// The port of the first "http://HOST:PORT" in a banner line.
std::optional<int> banner_port(const std::string& banner) {
    const auto at = banner.find("http://");
    if (at == std::string::npos) return std::nullopt;
    const auto end = banner.find_first_of(" /", at + 7);
    const std::string address = banner.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    return number(std::string_view(address).substr(colon + 1));
}

}  // namespace

morvel::Result<cpu_set_t> parse_cpus(std::string_view text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    // The <= lets an empty part after the last comma be seen, so "" and "0," are refused instead
    // of being read as shorter lists.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view part = text.substr(at, comma - at);
        const std::size_t dash = part.find('-');
        const auto first = number(part.substr(0, dash));
        // A part without a dash is a range of one. "4,6-7" sets 4, then 6 and 7; "7-6" fails, as
        // does a CPU at or above CPU_SETSIZE, which the set cannot hold.
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
        if (!first || !last || *first < 0 || *last < *first || *last >= CPU_SETSIZE) {
            return failure("not a CPU list: " + std::string(text));
        }
        for (int cpu = *first; cpu <= *last; ++cpu) CPU_SET(cpu, &set);
        at = comma + 1;
    }
    return set;
}

cpu_set_t own_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

morvel::Result<Usage> usage(pid_t pid) {
    const std::string root = "/proc/" + std::to_string(pid);
    std::ifstream stat(root + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return failure("no process " + std::to_string(pid));
    // The fields after the command name, which may itself hold spaces and parentheses.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    // The text after the command name starts at field 3, the state, so counting from 3 keeps the
    // numbering of the proc manual: 14 is utime and 15 is stime.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    Usage u;
    // Both times are in clock ticks. At 100 ticks a second, 250 + 50 ticks make 3.0 seconds.
    u.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    u.rss_kib = status_field(root + "/status", "VmRSS");
    // /proc/<pid>/status counts the switches of the main thread alone.
    std::error_code ec;
    // Each thread has its own directory under task, so the sums cover the threads listed during
    // this walk. If the directory cannot be opened, the sums stay 0.
    for (const auto& task : std::filesystem::directory_iterator(root + "/task", ec)) {
        const std::string path = task.path().string() + "/status";
        u.voluntary += status_field(path, "voluntary_ctxt_switches");
        u.involuntary += status_field(path, "nonvoluntary_ctxt_switches");
        u.run_queue_seconds += run_queue_wait(task.path().string());
    }
    return u;
}

Usage own_usage() {
    auto u = usage(::getpid());
    // A failed read gives all zeros, which callers cannot tell from a process that used nothing.
    return u ? *u : Usage{};
}

morvel::Result<Spawned> spawn_server(const std::string& path, const cpu_set_t* cpus) {
    Spawned s;
    char dir[] = "/tmp/vantor-loadgen-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return failure("cannot make a temporary directory");
    s.dir = dir;
    int out[2];
    if (::pipe(out) != 0) return failure("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // These four variables are the child's whole environment; nothing is inherited from loadgen.
    // envp points into these strings, so env must stay unchanged until posix_spawn returns.
    std::vector<std::string> env{"HOST=127.0.0.1", "PORT=0", "DB_PATH=" + s.dir + "/ladder.sqlite", "WEB_ROOT=" + s.dir};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* args[] = {program.data(), nullptr};

    // The child inherits the affinity of the thread that spawns it.
    const cpu_set_t before = own_cpus();
    if (cpus != nullptr && sched_setaffinity(0, sizeof *cpus, cpus) != 0) return failure("cannot pin to those CPUs");
    const int spawned = posix_spawn(&s.pid, path.c_str(), &actions, nullptr, args, envp.data());
    // Without this, loadgen's own thread would stay on the server's CPUs and compete with it. It
    // runs before the result is checked, so a failed start restores the affinity too.
    sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return failure("cannot start " + path);
    }
    s.output = out[0];

    // Reads one byte at a time up to the first newline, leaving later output in the pipe. The
    // parent has closed its copy of the write end, so a child that exits early ends the loop
    // instead of blocking it.
    std::string banner;
    char ch;
    while (::read(s.output, &ch, 1) == 1 && ch != '\n') banner.push_back(ch);
    const auto port = banner_port(banner);
    if (!port) {
        stop_server(s);
        return failure(path + " printed no address: \"" + banner + "\"");
    }
    s.port = *port;
    return s;
}

// The pid test matters because kill with -1 would signal every process it may. Waiting for the
// child before removing the directory means it can no longer write there, and resetting pid and
// output keeps a second call from killing or closing again.
void stop_server(Spawned& server) {
    if (server.pid > 0) {
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
    if (server.output >= 0) ::close(server.output);
    server.output = -1;
    std::error_code ec;
    if (!server.dir.empty()) std::filesystem::remove_all(server.dir, ec);
}

morvel::Result<FutexCount> start_futex_count(pid_t target) {
    FutexCount c;
    // Both pids are in the name, so counts running at the same time need different targets.
    c.file = "/tmp/vantor-loadgen-perf-" + std::to_string(::getpid()) + "-" + std::to_string(target);
    std::vector<std::string> words{"perf", "stat", "-x", ",", "-o", c.file, "-e", "syscalls:sys_enter_futex",
                                   "-p", std::to_string(target)};
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // perf is looked up on PATH and, unlike the server, gets loadgen's full environment.
    if (posix_spawnp(&c.perf, "perf", nullptr, nullptr, args.data(), environ) != 0) return failure("cannot start perf");
    // perf needs a moment to attach to every thread; calls before that are not counted.
    ::usleep(300'000);
    return c;
}

// SIGINT makes perf stat stop counting and write its totals; the wait before opening the file
// ensures they are complete. Pass only a count from a successful start_futex_count.
morvel::Result<long> finish_futex_count(FutexCount& count) {
    ::kill(count.perf, SIGINT);
    int status = 0;
    ::waitpid(count.perf, &status, 0);
    std::ifstream out(count.file);
    std::string line;
    std::optional<long> calls;
    while (std::getline(out, line)) {
        // CSV: value,unit,event,...
        if (line.find("sys_enter_futex") == std::string::npos) continue;
        const std::string value = line.substr(0, line.find(','));
        // perf writes text such as "<not counted>" in place of a number when it has no count, and
        // the digits test leaves calls empty then. "1234,,syscalls:sys_enter_futex" gives 1234.
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) calls = std::stol(value);
    }
    std::filesystem::remove(count.file);
    if (!calls) return failure("perf counted nothing (is the syscalls:sys_enter_futex tracepoint readable?)");
    return *calls;
}

}  // namespace loadgen
