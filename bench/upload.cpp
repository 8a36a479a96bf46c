// Upload over loopback, HTTP and HTTPS, through the upload worker (1024-byte pieces for progress
// and cancel, handed to libcurl in full buffers) against the curl tool streaming the same file
// (`curl -T`) to the same fake server in the same run, and the client's peak memory for two
// file sizes (each upload in a child process of its own, measured by wait4).
//
//   bench_upload [MEGABYTES]            throughput with a file of that size (default 100)
//   bench_upload --child URL FILE [CA]  one upload, for the memory figure

#include "net/CPostThreadParam.h"
#include "net/WorkerThread.h"
#include "tests/server/FakeServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the worker's messages; the end message releases the waiter.
class CountingTarget : public platform::MessageTarget {
public:
    void post(platform::Message msg) override {
        m_count.fetch_add(1, std::memory_order_relaxed);
        if (msg.id == WM_UPLOAD_DONE)
            m_done.set();
    }
    void send(platform::Message msg) override { post(std::move(msg)); }
    void wait() { m_done.wait(); }
    long count() const { return m_count.load(); }

private:
    std::atomic<long> m_count{0};
    platform::Event m_done{false, false};
};

struct WorkerRun {
    double seconds;
    std::int32_t result;
    long messages;
};

WorkerRun workerUpload(const std::string& url, const fs::path& file) {
    CPostThreadParam p;
    CountingTarget target;
    p.m_url = url;
    p.m_datei = file.string();
    p.m_userAgent = "tarnovel-Client bench";
    p.m_pMsgWnd = &target;
    WorkerThread worker;
    auto start = Clock::now();
    StartSendThread(p, worker);
    target.wait();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    worker.finished();
    return {s, p.m_result, target.count()};
}

struct ChildRun {
    double seconds;  // wall time from start to end of the process
    long peakRssKiB; // by rusage
    int exitCode;
    std::string output; // its standard output
};

// Runs a program with an argument vector and waits for it.
ChildRun runChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {0, 0, -1, {}};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    auto start = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    ChildRun out{0, 0, -1, {}};
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (rc != 0)
        return out;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.peakRssKiB = ru.ru_maxrss;
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--child") {
        if (argc == 5)
            ::setenv("TRNVL_TEST_CA_FILE", argv[4], 1);
        WorkerRun r = workerUpload(argv[2], argv[3]);
        return r.result == 0 ? 0 : 1;
    }
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    fs::path dir = fs::path(TRNVL_BENCH_BINARY_DIR) / "upload";
    fs::create_directories(dir);
    testserver::Options o;
    o.dir = dir / "server";
    o.certDir = dir / "certs";
    o.tls = testserver::Tls::trusted;
    o.lifetimeSeconds = 900;
    testserver::FakeServer srv(o);
    const std::string ca = testserver::FakeServer::caFile(o.certDir).string();
    ::setenv("TRNVL_TEST_CA_FILE", ca.c_str(), 1);

    fs::path big = dir / "big.bin";
    fs::path small = dir / "small.bin";
    testserver::writePatternFile(big, megabytes * 1000 * 1000);
    testserver::writePatternFile(small, 10 * 1000 * 1000);

    std::printf("upload of %ld MB over loopback to the fake server's sink\n", megabytes);
    const int rounds = 11;
    for (const std::string& sink : {srv.url("/sink"), srv.httpsUrl("/sink")}) {
        // Alternating runs, so that both see the same machine state; the first of each warms up.
        std::vector<double> workerTimes, curlTimes, curlInner;
        for (int i = 0; i < rounds; ++i) {
            WorkerRun w = workerUpload(sink, big);
            if (w.result != 0) {
                std::fprintf(stderr, "worker upload failed: %d\n", w.result);
                return 1;
            }
            // The curl tool streams the file as the request body, as the worker does.
            ChildRun c = runChild({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "--cacert", ca,
                                   "-T", big.string(), sink});
            if (c.exitCode != 0) {
                std::fprintf(stderr, "curl failed: %d\n", c.exitCode);
                return 1;
            }
            if (i == 0)
                continue;
            workerTimes.push_back(w.seconds);
            curlTimes.push_back(c.seconds);
            curlInner.push_back(std::strtod(c.output.c_str(), nullptr)); // written with a point
        }
        double tw = median(workerTimes), tc = median(curlTimes), ti = median(curlInner);
        double mb = static_cast<double>(megabytes);
        std::printf("%s, median of %d runs:\n", sink.substr(0, sink.find(':')).c_str(), rounds - 1);
        std::printf("  worker, start to end message:  %.3f s  %5.0f MB/s\n", tw, mb / tw);
        std::printf("  curl -T, whole process:        %.3f s  %5.0f MB/s\n", tc, mb / tc);
        std::printf("  curl -T, its own time_total:   %.3f s  %5.0f MB/s\n", ti, mb / ti);
        std::printf("  time ratio worker/curl: %.3f (whole process), %.3f (time_total); goal <= 1.05\n",
                    tw / tc, tw / ti);
    }
    // Every upload reached the server whole.
    for (const auto& r : srv.requests())
        if (r.bodyLen != megabytes * 1000 * 1000) {
            std::fprintf(stderr, "the server got %lld bytes\n", static_cast<long long>(r.bodyLen));
            return 1;
        }

    std::string self = fs::canonical("/proc/self/exe").string();
    for (const std::string& sink : {srv.url("/sink"), srv.httpsUrl("/sink")})
        for (const fs::path& f : {small, big}) {
            ChildRun c = runChild({self, "--child", sink, f.string(), ca});
            std::printf("  peak RSS of the client, %s, %3ld MB file: %ld KiB (%s)\n",
                        sink.substr(0, sink.find(':')).c_str(), static_cast<long>(fs::file_size(f) / 1000000),
                        c.peakRssKiB, c.exitCode == 0 ? "ok" : "FAILED");
        }
    return 0;
}
