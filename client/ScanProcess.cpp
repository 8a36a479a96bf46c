#include "client/ScanProcess.h"

#include "platform/number.h"
#include "platform/process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

namespace scanning {

namespace {

constexpr const char* kProgram = "trnvl_scan";
// SANE's status "I/O error": the scan program could not be started or ended without an answer.
constexpr int kIoError = 9;

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Numbers of a header line "<tag> n1 n2 ...\n" at text[start]; false while the line is not whole
// (bad stays false) or when it is of another form (bad set).
bool header(const std::string& text, std::size_t start, char tag, std::vector<long long>& numbers,
            std::size_t& end, bool& bad) {
    bad = text[start] != tag;
    const std::size_t nl = text.find('\n', start);
    if (bad || nl == std::string::npos)
        return false;
    numbers.clear();
    std::string_view zeile(text.data() + start + 1, nl - start - 1);
    while (!zeile.empty()) {
        if (zeile.front() != ' ') {
            bad = true;
            return false;
        }
        zeile.remove_prefix(1);
        const std::string_view wort = zeile.substr(0, zeile.find(' '));
        long long v = 0;
        const auto [ende, fehler] = std::from_chars(wort.data(), wort.data() + wort.size(), v);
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

std::size_t after_dots(const std::string& b) {
    std::size_t p = 0;
    while (p < b.size() && b[p] == '.')
        ++p;
    return p;
}

// Fields of the given lengths after pos; false while they are not all there.
bool fields(const std::string& b, std::size_t& pos, const std::vector<long long>& lengths,
            std::vector<std::string>& out) {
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

std::vector<std::string> scan_arguments(const std::string& device, const ScanSettings& s,
                                        const DeviceOptions& options) {
    std::vector<std::string> a = {kProgram,
                                  "scan",
                                  device,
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

bool parse_scan_arguments(const std::vector<std::string>& a, std::string& device, ScanSettings& s,
                          DeviceOptions& options) {
    if (a.size() < 10 || a[1] != "scan")
        return false;
    device = a[2];
    int* ziele[] = {&s.xResolution,    &s.yResolution, &s.pixelType, &s.units,
                    &s.supportedSizes, &s.brightness,  &s.contrast};
    for (std::size_t i = 0; i < 7; ++i)
        *ziele[i] = platform::atoi_c(a[3 + i]);
    options.clear();
    for (std::size_t i = 10; i < a.size(); ++i) {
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
    std::string s = fmt::format("R {} {} {} {} {} {} {} {} {} {} {} {}\n", static_cast<int>(r.status), r.code,
                                i.width, i.height, i.channels, i.dpi, i.pixels.size(), r.message.size(),
                                d.name.size(), d.vendor.size(), d.model.size(), d.type.size());
    s += r.message + d.name + d.vendor + d.model + d.type;
    s.append(i.pixels.begin(), i.pixels.end());
    return s;
}

std::string encode_devices(const std::vector<DeviceInfo>& devices) {
    std::string s = fmt::format("D {}", devices.size());
    std::string daten;
    for (const DeviceInfo& d : devices) {
        s += fmt::format(" {} {} {} {}", d.name.size(), d.vendor.size(), d.model.size(), d.type.size());
        daten += d.name + d.vendor + d.model + d.type;
    }
    return s + "\n" + daten;
}

int decode_result(const std::string& b, ScanResult& out) {
    std::vector<long long> n;
    std::size_t pos = 0;
    bool bad = false;
    const std::size_t start = after_dots(b);
    if (start >= b.size())
        return 0;
    if (!header(b, start, 'R', n, pos, bad))
        return bad ? -1 : 0;
    if (n.size() != 12 || n[0] < 0 || n[0] > 2)
        return -1;
    for (std::size_t k = 2; k < 12; ++k)
        if (n[k] < 0 || (k >= 6 && n[k] > (1LL << 31)))
            return -1;
    std::vector<std::string> f;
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
    if (r.status == ScanStatus::ok && r.image.pixels.size() != static_cast<std::size_t>(r.image.width) *
                                                                   static_cast<std::size_t>(r.image.height) *
                                                                   static_cast<std::size_t>(r.image.channels))
        return -1;
    out = std::move(r);
    return 1;
}

int decode_devices(const std::string& b, std::vector<DeviceInfo>& out) {
    std::vector<long long> n;
    std::size_t pos = 0;
    bool bad = false;
    if (b.empty())
        return 0;
    if (!header(b, 0, 'D', n, pos, bad))
        return bad ? -1 : 0;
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

std::string s_scanProgram;

std::string scan_program() {
    if (!s_scanProgram.empty())
        return s_scanProgram;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / kProgram).string();
}

std::chrono::milliseconds ScanProcess::s_silenceTime{120000};
std::chrono::milliseconds ScanProcess::s_answerTime{3000};

ScanProcess::~ScanProcess() {
    end_process();
}

bool ScanProcess::start(std::string device, ScanSettings settings, DeviceOptions raw_options) {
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
    m_lastSign = std::chrono::steady_clock::now();

    int zumKind[2] = {-1, -1};
    int vomKind[2] = {-1, -1};
    if (::pipe2(zumKind, O_CLOEXEC) != 0 || ::pipe2(vomKind, O_CLOEXEC) != 0) {
        close_fd(zumKind[0]);
        close_fd(zumKind[1]);
        ScanResult r;
        r.code = kIoError;
        r.message = "no pipe for the scan program";
        conclude(std::move(r));
        return true;
    }
    platform::SpawnOptions o;
    o.stdin_fd = zumKind[0];
    o.stdout_fd = vomKind[1];
    std::error_code ec;
    m_pid = platform::spawn_process(scan_program(), scan_arguments(device, settings, raw_options), ec, o);
    ::close(zumKind[0]);
    ::close(vomKind[1]);
    m_toChild = zumKind[1];
    m_fromChild = vomKind[0];
    if (m_pid <= 0) {
        ScanResult r;
        r.code = kIoError;
        r.message = "the scan program could not be started: " + ec.message();
        conclude(std::move(r));
    }
    return true;
}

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

void ScanProcess::pump(int timeoutMs) {
    if (m_finished || m_fromChild < 0)
        return;
    pollfd p{m_fromChild, POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    bool ende = false;
    if (n > 0) {
        char buf[65536];
        const ssize_t got = ::read(m_fromChild, buf, sizeof buf);
        if (got > 0) {
            m_buffer.append(buf, static_cast<std::size_t>(got));
            m_lastSign = std::chrono::steady_clock::now();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ende = true;
        }
    }
    ScanResult r;
    const int gelesen = decode_result(m_buffer, r);
    if (gelesen == 1) {
        conclude(std::move(r));
        return;
    }
    const auto jetzt = std::chrono::steady_clock::now();
    const bool stumm = jetzt - m_lastSign > s_silenceTime;
    const bool keineAntwort = m_cancelled && jetzt - m_cancelTime > s_answerTime;
    if (gelesen < 0 || ende || stumm || keineAntwort) {
        ScanResult fehl;
        if (m_cancelled) {
            fehl.status = ScanStatus::cancelled; // what the user asked for, whatever the program did
        } else {
            fehl.code = kIoError;
            fehl.message = "the scan program ended without an answer";
        }
        conclude(std::move(fehl));
    }
}

void ScanProcess::conclude(ScanResult r) {
    m_result = std::move(r);
    m_finished = true;
    end_process();
}

void ScanProcess::end_process() {
    // The end of its input tells the program to finish; one that does not end in time is ended.
    close_fd(m_toChild);
    close_fd(m_fromChild);
    if (m_pid > 0) {
        int status = 0;
        if (!platform::wait_process_for(m_pid, s_answerTime, status))
            platform::kill_process(m_pid);
    }
    m_pid = -1;
}

bool ScanProcess::finished() {
    pump(0);
    return m_finished;
}

ScanResult ScanProcess::wait() {
    while (!m_finished && m_fromChild >= 0)
        pump(50);
    if (!m_finished)
        conclude(ScanResult{});
    ScanResult r = std::move(m_result);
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
    const auto frist = std::chrono::steady_clock::now() + ScanProcess::s_silenceTime;
    while (pid > 0 && std::chrono::steady_clock::now() < frist) {
        pollfd p{vomKind[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = ::read(vomKind[0], buf, sizeof buf);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break;
        if (got > 0)
            buffer.append(buf, static_cast<std::size_t>(got));
        if (decode_devices(buffer, geraete) != 0)
            break;
    }
    ::close(vomKind[0]);
    if (pid > 0) {
        int status = 0;
        if (!platform::wait_process_for(pid, ScanProcess::s_answerTime, status))
            platform::kill_process(pid);
    }
    return geraete;
}

} // namespace scanning
