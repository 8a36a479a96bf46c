/*
 * Tests the message queue first from one thread and then across threads. Messages go in through
 * post and send, which share one queue, and come out through next, which gives up after its
 * timeout. The threaded tests use long timeouts only as an upper bound, so a passing run does not
 * wait them out.
 */
#include "platform/message.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Message;
using platform::QueueTarget;
using platform::WM_USER;

TEST(QueueTarget, PostAndSendQueueInArrivalOrder) {
    QueueTarget q;
    platform::MessageTarget& target = q;
    std::string text = "Datei gesendet";
    target.post({WM_USER + 1, 10, 20, text});
    text.clear(); // the message holds its own copy
    target.send({WM_USER + 2, -1, 0, {}});
    target.post({WM_USER + 3, 0, 0, {}});
    EXPECT_EQ(q.pending(), 3u);

    // A zero timeout is enough, because next looks at the queue before it waits.
    auto m = q.next(0ms);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, WM_USER + 1);
    EXPECT_EQ(m->wparam, 10);
    EXPECT_EQ(m->lparam, 20);
    EXPECT_EQ(m->text, "Datei gesendet");
    EXPECT_EQ(q.next(0ms)->id, WM_USER + 2);
    EXPECT_EQ(q.next(0ms)->id, WM_USER + 3);
    EXPECT_EQ(q.pending(), 0u);
}

TEST(QueueTarget, NextTimesOutWhenEmpty) {
    QueueTarget q;
    // The steady clock is not moved by changes of the system time; a spurious wake-up cannot end
    // the wait early, since next checks the queue again.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.next(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(QueueTarget, NextWakesForMessageFromAnotherThread) {
    QueueTarget q;
    std::thread sender([&] {
        // The pause makes it likely that next is already waiting, but the test also passes if the
        // message arrives first.
        std::this_thread::sleep_for(20ms);
        q.send({WM_USER + 7, 1, 2, {}});
    });
    auto m = q.next(5s);
    // Joined before the assertion, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the program.
    sender.join();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, WM_USER + 7);
}

TEST(QueueTarget, KeepsEachSendersOrderAcrossThreads) {
    QueueTarget q;
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&q, t] {
            // wparam carries the sender and lparam its running number, so the reader can check
            // order per sender.
            for (int i = 0; i < per_thread; ++i)
                q.post({WM_USER, t, i, {}});
        });
    std::map<std::intptr_t, std::intptr_t> next_seq;
    int received = 0;
    while (received < threads * per_thread) {
        auto m = q.next(5s);
        ASSERT_TRUE(m) << "after " << received;
        // The map starts a new sender at 0. Senders may interleave freely: (0,0), (2,0), (0,1)
        // passes, while (0,1) before (0,0) fails.
        EXPECT_EQ(m->lparam, next_seq[m->wparam]++) << "sender " << m->wparam;
        ++received;
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(q.pending(), 0u);
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next_seq[t], per_thread);
}
