/*
 * Exercises the event's two reset modes, its timeout and its wake-up across threads. The first two
 * tests stay on one thread and use zero timeouts to probe the flag without blocking. The last two
 * start threads, sleep briefly so that these are likely to be waiting, then set the event and join
 * before the final checks.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(0ms));
    e.set();
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_TRUE(e.wait_for(0ms));
    e.wait(); // returns at once
    EXPECT_TRUE(e.is_set());
    e.reset();
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(0ms));
    EXPECT_TRUE(Event(true, true).is_set());
}

TEST(Event, AutoResetReleasesOneWaitPerSet) {
    Event e(false, true);
    EXPECT_TRUE(e.is_set());
    EXPECT_TRUE(e.is_set()); // looking does not consume it
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(0ms));
    e.set();
    e.wait();
    EXPECT_FALSE(e.is_set());
}

TEST(Event, WaitForTimesOut) {
    Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait_for(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
    Event e;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        e.wait();
        woke = true;
    });
    std::this_thread::sleep_for(20ms);
    // Holds however late the waiter starts, since wait cannot return before set.
    EXPECT_FALSE(woke);
    e.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
    Event e(false, false);
    std::atomic<int> woke{0};
    auto wait = [&] {
        // The timeout lets the losing thread return, so that both joins finish.
        if (e.wait_for(300ms))
            ++woke;
    };
    std::thread a(wait), b(wait);
    std::this_thread::sleep_for(20ms);
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(woke, 1);
    EXPECT_FALSE(e.is_set());
}
