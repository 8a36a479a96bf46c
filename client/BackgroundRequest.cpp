#include "client/BackgroundRequest.h"

#include <utility>

BackgroundRequest::BackgroundRequest(QObject* parent) : QObject(parent), GuiMessageTarget(this) {}

BackgroundRequest::~BackgroundRequest() {
    Cancel();
}

bool BackgroundRequest::Start(std::function<void()> done) {
    if (m_worker.busy())
        return false;
    if (!m_request.m_pCancelEvent)
        m_request.CreateEvents();
    m_request.m_pNotifyWnd = this;
    m_done = std::move(done);
    return StartPostRequest(m_request, m_worker);
}

void BackgroundRequest::Cancel() {
    if (!m_worker.busy())
        return;
    m_done = nullptr;
    m_worker.cancel(*m_request.m_pCancelEvent);
    ++m_staleEnds; // its end message is on the way all the same
}

void BackgroundRequest::handleMessage(const platform::Message& msg) {
    if (msg.id != WM_REQUEST_DONE)
        return;
    if (m_staleEnds > 0) { // the end of a request that was cancelled
        --m_staleEnds;
        return;
    }
    m_worker.finished(); // its last act was the end message: no wait
    if (auto done = std::exchange(m_done, nullptr))
        done();
}
