/*
 * Coordinates processes that share an instance name, so that a later start can hand its text to a
 * window already running. Each name has a start lock, a window lock and a Unix socket, whose paths
 * are derived from the same stem in the private temporary directory. Forwarding takes the start
 * lock, probes the window lock, and sends the text only if another holder has it.
 */
#include "platform/instance_lock.h"

#include "platform/dir.h"
#include "platform/hash.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

bool plain_name(std::string_view name) {
    if (name.empty() || !is_safe_path_component(name))
        return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which bytes above
    // 0x7F can have as plain char.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Connects to the window's socket, sends the text with its zero and waits for the one-byte answer
// the window gives once it has handled the text.
bool send_to_window(const std::filesystem::path& socketPath, std::string_view text) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& path = socketPath.native();
    // Equality is refused too, because the terminating zero must also fit.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    std::string data(text);
    data.push_back('\0');
    for (std::size_t done = 0; ok && done < data.size();) {
        // A send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns
        // a closed peer into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    char answer = 0;
    while (ok) {
        ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A connection closed without an answer gives n == 0 and counts as failure, as does any
        // byte but '1'.
        ok = n == 1 && answer == '1';
        break;
    }
    ::close(fd);
    return ok;
}

} // namespace

// The start lock is held until return, so other callers for this name wait their turn. A failed
// probe alone proves no window: the lock file may not have opened, hence the check of heldByOther.
ForwardResult forward_to_running_window(std::string_view instanceName, std::string_view text) {
    InstanceLock start(instanceName);
    if (!start.acquire())
        return ForwardResult::failed;
    InstanceLock window(instanceName, InstanceLock::Kind::window);
    if (window.try_acquire())
        return ForwardResult::no_window; // released with `window`: nobody holds it
    if (!window.heldByOther())
        return ForwardResult::failed;
    return hand_text_to_window(instanceName, text) ? ForwardResult::forwarded : ForwardResult::failed;
}

bool hand_text_to_window(std::string_view instanceName, std::string_view text) {
    try {
        return send_to_window(instance_socket_path(instanceName), text);
    } catch (const std::exception&) {
        return false;
    }
}

// The sum is directory, slash, name and five bytes of suffix: 20 + 1 + 10 + 5 = 36. Names that are
// too long or not plain get a hash of fixed length, the same in every process.
std::string instance_stem(std::string_view instanceName, const std::filesystem::path& dir) {
    // ".sock" is the longer of the two suffixes.
    if (plain_name(instanceName) && dir.string().size() + 1 + instanceName.size() + 5 <= kMaxSocketPath)
        return std::string(instanceName);
    return fmt::format("inst-{:016x}", fnv1a(instanceName));
}

std::filesystem::path instance_lock_path(std::string_view instanceName) {
    std::filesystem::path dir = private_temp_dir();
    return dir / (instance_stem(instanceName, dir) + ".lock");
}

std::filesystem::path instance_socket_path(std::string_view instanceName) {
    std::filesystem::path dir = private_temp_dir();
    return dir / (instance_stem(instanceName, dir) + ".sock");
}

std::filesystem::path instance_window_lock_path(std::string_view instanceName) {
    std::filesystem::path dir = private_temp_dir();
    return dir / (instance_stem(instanceName, dir) + ".window");
}

// Failure to get the peer's credentials counts as a different user.
bool socket_peer_is_same_user(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

InstanceLock::InstanceLock(std::string_view instanceName, Kind kind) : m_name(instanceName), m_kind(kind) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire() {
    return lock(true);
}

bool InstanceLock::try_acquire() {
    return lock(false);
}

// Does nothing if this object already holds the lock. Waiting or not differs only in LOCK_NB.
bool InstanceLock::lock(bool wait) {
    m_heldByOther = false;
    if (m_fd >= 0)
        return true;
    std::filesystem::path path;
    try {
        path = m_kind == Kind::window ? instance_window_lock_path(m_name) : instance_lock_path(m_name);
    } catch (const std::exception& e) {
        m_error = e.what();
        return false;
    }
    // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise keep the
    // lock alive.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = fmt::format("{}: {}", path.string(), std::strerror(errno));
        return false;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is used before close, which may change it.
        m_heldByOther = errno == EWOULDBLOCK;
        m_error = fmt::format("{}: {}", path.string(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::release() {
    if (m_fd < 0)
        return;
    // The file stays: removing it could let two starts lock two different files.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    // Makes a second release, such as the destructor's, do nothing.
    m_fd = -1;
}

} // namespace platform
