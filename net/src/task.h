// What the session thread's task shares between its steps, and the leaderboard request, which
// compiles in a file of its own (its HTTP and TLS code is most of the thread's compile time).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "morvel_base/result.h"
#include "morvel_net/transport.h"
#include "socket.h"

namespace morvel::session {

// What the task's loops share with the text queue's wake-up, which runs on the event loop.
struct TaskState {
    explicit TaskState(asio::any_io_executor executor) : bell(std::make_shared<Alarm>(executor)) {}
    std::shared_ptr<Alarm> bell;
    // Cuts short the network step in progress; set while the task cannot watch the queue.
    std::function<void()> on_game_gone;
};

// Posts the token to the leaderboard URL and offers the reply's body to the game. A failure's
// detail is the text the game is told; success when the board went out (or the game left).
asio::awaitable<Result<void>> leaderboard_request(TaskState& task, const std::string& url, const std::string& token,
                                                  SessionEnds& ends);

}  // namespace morvel::session
