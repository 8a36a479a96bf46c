#pragma once
// Window messages between threads: a target that takes posted (queued) and sent (handled) messages.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

constexpr unsigned WM_USER = 0x0400;

struct Message {
    unsigned id = 0;
    std::intptr_t wparam = 0;
    std::intptr_t lparam = 0;
    std::string text; // a message's own copy of any text it carries
};

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Queues the message for the target's thread and returns at once.
    virtual void post(Message msg) = 0;
    // Delivers the message and returns when the target has handled it.
    virtual void send(Message msg) = 0;
};

// A target that keeps every message in arrival order, for tests and console use.
class QueueTarget : public MessageTarget {
public:
    void post(Message msg) override;
    void send(Message msg) override;
    // Next message, waiting up to timeout; none when the time ran out.
    std::optional<Message> next(std::chrono::milliseconds timeout);
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Message> m_queue;
};

} // namespace platform
