// The leaderboard request of a session thread: one HTTP POST of the token, over TLS when the
// address asks for it, within one time limit.
#include <openssl/ssl.h>
#include <simdjson.h>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http.hpp>
#include <variant>

#include "task.h"
#include "texts.h"

namespace morvel::session {

namespace {
using namespace std::chrono_literals;
namespace http = boost::beast::http;

constexpr auto leaderboard_time_limit = 8s;
constexpr std::size_t leaderboard_body_limit = 200000;

// Why a step of the request failed: cut short (the time limit or the game going away), or
// the network's own error.
Failure cut_or(std::string_view step, const beast::error_code& ec, bool cut) {
    return Failure{std::string(step) + (cut ? ": cut short" : ": " + ec.message())};
}

template <class Stream>
asio::awaitable<Result<std::string>> post_token(Stream& stream, tcp::resolver& resolver, const Endpoint& endpoint,
                                               const std::string& token, const bool& cut) {
    auto resolve = resolver.async_resolve(endpoint.host, endpoint.port, use_tuple);
    auto [resolve_error, results] = co_await std::move(resolve);
    if (resolve_error || cut) co_return cut_or("resolve", resolve_error, cut);
    auto connect = beast::get_lowest_layer(stream).async_connect(results, use_tuple);
    auto [connect_error, where] = co_await std::move(connect);
    (void)where;
    if (connect_error || cut) co_return cut_or("connect", connect_error, cut);
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        if (endpoint.host_is_name && SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str()) != 1) {
            co_return Failure{"cannot name the host for TLS"};
        }
        stream.set_verify_callback(ssl::host_name_verification(endpoint.host));
        auto handshake = stream.async_handshake(ssl::stream_base::client, use_tuple);
        auto [tls_error] = co_await std::move(handshake);
        if (tls_error || cut) co_return cut_or("TLS handshake", tls_error, cut);
    }

    http::request<http::string_body> request{http::verb::post, endpoint.target, 11};
    request.set(http::field::host, endpoint.authority);
    request.body() = token;
    request.prepare_payload();
    auto write = http::async_write(stream, request, use_tuple);
    auto [write_error, written] = co_await std::move(write);
    (void)written;
    if (write_error || cut) co_return cut_or("write", write_error, cut);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(leaderboard_body_limit);
    auto read = http::async_read(stream, buffer, parser, use_tuple);
    auto [read_error, read_bytes] = co_await std::move(read);
    (void)read_bytes;
    if (read_error || cut) co_return cut_or("read", read_error, cut);
    const auto& response = parser.get();
    const unsigned status = response.result_int();
    // Redirects are not followed: their body goes to the game, which cannot read it.
    if (status >= 400 && status <= 599) co_return Failure{"HTTP status " + std::to_string(status)};
    const std::string& body = response.body();
    if (!simdjson::validate_utf8(body.data(), body.size())) co_return Failure{"the body is not UTF-8"};
    co_return body;
}

}  // namespace

// A failure's detail is the text the game is told.
asio::awaitable<Result<void>> leaderboard_request(TaskState& task, const std::string& url, const std::string& token,
                                                  SessionEnds& ends) {
    const auto executor = co_await asio::this_coro::executor;
    const auto endpoint = parse_endpoint(url);
    if (!endpoint) co_return Failure{text::leaderboard_unavailable};

    std::optional<ssl::context> tls_context;
    if (endpoint->tls) tls_context.emplace(make_tls_context());
    tcp::resolver resolver(executor);
    std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> stream =
        [&]() -> std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> {
        if (endpoint->tls) {
            return std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>(
                std::in_place_index<1>, executor, *tls_context);
        }
        return std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>(std::in_place_index<0>,
                                                                                      executor);
    }();

    // One limit for the whole request, resolve included; the game going away cuts it too.
    bool cut = false;
    auto cut_short = [&] {
        cut = true;
        resolver.cancel();
        std::visit([](auto& s) { beast::get_lowest_layer(s).close(); }, stream);
    };
    // The timer's handler may already be queued when the request ends; the flag keeps it
    // from reaching this frame afterwards.
    auto pending = std::make_shared<bool>(true);
    asio::steady_timer limit(executor, leaderboard_time_limit);
    limit.async_wait([pending, &cut_short](beast::error_code ec) {
        if (!ec && *pending) cut_short();
    });
    task.on_game_gone = cut_short;

    auto request = std::visit([&](auto& s) { return post_token(s, resolver, *endpoint, token, cut); }, stream);
    Result<std::string> body = co_await std::move(request);
    task.on_game_gone = nullptr;
    *pending = false;
    limit.cancel();
    std::visit([](auto& s) { beast::get_lowest_layer(s).close(); }, stream);

    // Whatever went wrong, the game shows one sentence.
    if (!body) co_return Failure{text::leaderboard_unavailable};
    ends.offer(Inbound{Inbound::Text{std::move(*body)}});
    co_return Result<void>{};
}

}  // namespace morvel::session
