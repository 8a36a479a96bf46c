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
#include <unistd.h>

namespace platform {

namespace {

bool plain_name(std::string_view name) {
    if (name.empty() || !is_safe_path_component(name))
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

} // namespace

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
    m_fd = -1;
}

} // namespace platform
