/*
 * Runs scans in a separate program and talks to it over pipes, so that a crash or a hang in a
 * scanner driver does not take the client with it. start() spawns the program, pump() collects its
 * output in m_buffer until decode_result() finds a whole answer, and conclude() stores the outcome
 * and closes the connection. The owner calls finished() repeatedly or blocks in wait(), which
 * hands the result over. The argument and answer functions come in pairs whose field order must
 * agree. Processes left running go to Abwicklung, which ends them in the background.
 */
#include "client/ScanProcess.h"

#include "platform/catalogue.h"
#include "platform/number.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace scanning {

namespace {

// Serves both as the file name looked for beside the client and as the first argument of the
// program.
constexpr const char* kProgram = "trnvl_scan";
// SANE's status "I/O error": the scan program could not be started or ended without an answer.
constexpr int kIoError = 9;

// Scan programs whose input was closed and that have not ended yet. One thread, living as long as
// the client, gives each its time to end by itself (a backend may still be closing its device)
// and then ends it; no window ever waits for that. At the client's end what is left is ended.
class Abwicklung {
public:
    // Built on first use, so a client that hands over no process starts no thread. Its destructor
    // runs at the client's normal exit.
    static Abwicklung& get() {
        static Abwicklung a;
        return a;
    }
    void uebernehme(pid_t pid, std::chrono::steady_clock::time_point frist) {
        {
            // The thread is started under the same lock that guards the list, so two callers at
            // once cannot start two threads.
            std::lock_guard<std::mutex> l(m_mutex);
            m_offen.push_back({pid, frist});
            if (!m_thread.joinable())
                m_thread = std::thread([this] { lauf(); });
        }
        m_cv.notify_one();
    }
    ~Abwicklung() {
        {
            // Set under the lock so that lauf() cannot miss it between testing its condition and
            // going to sleep. The join then makes sure the thread is done before the members it
            // uses are destroyed.
            std::lock_guard<std::mutex> l(m_mutex);
            m_ende = true;
        }
        m_cv.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Offen {
        pid_t pid;
        std::chrono::steady_clock::time_point frist;
    };
    // Holds the mutex except while waiting. Each round drops processes that have ended and kills
    // those past their deadline, or all that remain once m_ende is set. The thread leaves only
    // when the list is empty.
    void lauf() {
        std::unique_lock<std::mutex> l(m_mutex);
        for (;;) {
            const auto jetzt = std::chrono::steady_clock::now();
            for (auto it = m_offen.begin(); it != m_offen.end();) {
                if (platform::poll_process(it->pid).ended) {
                    it = m_offen.erase(it);
                } else if (m_ende || jetzt >= it->frist) {
                    platform::kill_process(it->pid);
                    it = m_offen.erase(it);
                } else {
                    ++it;
                }
            }
            if (m_offen.empty()) {
                if (m_ende)
                    return;
                // Sleeps without a timeout while there is nothing to watch. The condition is
                // tested again on waking, so a spurious wake-up does no harm.
                m_cv.wait(l, [this] { return m_ende || !m_offen.empty(); });
            } else {
                // The end of a process does not signal this condition variable, so the list is
                // looked through again after 20 ms.
                m_cv.wait_for(l, std::chrono::milliseconds(20));
            }
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Offen> m_offen;
    bool m_ende = false;
    std::thread m_thread;
};

// Closes the program's input and leaves the rest of its end to Abwicklung.
void beende(pid_t pid) {
    // A process that was not started (pid 0 or below) or has already ended needs no deadline and
    // is not handed over.
    if (pid > 0 && !platform::poll_process(pid).ended)
        Abwicklung::get().uebernehme(pid, std::chrono::steady_clock::now() + ScanProcess::s_answerTime);
}

// The status stays at its default, failed, and device and image stay empty. The cause is in
// program and programDetail, which failure_text() turns into a message.
ScanResult programm_fehler(ProgramFailure art, int detail, std::string text = {}) {
    ScanResult r;
    r.code = kIoError;
    r.program = art;
    r.programDetail = detail;
    r.message = std::move(text);
    return r;
}

// Resetting to -1 makes a second call harmless. Without it, a repeated end_process() could close a
// descriptor number that has since been given to something else.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Numbers of a header line "<tag> n1 n2 ...\n" at text[start]; false while the line is not whole
// (bad stays false) or when it is of another form (bad set).
bool header(const std::string& text, std::size_t start, char tag, std::vector<long long>& numbers,
            std::size_t& end, bool& bad) {
    // The tag is tested before the line end is looked for, so output of another form is rejected
    // at its first byte instead of being waited on. The caller makes sure that start lies inside
    // the text.
    bad = text[start] != tag;
    const std::size_t nl = text.find('\n', start);
    if (bad || nl == std::string::npos)
        return false;
    numbers.clear();
    std::string_view zeile(text.data() + start + 1, nl - start - 1);
    while (!zeile.empty()) {
        // One space stands before each number. A double or trailing space yields an empty word and
        // makes the line bad.
        if (zeile.front() != ' ') {
            bad = true;
            return false;
        }
        zeile.remove_prefix(1);
        const std::string_view wort = zeile.substr(0, zeile.find(' '));
        long long v = 0;
        const auto [ende, fehler] = std::from_chars(wort.data(), wort.data() + wort.size(), v);
        // The word must be used up entirely: "12x" stops early and a number too large for long
        // long reports an error, and both are bad. A minus sign is accepted, so callers check
        // ranges themselves.
        if (wort.empty() || fehler != std::errc() || ende != wort.data() + wort.size()) {
            bad = true;
            return false;
        }
        numbers.push_back(v);
        zeile.remove_prefix(wort.size());
    }
    end = nl + 1;
    return true;
}

// Dots before the answer are signs of progress: "..R" gives 2. They carry no data, but their
// arrival renews m_lastSign in pump().
std::size_t after_dots(const std::string& b) {
    std::size_t p = 0;
    while (p < b.size() && b[p] == '.')
        ++p;
    return p;
}

// Fields of the given lengths after pos; false while they are not all there.
bool fields(const std::string& b, std::size_t& pos, const std::vector<long long>& lengths,
            std::vector<std::string>& out) {
    // Lengths must not be negative here, because the cast would turn them into huge sizes; both
    // decoders check this first. pos moves only when all fields are present, and bytes after the
    // last field are left unread.
    std::size_t total = 0;
    for (long long l : lengths)
        total += static_cast<std::size_t>(l);
    if (b.size() - pos < total)
        return false;
    out.clear();
    for (long long l : lengths) {
        out.push_back(b.substr(pos, static_cast<std::size_t>(l)));
        pos += static_cast<std::size_t>(l);
    }
    return true;
}

} // namespace

std::vector<std::string> scan_arguments(const std::string& device, DeviceChoice choice, const ScanSettings& s,
                                        const DeviceOptions& options) {
    // parse_scan_arguments() reads these by position: indexes 0 to 10 are fixed and the device
    // options follow from 11 on. A new setting has to be added in both functions at the same
    // place.
    std::vector<std::string> a = {kProgram,
                                  "scan",
                                  device,
                                  choice == DeviceChoice::or_first ? "or-first" : "exact",
                                  std::to_string(s.xResolution),
                                  std::to_string(s.yResolution),
                                  std::to_string(s.pixelType),
                                  std::to_string(s.units),
                                  std::to_string(s.supportedSizes),
                                  std::to_string(s.brightness),
                                  std::to_string(s.contrast)};
    for (const auto& [name, value] : options)
        a.push_back(name + "=" + value);
    return a;
}

bool parse_scan_arguments(const std::vector<std::string>& a, std::string& device, DeviceChoice& choice,
                          ScanSettings& s, DeviceOptions& options) {
    // Rejects a call with fewer than the eleven fixed arguments or with an unknown choice word. On
    // a false return the output parameters may already be partly overwritten.
    if (a.size() < 11 || a[1] != "scan" || (a[3] != "exact" && a[3] != "or-first"))
        return false;
    device = a[2];
    choice = a[3] == "or-first" ? DeviceChoice::or_first : DeviceChoice::exact;
    // The order is that of scan_arguments(); swapping two entries would exchange settings without
    // an error.
    int* ziele[] = {&s.xResolution,    &s.yResolution, &s.pixelType, &s.units,
                    &s.supportedSizes, &s.brightness,  &s.contrast};
    for (std::size_t i = 0; i < 7; ++i)
        *ziele[i] = platform::atoi_c(a[4 + i]);
    options.clear();
    for (std::size_t i = 11; i < a.size(); ++i) {
        // Splits at the first '=', so a value may itself contain one. "depth=" gives an empty
        // value, while "=8" has no name and is refused.
        const std::size_t eq = a[i].find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        options.emplace_back(a[i].substr(0, eq), a[i].substr(eq + 1));
    }
    return true;
}

std::string encode_result(const ScanResult& r) {
    const DeviceInfo& d = r.device;
    const ScanImage& i = r.image;
    // The header carries lengths so that texts may contain spaces and line breaks and pixels may
    // be raw bytes. A grey page of 79 by 79 at 10 dpi starts with "R 0 0 79 79 1 10 6241". The
    // fields program and programDetail are not sent; they describe failures seen from the client's
    // side.
    std::string s = fmt::format("R {} {} {} {} {} {} {} {} {} {} {} {}\n", static_cast<int>(r.status), r.code,
                                i.width, i.height, i.channels, i.dpi, i.pixels.size(), r.message.size(),
                                d.name.size(), d.vendor.size(), d.model.size(), d.type.size());
    s += r.message + d.name + d.vendor + d.model + d.type;
    // Pixels come last, although their count stands before the text lengths in the header.
    // decode_result() relies on this order.
    s.append(i.pixels.begin(), i.pixels.end());
    return s;
}

std::string encode_devices(const std::vector<DeviceInfo>& devices) {
    // One device with texts of 6, 3, 4 and 5 bytes becomes "D 1 6 3 4 5", a line break and 18
    // bytes of text. An empty list is "D 0", which tells "no devices" apart from no answer.
    std::string s = fmt::format("D {}", devices.size());
    std::string daten;
    for (const DeviceInfo& d : devices) {
        s += fmt::format(" {} {} {} {}", d.name.size(), d.vendor.size(), d.model.size(), d.type.size());
        daten += d.name + d.vendor + d.model + d.type;
    }
    return s + "\n" + daten;
}

// Returns 1 for a whole answer, 0 while more bytes are needed and -1 when the bytes cannot become
// an answer. It starts from the front of the buffer on each call and writes to out only on 1.
int decode_result(const std::string& b, ScanResult& out) {
    std::vector<long long> n;
    std::size_t pos = 0;
    bool bad = false;
    const std::size_t start = after_dots(b);
    if (start >= b.size())
        return 0;
    if (!header(b, start, 'R', n, pos, bad))
        return bad ? -1 : 0;
    // The status is checked before it is cast to ScanStatus, whose values run from 0 to 2.
    if (n.size() != 12 || n[0] < 0 || n[0] > 2)
        return -1;
    // The status number n[1] is left out and may be negative. Sizes and lengths may not, and each
    // length is limited to 2^31 bytes so that their sum cannot overflow.
    for (std::size_t k = 2; k < 12; ++k)
        if (n[k] < 0 || (k >= 6 && n[k] > (1LL << 31)))
            return -1;
    std::vector<std::string> f;
    // The pixel length n[6] is put last to match the order in which encode_result() writes the
    // data.
    if (!fields(b, pos, {n[7], n[8], n[9], n[10], n[11], n[6]}, f))
        return 0;
    ScanResult r;
    r.status = static_cast<ScanStatus>(n[0]);
    r.code = static_cast<int>(n[1]);
    r.image.width = static_cast<int>(n[2]);
    r.image.height = static_cast<int>(n[3]);
    r.image.channels = static_cast<int>(n[4]);
    r.image.dpi = static_cast<int>(n[5]);
    r.message = f[0];
    r.device = {f[1], f[2], f[3], f[4]};
    r.image.pixels.assign(f[5].begin(), f[5].end());
    // Users of the image index it by its dimensions, so a successful page must have exactly that
    // many bytes. The factors are widened first because 50000 * 50000 * 3 would not fit an int.
    // Failed and cancelled results skip this check.
    if (r.status == ScanStatus::ok && r.image.pixels.size() != static_cast<std::size_t>(r.image.width) *
                                                                   static_cast<std::size_t>(r.image.height) *
                                                                   static_cast<std::size_t>(r.image.channels))
        return -1;
    out = std::move(r);
    return 1;
}

// Same return values as decode_result(), but no leading dots are accepted: the first byte has to
// be the tag.
int decode_devices(const std::string& b, std::vector<DeviceInfo>& out) {
    std::vector<long long> n;
    std::size_t pos = 0;
    bool bad = false;
    if (b.empty())
        return 0;
    if (!header(b, 0, 'D', n, pos, bad))
        return bad ? -1 : 0;
    // Each device has four lengths, so a count of 2 requires 1 + 4 * 2 = 9 numbers.
    if (n.empty() || n[0] < 0 || n.size() != 1 + 4 * static_cast<std::size_t>(n[0]))
        return -1;
    std::vector<long long> laengen(n.begin() + 1, n.end());
    for (long long l : laengen)
        if (l < 0)
            return -1;
    std::vector<std::string> f;
    if (!fields(b, pos, laengen, f))
        return 0;
    out.clear();
    for (std::size_t i = 0; i + 3 < f.size(); i += 4)
        out.push_back({f[i], f[i + 1], f[i + 2], f[i + 3]});
    return 1;
}

// Failures of the program itself get a text with advice. With ProgramFailure::none the switch
// falls out to the last line, which shows SANE's status number.
std::string failure_text(const ScanResult& r) {
    auto t = [](const char* text) { return platform::translate("CScanBitmapWindow", text); };
    switch (r.program) {
    case ProgramFailure::none:
        break;
    case ProgramFailure::not_started:
        return fmt::sprintf(t("Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm kann nicht "
                              "gestartet werden.\n%s\n\nBitte installieren Sie den Client neu."),
                            r.message);
    case ProgramFailure::killed:
        return fmt::sprintf(t("Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm wurde "
                              "unerwartet beendet (Signal %d).\n\nBitte versuchen Sie es erneut. Tritt der "
                              "Fehler wieder auf, prüfen Sie den Scanner und seinen Treiber."),
                            r.programDetail);
    case ProgramFailure::exited:
        return fmt::sprintf(t("Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm hat sich ohne "
                              "Ergebnis beendet (Exit-Code %d).\n\nBitte prüfen Sie, ob der Scanner "
                              "angeschlossen und eingeschaltet ist, und versuchen Sie es erneut."),
                            r.programDetail);
    case ProgramFailure::garbage:
        return t("Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm hat eine unverständliche "
                 "Antwort gegeben.\n\nEs gehört wohl nicht zu dieser Version des Clients. Bitte installieren "
                 "Sie den Client neu.");
    case ProgramFailure::silent:
        return fmt::sprintf(t("Der Scan-Vorgang ist leider fehlgeschlagen: der Scanner hat %d Sekunden lang "
                              "nicht geantwortet.\n\nBitte prüfen Sie, ob er angeschlossen und eingeschaltet "
                              "ist, und versuchen Sie es erneut."),
                            r.programDetail);
    }
    return fmt::sprintf("Der Scan-Vorgang ist leider fehlgeschlagen.(Fehler %d)\n", r.code);
}

// A path set here takes precedence over the program beside the client.
std::string s_scanProgram;

std::string scan_program() {
    if (!s_scanProgram.empty())
        return s_scanProgram;
    std::error_code ec;
    // Goes by the running executable and not by the working directory, so it does not matter where
    // the client was started from. An unreadable link gives an empty path.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / kProgram).string();
}

// The longest time without a new byte before a scan counts as silent, here two minutes.
// list_devices_isolated() uses it as the limit for the whole query.
std::chrono::milliseconds ScanProcess::s_silenceTime{120000};
// Three seconds, used for three waits: for an answer after cancel(), for the process to end after
// its output closed, and for Abwicklung before it kills.
std::chrono::milliseconds ScanProcess::s_answerTime{3000};

ScanProcess::~ScanProcess() {
    end_process();
}

// Returns false only while an earlier scan is still running. A program that cannot be started also
// returns true; the failure is then a finished result, fetched like any other. A result of the
// previous scan that was not fetched is lost.
bool ScanProcess::start(std::string device, ScanSettings settings, DeviceOptions raw_options,
                        DeviceChoice choice) {
    if (m_pid > 0 && !m_finished)
        return false;
    // A program that ended before it read the cancel byte must not end the client with SIGPIPE.
    static const bool sigpipeIgnoriert = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipeIgnoriert;
    end_process();
    m_buffer.clear();
    m_result = ScanResult{};
    m_finished = false;
    m_cancelled = false;
    m_outputClosed = false;
    // Silence is counted from here, so a program that sends nothing at all is noticed too.
    m_lastSign = std::chrono::steady_clock::now();

    int zumKind[2] = {-1, -1};
    int vomKind[2] = {-1, -1};
    // With O_CLOEXEC other child processes do not inherit these ends. A stray copy of the write
    // end of zumKind would keep the program's input open after the client closes its own, and the
    // program would miss the signal to finish.
    if (::pipe2(zumKind, O_CLOEXEC) != 0 || ::pipe2(vomKind, O_CLOEXEC) != 0) {
        // errno is saved first because the close calls below may change it. Ends that were not
        // created are still -1 and are skipped.
        const std::error_code ec(errno, std::generic_category());
        close_fd(zumKind[0]);
        close_fd(zumKind[1]);
        conclude(programm_fehler(ProgramFailure::not_started, 0, "pipe: " + ec.message()));
        return true;
    }
    platform::SpawnOptions o;
    o.stdin_fd = zumKind[0];
    o.stdout_fd = vomKind[1];
    std::error_code ec;
    const std::string programm = scan_program();
    m_pid = platform::spawn_process(programm, scan_arguments(device, choice, settings, raw_options), ec, o);
    ::close(zumKind[0]);
    ::close(vomKind[1]);
    // The program's own ends are closed in the client by now. If the client kept the write end of
    // vomKind, reading would not report the end of output when the program dies.
    m_toChild = zumKind[1];
    m_fromChild = vomKind[0];
    // Checked after both descriptors are stored in members, so that conclude() closes them as
    // well.
    if (m_pid <= 0)
        conclude(programm_fehler(ProgramFailure::not_started, 0, programm + ": " + ec.message()));
    return true;
}

// Only asks the program to stop; the result still comes through pump(). A second call changes
// nothing, so repeated clicks do not push the deadline back.
void ScanProcess::cancel() {
    if (m_finished || m_cancelled)
        return;
    m_cancelled = true;
    m_cancelTime = std::chrono::steady_clock::now();
    if (m_toChild >= 0) {
        const char c = 'c';
        (void)!::write(m_toChild, &c, 1); // a program that no longer reads is ended below
    }
}

// Takes one step: waits up to timeoutMs for output, reads once and decides whether the scan is
// over. Time limits are noticed only here, so the owner has to keep calling it.
void ScanProcess::pump(int timeoutMs) {
    if (m_finished)
        return;
    if (m_outputClosed) {
        conclude_after_end();
        // There is no descriptor left to wait on, so a short sleep keeps wait() from spinning.
        if (!m_finished && timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return;
    }
    if (m_fromChild < 0)
        return;
    pollfd p{m_fromChild, POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    bool ende = false;
    if (n > 0) {
        char buf[65536];
        // Called only after poll() reported something, so it does not block. Larger answers arrive
        // over several calls.
        const ssize_t got = ::read(m_fromChild, buf, sizeof buf);
        if (got > 0) {
            m_buffer.append(buf, static_cast<std::size_t>(got));
            m_lastSign = std::chrono::steady_clock::now();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ende = true;
        }
    }
    ScanResult r;
    // Decoded before the time limits and the cancel flag are looked at, so a complete answer wins
    // over both, even if the user cancelled just before it arrived.
    const int gelesen = decode_result(m_buffer, r);
    if (gelesen == 1) {
        conclude(std::move(r));
        return;
    }
    const auto jetzt = std::chrono::steady_clock::now();
    const bool stumm = jetzt - m_lastSign > s_silenceTime;
    const bool keineAntwort = m_cancelled && jetzt - m_cancelTime > s_answerTime;
    // Stands before the garbage and end-of-output cases, because a program stopped by the user may
    // break off its answer, and that must not be reported as a failure.
    if (m_cancelled && (gelesen < 0 || ende || keineAntwort)) {
        ScanResult abgebrochen;
        abgebrochen.status = ScanStatus::cancelled; // what the user asked for, whatever the program did
        conclude(std::move(abgebrochen));
    } else if (gelesen < 0) {
        conclude(programm_fehler(ProgramFailure::garbage, 0));
    } else if (ende) {
        // Why it gave no answer shows once it has ended; the window polls on meanwhile.
        m_outputClosed = true;
        m_outputClosedTime = jetzt;
        close_fd(m_fromChild);
        conclude_after_end();
    } else if (stumm) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s_silenceTime).count();
        // Rounds up to whole seconds: 120000 ms gives 120, and 200 ms gives 1 instead of 0.
        conclude(programm_fehler(ProgramFailure::silent, static_cast<int>((ms + 999) / 1000)));
    }
}

// Finds out why the output closed without an answer. It may be called several times until the
// process has ended or the waiting time is over.
void ScanProcess::conclude_after_end() {
    if (m_cancelled) {
        ScanResult abgebrochen;
        abgebrochen.status = ScanStatus::cancelled;
        conclude(std::move(abgebrochen));
        return;
    }
    const platform::ProcessEnd e = platform::poll_process(m_pid);
    if (e.ended) {
        // Forgotten at once so that end_process() does not hand an ended process to Abwicklung,
        // since the system may give its number to another one.
        m_pid = -1;
        if (e.signal != 0)
            conclude(programm_fehler(ProgramFailure::killed, e.signal));
        else
            conclude(programm_fehler(ProgramFailure::exited, e.exit_status));
    } else if (std::chrono::steady_clock::now() - m_outputClosedTime > s_answerTime) {
        conclude(programm_fehler(ProgramFailure::exited, -1)); // still running without output
    }
}

// All outcomes pass through here, whether answer, failure or cancellation. Afterwards m_finished
// stops pump() from touching the result.
void ScanProcess::conclude(ScanResult r) {
    m_result = std::move(r);
    m_finished = true;
    end_process();
}

void ScanProcess::end_process() {
    // The end of its input tells the program to finish; Abwicklung ends one that does not.
    close_fd(m_toChild);
    close_fd(m_fromChild);
    // Comes after the pipes are closed, so the time Abwicklung grants starts once the program can
    // see the end of its input.
    beende(m_pid);
    m_pid = -1;
}

// Does not wait, but moves the scan on by one step, so polling this from a window is enough to
// drive it.
bool ScanProcess::finished() {
    pump(0);
    return m_finished;
}

ScanResult ScanProcess::wait() {
    // Once the output is closed m_fromChild is -1, so m_outputClosed has to keep the loop going.
    // If no scan was started, both are unset and the loop is skipped.
    while (!m_finished && (m_fromChild >= 0 || m_outputClosed))
        pump(50);
    // Without a started scan the caller gets a plain failed result with code 0.
    if (!m_finished)
        conclude(ScanResult{});
    ScanResult r = std::move(m_result);
    // The result can be fetched once; a further call returns a default, failed one.
    m_result = ScanResult{};
    return r;
}

std::vector<DeviceInfo> list_devices_isolated() {
    int vomKind[2] = {-1, -1};
    if (::pipe2(vomKind, O_CLOEXEC) != 0)
        return {};
    platform::SpawnOptions o;
    o.stdout_fd = vomKind[1];
    std::error_code ec;
    const pid_t pid = platform::spawn_process(scan_program(), {kProgram, "list"}, ec, o);
    ::close(vomKind[1]);
    std::string buffer;
    std::vector<DeviceInfo> geraete;
    // One limit for the whole query, not renewed by incoming bytes as in pump().
    const auto frist = std::chrono::steady_clock::now() + ScanProcess::s_silenceTime;
    while (pid > 0 && std::chrono::steady_clock::now() < frist) {
        pollfd p{vomKind[0], POLLIN, 0};
        // Waits in slices of 100 ms so that the limit is checked even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = ::read(vomKind[0], buf, sizeof buf);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break;
        if (got > 0)
            buffer.append(buf, static_cast<std::size_t>(got));
        // Stops on a whole answer and on a malformed one alike. In the second case the list is
        // untouched and therefore empty, just as when the program did not start or ran out of
        // time.
        if (decode_devices(buffer, geraete) != 0)
            break;
    }
    ::close(vomKind[0]);
    beende(pid);
    return geraete;
}

} // namespace scanning
