// The worker threads of a job run its body and are gone when the job returns: nothing of a
// load's threads outlives the load.
#include "model/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>

namespace {

std::atomic<int> g_beendet{0};

// Its destructor runs when a thread that touched it ends.
struct AmEnde {
    ~AmEnde() { ++g_beendet; }
};
thread_local AmEnde t_amEnde;

// A job's body that notes the threads it ran on; each of them touches t_amEnde.
struct Faeden {
    std::mutex m;
    std::set<std::thread::id> ids;
    void operator()() noexcept {
        (void)&t_amEnde;
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
    }
};

} // namespace

TEST(WorkerPool, RunsTheBodyOnEveryThreadAndJoinsThemBeforeReturning) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        g_beendet = 0;
        Faeden body;
        worker_pool::run(threads, body);
        EXPECT_EQ(body.ids.size(), threads);
        EXPECT_TRUE(body.ids.count(std::this_thread::get_id())) << "the calling thread is one of them";
        // Every helper thread has ended (its thread-local objects are gone): it was joined.
        EXPECT_EQ(g_beendet.load(), static_cast<int>(threads) - 1);
    }
}

TEST(WorkerPool, UsableThreadsStayWithinTheLimit) {
    EXPECT_EQ(worker_pool::usable_threads(1), 1u);
    EXPECT_EQ(worker_pool::usable_threads(0), 1u);
    EXPECT_GE(worker_pool::usable_threads(8), 1u);
    EXPECT_LE(worker_pool::usable_threads(8), 8u);
}

TEST(WorkerPool, UsableThreadsFollowTheAffinityMask) {
    // A thread pinned to one processor, as taskset pins a program: a job there starts no helper.
    std::size_t gepinnt = 0;
    bool pinned = false;
    std::thread([&] {
        cpu_set_t einer;
        CPU_ZERO(&einer);
        CPU_SET(::sched_getcpu(), &einer);
        pinned = ::sched_setaffinity(0, sizeof einer, &einer) == 0;
        gepinnt = worker_pool::usable_threads(8);
    }).join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(gepinnt, 1u);
}

TEST(WorkerPoolCrew, KeepsItsThreadsFromOneJobToTheNextAndJoinsThemWhenItGoes) {
    g_beendet = 0;
    {
        worker_pool::Crew crew;
        Faeden erste;
        crew.run(4, erste);
        EXPECT_EQ(erste.ids.size(), 4u);
        EXPECT_TRUE(erste.ids.count(std::this_thread::get_id()));
        EXPECT_EQ(crew.size(), 3u);

        // The next job runs on the same threads; one that wants fewer leaves the others waiting.
        Faeden zweite;
        crew.run(4, zweite);
        EXPECT_EQ(zweite.ids, erste.ids);
        Faeden kleine;
        crew.run(2, kleine);
        EXPECT_EQ(kleine.ids.size(), 2u);
        EXPECT_TRUE(std::includes(erste.ids.begin(), erste.ids.end(), kleine.ids.begin(), kleine.ids.end()));
        EXPECT_EQ(crew.size(), 3u);
        EXPECT_EQ(g_beendet.load(), 0) << "no thread ends while the crew is there";
    }
    EXPECT_EQ(g_beendet.load(), 3) << "each of the crew's threads was joined when it went";
}

TEST(WorkerPoolCrew, EveryJobRunsOnAsManyThreadsAsItWants) {
    // Jobs of changing size one after the other, as fast as they come: none waits forever, none
    // runs on a thread twice or on too few.
    worker_pool::Crew crew;
    for (int job = 0; job < 300; ++job) {
        const std::size_t threads = 1 + static_cast<std::size_t>(job % 6);
        std::atomic<std::size_t> laeufe{0};
        auto body = [&]() noexcept { ++laeufe; };
        crew.run(threads, body);
        ASSERT_EQ(laeufe.load(), threads) << "job " << job;
    }
    EXPECT_EQ(crew.size(), 5u);
}
