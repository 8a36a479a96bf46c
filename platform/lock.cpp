#include "platform/lock.h"

#include "platform/dir.h"
#include "platform/hash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// flock without waiting: 0 locked, EWOULDBLOCK busy, another errno failed.
int lock_fd(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    return errno == EINTR ? EWOULDBLOCK : errno;
}

} // namespace

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void DirectoryLock::release() noexcept {
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor of the description ends the lock
    m_fd = -1;
}

DirectoryLock::Result DirectoryLock::try_lock(const fs::path& dir, std::error_code& ec) {
    release();
    ec.clear();
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return Result::failed;
    }
    int rc = lock_fd(fd);
    if (rc == 0) {
        m_fd = fd;
        return Result::locked;
    }
    if (rc == EWOULDBLOCK) {
        ::close(fd);
        return Result::busy;
    }
    // Some network file systems lock no directories: a lock file of this user stands in for it.
    fs::path real = fs::canonical(dir, ec);
    ::close(fd);
    if (ec)
        return Result::failed;
    fs::path file;
    try {
        file = private_temp_dir() / fmt::format("send-{:016x}.lock", fnv1a(real.string()));
    } catch (const std::exception&) {
        ec.assign(rc, std::generic_category());
        return Result::failed;
    }
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return Result::failed;
    }
    rc = lock_fd(fd);
    if (rc == 0) {
        m_fd = fd;
        return Result::locked;
    }
    ::close(fd);
    if (rc == EWOULDBLOCK)
        return Result::busy;
    ec.assign(rc, std::generic_category());
    return Result::failed;
}

void halt_point(std::string_view name) {
    // Read at each pass: a test may set it in a process it forked.
    const char* v = std::getenv("TRNVL_TEST_HALT_AT");
    const std::string setting(v ? v : "");
    if (setting.empty())
        return;
    std::size_t colon = setting.rfind(':');
    if (colon == std::string::npos || std::string_view(setting).substr(0, colon) != name)
        return;
    static std::atomic<long> hits{0};
    long wanted = std::strtol(setting.c_str() + colon + 1, nullptr, 10);
    if (++hits == wanted)
        ::raise(SIGSTOP);
}

} // namespace platform
