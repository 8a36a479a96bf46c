/*
 * Runs a Python script as a child process that plays an HTTP(S) server and exchanges files with it
 * in one directory: setScenario() puts the scenario in, the child reports its ports once, and
 * requests() parses the JSON lines of its log into LoggedRequest records. The constructor writes
 * the scenario, spawns the child and polls for the port file; stop() ends and reaps it. m_pid ties
 * these together: positive while there is a child to collect, otherwise -1. Two free functions at
 * the end hash a file and write one with known content.
 */
#include "tests/server/FakeServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

extern char** environ;

namespace fs = std::filesystem;

namespace testserver {

namespace {

// The seconds as Python reads them, whatever the process locale (a Qt program sets the user's,
// where std::to_string would write a decimal comma).
std::string seconds_text(double seconds) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, 120.0 as 120 and 0.5
    // as 0.5. It adds no terminating null, so r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, seconds);
    return std::string(buf, r.ptr);
}

// ---- a small JSON reader, enough for the server's log lines --------------------------------

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;

// One parsed value; the variant's active alternative is its JSON type. The accessors treat a
// missing key and a value of another type alike and return a default instead of throwing, so a log
// line may leave fields out.
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;

    const Json* get(const std::string& key) const {
        auto* o = std::get_if<JsonObject>(&v);
        if (!o)
            return nullptr;
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
    std::string str(const std::string& key) const {
        const Json* j = get(key);
        auto* s = j ? std::get_if<std::string>(&j->v) : nullptr;
        return s ? *s : std::string();
    }
    // A JSON null gives the fallback too, since the variant then holds no double.
    double num(const std::string& key, double fallback) const {
        const Json* j = get(key);
        auto* d = j ? std::get_if<double>(&j->v) : nullptr;
        return d ? *d : fallback;
    }
    std::map<std::string, std::string> strings(const std::string& key) const {
        std::map<std::string, std::string> out;
        const Json* j = get(key);
        if (auto* o = j ? std::get_if<JsonObject>(&j->v) : nullptr)
            for (const auto& [k, val] : *o)
                if (auto* s = std::get_if<std::string>(&val.v))
                    out[k] = *s;
        return out;
    }
};

// Recursive descent over one text: value() chooses the kind by the next character and calls itself
// for nested elements, with m_i as the read position shared by all steps. The text is held by
// reference and must outlive the parser.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : m_s(text) {}

    // Text left over after the first value is an error, so two objects run together on a line are
    // refused.
    Json parse() {
        Json j = value();
        ws();
        if (m_i != m_s.size())
            fail();
        return j;
    }

private:
    [[noreturn]] void fail() {
        throw std::runtime_error("bad JSON in the server log at " + std::to_string(m_i));
    }
    void ws() {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i])))
            ++m_i;
    }
    bool take(char c) {
        ws();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    // Unlike take() it skips no white space, so string() can use it between the halves of a
    // surrogate pair. compare() shortens the range at the end of the text, so a cut-off word just
    // does not match.
    bool word(const char* w) {
        std::string_view sv(w);
        if (m_s.compare(m_i, sv.size(), sv) == 0) {
            m_i += sv.size();
            return true;
        }
        return false;
    }
    Json value() {
        ws();
        if (m_i >= m_s.size())
            fail();
        char c = m_s[m_i];
        if (c == '{') {
            ++m_i;
            JsonObject o;
            if (take('}'))
                return Json{o};
            do {
                ws();
                std::string k = string();
                if (!take(':'))
                    fail();
                // A repeated key overwrites the earlier value.
                o[k] = value();
            } while (take(','));
            if (!take('}'))
                fail();
            return Json{o};
        }
        if (c == '[') {
            ++m_i;
            JsonArray a;
            if (take(']'))
                return Json{a};
            do
                a.push_back(value());
            while (take(','));
            if (!take(']'))
                fail();
            return Json{a};
        }
        if (c == '"')
            return Json{string()};
        if (word("true"))
            return Json{true};
        if (word("false"))
            return Json{false};
        if (word("null"))
            return Json{nullptr};
        // Anything else must be a number: take the longest run of characters that can occur in
        // one. An empty run means that no value starts here, which also catches [1,] at its
        // closing bracket.
        std::size_t end = m_i;
        while (end < m_s.size() &&
               std::string_view("+-0123456789.eE").find(m_s[end]) != std::string_view::npos)
            ++end;
        if (end == m_i)
            fail();
        // The log's numbers are counts and lengths: integral, so plain integer parsing suffices.
        double d = static_cast<double>(std::stoll(m_s.substr(m_i, end - m_i)));
        m_i = end;
        return Json{d};
    }
    // The lead byte carries the top bits, each further byte six more under 0x80. U+00FC gives 0xC0
    // | 3 = 0xC3 and 0x80 | 0x3C = 0xBC.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    unsigned hex4() {
        if (m_i + 4 > m_s.size())
            fail();
        unsigned v = static_cast<unsigned>(std::stoul(m_s.substr(m_i, 4), nullptr, 16));
        m_i += 4;
        return v;
    }
    // Expects m_i on the opening quote and leaves it behind the closing one. Unescaped bytes are
    // copied as they are, so UTF-8 in the log passes through.
    std::string string() {
        if (m_i >= m_s.size() || m_s[m_i] != '"')
            fail();
        ++m_i;
        std::string out;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            char c = m_s[m_i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                fail();
            char e = m_s[m_i++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && word("\\u"))
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                utf8(out, cp);
                break;
            }
            default:
                out += e;
            }
        }
        if (m_i >= m_s.size())
            fail();
        ++m_i;
        return out;
    }

    const std::string& m_s;
    std::size_t m_i = 0;
};

// ---- child processes --------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args) {
    // The array only points into the strings of args, which outlive the call. args must not be
    // empty, as its first entry names the program.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value and not in errno, hence strerror(rc).
    int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Blocks until the child ends and reaps it, repeating a wait that a signal broke off. A child
// killed by a signal gives -1.
int waitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string script() {
    return TRNVL_FAKE_SERVER_SCRIPT;
}

// A file that cannot be opened reads as empty, so requests() returns an empty list while there is
// no log yet.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

FakeServer::FakeServer(Options options) : m_options(std::move(options)) {
    // A port file left by an earlier run would end the wait below at once with stale ports, so the
    // directory is emptied before the child starts.
    fs::remove_all(m_options.dir);
    fs::create_directories(m_options.dir);
    setScenario(m_options.scenario);
    std::vector<std::string> args = {TRNVL_PYTHON3,
                                     script(),
                                     "serve",
                                     "--dir",
                                     m_options.dir.string(),
                                     "--scenario",
                                     (m_options.dir / "scenario.json").string(),
                                     "--max-requests",
                                     std::to_string(m_options.maxRequests),
                                     "--lifetime",
                                     seconds_text(m_options.lifetimeSeconds)};
    if (m_options.tls != Tls::none) {
        // Without a certDir the set goes beside dir: for /tmp/a/server it is /tmp/a/certs, which
        // the remove_all above does not touch.
        fs::path certs = certificates(m_options.certDir.empty() ? m_options.dir.parent_path() / "certs"
                                                                : m_options.certDir);
        const char* name = "server";
        switch (m_options.tls) {
        case Tls::unknownCa:
            name = "unknown-ca";
            break;
        case Tls::wrongName:
            name = "wrong-name";
            break;
        case Tls::expired:
            name = "expired";
            break;
        case Tls::notYetValid:
            name = "not-yet-valid";
            break;
        default:
            break;
        }
        args.insert(args.end(), {"--cert", (certs / (std::string(name) + ".pem")).string(), "--key",
                                 (certs / (std::string(name) + ".key")).string()});
    }
    m_pid = spawn(args);
    fs::path portFile = m_options.dir / "ports";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(portFile)) {
        int status = 0;
        // Notices a child that died early instead of waiting out the 15 seconds. This call has
        // also reaped it, so m_pid no longer names a child of ours.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("the fake server ended at its start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run when the constructor throws, so the child has to be
            // ended here.
            stop();
            throw std::runtime_error("the fake server did not report its ports");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream ports(readAll(portFile));
    std::string line;
    while (std::getline(ports, line)) {
        // Lines have the form name=port. Comparing exactly eq characters keeps the names apart: in
        // https=8443 eq is 5, and https is not http. A scheme without a line keeps port 0.
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        int port = std::stoi(line.substr(eq + 1));
        if (line.compare(0, eq, "http") == 0)
            m_httpPort = port;
        else if (line.compare(0, eq, "https") == 0)
            m_httpsPort = port;
    }
}

FakeServer::~FakeServer() {
    stop();
}

// Asks with SIGTERM, polls for about five seconds and then resorts to SIGKILL. May be called
// repeatedly; without a child it does nothing.
void FakeServer::stop() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the pid may be given to another process; with -1 a later stop(), such as the
    // destructor's, cannot signal that one.
    m_pid = -1;
}

bool FakeServer::running() const {
    if (m_pid <= 0)
        return false;
    // Asked without reaping: stop() still collects the child.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG waitid also succeeds when there is nothing to report, and si_pid stays 0: the
    // child still runs.
    return info.si_pid == 0;
}

std::string FakeServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + pathAndQuery;
}

std::string FakeServer::httpsUrl(const std::string& pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(m_httpsPort) + pathAndQuery;
}

void FakeServer::setScenario(const std::string& json) {
    fs::path target = m_options.dir / "scenario.json";
    fs::path tmp = m_options.dir / "scenario.json.tmp";
    {
        // The inner scope closes and so flushes the stream before the rename; otherwise the server
        // could read a cut-off scenario. The temporary file lies in the same directory, so the
        // rename replaces the target in one step.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json;
    }
    fs::rename(tmp, target); // a new inode: the server notices the change at once
}

// Reads and parses the whole log anew on each call; a malformed line makes it throw.
std::vector<LoggedRequest> FakeServer::requests() const {
    std::vector<LoggedRequest> out;
    std::istringstream in(readAll(m_options.dir / "requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        Json j = JsonParser(line).parse();
        LoggedRequest r;
        r.n = static_cast<int>(j.num("n", 0));
        r.scheme = j.str("scheme");
        r.method = j.str("method");
        r.target = j.str("target");
        r.path = j.str("path");
        r.query = j.str("query");
        r.outcome = j.str("outcome");
        r.headers = j.strings("headers");
        r.form = j.strings("form");
        r.bodyLen = static_cast<std::int64_t>(j.num("body_len", -1));
        r.bodySha256 = j.str("body_sha256");
        r.status = static_cast<int>(j.num("status", 0));
        r.upload = j.str("upload");
        r.session = j.str("session");
        out.push_back(std::move(r));
    }
    // The server writes a request's line after its answer, from the thread that served it, so
    // a quick next request can be written first: arrival order is the running number.
    std::stable_sort(out.begin(), out.end(),
                     [](const LoggedRequest& a, const LoggedRequest& b) { return a.n < b.n; });
    return out;
}

// Polls requests() and checks the clock after reading, so even a zero timeout reads the log once.
// On timeout it returns the shorter list without an error, and it may also return more than n:
// callers must check the size before indexing.
std::vector<LoggedRequest> FakeServer::waitForRequests(std::size_t n,
                                                       std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = requests();
        if (r.size() >= n || std::chrono::steady_clock::now() > deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The directory appears only through the rename of a finished set, so one file in it is enough to
// show that the set is there. Then nothing is made, and tests share one CA.
fs::path FakeServer::certificates(const fs::path& dir) {
    if (fs::exists(dir / "not-yet-valid.pem"))
        return dir;
    // Made under a private name and renamed into place, so test processes running side by
    // side never see half a set.
    fs::path tmp = dir.string() + ".tmp" + std::to_string(::getpid());
    fs::remove_all(tmp);
    fs::create_directories(dir.parent_path());
    pid_t pid = spawn({TRNVL_PYTHON3, script(), "make-certs", tmp.string()});
    if (waitExit(pid) != 0)
        throw std::runtime_error("making the test certificates failed");
    std::error_code ec;
    // Renaming onto a directory that already has files fails. The error_code form makes this lost
    // race a normal case, in which the other process's set is used.
    fs::rename(tmp, dir, ec);
    if (ec)
        fs::remove_all(tmp); // another process was first
    if (!fs::exists(dir / "not-yet-valid.pem"))
        throw std::runtime_error("no test certificates in " + dir.string());
    return dir;
}

// Runs sha256sum with its standard output on a pipe and keeps the text before the first space, as
// the file name follows the hash. For a file it cannot read the result is empty.
std::string sha256Hex(const fs::path& file) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "sha256sum", &fa, nullptr, argv, environ);
    // The parent must close its write end before reading: read() reports the end only when no
    // write end is open, so the loop below would never finish.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start sha256sum");
    }
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    waitExit(pid);
    return out.substr(0, out.find(' '));
}

void writePatternFile(const fs::path& file, std::int64_t n) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The block holds 4096 whole periods, 251 * 4096 = 1028096 bytes, so repeating it keeps i %
    // 251 unbroken. For n = 2000000 the loop writes 1028096 and then 971904 bytes; for n = 0 the
    // file stays empty.
    std::vector<char> block(251 * 4096);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    std::int64_t left = n;
    while (left > 0) {
        auto take = static_cast<std::streamsize>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
        out.write(block.data(), take);
        left -= take;
    }
}

} // namespace testserver
