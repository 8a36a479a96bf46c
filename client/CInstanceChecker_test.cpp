#include "client/CInstanceChecker.h"
#include "client/qt_test_support.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct RuntimeDir {
    explicit RuntimeDir(const std::string& name) {
        fs::path dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

} // namespace

TEST(CInstanceChecker, LaterStartHandsItsTextToTheRunningWindowAndWaitsForIt) {
    RuntimeDir rt("checker_forward");
    CInstanceChecker first("tarnovel_Client_CH_DE");
    ASSERT_TRUE(first.LockNamed());
    EXPECT_FALSE(first.PreviousInstanceRunning());
    std::vector<std::string> received;
    std::atomic<std::size_t> handled{0};
    ASSERT_TRUE(first.TrackFirstInstance([&](const std::string& text) {
        received.push_back(text);
        ++handled;
        QTest::qWait(300); // a message box of the handler: the sender waits for it
    }));
    EXPECT_FALSE(first.IsLockHeld());

    // A window opened without the single-instance start (another process: here another
    // thread, while this one answers) does not take the socket over.
    std::atomic<int> strayTracked{-1};
    std::thread strayStart([&] {
        CInstanceChecker stray("tarnovel_Client_CH_DE");
        strayTracked = stray.TrackFirstInstance([](const std::string&) {}) ? 1 : 0;
    });
    EXPECT_TRUE(qt_test::waitFor([&] { return strayTracked != -1; }));
    strayStart.join();
    EXPECT_EQ(strayTracked, 0);

    std::atomic<int> done{0};
    std::atomic<std::size_t> seenWhenAnswered{99};
    std::thread later([&] {
        CInstanceChecker second("tarnovel_Client_CH_DE");
        if (second.LockNamed() && second.PreviousInstanceRunning() &&
            second.ActivatePreviousInstance("REQ:/home/p/anfrage.ini")) {
            seenWhenAnswered = handled.load();
            done = 1;
        } else {
            done = 2;
        }
    });
    EXPECT_TRUE(qt_test::waitFor([&] { return done != 0; }));
    later.join();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(seenWhenAnswered, 1u); // answered after the handler had the text
    EXPECT_EQ(received, std::vector<std::string>{"REQ:/home/p/anfrage.ini"});

    // Another instance name is another window.
    CInstanceChecker other("tarnovel_Client_Filiale");
    ASSERT_TRUE(other.LockNamed());
    EXPECT_FALSE(other.PreviousInstanceRunning());
}

TEST(CInstanceChecker, SocketLeftByACrashIsRecovered) {
    RuntimeDir rt("checker_stale");
    std::string path = platform::instance_socket_path("tarnovel_Client_CH_DE").string();
    // A window that died: its socket file stays, nobody listens on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    CInstanceChecker next("tarnovel_Client_CH_DE");
    ASSERT_TRUE(next.LockNamed());
    EXPECT_FALSE(next.PreviousInstanceRunning());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(next.TrackFirstInstance([](const std::string&) {}));
    std::atomic<int> running{-1};
    std::thread later([&] {
        CInstanceChecker probe("tarnovel_Client_CH_DE");
        running = probe.PreviousInstanceRunning() ? 1 : 0;
    });
    EXPECT_TRUE(qt_test::waitFor([&] { return running != -1; }));
    later.join();
    EXPECT_EQ(running, 1);
}

// A window busy on its GUI thread (a slow server, a message box) answers nothing for a while;
// it still lives and keeps its socket. Only a window that is gone lets its lock go.
TEST(CInstanceChecker, ABusyWindowIsStillTheRunningOne) {
    RuntimeDir rt("checker_busy");
    std::string path = platform::instance_socket_path("tarnovel_Client_CH_DE").string();
    std::optional<CInstanceChecker> first("tarnovel_Client_CH_DE");
    ASSERT_TRUE(first->LockNamed());
    ASSERT_TRUE(first->TrackFirstInstance([](const std::string&) {}));

    std::atomic<int> running{-1};
    std::thread later([&] {
        CInstanceChecker second("tarnovel_Client_CH_DE");
        running = second.LockNamed() && second.PreviousInstanceRunning() ? 1 : 0;
    });
    // This thread, the window's, takes no events meanwhile, far longer than any answer time.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    later.join();
    EXPECT_EQ(running, 1);
    EXPECT_TRUE(fs::exists(path)) << "the busy window's socket was taken away";

    // The window ends: the next start finds none and opens its own.
    first.reset();
    CInstanceChecker next("tarnovel_Client_CH_DE");
    ASSERT_TRUE(next.LockNamed());
    EXPECT_FALSE(next.PreviousInstanceRunning());
}
