// xdotool for the window tests: keys and clicks reach the program through the X server, the
// way a player's do.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace vantor::testing {

// Runs xdotool with `args`; true when it exits with 0. It is spawned, not forked: the network
// library's runtime must not be forked without an exec.
inline bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::string program = "xdotool";
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vantor::testing
