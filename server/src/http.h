// The HTTP side of the server: routes, their layers (body limit, CORS, no-store) and the
// static-file fallback, served on one listener with Boost.Beast coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "address_rate.h"

namespace vantor {

class Rankings;

namespace http {

// Largest request body of the API routes: one 64-character token fits exactly.
inline constexpr std::size_t route_body_limit = 64;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Takes over an upgraded connection's socket together with its handshake request.
using UpgradeHandler = std::function<void(boost::beast::tcp_stream stream, Request request)>;

struct Routes {
    std::shared_ptr<Rankings> rankings;
    boost::asio::thread_pool* blocking = nullptr;  // runs every database call
    std::filesystem::path web_root;
    UpgradeHandler upgrade;  // GET /ws
    // Idle connections and slow requests are cut after this long, and a response whose reader
    // takes nothing for this long (a slow download that keeps going is never cut).
    std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
};

// True for the ways a connection ends every day (the peer left or reset, a time-out, our own
// close); anything else is worth a line in the operator's log.
bool ordinary_end(const boost::system::error_code& ec);

// Picks the event loop an accepted connection lives on, from accept to close.
using PickLoop = std::function<boost::asio::any_io_executor()>;

// Accepts connections on the listener forever, one coroutine per connection, each on the
// loop `pick` names (the acceptor's own when empty). A connection beyond what `rate` lets its
// address open is closed as it is accepted, unread.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const Routes> routes,
                                   PickLoop pick = {}, AddressRate rate = AddressRate());

}  // namespace http
}  // namespace vantor
