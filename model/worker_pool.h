#pragma once
// The threads of a job that splits into independent tasks (the ranges of a file's load): a few
// threads, the calling one among them, run the job's body, and the call returns once every one
// has returned from it. With run the threads live only as long as the call. A Crew keeps its
// threads from one job to the next of its owner (a file's pass over its types, then its load),
// since starting threads costs about as much as a small job, and joins them when it goes. A
// process that loads no large file starts none.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace worker_pool {

// How many threads a job may use: the processors the process may run on, at most maxThreads, at
// least 1.
std::size_t usable_threads(std::size_t maxThreads);

namespace detail {
void run(std::size_t threads, const std::function<void()>& body);
} // namespace detail

// Runs body on the calling thread and on up to threads - 1 more, and returns once every one has
// returned and been joined. body must not throw: what its tasks raise it keeps for its caller.
// When a thread cannot be started, the ones that run (the calling one at least) do the work.
template <class Body> void run(std::size_t threads, Body& body) {
    static_assert(std::is_nothrow_invocable_v<Body&>, "the body of a worker thread must be noexcept");
    detail::run(threads, [&body]() noexcept { body(); });
}

// Threads kept for the jobs of one owner; a job at a time. Its threads wait between jobs and are
// joined when the crew goes.
class Crew {
public:
    Crew() = default;
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // As worker_pool::run: body on the calling thread and on up to threads - 1 of the crew's,
    // which are started when the crew has fewer; returns once every one has returned from body.
    template <class Body> void run(std::size_t threads, Body& body) {
        static_assert(std::is_nothrow_invocable_v<Body&>, "the body of a worker thread must be noexcept");
        run_job(threads, [&body]() noexcept { body(); });
    }
    // Threads the crew keeps (for the tests).
    std::size_t size() const;

private:
    void run_job(std::size_t threads, const std::function<void()>& body);
    // The loop of the crew's thread index, which has seen the jobs up to seen.
    void wait_for_jobs(std::size_t index, std::uint64_t seen);

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // a job or the end
    std::condition_variable m_done; // the crew's threads of a job have returned from it
    std::vector<std::jthread> m_threads;
    const std::function<void()>* m_job = nullptr;
    std::uint64_t m_generation = 0; // counts the jobs
    std::size_t m_wanted = 0;       // the crew's threads that take part in the job at hand
    std::size_t m_running = 0;      // of those, the ones still in it
    bool m_stop = false;
};

} // namespace worker_pool
