// The WebSocket connection task.
//
// A connection lives on one single-threaded event loop from accept to close, so nothing
// here needs a strand or a lock. Three coroutines share the session: the reader (incoming
// frames), the writer (which drains the outgoing queue in one go per wake-up, and sends the
// replies the reader queues) and the clock (keep-alive ticks and the send time limit). The
// writer owns the ending, always in the same order: the last error text, the lobby's Leave,
// the Close frame.
#include "connection.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <vector>

#include "codec.h"
#include "morvel_protocol/snapshot.h"
#include "oplog.h"

namespace vantor::connection {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::atomic<std::uint64_t> next_client_id{1};

// The connection's socket. After `stop_reading` nothing more is read from it: a read waits for
// the socket to fail or close instead, so a client that floods us after it was condemned costs
// no more than its place in the kernel's buffers.
class Socket : public tcp::socket {
public:
    explicit Socket(tcp::socket socket) : tcp::socket(std::move(socket)) {}

    void stop_reading() { stopped_ = true; }

    // Hides tcp::socket's: every read of the WebSocket stack comes here.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                if (!stopped_) {
                    tcp::socket::async_read_some(b, std::move(handler));
                    return;
                }
                auto done = [h = std::move(handler)](beast::error_code ec) mutable {
                    std::move(h)(ec ? ec : asio::error::operation_aborted, std::size_t{0});
                };
                async_wait(wait_error, std::move(done));
            },
            token, buffers);
    }

private:
    bool stopped_ = false;
};

// The WebSocket stack's teardown, found by argument-dependent lookup in place of its own, which
// reads until the client closes: a client that never does would have its flood read to the end.
// The close handshake is over by now (or broken by the client); nothing more is due from it.
void teardown(beast::role_type, Socket& socket, beast::error_code& ec) {
    beast::error_code ignored;  // a client that has gone already leaves nothing to shut down
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ec);
}

template <class Handler>
void async_teardown(beast::role_type role, Socket& socket, Handler&& handler) {
    beast::error_code ec;
    teardown(role, socket, ec);
    asio::post(socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket socket, lobby::Sender lobby, Timing timing, Outbox box)
        : ws(Socket(std::move(socket))),
          lobby(std::move(lobby)),
          timing(timing),
          clock(ws.get_executor()),
          receiver(std::move(box.receiver)),
          sender(std::move(box.sender)) {}

    websocket::stream<Socket> ws;
    lobby::Sender lobby;
    Timing timing;
    asio::steady_timer clock;
    OutboxReceiver receiver;
    std::optional<OutboxSender> sender;  // held until the connection has joined
    std::uint64_t id = 0;
    std::string peer;  // the client's address, for the operator's log

    beast::flat_buffer incoming;      // reused for every frame
    std::vector<WsMessage> batch;     // what the writer took from the queue
    std::vector<WsMessage> replies;   // pong replies queued by the reader
    std::optional<std::string> farewell;  // the error that ends the connection
    bool ending = false;
    bool abusive = false;  // ended for breaking the rules
    bool closed = false;

    Clock::time_point last_seen;
    Clock::time_point next_keep_alive;
    Clock::time_point window_start;
    std::uint32_t window_count = 0;
    // The send in progress (a frame, a ping or the Close handshake) and when it began.
    std::uint32_t sending = 0;
    Clock::time_point sending_since;

    // Asks the writer to end the connection; the first reason given wins.
    void end(std::optional<std::string> error = std::nullopt) {
        if (ending) return;
        ending = true;
        farewell = std::move(error);
        receiver.poke();
    }

    // Ends a connection whose client broke the rules, with a line for the operator. `kind`
    // groups the lines held back together; `error`, when given, is the client's last message.
    // From here on nothing more is read from it (what the stack has buffered already is all it
    // handles), not even the answer to our Close frame.
    void end_for_abuse(std::string_view kind, std::string_view reason, std::optional<std::string> error) {
        if (ending) return;
        oplog::warn(kind, "closed client " + std::to_string(id) + " (" + peer + "): " + std::string(reason));
        abusive = true;
        ws.next_layer().stop_reading();
        end(std::move(error));
    }

    // A read that failed: the client left, broke the protocol, or something unexpected.
    void on_read_error(const beast::error_code& ec) {
        if (ec == websocket::error::message_too_big) {
            end_for_abuse("abuse-size", "a message above " + std::to_string(max_message) + " bytes", std::nullopt);
        } else if (ec.category() == websocket::make_error_code(websocket::error::bad_opcode).category() &&
                   !http::ordinary_end(ec)) {
            end_for_abuse("abuse-protocol", "broke the WebSocket protocol: " + ec.message(), std::nullopt);
        } else {
            if (!http::ordinary_end(ec)) {
                oplog::warn("websocket-read", "read failed for client " + std::to_string(id) + " (" + peer +
                                                  "): " + ec.message());
            }
            end();
        }
    }

    // Cuts the connection at once: pending operations fail, the writer ends.
    void abort() {
        end();
        beast::error_code ignored;
        ws.next_layer().close(ignored);
    }

    void begin_send() {
        if (sending++ == 0) sending_since = Clock::now();
    }
    void end_send() { --sending; }

    asio::awaitable<bool> send(const WsMessage& m) {
        begin_send();
        ws.binary(m.binary);
        auto [ec, n] = co_await ws.async_write(asio::buffer(m.bytes()), use_tuple);
        end_send();
        co_return !ec;
    }

    asio::awaitable<void> run(http::Request request) {
        auto self = shared_from_this();
        ws.read_message_max(max_message);
        ws.auto_fragment(false);
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) { on_control(kind); });
        auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
        if (accept_ec) co_return;  // no id, no event

        id = next_client_id.fetch_add(1);
        beast::error_code ignored;
        const tcp::endpoint remote = ws.next_layer().remote_endpoint(ignored);
        peer = remote.address().to_string() + ":" + std::to_string(remote.port());
        last_seen = window_start = Clock::now();
        next_keep_alive = last_seen + timing.keep_alive;
        asio::co_spawn(ws.get_executor(), read_loop(), asio::detached);
        asio::co_spawn(ws.get_executor(), clock_loop(), asio::detached);
        co_await write_loop();
        co_await finish();
    }

    // Incoming frames: the rate limit, decoding, and the hand-over to the lobby.
    asio::awaitable<void> read_loop() {
        auto self = shared_from_this();
        for (;;) {
            auto [ec, n] = co_await ws.async_read(incoming, use_tuple);
            if (ending) co_return;
            if (ec) co_return on_read_error(ec);
            const Clock::time_point now = Clock::now();
            last_seen = now;
            if (!within_rate(now)) {
                co_return end_for_abuse("abuse-rate", too_many_reason(), error_text("Too many messages."));
            }

            const std::string_view bytes(static_cast<const char*>(incoming.data().data()), incoming.size());
            Decoded d = decode(bytes, sender.has_value());
            incoming.consume(incoming.size());
            if (auto* e = std::get_if<DecodeError>(&d)) {
                co_return end_for_abuse("abuse-invalid", "sent something unreadable: " + std::string(e->text),
                                        error_text(e->text));
            }
            if (auto* pong = std::get_if<DecodedPong>(&d)) {
                replies.emplace_back(std::move(pong->text), false);
                receiver.poke();
                continue;
            }
            if (!co_await to_lobby(d)) co_return end();
        }
    }

    // Pings, pongs and closes, seen while a read is in progress. The stack answers a ping
    // before we could refuse it, so pings and pongs count against the same limit as messages:
    // a flood of them ends the connection like any other flood.
    void on_control(websocket::frame_type kind) {
        const Clock::time_point now = Clock::now();
        last_seen = now;
        if (kind == websocket::frame_type::close || ending) return;
        if (!within_rate(now)) end_for_abuse("abuse-rate", too_many_reason(), error_text("Too many messages."));
    }

    static std::string too_many_reason() {
        return "more than " + std::to_string(rate_limit) + " frames in a second";
    }

    // At most `rate_limit` frames (any kind but close) per window.
    bool within_rate(Clock::time_point arrival) {
        if (arrival - window_start >= timing.rate_window) {
            window_start = arrival;
            window_count = 1;
            return true;
        }
        return ++window_count <= rate_limit;
    }

    asio::awaitable<bool> to_lobby(Decoded& d) {
        if (auto* join = std::get_if<DecodedJoin>(&d)) {
            lobby::Event event = lobby::Join{std::move(join->value), std::move(*sender), id};
            sender.reset();  // joined: the lobby owns the sending end from now on
            const bool sent = co_await lobby->send(std::move(event));
            co_return sent;
        }
        if (auto* json = std::get_if<DecodedJson>(&d)) {
            lobby::Event event = lobby::Message{std::move(json->value), id};
            const bool sent = co_await lobby->send(std::move(event));
            co_return sent;
        }
        lobby::Event event = lobby::Command{std::get<DecodedCommand>(d).command, id};
        const bool sent = co_await lobby->send(std::move(event));
        co_return sent;
    }

    // Keep-alive ticks and the send time limit. It wakes often enough to catch a send that
    // is stuck past its limit, without a timer armed per send.
    asio::awaitable<void> clock_loop() {
        auto self = shared_from_this();
        const auto check = std::max<Clock::duration>(timing.send / 4, std::chrono::milliseconds(1));
        while (!closed) {
            const Clock::time_point now = Clock::now();
            clock.expires_at(ending ? now + check : std::min(next_keep_alive, now + check));
            (void)co_await clock.async_wait(use_tuple);
            if (closed) co_return;
            const Clock::time_point woke = Clock::now();
            if (sending > 0 && woke - sending_since >= timing.send) {
                if (!ending) {
                    oplog::warn("stalled", "closed client " + std::to_string(id) + " (" + peer + "): a send took over " +
                                               std::to_string(timing.send.count()) + " ms");
                }
                abort();
                co_return;
            }
            if (ending || woke < next_keep_alive) continue;
            next_keep_alive += timing.keep_alive;
            // The clock stays on after asking for the end: the goodbye has its time limit too.
            if (sender || woke - last_seen > timing.silence) {  // never joined, or silent
                end();
                continue;
            }
            begin_send();
            ws.async_ping({}, [self](beast::error_code ec) {
                self->end_send();
                if (ec) self->end();
            });
        }
    }

    // Outgoing messages until the connection ends or the lobby lets go.
    asio::awaitable<void> write_loop() {
        while (!ending) {
            // A pong answers a frame that has already arrived: it goes first.
            for (std::size_t i = 0; i < replies.size() && !ending; ++i) {
                if (!co_await send(replies[i])) end();
            }
            replies.clear();
            if (ending) break;
            const auto status = receiver.take_all(batch);
            if (status == OutboxReceiver::Status::closed) break;  // the lobby let go
            if (status == OutboxReceiver::Status::empty) {
                co_await receiver.wait();
                continue;
            }
            for (std::size_t i = 0; i < batch.size() && !ending; ++i) {
                receiver.started();
                if (!co_await send(batch[i])) end();
            }
            batch.clear();
        }
    }

    // Ending, always in this order: the error (if any), tell the lobby, say goodbye, let go.
    asio::awaitable<void> finish() {
        ending = true;
        if (farewell) {
            const WsMessage error(std::move(*farewell), false);
            (void)co_await send(error);
        }
        lobby::Event goodbye = lobby::Leave{id};
        (void)co_await lobby->send(std::move(goodbye));
        if (abusive) {
            ws.set_option(websocket::stream_base::timeout{timing.abusive_close, websocket::stream_base::none(), false});
        }
        begin_send();
        const websocket::close_reason no_payload;
        (void)co_await ws.async_close(no_payload, use_tuple);
        end_send();
        closed = true;
        clock.cancel();
        beast::error_code ignored;
        ws.next_layer().close(ignored);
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
    tcp::socket socket = stream.release_socket();
    const auto executor = socket.get_executor();
    auto session = std::make_shared<Session>(std::move(socket), std::move(lobby), timing,
                                             make_outbox(lobby::outgoing_capacity, executor));
    asio::co_spawn(executor, session->run(std::move(request)), asio::detached);
}

}  // namespace vantor::connection
