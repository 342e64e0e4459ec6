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
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>

#include <simdjson.h>

#include "oplog.h"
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
using Clock = std::chrono::steady_clock;

// Writes a whole response, the time-out bounding each step rather than the transfer: a slow
// reader that keeps taking bytes gets all of a large file, one that stops taking them is cut.
template <bool isRequest, typename Body, typename Fields>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, bhttp::message<isRequest, Body, Fields>& message,
                                    Clock::duration idle) {
    bhttp::serializer<isRequest, Body, Fields> serializer(message);
    while (!serializer.is_done()) {
        stream.expires_after(idle);
        auto [ec, n] = co_await bhttp::async_write_some(stream, serializer, use_tuple);
        if (ec) co_return false;
    }
    co_return true;
}

// Parse errors that mean the request's framing cannot be trusted (as opposed to a client that
// went away, or a limit with its own status).
bool malformed(const beast::error_code& ec) {
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return false;
    switch (static_cast<bhttp::error>(ec.value())) {
        case bhttp::error::end_of_stream:
        case bhttp::error::partial_message:
        case bhttp::error::header_limit:
        case bhttp::error::body_limit:
            return false;
        default:
            return true;
    }
}

// A request body is framed by Content-Length or by chunked coding alone. Any other transfer
// coding ("identity", "xchunked", "gzip, chunked") is one we do not decode, and a proxy in
// front may read it differently: answering it would open a path for smuggled requests.
bool framing_accepted(const bhttp::fields& h) {
    const auto [first, last] = h.equal_range(bhttp::field::transfer_encoding);
    if (first == last) return true;
    if (std::next(first) != last) return false;
    std::string_view v = first->value();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return beast::iequals(v, "chunked");
}

// Reads until `buffer` holds a whole request head, or as much as a head may be. A failure is
// left for the head's parser to meet again and report.
asio::awaitable<void> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    const auto text = [&buffer] {
        return std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
    };
    while (text().find("\r\n\r\n") == std::string_view::npos && buffer.size() < header_limit) {
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(header_limit - buffer.size()), use_tuple);
        if (ec) co_return;
        buffer.commit(n);
    }
}

// True when a line of the request head at the start of `buffer` begins with a space or a tab:
// the obsolete line folding, which the parser would join to the line before while a proxy in
// front may not.
bool folded(const beast::flat_buffer& buffer) {
    const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::string_view head = text.substr(0, text.find("\r\n\r\n"));
    return head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos;
}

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
        if (answer) {
            board.emplace();
            morvel::write_board(*board, *answer);
        } else {
            oplog::warn("store", "leaderboard read failed: " + answer.failure().detail);
        }
    } catch (const std::exception& e) {
        oplog::warn("store", std::string("leaderboard read failed: ") + e.what());
    } catch (...) {
        oplog::warn("store", "leaderboard read failed");
    }
    co_await asio::post(asio::bind_executor(executor, asio::use_awaitable));
    if (!board) co_return plain(req.version(), bhttp::status::internal_server_error);
    co_return plain(req.version(), bhttp::status::ok, std::move(*board), "application/json");
}

// Serves one file (GET or HEAD) from the web root; no route layers.
asio::awaitable<bool> serve_static(beast::tcp_stream& stream, const Routes& routes, const Request& req) {
    const bool head = req.method() == bhttp::verb::head;
    if (req.method() != bhttp::verb::get && !head) {
        Response res = plain(req.version(), bhttp::status::method_not_allowed);
        res.set(bhttp::field::allow, "GET,HEAD");
        res.keep_alive(req.keep_alive());
        co_return co_await write_message(stream, res, routes.request_timeout);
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
                co_return co_await write_message(stream, head_res, routes.request_timeout);
            }
            co_return co_await write_message(stream, res, routes.request_timeout);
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
    co_return co_await write_message(stream, res, routes.request_timeout);
}

// The answer of a route to a whole request (all but a WebSocket upgrade, which takes the socket):
// a CORS preflight, the health check, the leaderboard, or a refusal.
asio::awaitable<Response> answer_route(const Routes& routes, Route route, const Request& req) {
    Response res;
    const bool preflight = req.method() == bhttp::verb::options &&
                           req.find(bhttp::field::access_control_request_method) != req.end();
    if (preflight) {
        res = plain(req.version(), bhttp::status::ok);
        res.set(bhttp::field::access_control_allow_methods, "*");
        res.set(bhttp::field::access_control_allow_headers, "*");
    } else if (route == Route::health && req.method() == bhttp::verb::get) {
        res = plain(req.version(), bhttp::status::ok, "{\"ok\":true}", "application/json");
    } else if (route == Route::leaderboard && (req.method() == bhttp::verb::get || req.method() == bhttp::verb::post)) {
        res = co_await leaderboard(routes, req);
    } else if (route == Route::ws && req.method() == bhttp::verb::get) {
        res = plain(req.version(), bhttp::status::bad_request, "Connection header did not include 'upgrade'");
    } else {
        res = plain(req.version(), bhttp::status::method_not_allowed);
    }
    route_headers(res);
    co_return res;
}

// Answers a request that is not read to its end, then closes. Whatever the client still
// sends is read and dropped for a moment: closing with unread data would reset the
// connection, and the client could lose the answer.
asio::awaitable<void> refuse(beast::tcp_stream& stream, Response res, Clock::duration idle) {
    res.keep_alive(false);
    if (!co_await write_message(stream, res, idle)) co_return;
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
        co_await read_head(stream, buffer);
        if (folded(buffer)) {
            co_await refuse(stream, plain(11, bhttp::status::bad_request), routes->request_timeout);
            co_return;
        }
        auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (hec == bhttp::error::header_limit) {
            co_await refuse(stream, plain(11, bhttp::status::request_header_fields_too_large), routes->request_timeout);
            co_return;
        }
        // Nothing behind a request whose framing is in doubt is read as a request.
        if (malformed(hec) || (!hec && !framing_accepted(parser.get()))) {
            co_await refuse(stream, plain(11, bhttp::status::bad_request), routes->request_timeout);
            co_return;
        }
        if (hec && hec != bhttp::error::body_limit) {
            if (!ordinary_end(hec)) oplog::warn("http-read", "request read failed: " + hec.message());
            break;
        }

        const Route route = route_of(parser.get().target());
        // Only the routes take a body: one sent to the static files is refused unread, and a
        // route's chunked body is judged as it arrives.
        bool too_large = hec == bhttp::error::body_limit || (route == Route::none && !parser.is_done());
        if (!too_large && !parser.is_done()) {
            auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
            too_large = bec == bhttp::error::body_limit;
            if (malformed(bec)) {
                Response res = plain(parser.get().version(), bhttp::status::bad_request);
                if (route != Route::none) route_headers(res);
                co_await refuse(stream, std::move(res), routes->request_timeout);
                co_return;
            }
            if (bec && !too_large) {
                if (!ordinary_end(bec)) oplog::warn("http-read", "request body read failed: " + bec.message());
                break;
            }
        }
        if (too_large) {
            Response res = plain(parser.get().version(), bhttp::status::payload_too_large);
            if (route != Route::none) route_headers(res);
            co_await refuse(stream, std::move(res), routes->request_timeout);
            co_return;
        }
        Request req = parser.release();

        if (route == Route::none) {
            if (!co_await serve_static(stream, *routes, req) || !req.keep_alive()) break;
            continue;
        }

        // The socket leaves this session here: the WebSocket connection owns it from now on.
        if (route == Route::ws && req.method() == bhttp::verb::get && beast::websocket::is_upgrade(req) &&
            routes->upgrade) {
            stream.expires_never();
            routes->upgrade(std::move(stream), std::move(req));
            co_return;
        }
        Response res = co_await answer_route(*routes, route, req);
        res.keep_alive(req.keep_alive());
        if (!co_await write_message(stream, res, routes->request_timeout) || !req.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A refused connection is held open, unread, for a moment before it is closed: a client that
// reconnects whenever it is closed would otherwise be back at once, and accepting and closing
// its every attempt would cost the server what the bound saves. Past `refusals_held` at once
// (descriptors are finite) the rest are closed as they come.
constexpr auto refusal_hold = std::chrono::seconds(1);
constexpr std::size_t refusals_held = 256;

asio::awaitable<void> hold_then_close(tcp::socket socket, std::shared_ptr<std::atomic<std::size_t>> held) {
    asio::steady_timer hold(socket.get_executor(), refusal_hold);
    (void)co_await hold.async_wait(use_tuple);
    beast::error_code ignored;
    socket.close(ignored);
    --*held;
}

}  // namespace

bool ordinary_end(const boost::system::error_code& ec) {
    namespace error = asio::error;
    return ec == error::eof || ec == error::connection_reset || ec == error::connection_aborted ||
           ec == error::broken_pipe || ec == error::operation_aborted || ec == error::not_connected ||
           ec == error::bad_descriptor || ec == error::timed_out || ec == beast::error::timeout ||
           ec == beast::websocket::error::closed || ec == bhttp::error::end_of_stream ||
           ec == bhttp::error::partial_message;
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::shared_ptr<const Routes> routes, PickLoop pick,
                            AddressRate rate) {
    // Pauses after a failed accept (out of descriptors, say): the server must neither stop nor
    // spin on a listener that stays ready. Doubled while accepts keep failing.
    constexpr auto first_pause = std::chrono::milliseconds(50);
    constexpr auto longest_pause = std::chrono::milliseconds(800);
    auto pause_time = first_pause;
    const auto held = std::make_shared<std::atomic<std::size_t>>(0);  // refused connections held open
    for (;;) {
        const asio::any_io_executor loop = pick ? pick() : acceptor.get_executor();
        auto [ec, socket] = co_await acceptor.async_accept(loop, use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            oplog::warn("accept", "cannot accept connections: " + ec.message() + "; pausing");
            asio::steady_timer pause(acceptor.get_executor(), pause_time);
            co_await pause.async_wait(use_tuple);
            pause_time = std::min(pause_time * 2, longest_pause);
            continue;
        }
        pause_time = first_pause;
        beast::error_code ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        if (ignored) continue;  // gone already
        if (!rate.admit(remote.address())) {
            oplog::warn("connection-rate", "refused a connection from " + remote.address().to_string() +
                                               ": more than " + std::to_string(rate.bound().per_second) + " a second");
            if (*held < refusals_held) {
                ++*held;
                asio::co_spawn(loop, hold_then_close(std::move(socket), held), asio::detached);
            }
            continue;
        }
        // Small messages (commands, snapshots) go out when written, not with the next one.
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(loop, session(std::move(socket), routes), asio::detached);
    }
}

}  // namespace vantor::http
