#pragma once
// Test aid for the request layer and the upload worker: scratch directories, the fake server
// with the shared test certificates, short time-outs, and message targets that record.

#include "net/transfer.h"
#include "platform/event.h"
#include "platform/message.h"
#include "tests/server/FakeServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nettest {

namespace fs = std::filesystem;

inline fs::path scratch(const std::string& name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

inline fs::path certDir() {
    return fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "certs";
}

inline testserver::Options serverOptions(const fs::path& dir, const std::string& scenario = "{}",
                                         testserver::Tls tls = testserver::Tls::none) {
    testserver::Options o;
    o.dir = dir / "server";
    o.certDir = certDir();
    o.scenario = scenario;
    o.tls = tls;
    return o;
}

// Short time-outs and the test CA for every test of the fixture; the process's proxy
// variables cleared so that only a test that sets one has one.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::set_transfer_limits({std::chrono::milliseconds(500), std::chrono::seconds(1)});
        ::setenv("TRNVL_TEST_CA_FILE",
                 testserver::FakeServer::caFile(testserver::FakeServer::certificates(certDir())).c_str(), 1);
        for (const char* v :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
            ::unsetenv(v);
    }
    void TearDown() override {
        net::reset_transfer_limits();
        ::unsetenv("TRNVL_TEST_CA_FILE");
        ::unsetenv("http_proxy");
    }
};

// Records every message; an optional hook runs on the poster's thread right after queueing.
class RecordingTarget : public platform::QueueTarget {
public:
    std::function<void(const platform::Message&)> onPost;

    void post(platform::Message msg) override {
        platform::Message copy = msg;
        QueueTarget::post(std::move(msg));
        if (onPost)
            onPost(copy);
    }

    // Messages up to and including the first with id `last` (or what came within the time).
    std::vector<platform::Message> until(unsigned last,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::vector<platform::Message> out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = next(std::chrono::milliseconds(50));
            if (!m)
                continue;
            out.push_back(*m);
            if (m->id == last)
                break;
        }
        return out;
    }
};

// A port on loopback where nothing listens.
inline int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A listener whose queue is full: the next connection attempt gets no answer at all, as from a
// host that stalls before the connection is made.
class FullBacklog {
public:
    FullBacklog() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(c);
        }
    }
    ~FullBacklog() {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace nettest
