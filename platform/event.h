#pragma once
// Event object: a flag threads can set, reset and wait for.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
public:
    // A manual-reset event stays set until reset; an auto-reset event clears when one waiter wakes.
    explicit Event(bool manual_reset = true, bool initially_set = false);

    void set();
    void reset();
    bool is_set() const;                              // does not consume an auto-reset event
    void wait();                                      // until set
    bool wait_for(std::chrono::milliseconds timeout); // true when set within the time

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

} // namespace platform
