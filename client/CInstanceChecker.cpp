#include "client/CInstanceChecker.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>

#include <cstdio>

namespace {

// A forwarded text is "REQ:" and a path; anything longer is no request of ours.
constexpr qint64 kMaxText = 64 * 1024;
constexpr int kConnectMs = 3000;
// Asks only whether a window listens; never handed to the window's handler.
constexpr char kProbe[] = "PROBE";

QString socketPath(const std::string& instanceName) {
    return QString::fromStdString(platform::instance_socket_path(instanceName).string());
}

} // namespace

CInstanceChecker::CInstanceChecker(std::string instanceName, QObject* parent)
    : QObject(parent), m_instanceName(std::move(instanceName)), m_lock(m_instanceName) {}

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
    QString path;
    try {
        path = socketPath(m_instanceName);
    } catch (const std::exception&) {
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kConnectMs)) {
        // A window answers a probe at once; a socket that takes connections but never answers
        // (held by a leftover process of a window that died) counts as gone.
        probe.write(kProbe, sizeof kProbe);
        if (probe.waitForBytesWritten(kConnectMs)) {
            while (probe.bytesAvailable() == 0 && probe.waitForReadyRead(kConnectMs)) {
            }
            if (probe.read(1) == "1")
                return true;
        }
        probe.abort();
    }
    // Nobody answers: a window that ended without closing its socket (a crash). Under the
    // named lock no other start can be making it right now, so it is safe to remove.
    QLocalServer::removeServer(path);
    return false;
}

bool CInstanceChecker::ActivatePreviousInstance(const std::string& text) {
    QLocalSocket socket;
    try {
        socket.connectToServer(socketPath(m_instanceName));
    } catch (const std::exception&) {
        return false;
    }
    if (!socket.waitForConnected(kConnectMs))
        return false;
    QByteArray data = QByteArray::fromStdString(text);
    data.append('\0');
    socket.write(data);
    if (!socket.waitForBytesWritten(kConnectMs))
        return false;
    // The running window answers once its handler, and any message box it shows, has finished.
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(-1))
            return false;
    }
    return socket.read(1) == "1";
}

bool CInstanceChecker::TrackFirstInstance(Handler handler) {
    m_handler = std::move(handler);
    // A window opened without the single-instance start (after a standalone send) must not
    // take the socket of a window that already runs.
    if (!m_lock.held() && (!LockNamed() || PreviousInstanceRunning())) {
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
    if (m_handler && text != kProbe)
        m_handler(text);
    if (alive) {
        alive->write("1");
        alive->flush();
        alive->disconnectFromServer();
    }
}
