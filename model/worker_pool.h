#pragma once
// The threads of a job that splits into independent tasks (the ranges of a file's load): a few
// threads, the calling one among them, run the job's body, and every thread is joined before the
// call returns. The threads live only as long as the call, so that nothing outlives the job that
// started it and a process that loads no large file starts none.

#include <cstddef>
#include <functional>
#include <type_traits>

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

} // namespace worker_pool
