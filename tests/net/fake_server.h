// Test helpers: a loopback server that runs a script for each connection it accepts, and a
// bounded wait for the items a session thread delivers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "morvel_net/transport.h"

namespace morvel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections on 127.0.0.1 (a free port) on its own thread and hands each to the
// script, one after another. Scripts must end by themselves (use time limits on reads).
class FakeServer {
public:
    using Script = std::function<void(tcp::socket)>;

    explicit FakeServer(Script script) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~FakeServer() {
        asio::post(io_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
        });
        thread_.join();
    }

    int port() const { return acceptor_.local_endpoint().port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            script_(std::move(socket));
            accept();
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    Script script_;
    std::thread thread_;
};

// The next item of the transport, or none when the limit passed; `closed` reports a
// disconnect instead of an item.
inline std::optional<Inbound> next_item(Transport& transport, bool* closed = nullptr,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<Inbound> item;
        const auto status = transport.receive(item);
        if (status == queue::Status::item) return item;
        if (status == queue::Status::closed) {
            if (closed) *closed = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace morvel::testing
