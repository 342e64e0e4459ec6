// The WebSocket connection task.
//
// Three sources feed one loop: the keep-alive clock, the outgoing queue (written by the
// lobby) and incoming frames (read by a small pump coroutine). Everything runs on the
// connection's strand; when several sources are ready the loop picks one at random, so
// none can starve the others.
#include "connection.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <random>

#include "codec.h"
#include "morvel_sim/snapshot.h"

namespace vantor::connection {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::atomic<std::uint64_t> next_client_id{1};

struct Frame {
    std::string bytes;
    Clock::time_point arrival;
    bool ended = false;  // the stream ended or failed
};

struct Session : std::enable_shared_from_this<Session> {
    Session(beast::tcp_stream stream, asio::strand<asio::any_io_executor> strand, lobby::Sender lobby, Timing timing)
        : ws(std::move(stream)),
          strand(strand),
          lobby(std::move(lobby)),
          timing(timing),
          wake(strand),
          consumed(strand) {}

    websocket::stream<beast::tcp_stream> ws;
    asio::strand<asio::any_io_executor> strand;
    lobby::Sender lobby;
    Timing timing;
    asio::steady_timer wake;      // the main loop sleeps on it; cancelled to ring
    asio::steady_timer consumed;  // the pump sleeps on it until its frame is taken
    std::optional<Frame> incoming;
    bool stopping = false;
    Clock::time_point last_seen = Clock::now();

    void ring() { wake.cancel(); }

    asio::awaitable<void> pump() {
        auto self = shared_from_this();
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (stopping) co_return;
            Frame frame;
            frame.arrival = Clock::now();
            if (ec) {
                frame.ended = true;
            } else {
                frame.bytes = beast::buffers_to_string(buffer.data());
            }
            last_seen = frame.arrival;
            const bool ended = frame.ended;
            incoming = std::move(frame);
            ring();
            if (ended) co_return;
            while (incoming && !stopping) {
                consumed.expires_at(Clock::time_point::max());
                co_await consumed.async_wait(use_tuple);
            }
            if (stopping) co_return;
        }
    }

    // Sends one message within the time limit; false on failure or timeout.
    template <typename Op>
    asio::awaitable<bool> send_timed(Op op) {
        auto self = shared_from_this();
        asio::steady_timer limit(strand);
        limit.expires_after(timing.send);
        limit.async_wait([self](beast::error_code ec) {
            if (!ec) beast::get_lowest_layer(self->ws).socket().close(ec);
        });
        const beast::error_code ec = co_await op();
        limit.cancel();
        co_return !ec;
    }

    asio::awaitable<bool> send_message(const WsMessage& m) {
        auto write = [&]() -> asio::awaitable<beast::error_code> {
            ws.binary(m.binary);
            auto [ec, n] = co_await ws.async_write(asio::buffer(m.data), use_tuple);
            co_return ec;
        };
        const bool sent = co_await send_timed(write);
        co_return sent;
    }

    // GCC 12 can destroy a braced temporary inside a co_await expression twice, so the
    // coroutines here only ever await on named values.
    asio::awaitable<bool> send_text(std::string text) {
        const WsMessage m{std::move(text), false};
        const bool sent = co_await send_message(m);
        co_return sent;
    }

    asio::awaitable<bool> to_lobby(lobby::Event event) {
        const beast::error_code none;
        auto [ec] = co_await lobby->async_send(none, std::move(event), use_tuple);
        co_return !ec;
    }

    asio::awaitable<void> run(http::Request request) {
        auto self = shared_from_this();
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
        ws.read_message_max(max_message);
        ws.auto_fragment(false);
        ws.control_callback([this](websocket::frame_type, beast::string_view) { last_seen = Clock::now(); });
        auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
        if (accept_ec) co_return;  // no id, no event

        const std::uint64_t id = next_client_id.fetch_add(1);
        Outbox box = make_outbox(lobby::outgoing_capacity);
        std::optional<OutboxSender> sender = std::move(box.sender);
        OutboxReceiver& receiver = box.receiver;
        std::weak_ptr<Session> weak = self;
        receiver.on_ready([weak, strand = strand] {
            asio::post(strand, [weak] {
                if (auto s = weak.lock()) s->ring();
            });
        });

        const Clock::time_point begun = Clock::now();
        last_seen = begun;
        Clock::time_point next_keep_alive = begun + timing.keep_alive;
        Clock::time_point window_start = begun;
        std::uint32_t window_count = 0;
        std::mt19937 coin{std::random_device{}()};

        asio::co_spawn(strand, pump(), asio::detached);

        for (;;) {
            enum Source { keep_alive, outgoing, frame };
            Source ready[3];
            std::size_t count = 0;
            const Clock::time_point now = Clock::now();
            if (now >= next_keep_alive) ready[count++] = keep_alive;
            if (receiver.ready()) ready[count++] = outgoing;
            if (incoming) ready[count++] = frame;
            if (count == 0) {
                wake.expires_at(next_keep_alive);
                co_await wake.async_wait(use_tuple);
                continue;
            }
            const Source chosen = ready[count == 1 ? 0 : coin() % count];

            if (chosen == keep_alive) {
                next_keep_alive += timing.keep_alive;
                if (sender) break;  // never joined
                if (now - last_seen > timing.silence) break;
                auto ping = [&]() -> asio::awaitable<beast::error_code> {
                    const websocket::ping_data empty;
                    auto [ec] = co_await ws.async_ping(empty, use_tuple);
                    co_return ec;
                };
                const bool sent = co_await send_timed(ping);
                if (!sent) break;
                continue;
            }

            if (chosen == outgoing) {
                WsMessage m;
                const auto status = receiver.try_receive(m);
                if (status == OutboxReceiver::Status::closed) break;  // the lobby let go
                if (status == OutboxReceiver::Status::message && !co_await send_message(m)) break;
                continue;
            }

            Frame f = std::move(*incoming);
            incoming.reset();
            consumed.cancel();
            if (f.ended) break;

            if (f.arrival - window_start >= timing.rate_window) {
                window_start = f.arrival;
                window_count = 1;
            } else if (++window_count > rate_limit) {
                std::string reply = error_text("Too many messages.");
                (void)co_await send_text(std::move(reply));
                break;
            }

            Decoded d = decode(f.bytes, sender.has_value());
            if (auto* e = std::get_if<DecodeError>(&d)) {
                std::string reply = error_text(e->text);
                (void)co_await send_text(std::move(reply));
                break;
            }
            bool ok = true;
            if (auto* join = std::get_if<DecodedJoin>(&d)) {
                lobby::Join event{std::move(join->value), std::move(*sender), id};
                sender.reset();  // joined: the lobby owns the sending end from now on
                ok = co_await to_lobby(std::move(event));
            } else if (auto* json = std::get_if<DecodedJson>(&d)) {
                lobby::Message event{std::move(json->value), id};
                ok = co_await to_lobby(std::move(event));
            } else if (auto* cmd = std::get_if<DecodedCommand>(&d)) {
                lobby::Command event{cmd->command, id};
                ok = co_await to_lobby(std::move(event));
            } else if (auto* pong = std::get_if<DecodedPong>(&d)) {
                std::string reply = std::move(pong->text);
                ok = co_await send_text(std::move(reply));
            }
            if (!ok) break;
        }

        // Ending, always in this order: tell the lobby, say goodbye, let go.
        lobby::Leave goodbye{id};
        (void)co_await to_lobby(std::move(goodbye));
        auto close = [&]() -> asio::awaitable<beast::error_code> {
            const websocket::close_reason no_payload;
            auto [ec] = co_await ws.async_close(no_payload, use_tuple);
            co_return ec;
        };
        (void)co_await send_timed(close);
        stopping = true;
        consumed.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        sender.reset();
    }
};

}  // namespace

std::string error_text(std::string_view message) {
    Json v = Json::object({});
    v.set("message", Json(std::string(message)));
    v.set("type", Json(std::string("error")));
    return to_text(v);
}

Decoded decode(std::string_view bytes, bool not_joined) {
    if (bytes.size() > max_message) return DecodeError{"Invalid message."};
    if (not_joined || bytes.empty() || bytes.front() != '[') {
        auto parsed = parse_json(bytes);
        if (!parsed) return DecodeError{"Invalid message."};
        Json value = std::move(*parsed);
        if (not_joined) return DecodedJoin{std::move(value)};
        const Json* type = value.find("type");
        const Json* at = value.find("at");
        if (type != nullptr && type->type() == Json::Type::string && type->as_string() == "ping" && at != nullptr &&
            at->is_number()) {
            Json pong = Json::object({});
            pong.set("at", *at);
            pong.set("type", Json(std::string("pong")));
            return DecodedPong{to_text(pong)};
        }
        return DecodedJson{std::move(value)};
    }
    auto command = morvel::read_command(bytes);
    if (!command) return DecodeError{"Invalid command."};
    return DecodedCommand{*command};
}

void handle_socket(beast::tcp_stream stream, http::Request request, lobby::Sender lobby, Timing timing) {
    auto strand = asio::make_strand(stream.get_executor());
    auto session = std::make_shared<Session>(std::move(stream), strand, std::move(lobby), timing);
    asio::co_spawn(strand, session->run(std::move(request)), asio::detached);
}

}  // namespace vantor::connection
