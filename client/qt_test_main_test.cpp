// The test main itself: the test programs of the windows leave the shared temporary folder alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

TEST(QtTestMain, WithoutRuntimeFolderTheTestsUseAPrivateOneInTheBuildFolder) {
    // The program lists its tests, as the build does, without XDG_RUNTIME_DIR and with a
    // temporary folder of its own standing in for /tmp.
    const fs::path shared = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "qt_main_shared_tmp";
    fs::remove_all(shared);
    fs::create_directories(shared);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + shared.string());
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), list = "--gtest_list_tests";
    char* argv[] = {self.data(), list.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(fs::is_empty(shared))
        << (fs::is_empty(shared) ? "" : fs::directory_iterator(shared)->path().string());
    struct stat st {};
    const fs::path privat = fs::path(TRNVL_TEST_BINARY_DIR) / "runtime";
    ASSERT_EQ(::lstat(privat.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
