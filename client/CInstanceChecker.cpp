#include "client/CInstanceChecker.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>

#include <cstdio>

namespace {

// A forwarded text is "REQ:" and a path; anything longer is no request of ours.
constexpr qint64 kMaxText = 64 * 1024;

QString socketPath(const std::string& instanceName) {
    return QString::fromStdString(platform::instance_socket_path(instanceName).string());
}

} // namespace

CInstanceChecker::CInstanceChecker(std::string instanceName, QObject* parent)
    : QObject(parent), m_instanceName(std::move(instanceName)), m_lock(m_instanceName),
      m_windowLock(m_instanceName, platform::InstanceLock::Kind::window) {}

CInstanceChecker::~CInstanceChecker() {
    if (m_server)
        m_server->close(); // removes the socket file: no later start finds a stale one
}

bool CInstanceChecker::LockNamed() {
    if (m_lock.acquire())
        return true;
    std::fprintf(stderr, "trnvl_cl: single-instance lock unavailable: %s\n", m_lock.errorText().c_str());
    return false;
}

bool CInstanceChecker::PreviousInstanceRunning() {
    if (m_windowLock.held())
        return false; // this is the window
    // A window busy with a long request or a message box still holds its lock: only a window
    // that is gone lets it go, so no answer time decides here.
    platform::InstanceLock window(m_instanceName, platform::InstanceLock::Kind::window);
    if (!window.try_acquire()) {
        if (window.heldByOther())
            return true;
        std::fprintf(stderr, "trnvl_cl: single-instance window lock unavailable: %s\n",
                     window.errorText().c_str());
        return false;
    }
    window.release();
    // No window lives: a socket still there was left by one that ended without closing it (a
    // crash). Under the named lock no other start can be making it right now.
    try {
        QLocalServer::removeServer(socketPath(m_instanceName));
    } catch (const std::exception&) {
    }
    return false;
}

bool CInstanceChecker::ActivatePreviousInstance(const std::string& text) {
    return platform::hand_text_to_window(m_instanceName, text);
}

bool CInstanceChecker::TrackFirstInstance(Handler handler) {
    m_handler = std::move(handler);
    // A window opened without the single-instance start (after a standalone send) must not
    // take the socket of a window that already runs.
    if (!m_lock.held() && (!LockNamed() || PreviousInstanceRunning())) {
        m_lock.release();
        return false;
    }
    if (!m_windowLock.try_acquire()) {
        // Another window lives (opened beside the single-instance start), or the lock file
        // cannot be used: this window takes no requests.
        std::fprintf(stderr, "trnvl_cl: cannot take requests of later starts: %s\n",
                     m_windowLock.errorText().c_str());
        m_lock.release();
        return false;
    }
    bool ok = false;
    try {
        QString path = socketPath(m_instanceName);
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &CInstanceChecker::OnNewConnection);
        ok = m_server->listen(path);
        if (!ok)
            std::fprintf(stderr, "trnvl_cl: cannot take requests of later starts: %s\n",
                         qPrintable(m_server->errorString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trnvl_cl: cannot take requests of later starts: %s\n", e.what());
    }
    // A window that cannot take requests must not turn later starts away: they open their own.
    if (!ok)
        m_windowLock.release();
    m_lock.release();
    return ok;
}

void CInstanceChecker::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only the user's own programs may hand requests to the window.
        if (!platform::socket_peer_is_same_user(static_cast<int>(socket->socketDescriptor()))) {
            std::fprintf(stderr, "trnvl_cl: request of another user refused\n");
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CInstanceChecker::OnReadyRead(QLocalSocket* socket) {
    if (socket->property("handled").toBool())
        return;
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    qsizetype end = buffer.indexOf('\0');
    if (end < 0) {
        if (buffer.size() > kMaxText)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("handled", true);
    QPointer<QLocalSocket> alive(socket);
    std::string text = buffer.left(end).toStdString();
    if (m_handler)
        m_handler(text);
    if (alive) {
        alive->write("1");
        alive->flush();
        alive->disconnectFromServer();
    }
}
