/*
 * Owns no state besides m_thread: whether it is joinable decides if start is refused and if
 * finished has anything to join.
 */
#include "net/WorkerThread.h"

WorkerThread::~WorkerThread() {
    finished();
}

bool WorkerThread::start(std::function<void()> proc) {
    if (busy())
        return false;
    m_thread = std::thread(std::move(proc));
    return true;
}

void WorkerThread::finished() {
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::cancel(platform::Event& cancelEvent) {
    cancelEvent.set();
    finished();
}
