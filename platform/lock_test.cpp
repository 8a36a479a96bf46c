/*
 * Checks DirectoryLock against real directories and real processes: exclusion, release, moving,
 * the death of a holder and a missing directory. Rivals are either a second object in this process
 * or a forked child. Both conflict because try_lock opens the directory anew, and flock belongs to
 * that open description, not to the process.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::DirectoryLock;
using Result = DirectoryLock::Result;

namespace {

fs::path fresh_dir(const std::string& name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Runs body in a child process and returns its exit code (or 128 + the signal that ended it).
template <typename F> int in_child(F body) {
    // The child leaves through _exit, so the exit handlers and static destructors inherited from
    // the test program do not run a second time.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by SIGKILL (9) gives 137, which cannot be taken for the 0 or 1 of a body.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(DirectoryLock, OneHolderPerDirectoryUntilReleased) {
    fs::path d = fresh_dir("lock_one");
    fs::create_directories(d / "other");
    std::error_code ec;
    DirectoryLock first;
    ASSERT_EQ(first.try_lock(d, ec), Result::locked) << ec.message();
    EXPECT_TRUE(first.held());
    // A second lock is refused, within this process as from another one.
    DirectoryLock second;
    EXPECT_EQ(second.try_lock(d, ec), Result::busy);
    EXPECT_FALSE(second.held());
    // The child also inherits the descriptor of the first lock, but its exit does not end that
    // lock, since the parent keeps the same description open.
    EXPECT_EQ(in_child([&] {
                  DirectoryLock l;
                  std::error_code e;
                  return l.try_lock(d, e) == Result::busy ? 0 : 1;
              }),
              0);
    // Another directory is free; a path with another spelling names the same directory.
    DirectoryLock nebenan;
    // A lock on the parent directory does not extend to the directories below it.
    EXPECT_EQ(nebenan.try_lock(d / "other", ec), Result::locked);
    EXPECT_EQ(second.try_lock(d / "other" / "..", ec), Result::busy);

    // Moving sets the source's descriptor to -1, so the lock has one owner and is closed once.
    DirectoryLock moved(std::move(first));
    EXPECT_EQ(second.try_lock(d, ec), Result::busy); // still held by the moved-to object
    moved.release();
    EXPECT_EQ(second.try_lock(d, ec), Result::locked);
}

TEST(DirectoryLock, KilledHolderLeavesNoLockAndAMissingDirectoryFails) {
    fs::path d = fresh_dir("lock_killed");
    int pipefd[2];
    // The pipe makes the parent wait until the child has tried the lock; without it the busy check
    // below could run too early.
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        DirectoryLock l;
        std::error_code e;
        char c = l.try_lock(d, e) == Result::locked ? 'L' : 'F';
        (void)!::write(pipefd[1], &c, 1);
        // Keeps the lock object alive, so that only the kill can end the lock.
        for (;;)
            ::pause();
    }
    ::close(pipefd[1]);
    char c = 0;
    // With the parent's write end closed, a child that died early yields end of file here instead
    // of a read that never returns.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::close(pipefd[0]);
    ASSERT_EQ(c, 'L');
    std::error_code ec;
    DirectoryLock waiting;
    EXPECT_EQ(waiting.try_lock(d, ec), Result::busy);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Tried only after waitpid, when the child is gone and its descriptors are closed; kill alone
    // returns without waiting for that.
    EXPECT_EQ(waiting.try_lock(d, ec), Result::locked);

    DirectoryLock missing;
    EXPECT_EQ(missing.try_lock(d / "fehlt", ec), Result::failed);
    // The errno of the failed open reaches the caller unchanged.
    EXPECT_EQ(ec.value(), ENOENT);
    EXPECT_FALSE(missing.held());
}
