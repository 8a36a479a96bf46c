#pragma once
// The owner's side of a worker thread: its busy flag, its start, and the cancel that waits once
// for its end. Used by the owner's thread only; the worker itself reports by messages.

#include "platform/event.h"

#include <functional>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread(); // an owner that goes away first waits for its worker
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The busy flag: a worker was started and its end not yet collected.
    bool busy() const { return m_thread.joinable(); }
    // Starts proc on a new thread; false (and nothing started) while busy.
    bool start(std::function<void()> proc);
    // The worker's end message arrived: collects the thread and clears the busy flag.
    void finished();
    // Sets the cancel event and, when a worker runs, waits once for its end; clears the busy flag.
    void cancel(platform::Event& cancelEvent);

private:
    std::thread m_thread;
};
