// What vantor-loadgen needs from the operating system: starting the server under test on
// chosen CPUs, and reading its CPU time, context switches and futex calls.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "morvel_base/result.h"

namespace loadgen {

// A CPU list as taskset writes it: "0-3", "4,6-7".
morvel::Result<cpu_set_t> parse_cpus(std::string_view text);

// The CPUs the calling thread may run on.
cpu_set_t own_cpus();

// Counters of a whole process (every thread), read from /proc.
struct Usage {
    double cpu_seconds = 0;  // utime + stime
    long voluntary = 0;      // context switches, summed over the threads alive now
    long involuntary = 0;
    // Time its threads were ready to run but waited for a CPU (schedstat): high when other
    // work shares its CPUs, as on a machine where others build.
    double run_queue_seconds = 0;
    long rss_kib = 0;
};
morvel::Result<Usage> usage(pid_t pid);

// utime + stime and the run-queue wait of this process.
Usage own_usage();

// A server started by loadgen: listening on loopback, on a free port, with a throwaway
// database and web root.
struct Spawned {
    pid_t pid = -1;
    int port = 0;
    int output = -1;  // the read end of its standard output, kept so it never writes into a closed pipe
    std::string dir;
};

// Starts `path` with HOST, PORT, DB_PATH and WEB_ROOT set, on `cpus` when given, and waits for
// its banner ("... listening on http://HOST:PORT ...").
morvel::Result<Spawned> spawn_server(const std::string& path, const cpu_set_t* cpus);
void stop_server(Spawned& server);

// Counts the futex calls of every thread of a process with `perf stat`, from start to finish.
struct FutexCount {
    pid_t perf = -1;
    std::string file;
};
morvel::Result<FutexCount> start_futex_count(pid_t target);
morvel::Result<long> finish_futex_count(FutexCount& count);

}  // namespace loadgen
