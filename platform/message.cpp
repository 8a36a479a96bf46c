#include "platform/message.h"

namespace platform {

void QueueTarget::post(Message msg) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(msg));
    }
    m_cv.notify_one();
}

// Nothing handles messages here but the reader of the queue, so a sent message is queued
// like a posted one; the order between the two is kept.
void QueueTarget::send(Message msg) {
    post(std::move(msg));
}

std::optional<Message> QueueTarget::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
        return std::nullopt;
    Message msg = std::move(m_queue.front());
    m_queue.pop_front();
    return msg;
}

std::size_t QueueTarget::pending() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace platform
