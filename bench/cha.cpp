// A CHA folder of generated invoices (about 8 KB each): reading, checking and packing it
// (CCHADatei) against `zip -q -r -6` of the same folder, in the same run. The counter "ratio" is
// our time over zip's; "maxrss_MB" is the peak resident size of the process after the run.
//
// Memory is bounded whatever the size of an invoice: invoices above 1 MiB are streamed from their
// file through libzip's deflate in small pieces; smaller ones are deflated ahead by at most 8
// readers, holding at most 64 MiB ahead of libzip plus one invoice and its deflated copy per
// reader. Packing thus holds at most about 90 MiB beyond the invoice summaries. BM_ChaGross packs
// four invoices of the given size and reports "peak_MB", the peak resident size during that
// packing, against that bound ("bound_MB").
#include "model/CCHADatei.h"
#include "platform/dir.h"
#include "tests/fixtures/cha_invoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

fs::path bench_root() {
    static const fs::path root = [] {
        fs::path d = platform::private_temp_dir() / fmt::format("bench_cha_{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return root;
}

// The folder of n invoices, made once per size.
fs::path folder(int n) {
    fs::path d = bench_root() / fmt::format("invoices_{}", n);
    if (fs::exists(d))
        return d;
    fs::create_directories(d);
    fixtures::ChaInvoice inv;
    inv.padTo = 8192;
    for (int i = 0; i < n; ++i) {
        inv.familyname = fmt::format("Muster{}", i);
        inv.invoiceTimestamp = std::to_string(1425211200 + i * 60);
        inv.amountDue = fmt::format("{}.{:02}", 10 + i % 900, i % 100);
        std::ofstream(d / fmt::format("R{:06}.xml", i), std::ios::binary) << inv.xml();
    }
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_zip(const fs::path& archive, const fs::path& dir) {
    std::string prog = "zip", q = "-q", r = "-r", level = "-6", a = archive.string(),
                d = dir.filename().string();
    char* argv[] = {prog.data(), q.data(), r.data(), level.data(), a.data(), d.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.parent_path().c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "zip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ChaGegenZip(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path dir = folder(n);
    const fs::path zipArchive = bench_root() / fmt::format("zip_{}.zip", n);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::string archive;
        {
            CCHADatei batch(dir.string(), true, false);
            archive = batch.m_versandName;
            benchmark::DoNotOptimize(batch.m_gesamtbetrag);
        }
        double t = seconds_since(t0);
        ours += t;
        state.SetIterationTime(t);
        fs::remove(archive); // zip must see the same folder

        fs::remove(zipArchive);
        auto t1 = std::chrono::steady_clock::now();
        if (!run_zip(zipArchive, dir)) {
            state.SkipWithError("zip failed or is missing");
            break;
        }
        theirs += seconds_since(t1);
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    state.counters["zip_s"] = benchmark::Counter(theirs / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["maxrss_MB"] = benchmark::Counter(static_cast<double>(ru.ru_maxrss) / 1024.0);
}

// Resets the peak resident size of the process (VmHWM) to its current size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident size of the process in MiB since the last reset.
double peak_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// A folder of four invoices of about mb MiB each, written piece by piece.
fs::path large_folder(int mb) {
    fs::path d = bench_root() / fmt::format("large_{}", mb);
    if (fs::exists(d))
        return d;
    fs::create_directories(d);
    fixtures::ChaInvoice inv;
    inv.padTo = 1u << 20; // one MiB of service lines, repeated
    const std::string xml = inv.xml();
    const std::size_t from = xml.find("<invoice:record_tarmed");
    const std::size_t to = xml.find("</invoice:services>");
    const std::string lines = xml.substr(from, to - from);
    for (int i = 0; i < 4; ++i) {
        std::ofstream out(d / fmt::format("G{}.xml", i), std::ios::binary);
        out << xml.substr(0, from);
        for (std::size_t written = 0; written < (std::size_t(mb) << 20); written += lines.size())
            out << lines;
        out << xml.substr(to);
    }
    return d;
}

void BM_ChaGross(benchmark::State& state) {
    const fs::path dir = large_folder(static_cast<int>(state.range(0)));
    double peak = 0;
    for (auto _ : state) {
        reset_peak();
        auto t0 = std::chrono::steady_clock::now();
        std::string archive;
        {
            CCHADatei batch(dir.string(), true, false);
            archive = batch.m_versandName;
        }
        state.SetIterationTime(seconds_since(t0));
        peak = std::max(peak, peak_mb());
        fs::remove(archive);
    }
    state.counters["peak_MB"] = benchmark::Counter(peak);
    state.counters["bound_MB"] = benchmark::Counter(90);
}

} // namespace

BENCHMARK(BM_ChaGross)->Arg(64)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_ChaGegenZip)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
