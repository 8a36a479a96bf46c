#pragma once
// Test aid: runs the fake billing server (fake_server.py) as a child process on loopback,
// sets its scenario and reads its request log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testserver {

// Which certificate the HTTPS side shows.
enum class Tls {
    none,        // plain HTTP only
    trusted,     // issued by the test CA for 127.0.0.1 and localhost
    unknownCa,   // issued by a CA the client does not trust
    wrongName,   // issued by the test CA for another host name
    expired,     // issued by the test CA, validity already over
    notYetValid, // issued by the test CA, valid only from 2100 on
};

struct Options {
    std::filesystem::path dir;     // port file, request log and scenario go here (made fresh)
    std::filesystem::path certDir; // certificates, shared between tests; empty: beside dir
    Tls tls = Tls::none;
    std::string scenario = "{}";  // JSON, see tests/server/README.md
    int maxRequests = 500;        // the server ends after this many requests
    double lifetimeSeconds = 120; // and after this long in any case
};

// One line of the server's request log.
struct LoggedRequest {
    int n = 0;
    std::string scheme, method, target, path, query, outcome;
    std::map<std::string, std::string> headers; // names in lower case
    std::map<std::string, std::string> form;    // a form body's fields ("passwort" masked)
    std::int64_t bodyLen = -1;
    std::string bodySha256; // empty when the endpoint does not hash (the sink)
    int status = 0;         // status answered, 0 when none was sent
    std::string upload;     // upload endpoint: "booked", "not_booked", "test" or "session_end"
    std::string session;    // login endpoint: the session id issued
};

class FakeServer {
public:
    explicit FakeServer(Options options); // starts the server and waits for its ports
    ~FakeServer();                        // stops it
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }
    std::string url(const std::string& pathAndQuery) const;      // http://127.0.0.1:port + path
    std::string httpsUrl(const std::string& pathAndQuery) const; // https://127.0.0.1:port + path

    // Replaces the scenario; the server takes it for the next request.
    void setScenario(const std::string& json);

    // The log so far, in the order the requests arrived; waitForRequests waits until it holds at
    // least n entries or the time is up.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest>
    waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void stop();
    bool running() const;

    // Certificates for the HTTPS side, made once per directory with the openssl tool.
    static std::filesystem::path certificates(const std::filesystem::path& dir);
    // The test CA the client is to trust (set it as TRNVL_TEST_CA_FILE).
    static std::filesystem::path caFile(const std::filesystem::path& certDir) { return certDir / "ca.pem"; }

private:
    Options m_options;
    pid_t m_pid = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
};

// SHA-256 of a file's content as lower-case hex (by the sha256sum tool), to compare with the log.
std::string sha256Hex(const std::filesystem::path& file);

// Writes n bytes of the server's pattern (byte i is i % 251) into a file.
void writePatternFile(const std::filesystem::path& file, std::int64_t n);

} // namespace testserver
