// The session thread's WebSocket to the server (ws or wss) and the pieces its loops share.
//
// Everything here runs on the session thread's single-threaded event loop. A Socket is
// shared-owned by the task that uses it and by its reader coroutine, so whichever of them
// finishes last frees it; nothing outlives the event loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "morvel_base/alarm.h"

namespace morvel::session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The parts of an http(s) or ws(s) URL a connection needs.
struct Endpoint {
    bool tls = false;
    std::string host;       // name or address, without brackets
    std::string port;       // always set (the scheme's default when the URL has none)
    std::string authority;  // the Host header: host as written in the URL, ":port" when given
    std::string target;     // path, "/" when empty
    bool host_is_name = false;
};

// None when the URL does not parse or its scheme is none of http, https, ws, wss.
std::optional<Endpoint> parse_endpoint(std::string_view url);

// A client TLS context that checks the server against the system's CA roots.
ssl::context make_tls_context();

// Every loop here wakes through the one alarm of morvel_base (rung from any thread).
using morvel::Alarm;

// One message read from the WebSocket, or the end of the connection.
struct Incoming {
    enum class Kind { text, binary, ended };
    Kind kind = Kind::ended;
    std::string data;
};

class Socket : public std::enable_shared_from_this<Socket> {
public:
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    Socket(asio::any_io_executor executor, bool tls);

    // Resolves, connects, does the TLS and WebSocket handshakes. Fails at once after abort.
    asio::awaitable<beast::error_code> connect(const Endpoint& endpoint);

    // Sends one text (or binary) message.
    asio::awaitable<beast::error_code> write(const std::string& data, bool binary = false);

    // Starts the reader: from now on each server message lands in `incoming` (one at a time:
    // the reader waits until it is taken) and rings `bell`.
    void start_reading(std::weak_ptr<Alarm> bell);
    // The waiting message, if any; taking it lets the reader go on.
    std::optional<Incoming> take();
    bool has_incoming() const { return incoming_.has_value(); }

    // Sends a close frame without a code and gives the server at most `limit` to answer,
    // then shuts the connection.
    asio::awaitable<void> close(asio::steady_timer::duration limit);

    // Ends all work on the connection now: pending operations finish with an error.
    void abort();

    beast::tcp_stream& tcp();

private:
    asio::awaitable<void> read_loop(std::weak_ptr<Alarm> bell);

    asio::any_io_executor executor_;
    std::optional<ssl::context> tls_context_;
    std::variant<PlainWs, TlsWs> ws_;
    tcp::resolver resolver_;
    asio::steady_timer taken_;  // the reader sleeps on it while a message waits
    std::optional<Incoming> incoming_;
    bool aborted_ = false;
};

}  // namespace morvel::session
