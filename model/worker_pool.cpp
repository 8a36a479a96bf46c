#include "model/worker_pool.h"

#include "platform/sysinfo.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace worker_pool {

std::size_t usable_threads(std::size_t maxThreads) {
    // The affinity mask, not the machine's count: a load pinned to one core (taskset, a container)
    // that started a thread per core would have them take turns on it, each with a window of its own.
    return std::clamp<std::size_t>(platform::usable_processors(), 1, std::max<std::size_t>(maxThreads, 1));
}

void detail::run(std::size_t threads, const std::function<void()>& body) {
    std::vector<std::jthread> helpers;
    if (threads > 1) {
        helpers.reserve(threads - 1);
        try {
            while (helpers.size() < threads - 1)
                helpers.emplace_back(body);
        } catch (const std::system_error&) {
            // Fewer threads, or none: the calling thread and those started do the work.
        }
    }
    body();
    // The helpers are joined here, as each jthread goes.
}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    m_threads.clear(); // joins each
}

std::size_t Crew::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void Crew::wait_for_jobs(std::size_t index, std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stop || m_generation != seen; });
        if (m_stop)
            return;
        seen = m_generation;
        // A thread beyond the job's count sits it out; a job ends only after each of the ones it
        // wants has run it, so no thread misses a job it is wanted for.
        if (index >= m_wanted)
            continue;
        const std::function<void()>* job = m_job;
        lock.unlock();
        (*job)();
        lock.lock();
        if (--m_running == 0)
            m_done.notify_one();
    }
}

void Crew::run_job(std::size_t threads, const std::function<void()>& body) {
    const std::size_t helpers = threads > 1 ? threads - 1 : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            while (m_threads.size() < helpers) {
                // A thread started for this job takes part in it: it has seen the jobs before.
                const std::size_t index = m_threads.size();
                m_threads.emplace_back([this, index, seen = m_generation] { wait_for_jobs(index, seen); });
            }
        } catch (const std::system_error&) {
            // Fewer threads, or none: the calling thread and those there do the work.
        }
        m_job = &body;
        m_wanted = std::min(helpers, m_threads.size());
        m_running = m_wanted;
        ++m_generation;
    }
    m_work.notify_all();
    body();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_running == 0; });
    m_job = nullptr;
}

} // namespace worker_pool
