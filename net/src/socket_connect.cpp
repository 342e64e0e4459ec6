// The session thread's WebSocket: connection set-up (resolve, TCP, TLS, WebSocket handshake).
#include "socket.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>

#include "morvel_protocol/protocol.h"

namespace morvel::session {

asio::awaitable<beast::error_code> Socket::connect(const Endpoint& endpoint) {
    const beast::error_code aborted = asio::error::operation_aborted;
    auto resolve = resolver_.async_resolve(endpoint.host, endpoint.port, use_tuple);
    auto [resolve_error, results] = co_await std::move(resolve);
    if (aborted_) co_return aborted;
    if (resolve_error) co_return resolve_error;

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

    if (auto* ws = std::get_if<TlsWs>(&ws_)) {
        auto& tls = ws->next_layer();
        // Server name for virtual hosts, and the certificate must name the host.
        if (endpoint.host_is_name && SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1) {
            co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        }
        tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
        auto handshake = tls.async_handshake(ssl::stream_base::client, use_tuple);
        auto [tls_error] = co_await std::move(handshake);
        if (aborted_) co_return aborted;
        if (tls_error) co_return tls_error;
    }

    auto handshake = std::visit(
        [&](auto& ws) {
            ws.read_message_max(max_message_bytes);
            return ws.async_handshake(endpoint.authority, endpoint.target, use_tuple);
        },
        ws_);
    auto [ws_error] = co_await std::move(handshake);
    if (aborted_) co_return aborted;
    co_return ws_error;
}

}  // namespace morvel::session
