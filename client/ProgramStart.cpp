/*
 * Decides how a start reaches the main window: it goes to a running window of the same instance,
 * or this process is replaced by the portal program. The start parameters travel as command-line
 * arguments, and the program is looked for beside the running one.
 */
#include "client/ProgramStart.h"

#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

// The dumpable flag is set back by an ordinary exec while the core limit is inherited, so a
// program started through ExecProgram has to call this again for itself.
void protect_process_memory() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

bool ShowsMainWindow(StartMode mode) {
    return mode == ModeMain || mode == ModeConf || mode == ModeRequest;
}

std::string ForwardText(const StartParameters& start) {
    return start.mode == ModeRequest ? "REQ:" + start.fileParameter : "";
}

bool ForwardOrBecomePortal(const StartParameters& start, std::string& error) {
    if (platform::forward_to_running_window(start.instanceName, ForwardText(start)) ==
        platform::ForwardResult::forwarded)
        return true;
    ExecProgram(kPortalProgram, PortalArguments(start), error);
    return false;
}

std::vector<std::string> PortalArguments(const StartParameters& start) {
    // One argument each, "--name=value": a value that begins with a dash stays a value.
    return {"--mode=" + std::to_string(static_cast<int>(start.mode)), "--file=" + start.fileParameter,
            "--conf=" + start.configName, "--instance=" + start.instanceName};
}

std::vector<std::string> PortalArgumentsForPage(const std::string& url) {
    return {"--start-url=" + url};
}

std::filesystem::path ProgramPath(const char* name) {
    std::error_code ec;
    // The link names the running binary whatever the current directory is. If it cannot be read,
    // the bare name is returned.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(name) : self.parent_path() / name;
}

void ExecProgram(const char* name, const std::vector<std::string>& args, std::string& error) {
    const std::filesystem::path program = ProgramPath(name);
    std::vector<std::string> all{name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must be complete before this loop and unchanged
    // until the exec.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output still buffered would be lost when the process image is replaced.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv failed, since on success it does not return.
    error = fmt::format("{}: {}", program.string(), std::strerror(errno));
}
