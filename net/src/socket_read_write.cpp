// The session thread's WebSocket: writes and the reader.
#include "socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace morvel::session {

asio::awaitable<beast::error_code> Socket::write(const std::string& data, bool binary) {
    auto op = std::visit(
        [&](auto& ws) {
            // The stream remembers this setting, so it is set anew for every message; otherwise a
            // text after a binary message would go out as binary.
            ws.binary(binary);
            return ws.async_write(asio::buffer(data), use_tuple);
        },
        ws_);
    auto [ec, n] = co_await std::move(op);
    (void)n;
    co_return ec;
}

// The reader holds the bell weakly: it does not keep the bell alive, and with the bell gone a
// message is stored without a ring.
void Socket::start_reading(std::weak_ptr<Alarm> bell) {
    asio::co_spawn(executor_, read_loop(std::move(bell)), asio::detached);
}

asio::awaitable<void> Socket::read_loop(std::weak_ptr<Alarm> bell) {
    const auto self = shared_from_this();  // the reader keeps the socket until it ends
    for (;;) {
        // A new buffer each round, so no bytes of the previous message are left in front of the
        // next.
        beast::flat_buffer buffer;
        // Control frames never complete a read: the WebSocket layer answers pings itself.
        auto op = std::visit([&](auto& ws) { return ws.async_read(buffer, use_tuple); }, ws_);
        auto [ec, n] = co_await std::move(op);
        (void)n;
        // After abort nothing is stored and nobody is rung, not even for the end.
        if (aborted_) co_return;
        Incoming in;
        if (ec) {
            in.kind = Incoming::Kind::ended;
        } else {
            // Describes the message just completed, so it is asked before the next read starts.
            in.kind = std::visit([](auto& ws) { return ws.got_binary(); }, ws_) ? Incoming::Kind::binary
                                                                                : Incoming::Kind::text;
            in.data = beast::buffers_to_string(buffer.data());
        }
        const bool ended = in.kind == Incoming::Kind::ended;
        incoming_ = std::move(in);
        if (auto b = bell.lock()) b->ring();
        if (ended) co_return;
        // take empties incoming_ and cancels the timer, which lets the next read begin.
        while (incoming_ && !aborted_) {
            taken_.expires_at(asio::steady_timer::time_point::max());
            auto wait = taken_.async_wait(use_tuple);
            co_await std::move(wait);
        }
        if (aborted_) co_return;
    }
}

}  // namespace morvel::session
