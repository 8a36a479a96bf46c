#pragma once
// Scanning in a process of its own. A SANE backend stopped in the middle of a page may end its
// reader thread at any point (inside the allocator, holding its lock), and the process that holds
// the backend can then hang for good. So the client never loads SANE itself: it starts the scan
// program "trnvl_scan" (beside its own executable) for each scan and each device list, reads the
// answer from a pipe, and ends the program when it no longer answers. Free of Qt.
//
// The program's command line: "list", or "scan", the device (empty: the first), "exact" or
// "or-first" (DeviceChoice), the seven settings as numbers, then device options as "name=value". It writes
// '.' while a scan makes progress, then its answer (encode_result, encode_devices); a byte or the end of its
// standard input asks a running scan to stop.

#include "client/SaneScanner.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace scanning {

using DeviceOptions = std::vector<std::pair<std::string, std::string>>;

// The scan program's arguments for one scan, and their reading; false for a command line of
// another form.
[[nodiscard]] std::vector<std::string> scan_arguments(const std::string& device, DeviceChoice choice,
                                                      const ScanSettings& settings,
                                                      const DeviceOptions& options);
[[nodiscard]] bool parse_scan_arguments(const std::vector<std::string>& args, std::string& device,
                                        DeviceChoice& choice, ScanSettings& settings, DeviceOptions& options);

// The answers of the scan program as bytes: a header line of numbers and field lengths, then the
// fields and the pixels.
[[nodiscard]] std::string encode_result(const ScanResult& r);
[[nodiscard]] std::string encode_devices(const std::vector<DeviceInfo>& devices);
// Reads an answer from the start of buffer after the progress dots: 1 when whole (out filled),
// 0 while more must come, -1 for bytes of another form.
[[nodiscard]] int decode_result(const std::string& buffer, ScanResult& out);
[[nodiscard]] int decode_devices(const std::string& buffer, std::vector<DeviceInfo>& out);

// The message for a failed scan: a failure SANE reported, with its status number; a failure of
// the scan program itself, with a text of its own for each kind that says what to do. In the
// edition's language.
[[nodiscard]] std::string failure_text(const ScanResult& r);

// The scan program: s_scanProgram when set (tests), else "trnvl_scan" beside the running executable.
[[nodiscard]] std::string scan_program();
extern std::string s_scanProgram;

// One scan in its own process. Not thread-safe: the GUI thread polls it.
class ScanProcess {
public:
    ScanProcess() = default;
    // A scan still running is cancelled and its process ended.
    ~ScanProcess();
    ScanProcess(const ScanProcess&) = delete;
    ScanProcess& operator=(const ScanProcess&) = delete;

    // Starts the scan program; false while an earlier scan runs. A program that cannot be started
    // gives a finished scan that failed.
    bool start(std::string device, ScanSettings settings, DeviceOptions raw_options = {},
               DeviceChoice choice = DeviceChoice::exact);
    // Asks the running scan to stop; it ends as cancelled, at the latest after s_answerTime.
    void cancel();
    // Reads what the program wrote, without waiting; true once the result is there.
    [[nodiscard]] bool finished();
    // Waits for the result and hands it over (once; later calls give an empty failure).
    ScanResult wait();

    // Nothing here waits for a program to end: once its answer is read (or the scan is given up),
    // its input is closed and a thread of the client's own gives it s_answerTime to end by
    // itself before it is ended, so that the window goes on painting meanwhile.

    // How long a scan may go without a sign of progress before its program counts as hung
    // (a scanner warming up takes a while), and how long the program has to answer once the scan
    // was cancelled or its result was read.
    static std::chrono::milliseconds s_silenceTime;
    static std::chrono::milliseconds s_answerTime;

private:
    void pump(int timeoutMs);
    void end_process();
    void conclude(ScanResult r);
    // A program that closed its output without an answer: why, once it has ended.
    void conclude_after_end();

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffer;
    bool m_finished = true;
    bool m_cancelled = false;
    bool m_outputClosed = false; // the program closed its output without an answer
    std::chrono::steady_clock::time_point m_outputClosedTime;
    std::chrono::steady_clock::time_point m_lastSign;
    std::chrono::steady_clock::time_point m_cancelTime;
    ScanResult m_result;
};

// The devices SANE knows, asked in a process of their own; empty when none (or the program fails).
[[nodiscard]] std::vector<DeviceInfo> list_devices_isolated();

} // namespace scanning
