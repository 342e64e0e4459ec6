// The session thread's WebSocket: connection set-up, writes, the reader and the close.
#include "socket.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/url/parse.hpp>

#include "morvel_protocol/protocol.h"

namespace morvel::session {

// Splits the URL into what each layer of connect needs: host and port for the lookup, authority
// and target for the WebSocket handshake. A wss URL with host `play`, no port and no path gives
// tls, port 443, authority `play` and target `/`.
std::optional<Endpoint> parse_endpoint(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& u = *parsed;
    Endpoint e;
    const std::string scheme(u.scheme());
    std::string default_port;
    if (scheme == "http" || scheme == "ws") {
        default_port = "80";
    } else if (scheme == "https" || scheme == "wss") {
        default_port = "443";
        e.tls = true;
    } else {
        return std::nullopt;
    }
    e.host = u.host_address();
    if (e.host.empty()) return std::nullopt;
    // False for a literal IP address, for which connect then sends no TLS server name.
    e.host_is_name = u.host_type() == boost::urls::host_type::name;
    // A colon with nothing after it counts as no port and takes the scheme's default.
    e.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : default_port;
    // Keeps the URL's own spelling: for an IPv6 host `[::1]` with port 8080 this is `[::1]:8080`,
    // while host is `::1`.
    e.authority = std::string(u.encoded_host_and_port());
    e.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    return e;
}

ssl::context make_tls_context() {
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    // Without this the loaded roots would reject nothing: a client context does not verify its
    // peer by default.
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

// The TLS stream is built from tls_context_, so that member must stay declared before ws_, as
// members are initialised in declaration order.
Socket::Socket(asio::any_io_executor executor, bool tls)
    : executor_(executor),
      tls_context_(tls ? std::optional<ssl::context>(make_tls_context()) : std::nullopt),
      ws_([&]() -> std::variant<PlainWs, TlsWs> {
          if (tls) return std::variant<PlainWs, TlsWs>(std::in_place_type<TlsWs>, executor, *tls_context_);
          return std::variant<PlainWs, TlsWs>(std::in_place_type<PlainWs>, executor);
      }()),
      resolver_(executor),
      taken_(executor) {}

// Both kinds of stream end in a tcp_stream, so connecting and closing need not know whether TLS is
// in use.
beast::tcp_stream& Socket::tcp() {
    return std::visit([](auto& ws) -> beast::tcp_stream& { return beast::get_lowest_layer(ws); }, ws_);
}

void Socket::abort() {
    // Set before the cancellations, so that each coroutine they resume finds the flag already up.
    aborted_ = true;
    resolver_.cancel();
    tcp().close();
}

asio::awaitable<beast::error_code> Socket::connect(const Endpoint& endpoint) {
    const beast::error_code aborted = asio::error::operation_aborted;
    auto resolve = resolver_.async_resolve(endpoint.host, endpoint.port, use_tuple);
    auto [resolve_error, results] = co_await std::move(resolve);
    // Checked before the step's own error, here and after each later step: abort can come when an
    // operation has already succeeded, and the next step would then start on a closed socket.
    if (aborted_) co_return aborted;
    if (resolve_error) co_return resolve_error;

    // Tries the resolved addresses in turn until one accepts.
    auto connect = tcp().async_connect(results, use_tuple);
    auto [connect_error, where] = co_await std::move(connect);
    (void)where;
    if (aborted_) co_return aborted;
    if (connect_error) co_return connect_error;
    // Inputs are small and go out one per step: without this, each waits until the server
    // has acknowledged the one before and then leaves with the next batch. A socket that
    // refuses the option still works, only later.
    beast::error_code no_delay_error;
    tcp().socket().set_option(tcp::no_delay(true), no_delay_error);

    // Null for a plain stream, which goes straight to the WebSocket handshake.
    if (auto* ws = std::get_if<TlsWs>(&ws_)) {
        auto& tls = ws->next_layer();
        // Server name for virtual hosts, and the certificate must name the host.
        if (endpoint.host_is_name && SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1) {
            co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        }
        // Must be in place before the handshake, which is when the certificate is checked. It also
        // covers IP addresses, so it does not depend on host_is_name.
        tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
        auto handshake = tls.async_handshake(ssl::stream_base::client, use_tuple);
        auto [tls_error] = co_await std::move(handshake);
        if (aborted_) co_return aborted;
        if (tls_error) co_return tls_error;
    }

    auto handshake = std::visit(
        [&](auto& ws) {
            // A larger message fails its read, which read_loop then reports as the end of the
            // connection.
            ws.read_message_max(max_message_bytes);
            return ws.async_handshake(endpoint.authority, endpoint.target, use_tuple);
        },
        ws_);
    auto [ws_error] = co_await std::move(handshake);
    if (aborted_) co_return aborted;
    co_return ws_error;
}

// The buffer refers to `data` without copying, so the caller keeps the string alive until the
// write is done. Writes must not overlap on one stream; await each before starting the next.
asio::awaitable<beast::error_code> Socket::write(const std::string& data, bool binary) {
    auto op = std::visit(
        [&](auto& ws) {
            ws.binary(binary);
            return ws.async_write(asio::buffer(data), use_tuple);
        },
        ws_);
    auto [ec, n] = co_await std::move(op);
    (void)n;
    co_return ec;
}

// Call once per connected socket, since a second reader would overlap the first one's reads. The
// socket must be owned by a shared_ptr for shared_from_this.
void Socket::start_reading(std::weak_ptr<Bell> bell) {
    asio::co_spawn(executor_, read_loop(std::move(bell)), asio::detached);
}

asio::awaitable<void> Socket::read_loop(std::weak_ptr<Bell> bell) {
    const auto self = shared_from_this();  // the reader keeps the socket until it ends
    for (;;) {
        beast::flat_buffer buffer;
        // Control frames never complete a read: the WebSocket layer answers pings itself.
        auto op = std::visit([&](auto& ws) { return ws.async_read(buffer, use_tuple); }, ws_);
        auto [ec, n] = co_await std::move(op);
        (void)n;
        if (aborted_) co_return;
        Incoming in;
        if (ec) {
            // A normal close and a broken connection look the same to the taker; the error code is
            // not passed on.
            in.kind = Incoming::Kind::ended;
        } else {
            in.kind = std::visit([](auto& ws) { return ws.got_binary(); }, ws_) ? Incoming::Kind::binary
                                                                                : Incoming::Kind::text;
            in.data = beast::buffers_to_string(buffer.data());
        }
        const bool ended = in.kind == Incoming::Kind::ended;
        // Stored before the ring, so whoever wakes finds the message there.
        incoming_ = std::move(in);
        if (auto b = bell.lock()) b->ring();
        if (ended) co_return;
        // One slot only: while message 1 waits here, message 2 stays unread in the connection. The
        // condition is checked again after each wake-up.
        while (incoming_ && !aborted_) {
            // A timer that never expires works as a plain signal: only a cancel, from take or
            // close, ends the wait.
            taken_.expires_at(asio::steady_timer::time_point::max());
            auto wait = taken_.async_wait(use_tuple);
            co_await std::move(wait);
        }
        if (aborted_) co_return;
    }
}

std::optional<Incoming> Socket::take() {
    std::optional<Incoming> out = std::move(incoming_);
    // Needed because a moved-from optional still counts as holding a value, and the reader would
    // go on waiting.
    incoming_.reset();
    taken_.cancel();
    return out;
}

asio::awaitable<void> Socket::close(asio::steady_timer::duration limit) {
    auto bell = std::make_shared<Bell>(executor_);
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
        auto wait = bell->wait_for(limit);
        co_await std::move(wait);
    }
    abort();
    // Wakes a reader asleep over an untaken message; it sees aborted_ and ends, letting go of the
    // socket.
    taken_.cancel();
}

}  // namespace morvel::session
