#pragma once
// Starting other programs: always with an argument vector, never through a shell, so that no
// character of a path or argument can change what runs.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace platform {

struct SpawnOptions {
    std::filesystem::path stdout_file; // empty: the caller's standard output
    std::filesystem::path stderr_file; // empty: the caller's standard error
    bool new_session = false;          // detached from the caller's terminal (an installer that outlives us)
    int stdin_fd = -1;                 // a descriptor the child reads as its standard input (a pipe's end)
    int stdout_fd = -1; // a descriptor that becomes the child's standard output; wins over stdout_file
};

// Starts program with args as its argument vector (args[0] is the program's name for itself).
// Returns the child's process id, or -1 with ec set when it could not be started.
pid_t spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::error_code& ec, const SpawnOptions& options = {});

// Waits for a child to end; returns its exit status (0 to 255), or -1 when it was ended by a
// signal or cannot be waited for.
int wait_process(pid_t pid);

// Waits at most timeout for a child to end. True when it ended, with status as wait_process gives
// it; false while it still runs.
bool wait_process_for(pid_t pid, std::chrono::milliseconds timeout, int& status);

// How a child ended, as poll_process found it.
struct ProcessEnd {
    bool ended = false;   // false while the child still runs
    int exit_status = -1; // 0 to 255 when it ended by itself
    int signal = 0;       // the signal that ended it, else 0
};

// Reaps a child that has ended, without waiting. A child that cannot be waited for counts as
// ended (with neither status nor signal).
[[nodiscard]] ProcessEnd poll_process(pid_t pid);

// Ends a child at once (SIGKILL) and waits for it, so that no process is left behind.
void kill_process(pid_t pid);

} // namespace platform
