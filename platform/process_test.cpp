/*
 * Runs real system programs to check argument passing, output redirection, exit statuses, the
 * timed wait and killing. Each test waits for or kills the children it starts, so none outlives
 * it.
 */
#include "platform/process.h"

#include "platform/file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Emptied on each call, so files of an earlier run cannot satisfy a check.
fs::path scratch(const std::string& name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}
} // namespace

TEST(Process, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    fs::path d = scratch("process_args");
    std::error_code ec;
    // Characters a shell would act on must arrive untouched, as one argument each.
    std::vector<std::string> args = {"printf", "%s|%s|", "a b; echo $HOME", "$(false) `x` > y"};
    pid_t pid = platform::spawn_process("/usr/bin/printf", args, ec, {d / "out", d / "err", false});
    ASSERT_GT(pid, 0) << ec.message();
    EXPECT_EQ(platform::wait_process(pid), 0);
    EXPECT_EQ(platform::read_file(d / "out"), "a b; echo $HOME|$(false) `x` > y|");
    // A shell would have taken "> y" as a redirection and created a file of that name.
    EXPECT_FALSE(fs::exists(d / "y"));
}

TEST(Process, ExitStatusAndFailures) {
    std::error_code ec;
    pid_t pid = platform::spawn_process("/bin/false", {"false"}, ec);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::wait_process(pid), 1);

    EXPECT_EQ(platform::spawn_process("/nonexistent/program", {"program"}, ec), -1);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // The id is not a child of this process, so waitpid fails and the result is -1.
    EXPECT_EQ(platform::wait_process(999999), -1);
}

TEST(Process, TimedWaitAndKill) {
    std::error_code ec;
    pid_t pid = platform::spawn_process("/bin/sleep", {"sleep", "30"}, ec);
    ASSERT_GT(pid, 0) << ec.message();
    int status = 0;
    EXPECT_FALSE(platform::wait_process_for(pid, std::chrono::milliseconds(50), status));
    platform::kill_process(pid);
    // Signal 0 only tests whether the process exists. It would still succeed for a zombie, so
    // failure shows the child was reaped too.
    EXPECT_NE(::kill(pid, 0), 0); // ended and reaped

    pid = platform::spawn_process("/bin/sh", {"sh", "-c", "exit 3"}, ec);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform::wait_process_for(pid, std::chrono::seconds(10), status));
    EXPECT_EQ(status, 3);
}
