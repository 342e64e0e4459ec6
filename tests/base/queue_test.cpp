// The shared bounded queue under its policies (refuse or wait when full, wake per item or
// only when parked), its held items, and the rule for taking turns between sources.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "morvel_base/queue.h"

namespace morvel::queue {
namespace {

TEST(Queue, EachItemWakesPerItemAndWhenTheLastSenderGoes) {
    auto q = make<int>(4);
    int wakes = 0;
    q.receiver.on_ready([&wakes] { ++wakes; });
    EXPECT_TRUE(q.sender.try_send(1));
    EXPECT_TRUE(q.sender.try_send(2));
    EXPECT_EQ(wakes, 2);
    Sender<int> copy = q.sender;
    q.sender.reset();
    EXPECT_EQ(wakes, 2) << "a sender is left";
    copy.reset();
    EXPECT_EQ(wakes, 3);
    // What was queued still comes out, then the closure.
    std::optional<int> item;
    EXPECT_EQ(q.receiver.try_receive(item), Status::item);
    EXPECT_EQ(q.receiver.try_receive(item), Status::item);
    EXPECT_EQ(*item, 2);
    EXPECT_EQ(q.receiver.try_receive(item), Status::closed);
}

TEST(Queue, WhenParkedWakesOnlyAParkedReceiverOnceAndAPokeStopsTheNextPark) {
    auto q = make<int, Full::refuse, Wake::when_parked>(8);
    int wakes = 0;
    q.receiver.on_ready([&wakes] { ++wakes; });
    EXPECT_TRUE(q.sender.try_send(1));
    EXPECT_EQ(wakes, 0) << "a busy receiver is not woken";
    EXPECT_FALSE(q.receiver.park()) << "an item waits";
    std::vector<int> out;
    EXPECT_EQ(q.receiver.take(out), Status::item);
    ASSERT_TRUE(q.receiver.park());
    EXPECT_TRUE(q.sender.try_send(2));
    EXPECT_TRUE(q.sender.try_send(3));
    EXPECT_EQ(wakes, 1) << "one wake per sleep, not per item";
    q.receiver.unpark();
    EXPECT_EQ(q.receiver.take(out), Status::item);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));

    q.receiver.poke();
    EXPECT_EQ(wakes, 1) << "not parked: the poke is kept for the next park";
    EXPECT_FALSE(q.receiver.park());
    EXPECT_TRUE(q.receiver.park()) << "a poke ends one sleep only";
    q.receiver.poke();
    EXPECT_EQ(wakes, 2);
}

TEST(Queue, HeldItemsCountUntilReleasedAndAGoneReceiverRefusesAndClears) {
    auto q = make<int>(2);
    EXPECT_TRUE(q.sender.try_send(1));
    EXPECT_TRUE(q.sender.try_send(2));
    EXPECT_FALSE(q.sender.try_send(3));
    std::vector<int> out;
    EXPECT_EQ(q.receiver.take(out, 1, Receiver<int>::Count::until_released), Status::item);
    EXPECT_EQ(q.sender.queued(), 2u);
    EXPECT_FALSE(q.sender.try_send(3)) << "a held item keeps its slot";
    q.receiver.release(1);
    EXPECT_EQ(q.sender.queued(), 1u);
    EXPECT_TRUE(q.sender.try_send(3));
    // try_send_if sees the free slots under the lock.
    std::size_t seen = 99;
    EXPECT_FALSE(q.sender.try_send_if(4, [&seen](std::size_t free) {
        seen = free;
        return true;
    }));
    EXPECT_EQ(seen, 0u);

    q.receiver.reset();
    EXPECT_FALSE(q.sender.connected());
    EXPECT_FALSE(q.sender.try_send(5));
    EXPECT_EQ(q.sender.queued(), 0u);
}

// Threads blocked on a full queue get in, in order per sender, as the receiver takes; closing
// the receiver lets blocked senders go with a refusal.
TEST(Queue, WaitingSendersBlockUntilRoomAndAreLetGoByTheReceiverLeaving) {
    constexpr int senders = 3;
    constexpr int per_sender = 500;
    auto q = make<int, Full::wait>(4);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([sender = q.sender, s] {
            for (int i = 0; i < per_sender; ++i) ASSERT_TRUE(sender.send(s * per_sender + i));
        });
    }
    q.sender.reset();
    std::vector<int> next(senders, 0);
    int total = 0;
    for (;;) {
        std::optional<int> item;
        const Status status = q.receiver.try_receive(item);
        if (status == Status::closed) break;
        if (status == Status::empty) {
            std::this_thread::yield();
            continue;
        }
        const int s = *item / per_sender;
        ASSERT_EQ(*item % per_sender, next[s]);
        ++next[s];
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, senders * per_sender);

    auto full = make<int, Full::wait>(1);
    ASSERT_TRUE(full.sender.send(1));
    std::atomic<bool> refused{false};
    std::thread blocked([&] { refused = !full.sender.send(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // bounded: lets it block
    full.receiver.reset();
    blocked.join();
    EXPECT_TRUE(refused);
}

// A sender that waits elsewhere: kept while the queue is full, called once when an item is
// taken, and never called once forgotten.
TEST(Queue, AWaiterIsCalledOnceWhenRoomComesUnlessForgotten) {
    auto q = make<int, Full::wait>(1);
    std::uint64_t id = 0;
    int item = 1;
    EXPECT_EQ(q.sender.try_send_or_wait(item, nullptr, id), Sent::queued);
    int calls = 0, forgotten_calls = 0;
    item = 2;
    EXPECT_EQ(q.sender.try_send_or_wait(item, [&calls] { ++calls; }, id), Sent::full);
    std::uint64_t other = 0;
    EXPECT_EQ(q.sender.try_send_or_wait(item, [&forgotten_calls] { ++forgotten_calls; }, other), Sent::full);
    q.sender.forget(other);
    std::optional<int> out;
    EXPECT_EQ(q.receiver.try_receive(out), Status::item);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q.sender.try_send_or_wait(item, nullptr, id), Sent::queued);
    EXPECT_EQ(q.receiver.try_receive(out), Status::item);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(forgotten_calls, 0);
    q.receiver.reset();
    EXPECT_EQ(q.sender.try_send_or_wait(item, nullptr, id), Sent::closed);
}

TEST(Turns, ServesTheFirstReadySourceAfterTheOneServedLast) {
    struct Case {
        std::array<bool, 3> ready;
        std::optional<std::size_t> served;
    };
    // One sequence: each line's choice depends on the one before it.
    const Case cases[] = {
        {{true, true, true}, 0},   {{true, true, true}, 1},    {{true, true, true}, 2},
        {{true, true, true}, 0},   {{true, false, true}, 2},   {{true, false, true}, 0},
        {{false, false, false}, std::nullopt},                 {{true, false, false}, 0},
        {{true, false, false}, 0}, {{false, true, true}, 1},   {{true, true, false}, 0},
    };
    Turns<3> turns;
    int line = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(turns.next(c.ready), c.served) << "line " << line;
        ++line;
    }
}

}  // namespace
}  // namespace morvel::queue
