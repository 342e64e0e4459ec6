// A program that leaves with a live session: it joins the ranked queue of the server at
// PROBE_ADDRESS, prints "waiting" once the server has answered, and then ends the way
// PROBE_MODE says, without closing the session first.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "morvel_net/net.h"

// A Net that is never destroyed (kept reachable, so leak checkers see no leak).
morvel::Net* never_destroyed = nullptr;

namespace {

morvel::Net* static_net() {
    static morvel::Net net;  // destroyed among the exit handlers
    return &net;
}

bool wait_in_queue(morvel::Net& net) {
    net.connect_with_rules(std::getenv("PROBE_ADDRESS"), "Probe", std::string(64, 'e'), "ranked", "", std::nullopt);
    for (int i = 0; i < 5000; ++i) {
        for (const morvel::Event& e : net.poll()) {
            if (std::holds_alternative<morvel::Event::Waiting>(e.value)) return true;
            if (std::holds_alternative<morvel::Event::Error>(e.value)) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

int main() {
    const std::string mode = std::getenv("PROBE_MODE") ? std::getenv("PROBE_MODE") : "";
    morvel::Net local;
    morvel::Net* net = &local;
    if (mode == "static") net = static_net();
    if (mode == "leak") net = never_destroyed = new morvel::Net;
    if (!wait_in_queue(*net)) return 2;
    std::puts("waiting");
    std::fflush(stdout);
    if (mode == "exit") std::exit(0);  // nothing on the stack is destroyed
    if (mode == "sending") {
        // Leave while texts are still queued toward the session thread.
        for (int i = 0; i < 12; ++i) net->session->transport.send("{\"type\":\"ping\",\"at\":0}");
    }
    return 0;
}
