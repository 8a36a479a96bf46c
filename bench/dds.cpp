// DDS-RZ load and check (open, LOAD_ALL, CheckAll) against `cat` of the same files, in the same
// run and both from the page cache. The control record counts data records in five digits, so one
// file holds at most 99999 records (25.6 MB); the benchmark reads four such files, about 100 MB,
// per iteration, and cat reads the same four in one process. The counter "ratio" is our time over
// cat's; "maxrss_MB" is the peak resident size of the loads (the files are made in a child process).
//
// Measured on the shared 8-core build machine (loaded by other builds, so the ratios scatter):
//   one object per record, fields cut as texts:         ratio 56-63 (1.10 s, cat 0.018 s), 53 MB
//   no object per record (type and flag kept, the object read from the file when asked for),
//   field checks on views while the load has each record at hand: ratio 7-10 (0.12-0.15 s), 12 MB
//   header fields parsed in place, one layout look-up per run of records of a type, the checker
//   visiting only the blocks that hold checked bytes: ratio 5-7.5 (0.13-0.19 s wall time, of which
//   0.08-0.11 s on the processor; the machine ran 30 jobs on 8 cores), 12 MB
//   NUL test of a record sixteen bytes at a time, type characters cut only for a message:
//   ratio 5.5-6 (0.08-0.12 s wall time, 0.065-0.097 s on the processor), 12 MB
// Of the time now, about a quarter is the kernel's copy into the read buffer (what cat pays too); the
// other three quarters are the per-record work every load must do: the header's six fields parsed
// and checked, the NUL and line-end tests, the field checks and the invoice structure. A ratio of
// 1.5 leaves half a copy's time for all of it, about 10 ns per record.
#include "dds/DDSrz3Datei.h"
#include "platform/dir.h"
#include "tests/fixtures/dds_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
extern char** environ;

namespace {

constexpr int kDateien = 4;

fs::path bench_root() {
    static const fs::path root = [] {
        fs::path d = platform::private_temp_dir() / fmt::format("bench_dds_{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return root;
}

// Writes the four files.
void schreibe(const std::vector<fs::path>& pfade) {
    for (int n = 0; n < kDateien; ++n) {
        fixtures::DdsDatei f;
        f.stapel = 100 + n;
        f.rechnungen.clear();
        std::string leistung;
        fixtures::dds_setze(leistung, 40, fixtures::dds_pad("0101", 8));
        fixtures::dds_setze(leistung, 54, "0001234");
        for (int i = 0; i < 1010; ++i) {
            fixtures::DdsRechnung r(fixtures::dds_num(i + 1, 10), 1000 + i);
            r.saetze.assign(96, fixtures::DdsSatz("0300", leistung));
            f.rechnungen.push_back(std::move(r));
        }
        std::ofstream(pfade[static_cast<std::size_t>(n)], std::ios::binary) << f.bytes();
    }
}

// Four files of 1010 invoices with 99 records each (99990 data records), made once in a child
// process, so that the peak resident size is that of the loads.
std::vector<fs::path> dateien() {
    static const std::vector<fs::path> pfade = [] {
        std::vector<fs::path> out;
        for (int n = 0; n < kDateien; ++n)
            out.push_back(bench_root() / fmt::format("RZ{:04}.001", n));
        pid_t pid = ::fork();
        if (pid == 0) {
            schreibe(out);
            ::_exit(0);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            schreibe(out);
        return out;
    }();
    return pfade;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_cat(const std::vector<fs::path>& files) {
    std::string prog = "cat";
    std::vector<std::string> namen;
    for (const fs::path& f : files)
        namen.push_back(f.string());
    std::vector<char*> argv{prog.data()};
    for (std::string& n : namen)
        argv.push_back(n.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DdsGegenCat(benchmark::State& state) {
    const std::vector<fs::path> pfade = dateien();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const fs::path& p : pfade) {
            DDSrz3Datei datei(p.string(), 1, 0);
            if (!datei.LoadAll() || !datei.CheckAll(false)) {
                state.SkipWithError("the generated file does not load");
                return;
            }
            benchmark::DoNotOptimize(datei.m_gesamtbetrag);
        }
        double t = seconds_since(t0);
        ours += t;
        state.SetIterationTime(t);

        auto t1 = std::chrono::steady_clock::now();
        if (!run_cat(pfade)) {
            state.SkipWithError("cat failed or is missing");
            return;
        }
        theirs += seconds_since(t1);
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    std::uintmax_t bytes = 0;
    for (const fs::path& p : pfade)
        bytes += fs::file_size(p);
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6);
    state.counters["cat_s"] = benchmark::Counter(theirs / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["maxrss_MB"] = benchmark::Counter(static_cast<double>(ru.ru_maxrss) / 1024.0);
}

} // namespace

BENCHMARK(BM_DdsGegenCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
