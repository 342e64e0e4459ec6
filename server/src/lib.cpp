// Server start-up: environment, configuration, store, lobby, routes, listener.
#include "lib.h"

#include <simdjson.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "codec.h"
#include "connection.h"
#include "http.h"
#include "lobby.h"
#include "loops.h"
#include "oplog.h"
#include "rankings.h"

namespace vantor {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

morvel::Result<Config> config(std::string_view ice_servers, std::string_view match_rules) {
    auto ice = parse_json(ice_servers);
    if (!ice) return morvel::Failure{"Invalid ICE_SERVERS: " + describe_failure(ice_servers, ice.failure())};
    if (ice->type() != Json::Type::array) return morvel::Failure{"ICE_SERVERS must be a JSON array"};
    auto rules = read_rules(match_rules);
    if (!rules) return morvel::Failure{"Invalid MATCH_RULES: " + rules.failure().detail};
    if (!rules->valid()) return morvel::Failure{"Invalid MATCH_RULES"};
    return Config{std::move(*ice), *rules};
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// A start-up failure, its detail already in the printed (debug) form.
morvel::Failure failed(std::string_view text) { return morvel::Failure{debug_quote(text)}; }

// Makes the folders of `dir` that are missing, owner-only like the database made in them (the
// umask alone would leave them as open as it says: all of 0777 under umask 000). Folders that
// exist keep the mode their operator chose.
morvel::Result<void> make_private_folders(const std::filesystem::path& dir) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        int error = 0;
        if (::mkdir(made.c_str(), 0700) == 0) {
            // The umask may have taken bits off 0700 as well.
            if (::chmod(made.c_str(), 0700) == 0) continue;
            error = errno;
        } else {
            error = errno;
            std::error_code ignored;
            if (error == EEXIST && std::filesystem::is_directory(made, ignored)) continue;
        }
        return morvel::Failure{"cannot create " + dir.string() + ": " + std::strerror(error)};
    }
    return {};
}

// The ladder's store, with the folder it lives in made first.
morvel::Result<std::shared_ptr<Rankings>> open_store(const std::string& db_path) {
    const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
    if (!parent.empty()) {
        if (auto made = make_private_folders(parent); !made) return made.failure();
    }
    return Rankings::open(db_path);
}

// A listening acceptor on the first address `host` resolves to that binds.
morvel::Result<tcp::acceptor> listen_on(asio::io_context& io, const std::string& host, std::uint16_t port) {
    boost::system::error_code ec;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return morvel::Failure{ec.message()};
    std::string last_error = "could not resolve to any address";
    for (const auto& entry : results) {
        tcp::acceptor acceptor(io);
        const tcp::endpoint endpoint = entry.endpoint();
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return acceptor;
        last_error = ec.message();
    }
    return morvel::Failure{last_error};
}

}  // namespace

morvel::Result<void> run_server(const Environment& env, const std::function<void(const std::string&)>& on_listening) {
    auto read = [&](const char* name, std::string_view fallback) {
        auto v = env(name);
        return v ? *v : std::string(fallback);
    };

    // PORT is checked before any other variable is read.
    const std::string host = read("HOST", "0.0.0.0");
    const std::string port_text = read("PORT", "8787");
    const auto port = parse_port(port_text);
    if (!port) return failed("invalid PORT " + port_text + ": expected a number from 0 to 65535");
    const std::string web_root = read("WEB_ROOT", "web");
    const std::string db_path = read("DB_PATH", "data/morvel-zeph.sqlite");
    const std::string ice_text = read("ICE_SERVERS", default_ice_servers);
    const std::string rules_text = read("MATCH_RULES", "{}");

    auto checked = config(ice_text, rules_text);
    if (!checked) return failed(checked.failure().detail);
    Config cfg = std::move(checked).value();

    auto store = open_store(db_path);
    if (!store) return failed(store.failure().detail);

    // One single-threaded loop per usable CPU for the connections, one for the lobby. A
    // connection stays on the loop it was accepted onto, so its state never meets a second
    // thread; only the lobby's queue and the outgoing queues cross between loops.
    Loops loops(usable_cpus());
    Loops lobby_loop(1);
    asio::thread_pool blocking(std::max(4u, loops.size()));
    asio::io_context& io = loops.at(0);

    const lobby::Sender events =
        lobby::start(lobby_loop.at(0).get_executor(), *store, std::move(cfg.ice_servers), cfg.rules, blocking);

    auto routes = std::make_shared<http::Routes>();
    routes->rankings = *store;
    routes->blocking = &blocking;
    routes->web_root = web_root;
    routes->upgrade = [events](boost::beast::tcp_stream stream, http::Request request) {
        connection::handle_socket(std::move(stream), std::move(request), events);
    };

    auto acceptor = listen_on(io, host, *port);
    if (!acceptor) return failed(acceptor.failure().detail);
    boost::system::error_code ec;
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    if (ec) return failed(ec.message());

    on_listening("Vantor 1v1 listening on http://" + address_text(local) + " (serving " + web_root + ")");
    oplog::info("start", "started on " + address_text(local) + " with " + std::to_string(loops.size()) +
                             " connection threads; ladder in " + db_path + ", files from " + web_root);

    asio::co_spawn(io, http::serve(*acceptor, routes, [&loops] { return loops.next(); }), asio::detached);

    // The loops run until the process ends; nothing stops them from inside.
    lobby_loop.start();
    loops.start(1);
    io.run();
    blocking.join();
    return {};
}

}  // namespace vantor
