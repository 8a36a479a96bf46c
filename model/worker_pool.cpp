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

} // namespace worker_pool
