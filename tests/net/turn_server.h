// Test helper: coturn on loopback for the relay tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_pair.h"

// POSIX leaves it to the program to declare this variable; posix_spawnp takes the child's
// environment as an explicit argument.
extern char** environ;

namespace morvel::rtc::testing {

// coturn on loopback for the relay tests, started with posix_spawn: once the Go runtime is
// loaded, fork() without exec can hang.
class TurnServer {
public:
    // Passed to the server through --user, so a client must present this same pair for its
    // long-term credentials to be accepted.
    static constexpr const char* user = "vantor";
    static constexpr const char* password = "secret";

    // Failure to start isn't thrown: each early return leaves ready_ false, so callers must check
    // ready() before they use url().
    TurnServer() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vantor-turn-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        port_ = free_udp_port();
        if (port_ == 0) return;
        const std::vector<std::string> args = {
            "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string(port_), "--lt-cred-mech",
            std::string("--user=") + user + ":" + password, "--realm=vantor", "--no-tls", "--no-dtls",
            "--no-cli", "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
            "--pidfile=" + (dir_ / "turn.pid").string(), "--userdb=" + (dir_ / "turndb").string(),
        };
        std::vector<char*> argv;
        // The pointers borrow from args, which must stay unchanged until the spawn call returns.
        // The list must end with a null pointer.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Actions run in the order they were added, so stderr is copied from descriptor 1 after
        // that has been opened on the log file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Success is a return value of 0. Otherwise pid_ is set back to -1, so that the destructor
        // has nothing to signal.
        if (posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) ready_ = wait_ready();
    }

    ~TurnServer() {
        // The guard matters because kill with -1 would signal every process this user is allowed
        // to signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto deadline = Clock::now() + 5s;
            // Returns 0 while the child still runs and reaps it once it has ended. After 5 seconds
            // SIGKILL follows, and then a wait that blocks.
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        std::error_code ec;
        // Removed after the child is gone, so it can't write here any more. The error_code
        // overload keeps the destructor from throwing.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    bool ready() const { return ready_; }
    std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
    std::string log() const {
        std::ifstream in(log_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path log_path() const { return dir_ / "turn.log"; }

    static int free_udp_port() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        // The zeroed port asks the kernel to pick a free one, and getsockname tells which. A
        // failure leaves 0, which the constructor treats as no port.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
    }

    // Ready once it answers a STUN binding request. A loaded machine can take many seconds to
    // start it; the wait ends at its first answer.
    bool wait_ready() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        const std::array<unsigned char, 20> request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42,
                                                       'v',  'a',  'n',  't',  'o',  'r',  '-',  'p',
                                                       'r',  'o',  'b',  'e'};
        bool ok = false;
        const auto deadline = Clock::now() + 30s;
        while (!ok && Clock::now() < deadline) {
            int status = 0;
            // The child has been reaped here, so its number may be reused; pid_ is cleared to keep
            // the destructor from signalling another process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // it gave up; its log says why
                break;
            }
            ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{fd, POLLIN, 0};
            // Waits up to 100 ms, then the loop sends again, since a datagram sent before the
            // server listens is lost.
            if (::poll(&p, 1, 100) == 1) {
                std::array<unsigned char, 512> reply{};
                const auto n = ::recv(fd, reply.data(), reply.size(), 0);
                // A success response is at least a full 20-byte header and echoes the request's
                // transaction ID, the last 12 bytes.
                ok = n >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
                     std::equal(request.begin() + 8, request.end(), reply.begin() + 8);
            }
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace morvel::rtc::testing
