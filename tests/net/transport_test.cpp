// The game's end of a session: shedding near a full text queue, the failed transport, and
// what each side sees when the other goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "morvel_net/transport.h"

namespace morvel {
namespace {

const std::string final_state = "{\"type\":\"state\",\"state\":{\"phase\":\"finished\"}}";

TEST(Transport, SendShedsOrdinaryTextsWhenFewerThanFourSlotsAreFree) {
    auto [transport, ends] = Transport::link();
    // The session thread is stalled: nothing is taken.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(transport.send("text " + std::to_string(i)));
    EXPECT_TRUE(transport.send("ninth"));        // 4 free before it
    EXPECT_FALSE(transport.send("tenth"));       // 3 free: shed
    EXPECT_TRUE(transport.send(final_state));    // the final state still fits ...
    EXPECT_TRUE(transport.send(final_state));
    EXPECT_TRUE(transport.send(final_state));    // ... until all 12 slots are taken
    EXPECT_FALSE(transport.send(final_state));   // full: even the final state is refused
    EXPECT_FALSE(transport.send("{\"phase\": \"finished\"}"));  // the marker is the exact text

    // Taking one frees a slot, but fewer than 4 are free: ordinary texts still wait.
    std::optional<std::string> text;
    ASSERT_EQ(ends.texts.try_receive(text), queue::Status::item);
    EXPECT_EQ(*text, "text 0");
    EXPECT_FALSE(transport.send("ordinary"));
    EXPECT_TRUE(transport.send(final_state));
}

TEST(Transport, FailedReportsOneErrorThenTheDisconnectAndRefusesTexts) {
    Transport transport = Transport::failed("Invalid server address.");
    EXPECT_FALSE(transport.send("hello"));
    std::optional<Inbound> item;
    ASSERT_EQ(transport.receive(item), queue::Status::item);
    ASSERT_TRUE(std::holds_alternative<Inbound::Error>(item->value));
    EXPECT_EQ(std::get<Inbound::Error>(item->value).message, "Invalid server address.");
    item.reset();
    EXPECT_EQ(transport.receive(item), queue::Status::closed);
    EXPECT_EQ(transport.receive(item), queue::Status::closed);
}

TEST(Transport, EitherSideGoingFirstIsSeenByTheOther) {
    {
        auto linked = Transport::link();
        int rings = 0;
        linked.ends.texts.on_ready([&rings] { ++rings; });
        ASSERT_TRUE(linked.transport.send("queued before the drop"));
        EXPECT_EQ(rings, 1);
        { Transport gone = std::move(linked.transport); }
        EXPECT_EQ(rings, 2);  // dropping the game side wakes the session thread
        // What was queued still arrives, then the queue reads as closed.
        std::optional<std::string> text;
        EXPECT_EQ(linked.ends.texts.try_receive(text), queue::Status::item);
        EXPECT_EQ(linked.ends.texts.try_receive(text), queue::Status::closed);
        EXPECT_FALSE(linked.ends.inbound.try_send(Inbound{Inbound::Text{"nobody reads"}}));
        EXPECT_FALSE(linked.ends.inbound.connected());
    }
    {
        auto linked = Transport::link();
        ASSERT_TRUE(linked.ends.inbound.try_send(Inbound{Inbound::Text{"last words"}}));
        { SessionEnds gone = std::move(linked.ends); }
        std::optional<Inbound> item;
        EXPECT_EQ(linked.transport.receive(item), queue::Status::item);
        EXPECT_EQ(linked.transport.receive(item), queue::Status::closed);
        EXPECT_FALSE(linked.transport.send("nobody reads"));
    }
}

TEST(Transport, InboundQueueHoldsAtMost256Items) {
    auto [transport, ends] = Transport::link();
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(ends.inbound.try_send(Inbound{Inbound::Text{"x"}}));
    EXPECT_FALSE(ends.inbound.try_send(Inbound{Inbound::Text{"x"}}));
}

TEST(Transport, ASessionThreadThatBreaksSaysWhyInTheLog) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime checks whether memory is readable through a pipe, which a process
    // out of descriptors cannot make. The plain build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes for itself";
#endif
    // With no descriptor left its event loop cannot start: the game sees the disconnect, and
    // the log has one line that says why.
    auto linked = Transport::link();
    ::testing::internal::CaptureStderr();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none_left = saved;
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
    session_thread("ws://127.0.0.1:9/ws", "{}", false, std::move(linked.ends));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();

    std::optional<Inbound> item;
    EXPECT_EQ(linked.transport.receive(item), queue::Status::closed);
    EXPECT_EQ(log.rfind("ERROR net: session thread ended: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "[" << log << "]";
}

}  // namespace
}  // namespace morvel
