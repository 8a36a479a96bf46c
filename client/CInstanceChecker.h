#pragma once
// Single instance of the main window per instance name: the named lock, and a local socket
// of the same name on which the running main window takes the requests of later starts.
// A later start connects, hands over its text ("REQ:" + request file, or nothing) and waits
// until the running window has handled it, message boxes included.

#include "platform/instance_lock.h"

#include <QObject>

#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

class CInstanceChecker : public QObject {
    Q_OBJECT
public:
    // Handles one forwarded text on the GUI thread; an empty text only asks to come to the front.
    using Handler = std::function<void(const std::string& text)>;

    explicit CInstanceChecker(std::string instanceName, QObject* parent = nullptr);
    ~CInstanceChecker() override;

    // Waits for the named lock (while another start is between taking it and showing its
    // window); false when the lock file cannot be used.
    bool LockNamed();
    // True when a main window of this instance name lives: it holds the window lock for its
    // whole life, busy or not. A socket left by a process that ended without closing it is removed.
    bool PreviousInstanceRunning();
    // Hands the text to the running window and waits for its answer; false when it cannot be reached.
    bool ActivatePreviousInstance(const std::string& text);
    // Takes the window lock, starts listening for later starts and releases the named lock;
    // false when another window of the instance name already lives or the socket cannot be
    // made (the window then runs without taking requests).
    bool TrackFirstInstance(Handler handler);

    const std::string& InstanceName() const { return m_instanceName; }
    bool IsLockHeld() const { return m_lock.held(); }

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    std::string m_instanceName;
    platform::InstanceLock m_lock;
    platform::InstanceLock m_windowLock; // held as long as this window lives
    QLocalServer* m_server = nullptr;
    Handler m_handler;
};
