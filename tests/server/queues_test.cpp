// The queues that cross between event loops: a client's outgoing queue (lobby → connection)
// and the lobby's event queue (connections → lobby), driven from real threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>
#include <vector>

#include "lobby.h"
#include "outbox.h"

namespace vantor::testing {
namespace {

namespace asio = boost::asio;

WsMessage text(int n) { return WsMessage{std::to_string(n), false}; }

TEST(Outbox, BoundedCountsUnsentAndClosesAfterDelivering) {
    asio::io_context loop(1);
    Outbox box = make_outbox(3, loop.get_executor());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(box.sender.try_send(text(i)));
    EXPECT_FALSE(box.sender.try_send(text(3))) << "a full queue loses the message";
    EXPECT_EQ(box.sender.queued(), 3u);

    std::vector<WsMessage> taken;
    EXPECT_EQ(box.receiver.take_all(taken), OutboxReceiver::Status::messages);
    ASSERT_EQ(taken.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(taken[i].bytes(), std::to_string(i));
    // Taken but not yet on the wire still counts, for the capacity and for congestion.
    EXPECT_EQ(box.sender.queued(), 3u);
    EXPECT_FALSE(box.sender.try_send(text(4)));
    box.receiver.started();
    EXPECT_EQ(box.sender.queued(), 2u);
    EXPECT_TRUE(box.sender.try_send(text(5)));

    // The last sender goes: what was queued is still delivered, then the queue reports closure.
    OutboxSender copy = box.sender;
    box.sender = OutboxSender();
    EXPECT_TRUE(copy.receiver_alive());
    copy = OutboxSender();
    taken.clear();
    EXPECT_EQ(box.receiver.take_all(taken), OutboxReceiver::Status::messages);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].bytes(), "5");
    EXPECT_EQ(box.receiver.take_all(taken), OutboxReceiver::Status::closed);
}

TEST(Outbox, AGoneReceiverRefusesMessages) {
    asio::io_context loop(1);
    Outbox box = make_outbox(4, loop.get_executor());
    { OutboxReceiver gone = std::move(box.receiver); }
    EXPECT_FALSE(box.sender.receiver_alive());
    EXPECT_FALSE(box.sender.try_send(text(1)));
    EXPECT_EQ(box.sender.queued(), 0u);
}

// A receiver parked on its own loop gets every message another thread sends, in order, and
// ends when the sender goes.
TEST(Outbox, AParkedReceiverIsWokenFromAnotherThread) {
    constexpr int count = 20000;
    asio::io_context loop(1);
    Outbox box = make_outbox(32, loop.get_executor());
    std::vector<int> received;
    bool closed = false;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            std::vector<WsMessage> batch;
            for (;;) {
                const auto status = box.receiver.take_all(batch);
                if (status == OutboxReceiver::Status::closed) break;
                if (status == OutboxReceiver::Status::empty) {
                    co_await box.receiver.wait();
                    continue;
                }
                for (const WsMessage& m : batch) {
                    box.receiver.started();
                    received.push_back(std::stoi(std::string(m.bytes())));
                }
                batch.clear();
            }
            closed = true;
        },
        asio::detached);
    std::thread lobby([sender = std::move(box.sender)]() mutable {
        for (int i = 0; i < count; ++i) {
            // A full queue loses messages; this sender retries so that the order can be checked.
            while (!sender.try_send(text(i))) std::this_thread::yield();
        }
    });
    loop.run();
    lobby.join();
    EXPECT_TRUE(closed);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], i);
}

// Senders on several loops wait while the lobby's queue is full and get in, in order per
// sender, as the lobby takes events; the lobby sleeps until an event or a poke arrives.
TEST(LobbyEvents, FullQueueMakesSendersWaitAndNothingIsLost) {
    constexpr int senders = 4;
    constexpr int per_sender = 3000;
    asio::io_context lobby_loop(1);
    auto events = std::make_shared<lobby::Events>(8, lobby_loop.get_executor());
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        loops.push_back(std::make_unique<asio::io_context>(1));
        asio::co_spawn(
            *loops.back(),
            [events, s]() -> asio::awaitable<void> {
                for (int i = 0; i < per_sender; ++i) {
                    lobby::Event e = lobby::Leave{static_cast<std::uint64_t>(s) << 32 | static_cast<std::uint64_t>(i)};
                    const bool sent = co_await events->send(std::move(e));
                    if (!sent) co_return;
                }
            },
            asio::detached);
        threads.emplace_back([&loop = *loops.back()] { loop.run(); });
    }

    std::vector<int> next(senders, 0);
    int total = 0;
    bool in_order = true;
    asio::co_spawn(
        lobby_loop,
        [&]() -> asio::awaitable<void> {
            std::vector<lobby::Event> batch;
            while (total < senders * per_sender) {
                co_await events->wait_until(std::chrono::steady_clock::time_point::max());
                events->take(batch, lobby::batch_size);
                for (const lobby::Event& e : batch) {
                    const std::uint64_t client = std::get<lobby::Leave>(e).client;
                    const auto s = static_cast<int>(client >> 32);
                    in_order = in_order && static_cast<int>(client & 0xffffffffu) == next[s];
                    ++next[s];
                    ++total;
                }
                batch.clear();
            }
        },
        asio::detached);
    lobby_loop.run();
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, senders * per_sender);
    EXPECT_TRUE(in_order);

    // Once the lobby is gone, senders fail instead of waiting.
    events->close();
    lobby::Event late = lobby::Leave{1};
    EXPECT_FALSE(events->try_send(late));
}

}  // namespace
}  // namespace vantor::testing
