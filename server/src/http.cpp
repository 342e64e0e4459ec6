// HTTP routes and the static-file fallback.
#include "http.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <array>
#include <chrono>
#include <optional>

#include <simdjson.h>

#include "rankings.h"
#include "static_files.h"

namespace vantor::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Largest request head (431 above it).
constexpr std::uint32_t header_limit = 8 * 1024;
// Room for one request head and what arrives behind it; bodies never pile up here.
constexpr std::size_t read_buffer_limit = 2 * header_limit;
// How long a refused client may go on sending before its connection is closed.
constexpr auto linger_time = std::chrono::seconds(2);

using Response = bhttp::response<bhttp::string_body>;

bool valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

Response plain(unsigned version, bhttp::status status, std::string body = {}, std::string_view type = {}) {
    Response res{status, version};
    if (!type.empty()) res.set(bhttp::field::content_type, type);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// The layers every route response carries: permissive CORS and Cache-Control "no-store".
void route_headers(bhttp::fields& h) {
    h.set(bhttp::field::access_control_allow_origin, "*");
    h.set(bhttp::field::access_control_expose_headers, "*");
    h.set(bhttp::field::vary, "origin, access-control-request-method, access-control-request-headers");
    h.set(bhttp::field::cache_control, "no-store");
}

enum class Route { none, health, leaderboard, ws };

Route route_of(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/health") return Route::health;
    if (path == "/api/leaderboard") return Route::leaderboard;
    if (path == "/ws") return Route::ws;
    return Route::none;
}

asio::awaitable<Response> leaderboard(const Routes& routes, const Request& req) {
    if (!valid_utf8(req.body())) co_return plain(req.version(), bhttp::status::bad_request);
    // The store takes its lock on the blocking pool, never on the I/O threads.
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::string> board;
    co_await asio::post(asio::bind_executor(*routes.blocking, asio::use_awaitable));
    try {
        auto answer = routes.rankings->board(req.body());
        if (answer) board = answer->json();
    } catch (...) {
        board.reset();
    }
    co_await asio::post(asio::bind_executor(executor, asio::use_awaitable));
    if (!board) co_return plain(req.version(), bhttp::status::internal_server_error);
    co_return plain(req.version(), bhttp::status::ok, std::move(*board), "application/json");
}

// Serves one file (GET or HEAD) from the web root; no route layers.
template <typename Stream>
asio::awaitable<bool> serve_static(Stream& stream, const Routes& routes, const Request& req) {
    const bool head = req.method() == bhttp::verb::head;
    if (req.method() != bhttp::verb::get && !head) {
        Response res = plain(req.version(), bhttp::status::method_not_allowed);
        res.set(bhttp::field::allow, "GET,HEAD");
        res.keep_alive(req.keep_alive());
        auto [ec, n] = co_await bhttp::async_write(stream, res, use_tuple);
        co_return !ec;
    }
    const auto lookup = static_files::resolve(routes.web_root, req.target());
    if (const auto* file = std::get_if<static_files::File>(&lookup)) {
        bhttp::file_body::value_type body;
        beast::error_code ec;
        body.open(file->path.c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            bhttp::response<bhttp::file_body> res{bhttp::status::ok, req.version()};
            res.set(bhttp::field::content_type, static_files::content_type(file->path));
            res.keep_alive(req.keep_alive());
            const auto size = body.size();
            res.body() = std::move(body);
            res.content_length(size);
            if (head) {
                bhttp::response<bhttp::empty_body> head_res{res.base()};
                auto [wec, n] = co_await bhttp::async_write(stream, head_res, use_tuple);
                co_return !wec;
            }
            auto [wec, n] = co_await bhttp::async_write(stream, res, use_tuple);
            co_return !wec;
        }
    }
    Response res;
    if (const auto* redirect = std::get_if<static_files::Redirect>(&lookup)) {
        res = plain(req.version(), bhttp::status::temporary_redirect);
        res.set(bhttp::field::location, redirect->location);
    } else {
        res = plain(req.version(), bhttp::status::not_found);
    }
    res.keep_alive(req.keep_alive());
    auto [ec, n] = co_await bhttp::async_write(stream, res, use_tuple);
    co_return !ec;
}

// Answers a request that is not read to its end, then closes. Whatever the client still
// sends is read and dropped for a moment: closing with unread data would reset the
// connection, and the client could lose the answer.
asio::awaitable<void> refuse(beast::tcp_stream& stream, Response res) {
    res.keep_alive(false);
    auto [wec, wn] = co_await bhttp::async_write(stream, res, use_tuple);
    if (wec) co_return;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(linger_time);
    std::array<char, 4096> sink;
    for (;;) {
        auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (rec) co_return;
    }
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Routes> routes) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer(read_buffer_limit);
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(header_limit);
        // No body is ever larger than a route's: a longer declared length fails with the head.
        parser.body_limit(route_body_limit);
        stream.expires_after(routes->request_timeout);
        auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (hec == bhttp::error::header_limit) {
            co_await refuse(stream, plain(11, bhttp::status::request_header_fields_too_large));
            co_return;
        }
        if (hec && hec != bhttp::error::body_limit) break;

        const Route route = route_of(parser.get().target());
        // Only the routes take a body: one sent to the static files is refused unread, and a
        // route's chunked body is judged as it arrives.
        bool too_large = hec == bhttp::error::body_limit || (route == Route::none && !parser.is_done());
        if (!too_large && !parser.is_done()) {
            auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
            too_large = bec == bhttp::error::body_limit;
            if (bec && !too_large) break;
        }
        if (too_large) {
            Response res = plain(parser.get().version(), bhttp::status::payload_too_large);
            if (route != Route::none) route_headers(res);
            co_await refuse(stream, std::move(res));
            co_return;
        }
        Request req = parser.release();

        if (route == Route::none) {
            if (!co_await serve_static(stream, *routes, req) || !req.keep_alive()) break;
            continue;
        }

        Response res;
        const bool preflight = req.method() == bhttp::verb::options &&
                               req.find(bhttp::field::access_control_request_method) != req.end();
        if (preflight) {
            res = plain(req.version(), bhttp::status::ok);
            res.set(bhttp::field::access_control_allow_methods, "*");
            res.set(bhttp::field::access_control_allow_headers, "*");
        } else if (route == Route::health && req.method() == bhttp::verb::get) {
            res = plain(req.version(), bhttp::status::ok, "{\"ok\":true}", "application/json");
        } else if (route == Route::leaderboard &&
                   (req.method() == bhttp::verb::get || req.method() == bhttp::verb::post)) {
            res = co_await leaderboard(*routes, req);
        } else if (route == Route::ws && req.method() == bhttp::verb::get) {
            if (beast::websocket::is_upgrade(req) && routes->upgrade) {
                stream.expires_never();
                routes->upgrade(std::move(stream), std::move(req));
                co_return;
            }
            res = plain(req.version(), bhttp::status::bad_request, "Connection header did not include 'upgrade'");
        } else {
            res = plain(req.version(), bhttp::status::method_not_allowed);
        }
        route_headers(res);
        res.keep_alive(req.keep_alive());
        auto [wec, wn] = co_await bhttp::async_write(stream, res, use_tuple);
        if (wec || !req.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::shared_ptr<const Routes> routes, PickLoop pick) {
    for (;;) {
        const asio::any_io_executor loop = pick ? pick() : acceptor.get_executor();
        auto [ec, socket] = co_await acceptor.async_accept(loop, use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // A failed accept (out of descriptors, say) must not stop the server, nor spin.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Small messages (commands, snapshots) go out when written, not with the next one.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(loop, session(std::move(socket), routes), asio::detached);
    }
}

}  // namespace vantor::http
