// The scan program: one SANE scan (or the device list) in a process of its own, started by the
// client, which reads the answer from standard output (see client/ScanProcess.h). Whatever a
// backend leaves behind when a scan is stopped ends with this process.

#include "client/SaneScanner.h"
#include "client/ScanProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes all bytes to standard output; false when the client is gone.
bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<bool> g_cancel{false};

// At every sign of progress: a byte from the client, or the end of its pipe (the client ended or
// gave up), stops the scan at its next read.
void progress() {
    (void)write_all(".");
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0)
        g_cancel = true;
}

int list() {
    scanning::SaneSession session;
    const std::vector<scanning::DeviceInfo> devices =
        session.ok() ? scanning::list_devices() : std::vector<scanning::DeviceInfo>{};
    return write_all(scanning::encode_devices(devices)) ? 0 : 1;
}

int scan(const std::vector<std::string>& args) {
    std::string device;
    scanning::DeviceChoice choice = scanning::DeviceChoice::exact;
    scanning::ScanSettings settings;
    scanning::DeviceOptions options;
    if (!scanning::parse_scan_arguments(args, device, choice, settings, options))
        return 2;
    scanning::ScanResult r;
    bool sent = false;
    {
        scanning::SaneSession session;
        if (!session.ok()) {
            r.code = 9; // SANE_STATUS_IO_ERROR
            r.message = "SANE could not be initialised";
        } else {
            scanning::ScannerDevice dev(device, choice);
            if (dev.is_open()) {
                (void)dev.apply(settings);
                for (const auto& [name, value] : options)
                    (void)dev.set_option(name, value);
            }
            r = dev.scan(g_cancel, progress);
            // The answer goes out before the device and SANE are closed: what hangs there is
            // ended by the client.
            sent = write_all(scanning::encode_result(r));
        }
    }
    if (!sent)
        sent = write_all(scanning::encode_result(r));
    return sent ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a client that is gone is seen as a failed write
    const std::vector<std::string> args(argv, argv + argc);
    int rc = 2;
    if (args.size() == 2 && args[1] == "list")
        rc = list();
    else if (args.size() >= 2 && args[1] == "scan")
        rc = scan(args);
    // No static destructors: a backend's stopped thread may hold a lock they would need.
    ::_exit(rc);
}
