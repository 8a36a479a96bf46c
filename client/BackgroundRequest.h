#pragma once
// A form POST of a window on a worker thread: the window keeps painting and taking requests of
// later starts while the server takes its time, and goes on with the answer on the GUI thread.

#include "client/QtBridge.h"
#include "net/CInternetRequest.h"
#include "net/WorkerThread.h"

#include <QObject>

#include <functional>

class BackgroundRequest : public QObject, public qtbridge::GuiMessageTarget {
public:
    explicit BackgroundRequest(QObject* parent = nullptr);
    ~BackgroundRequest() override; // stops a running request and waits for its worker

    // The record filled before Start and read in the done handler.
    CInternetRequest m_request;

    // Starts the POST of m_request; done runs on the GUI thread once it has ended. False (and
    // nothing started) while one runs.
    bool Start(std::function<void()> done);
    // A request was started and its end not yet handled.
    bool Busy() const { return m_worker.busy(); }
    // Stops a running request and waits for its worker; its done handler never runs.
    void Cancel();

private:
    void handleMessage(const platform::Message& msg) override;

    std::function<void()> m_done;
    int m_staleEnds = 0;   // end messages of cancelled requests still to come
    WorkerThread m_worker; // after the record it works on, so it ends first
};
