// The session thread's WebSocket: the close, bounded in time.
#include "socket.h"

namespace morvel::session {

asio::awaitable<void> Socket::close(asio::steady_timer::duration limit) {
    auto bell = std::make_shared<Alarm>(executor_);
    auto done = std::make_shared<bool>(false);
    // The close waits for the server's answer (through a pending read if there is one), so
    // it runs on its own and is cut short when the server takes too long.
    std::visit(
        [&](auto& ws) {
            ws.async_close(websocket::close_reason{},
                           [self = shared_from_this(), bell, done](beast::error_code) {
                               *done = true;
                               bell->ring();
                           });
        },
        ws_);
    if (!*done) {
        auto wait = bell->sleep_for(limit);
        co_await std::move(wait);
    }
    abort();
    taken_.cancel();
}

}  // namespace morvel::session
