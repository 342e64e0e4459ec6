// Transport and the session thread: the match connection (the leaderboard request is in
// leaderboard_request.cpp).
//
// One detached thread per session runs a single-threaded event loop with one top-level
// task. The game reaches it only through the two queues; when the game drops its end, the
// text queue's wake-up rings the task, which stops whatever it is doing at once.
#include "morvel_net/transport.h"

#include <openssl/ssl.h>
#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "morvel_base/log.h"
#include "morvel_protocol/modes.h"
#include "morvel_protocol/protocol.h"
#include "peer.h"
#include "socket.h"
#include "task.h"
#include "texts.h"

namespace morvel {

namespace {
using namespace std::chrono_literals;
namespace http = boost::beast::http;
using namespace session;

// How long a dropped session waits for the server to answer its close frame.
constexpr auto close_answer_limit = 1s;
// How long the program's exit waits for running session threads to stop. A stopped session
// may still be closing its peer connection, which the WebRTC shim bounds at one second; the
// wait must outlast that step, or the exit handlers destroy state the thread is still using.
constexpr auto exit_wait_limit = 3s;

// The final state travels as a state message, and only it carries these 18 characters; the
// text queue keeps its last slots for it.
constexpr std::string_view finished_marker = "\"phase\":\"finished\"";

// True when a lobby text is a start message; `p2p` tells whether it starts a peer match.
// None when the text is not JSON at all.
std::optional<bool> lobby_start(const std::string& text, bool& p2p) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) return std::nullopt;
    p2p = false;
    std::string_view type;
    if (doc["type"].get(type) != simdjson::SUCCESS || type != "start") return false;
    std::string_view mode;
    p2p = doc["match"]["mode"].get(mode) == simdjson::SUCCESS && mode == modes::p2p;
    return true;
}

std::string peer_status_text() {
    // A generic object: keys in sorted order.
    std::string out = "{\"message\":";
    write_string(out, text::connecting_to_peer);
    out += ",\"type\":\"status\"}";
    return out;
}

// How a step of the match connection leaves it: going on, ended quietly (the game itself
// ended it by dropping the session), or failed with the text the game is told.
struct Verdict {
    bool ended = false;
    Result<void> outcome;

    static Verdict go_on() { return {}; }
    static Verdict end() { return {true, {}}; }
    static Verdict fail(const char* text) { return {true, Failure{text}}; }
};

// What the match connection keeps between its steps.
struct MatchRun {
    std::shared_ptr<Socket> socket;
    SessionEnds& ends;
    bool start_seen = false;

    // Once the match has started, a failed send is a lost connection, as a failed read is:
    // whichever of the two notices it first must not change the text.
    Verdict lost() const { return Verdict::fail(start_seen ? text::connection_lost : text::unreachable); }

    // Hands an item to the game. A game that already dropped the session ends nothing here:
    // the closure of its text queue ends the connection, with a proper goodbye.
    Verdict deliver(Inbound item) const {
        if (ends.offer(std::move(item)) || !ends.inbound.connected()) return Verdict::go_on();
        return Verdict::fail(text::invalid_data);
    }
};

// Step 1: the WebSocket and the hello. The game dropping the session cuts it short.
asio::awaitable<Verdict> open_match(TaskState& task, MatchRun& run, const Endpoint& endpoint,
                                    const std::string& hello) {
    task.on_game_gone = [socket = run.socket] { socket->abort(); };
    auto connect = run.socket->connect(endpoint);
    const beast::error_code connect_error = co_await std::move(connect);
    if (run.ends.texts.senders_gone()) co_return Verdict::end();
    if (connect_error) co_return Verdict::fail(text::unreachable);
    auto send_hello = run.socket->write(hello);
    const beast::error_code hello_error = co_await std::move(send_hello);
    task.on_game_gone = nullptr;
    if (hello_error) co_return Verdict::fail(text::unreachable);
    co_return Verdict::go_on();
}

// A text from the game goes to the server; the game dropping the session says goodbye.
asio::awaitable<Verdict> on_game_text(MatchRun& run) {
    std::optional<std::string> text;
    if (run.ends.texts.try_receive(text) == queue::Status::closed) {
        auto close = run.socket->close(close_answer_limit);
        co_await std::move(close);
        co_return Verdict::end();
    }
    if (!text) co_return Verdict::go_on();
    auto write = run.socket->write(*text);
    if (const beast::error_code ec = co_await std::move(write)) co_return run.lost();
    co_return Verdict::go_on();
}

// A lobby start for a peer match hands the connection to the peer session, which runs until
// the match ends; the server then carries only the signalling.
asio::awaitable<Verdict> hand_over_to_peer(TaskState& task, MatchRun& run, std::string start) {
    run.ends.offer(Inbound{Inbound::Text{peer_status_text()}});
    auto peer = connect_peer(run.socket, task.bell, std::move(start), run.ends);
    const bool ok = co_await std::move(peer);
    co_return ok ? Verdict::end() : Verdict::fail(text::peer_failed);
}

// A message from the server: frames and texts go to the game; before the start, the start
// message decides whether the match runs here or between the peers.
asio::awaitable<Verdict> on_server_message(TaskState& task, MatchRun& run) {
    Incoming in = *run.socket->take();
    if (in.kind == Incoming::Kind::ended) co_return run.lost();
    if (in.kind == Incoming::Kind::binary) {
        if (!run.start_seen) co_return Verdict::fail(text::unreachable);
        std::vector<std::uint8_t> bytes(in.data.begin(), in.data.end());
        co_return run.deliver(Inbound{Inbound::Binary{std::move(bytes)}});
    }
    if (!run.start_seen) {
        bool p2p = false;
        const auto start = lobby_start(in.data, p2p);
        if (!start) co_return Verdict::fail(text::invalid_data);
        run.start_seen = *start;
        if (p2p) {
            auto peer = hand_over_to_peer(task, run, std::move(in.data));
            co_return co_await std::move(peer);
        }
    }
    co_return run.deliver(Inbound{Inbound::Text{std::move(in.data)}});
}

// A failure's detail is the text the game is told.
asio::awaitable<Result<void>> match_connection(TaskState& task, const std::string& url, const std::string& hello,
                                               SessionEnds& ends) {
    const auto executor = co_await asio::this_coro::executor;
    const auto endpoint = parse_endpoint(url);
    if (!endpoint) co_return Failure{text::unreachable};
    MatchRun run{std::make_shared<Socket>(executor, endpoint->tls), ends};

    auto open = open_match(task, run, *endpoint, hello);
    Verdict verdict = co_await std::move(open);
    if (!verdict.ended) {
        run.socket->start_reading(task.bell);
        enum Source : std::size_t { game_source, server_source };
        queue::Turns<2> turns;
        while (!verdict.ended) {
            const auto source = turns.next({ends.texts.ready(), run.socket->has_incoming()});
            if (!source) {
                auto wait = task.bell->sleep();
                co_await std::move(wait);
            } else if (source == game_source) {
                auto step = on_game_text(run);
                verdict = co_await std::move(step);
            } else {
                auto step = on_server_message(task, run);
                verdict = co_await std::move(step);
            }
        }
    }
    run.socket->abort();
    co_return verdict.outcome;
}

asio::awaitable<void> transport_task(std::string url, std::string first_text, bool for_leaderboard,
                                     SessionEnds& ends) {
    const auto executor = co_await asio::this_coro::executor;
    auto task = std::make_shared<TaskState>(executor);
    // Runs on the game thread with the queue's lock held: it only posts to the event loop.
    ends.texts.on_ready([executor, weak = std::weak_ptr<TaskState>(task), &ends] {
        asio::post(executor, [weak, &ends] {
            auto t = weak.lock();
            if (!t) return;
            t->bell->ring();
            if (t->on_game_gone && ends.texts.senders_gone()) t->on_game_gone();
        });
    });

    Result<void> outcome;
    try {
        if (for_leaderboard) {
            auto request = leaderboard_request(*task, url, first_text, ends);
            outcome = co_await std::move(request);
        } else {
            auto connection = match_connection(*task, url, first_text, ends);
            outcome = co_await std::move(connection);
        }
    } catch (const std::exception&) {
        // Only set-up can throw (a TLS context that cannot be built, memory): the edge of the
        // session thread, where it becomes the session's failure.
        outcome = Failure{for_leaderboard ? text::leaderboard_unavailable : text::unreachable};
    }
    ends.texts.on_ready(nullptr);
    if (!outcome) ends.offer(Inbound{Inbound::Error{outcome.failure().detail}});
}

// Session threads are detached, yet at program exit they must let go of the libraries'
// static state (simdjson's implementations, OpenSSL, Asio's thread keys) before the exit
// handlers destroy it. An exit hook, registered after that state exists, stops every running
// event loop and waits a moment for the threads to finish with it. Never freed, so that it
// outlives every thread.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<asio::io_context*> loops;
    std::size_t busy = 0;  // threads that may still touch shared state
    bool exiting = false;
};

Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

void stop_sessions_at_exit() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.exiting = true;
    for (asio::io_context* loop : r.loops) loop->stop();
    r.idle.wait_for(lock, exit_wait_limit, [&r] { return r.busy == 0; });
}

// Builds the static state a session uses, then registers the exit hook after it, so that the
// hook runs before that state is destroyed.
void prepare_sessions() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)simdjson::get_active_implementation()->name();
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        (void)http::string_to_field("Host");
        std::atexit(stop_sessions_at_exit);
    });
}

// The loop could not be built or the task broke: the game sees the disconnect, the log says why.
void log_failure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log::error("net", std::string("session thread ended: ") + e.what());
    } catch (...) {
        log::error("net", "session thread ended: an exception of unknown type");
    }
}

}  // namespace

void session_thread(std::string url, std::string first_text, bool for_leaderboard, SessionEnds ends) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.exiting) return;
        ++r.busy;
    }
    std::unique_ptr<asio::io_context> loop;
    try {
        loop = std::make_unique<asio::io_context>(1);
        {
            std::lock_guard lock(r.mutex);
            r.loops.push_back(loop.get());
            if (r.exiting) loop->stop();
        }
        asio::co_spawn(*loop, transport_task(std::move(url), std::move(first_text), for_leaderboard, ends),
                       log_failure);
        loop->run();
    } catch (...) {
        log_failure(std::current_exception());
    }
    // No wake-up may reach the loop once it is gone.
    ends.texts.on_ready(nullptr);
    {
        std::lock_guard lock(r.mutex);
        std::erase(r.loops, loop.get());
    }
    loop.reset();
    ends.inbound.reset();
    ends.texts.reset();
    {
        std::lock_guard lock(r.mutex);
        --r.busy;
    }
    r.idle.notify_all();
}

Transport::Linked Transport::link(std::size_t inbound_slots) {
    auto inbound = queue::make<Inbound>(inbound_slots);
    auto texts = queue::make<std::string>(outbound_capacity);
    Linked linked;
    linked.transport.inbound_ = std::move(inbound.receiver);
    linked.transport.outbound_ = std::move(texts.sender);
    linked.ends.inbound = std::move(inbound.sender);
    linked.ends.texts = std::move(texts.receiver);
    return linked;
}

Transport Transport::open(std::string url, std::string first_text, bool for_leaderboard) {
    prepare_sessions();
    Linked linked = link();
    try {
        std::thread(session_thread, std::move(url), std::move(first_text), for_leaderboard, std::move(linked.ends))
            .detach();
    } catch (const std::system_error&) {
        // No thread: its queue ends are gone with the exception, so the game sees a disconnect.
    }
    return std::move(linked.transport);
}

Transport Transport::failed(std::string message) {
    auto inbound = queue::make<Inbound>(1);
    inbound.sender.try_send(Inbound{Inbound::Error{std::move(message)}});
    Transport transport;
    transport.inbound_ = std::move(inbound.receiver);
    // An unset sender refuses every text, like a closed queue.
    return transport;
}

bool Transport::send(std::string text) {
    const bool final_state = text.find(finished_marker) != std::string::npos;
    return outbound_.try_send_if(std::move(text),
                                 [final_state](std::size_t free) { return final_state || free >= outbound_reserve; });
}

}  // namespace morvel
