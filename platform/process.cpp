/*
 * Starts child programs with posix_spawn and collects how they end through waitpid. A process id
 * from spawn_process is handed to one of the waiting functions or to kill_process, and whichever
 * of them sees the end also reaps the child, after which the id must not be used again. Failures
 * to start come back as an error code, while failures to wait are folded into the returned status.
 * Nothing is shared between calls except the process's own environment and its children.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// posix_spawn's attribute and file-action objects, released whatever happens.
struct SpawnSetup {
    // Both objects are initialised in the constructor before any add or set call touches them, and
    // copying is deleted because two copies would destroy the same resources twice.
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

pid_t spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::error_code& ec, const SpawnOptions& options) {
    ec.clear();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into the strings of args, which outlive the spawn call. The cast only
    // satisfies the C signature.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnSetup s;
    // Opened for the child: no close-on-exec, or the program would lose them at its start.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    int err = 0;
    // Each step runs only while err is still 0, so the first failure is the one reported and
    // nothing is started after it.
    if (options.stdin_fd >= 0)
        err = posix_spawn_file_actions_adddup2(&s.actions, options.stdin_fd, 0);
    if (err == 0 && options.stdout_fd >= 0)
        err = posix_spawn_file_actions_adddup2(&s.actions, options.stdout_fd, 1);
    else if (err == 0 && !options.stdout_file.empty())
        err = posix_spawn_file_actions_addopen(&s.actions, 1, options.stdout_file.c_str(), kFlags, 0600);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. Mode 0600
    // applies only to a newly created file.
    if (err == 0 && !options.stderr_file.empty())
        err = posix_spawn_file_actions_addopen(&s.actions, 2, options.stderr_file.c_str(), kFlags, 0600);
    if (err == 0 && options.new_session)
        err = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (err == 0)
        err = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    // The posix_spawn family returns the error number instead of setting errno.
    if (err != 0) {
        ec = std::error_code(err, std::generic_category());
        return -1;
    }
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The child is polled before the deadline is checked, so a zero timeout still looks once. On
// false, status is left untouched.
bool wait_process_for(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true; // nothing left to wait for
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProcessEnd poll_process(pid_t pid) {
    ProcessEnd e;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return e;
    e.ended = true;
    if (r == pid && WIFEXITED(raw))
        e.exit_status = WEXITSTATUS(raw);
    else if (r == pid && WIFSIGNALED(raw))
        e.signal = WTERMSIG(raw);
    return e;
}

void kill_process(pid_t pid) {
    // A failed spawn gives -1, and kill would take that as every process it may signal, and 0 as
    // the caller's whole group.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    (void)wait_process(pid);
}

} // namespace platform
