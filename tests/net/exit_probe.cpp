// A program that leaves with a live session: it joins the ranked queue of the server at
// PROBE_ADDRESS, prints "waiting" once the server has answered, and then ends the way
// PROBE_MODE says, without closing the session first. In the modes "p2p-exit" and "p2p-play"
// it opens a peer-to-peer room instead, prints "waiting CODE", then "open" once the channel to
// the player who joined is open; then it leaves, or hosts the match until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "morvel_net/net.h"

// A Net that is never destroyed (kept reachable, so leak checkers see no leak).
morvel::Net* never_destroyed = nullptr;

namespace {

using Clock = std::chrono::steady_clock;
// How long the probe waits for the server and the peer: time, not a count of polls, so that a
// loaded machine, where each short sleep runs long, gets no less of it. The test ends the probe
// well before this.
constexpr auto give_up_after = std::chrono::seconds(120);

morvel::Net* static_net() {
    static morvel::Net net;  // destroyed among the exit handlers
    return &net;
}

// Hosts the p2p room's match: polls and sends an idle input until the session ends.
int host_p2p(morvel::Net& net, bool play) {
    net.connect_with_rules(std::getenv("PROBE_ADDRESS"), "Probe", std::string(64, 'f'), "p2p", "", std::nullopt);
    for (const auto end = Clock::now() + give_up_after; Clock::now() < end;) {
        for (const morvel::Event& e : net.poll()) {
            if (const auto* w = std::get_if<morvel::Event::Waiting>(&e.value)) {
                std::printf("waiting %s\n", w->code.c_str());
                std::fflush(stdout);
            }
            if (std::holds_alternative<morvel::Event::Start>(e.value)) {
                std::puts("open");
                std::fflush(stdout);
                if (!play) return 0;  // leaves with the peer session live
            }
            if (std::holds_alternative<morvel::Event::Error>(e.value)) return 2;
        }
        net.send(morvel::Input{});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 3;
}

bool wait_in_queue(morvel::Net& net) {
    net.connect_with_rules(std::getenv("PROBE_ADDRESS"), "Probe", std::string(64, 'e'), "ranked", "", std::nullopt);
    for (const auto end = Clock::now() + give_up_after; Clock::now() < end;) {
        for (const morvel::Event& e : net.poll()) {
            if (std::holds_alternative<morvel::Event::Waiting>(e.value)) return true;
            if (std::holds_alternative<morvel::Event::Error>(e.value)) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

// The one way in to the session's transport: the probe queues texts Net itself would not send.
namespace morvel {
struct NetProbe {
    static Transport& transport(Net& net) { return net.session_->transport; }
};
}  // namespace morvel

int main() {
    const std::string mode = std::getenv("PROBE_MODE") ? std::getenv("PROBE_MODE") : "";
    morvel::Net local;
    morvel::Net* net = &local;
    if (mode == "static") net = static_net();
    if (mode == "leak") net = never_destroyed = new morvel::Net;
    if (mode == "p2p-exit" || mode == "p2p-play") return host_p2p(*net, mode == "p2p-play");
    if (!wait_in_queue(*net)) return 2;
    std::puts("waiting");
    std::fflush(stdout);
    if (mode == "exit") std::exit(0);  // nothing on the stack is destroyed
    if (mode == "sending") {
        // Leave while texts are still queued toward the session thread.
        for (int i = 0; i < 12; ++i) morvel::NetProbe::transport(*net).send("{\"type\":\"ping\",\"at\":0}");
    }
    return 0;
}
