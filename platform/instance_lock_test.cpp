/*
 * Exercises the file names, the mutual exclusion and the socket peer check of the single-instance
 * start. The naming and locking tests first build a RuntimeDir, which points XDG_RUNTIME_DIR at a
 * fresh directory, so their lock files stay apart from those of a real session. It has to be
 * declared before the locks, so that they are destroyed while the variable is still set.
 * Contention is played out between several lock objects in one process, without a second program.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A private runtime directory of the test's own.
struct RuntimeDir {
    fs::path dir;
    explicit RuntimeDir(const std::string& name) {
        dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
        // Leftovers of an earlier run go first; the destructor only unsets the variable and leaves
        // the directory behind.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

} // namespace

TEST(InstanceLock, NamesOfLockAndSocket) {
    RuntimeDir rt("instance_names");
    fs::path sock = platform::instance_socket_path("tarnovel_Client_CH_DE");
    // The plain name survives only while the whole socket path fits into kMaxSocketPath, so a very
    // deep build directory would turn it into a hashed one.
    EXPECT_EQ(sock.filename(), "tarnovel_Client_CH_DE.sock");
    EXPECT_EQ(platform::instance_lock_path("tarnovel_Client_CH_DE").filename(), "tarnovel_Client_CH_DE.lock");
    // The socket lives in the private directory, closed to others.
    struct stat st {};
    ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Names that are no plain file name, or too long for a socket, are hashed: distinct and short.
    const std::string longName = "tarnovel_Client_" + std::string(200, 'x');
    // One name per reason to hash: a separator, characters outside the plain set, a parent
    // reference, and 16 + 200 = 216 characters against a limit of 107.
    for (const std::string& name : {std::string("tarnovel_Client_a/b"), std::string("tarnovel_Client_Ärzte"),
                                    std::string(".."), longName}) {
        fs::path p = platform::instance_socket_path(name);
        EXPECT_TRUE(p.filename().string().starts_with("inst-")) << name;
        EXPECT_LE(p.string().size(), platform::kMaxSocketPath) << name;
        EXPECT_EQ(p.parent_path(), sock.parent_path()) << name;
    }
    // The two names differ only in their last character, so cutting the name short instead of
    // hashing all of it would fail here.
    EXPECT_NE(platform::instance_socket_path(longName), platform::instance_socket_path(longName + "y"));
}

TEST(InstanceLock, OneHolderAtATime) {
    RuntimeDir rt("instance_lock");
    platform::InstanceLock first("tarnovel_Client_CH_DE");
    platform::InstanceLock second("tarnovel_Client_CH_DE");
    platform::InstanceLock other("tarnovel_Client_Filiale");
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(second.try_acquire());
    EXPECT_TRUE(other.try_acquire()); // another instance name is another lock
    // The flag belongs to the object: the success of the unrelated lock in between does not clear
    // it.
    EXPECT_TRUE(second.heldByOther());
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.try_acquire());

    // The window lock is a lock of its own, beside the start's.
    platform::InstanceLock window("tarnovel_Client_CH_DE", platform::InstanceLock::Kind::window);
    // The second object still holds the start lock at this point, so the window lock succeeding
    // below shows that the two kinds do not block each other.
    platform::InstanceLock probe("tarnovel_Client_CH_DE", platform::InstanceLock::Kind::window);
    EXPECT_TRUE(window.try_acquire());
    EXPECT_FALSE(probe.try_acquire());
    EXPECT_TRUE(probe.heldByOther());
    EXPECT_EQ(platform::instance_window_lock_path("tarnovel_Client_CH_DE").filename(),
              "tarnovel_Client_CH_DE.window");
}

TEST(InstanceLock, PeerOfALocalSocketIsThisUser) {
    int fds[2];
    // Both ends belong to this process, so the peer's user is certain to be the current one.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(platform::socket_peer_is_same_user(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    // An invalid descriptor must give a plain no, not count as the same user.
    EXPECT_FALSE(platform::socket_peer_is_same_user(-1));
}
