// The session thread's WebSocket: its address, TLS context, construction, abort and hand-over of
// reads. The coroutines live in socket_connect.cpp, socket_read_write.cpp and socket_close.cpp,
// one file each: every one instantiates Beast's operations for both stream kinds, and apart they
// compile in parallel.
#include "socket.h"

#include <boost/url/parse.hpp>

namespace morvel::session {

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
    e.host_is_name = u.host_type() == boost::urls::host_type::name;
    e.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : default_port;
    e.authority = std::string(u.encoded_host_and_port());
    e.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    return e;
}

ssl::context make_tls_context() {
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

Socket::Socket(asio::any_io_executor executor, bool tls)
    : executor_(executor),
      tls_context_(tls ? std::optional<ssl::context>(make_tls_context()) : std::nullopt),
      ws_([&]() -> std::variant<PlainWs, TlsWs> {
          if (tls) return std::variant<PlainWs, TlsWs>(std::in_place_type<TlsWs>, executor, *tls_context_);
          return std::variant<PlainWs, TlsWs>(std::in_place_type<PlainWs>, executor);
      }()),
      resolver_(executor),
      taken_(executor) {}

beast::tcp_stream& Socket::tcp() {
    return std::visit([](auto& ws) -> beast::tcp_stream& { return beast::get_lowest_layer(ws); }, ws_);
}

void Socket::abort() {
    aborted_ = true;
    resolver_.cancel();
    tcp().close();
}

std::optional<Incoming> Socket::take() {
    std::optional<Incoming> out = std::move(incoming_);
    incoming_.reset();
    taken_.cancel();
    return out;
}

}  // namespace morvel::session
