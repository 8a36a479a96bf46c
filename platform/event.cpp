#include "platform/event.h"

namespace platform {

Event::Event(bool manual_reset, bool initially_set) : m_manual(manual_reset), m_set(initially_set) {}

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    // An auto-reset event releases a single waiter; waking them all would only make the rest sleep again.
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::is_set() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

void Event::wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_set; });
    if (!m_manual)
        m_set = false;
}

bool Event::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_set; }))
        return false;
    if (!m_manual)
        m_set = false;
    return true;
}

} // namespace platform
