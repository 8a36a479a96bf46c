#pragma once
// Exclusive advisory locks that the kernel releases when their holder ends, however it ends,
// and test stops at named points of a long operation.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// An exclusive flock on a directory, held while the object lives. The lock is taken on the
// directory itself, so it needs no write access there; where the file system refuses locks on
// it, on a file in the private temporary directory named after the directory's real path.
class DirectoryLock {
public:
    enum class Result { locked, busy, failed };

    DirectoryLock() = default;
    ~DirectoryLock() { release(); }
    DirectoryLock(DirectoryLock&& other) noexcept;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Tries once, without waiting: locked (held from now on), busy (another open description
    // holds it, in this process or another) or failed (ec says why; nothing held).
    Result try_lock(const std::filesystem::path& dir, std::error_code& ec);
    bool held() const { return m_fd >= 0; }
    void release() noexcept;

private:
    int m_fd = -1;
};

// Test aid: with TRNVL_TEST_HALT_AT=name:n in the environment, the n-th call with that name
// stops the process (SIGSTOP), so that a test can kill it at exactly that point. Does nothing
// when the variable is not set.
void halt_point(std::string_view name);

} // namespace platform
