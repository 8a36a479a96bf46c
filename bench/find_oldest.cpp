// Finding the oldest of 10,000 files in a billing directory (FindOldest), for a pattern that
// matches them all and for one that matches a tenth of them.
#include "model/CAbrechnungSpool.h"
#include "platform/dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path directory() {
    static const fs::path dir = [] {
        fs::path d = platform::private_temp_dir() / fmt::format("bench_oldest_{}", ::getpid());
        fs::create_directories(d);
        for (int i = 0; i < 10000; ++i)
            std::ofstream(d / fmt::format("RZ{:04}.{:03}", i, i % 10 == 0 ? 1 : 2)) << i;
        return d;
    }();
    return dir;
}

void BM_FindOldest(benchmark::State& state, const char* pattern) {
    const std::string muster = directory().string() + "/" + pattern;
    int count = 0;
    for (auto _ : state) {
        std::string found;
        count = FindOldest(found, muster);
        benchmark::DoNotOptimize(found);
    }
    state.counters["files"] = count;
}

} // namespace

BENCHMARK_CAPTURE(BM_FindOldest, all, "*.*")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindOldest, tenth, "RZ????.001")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(directory(), ec);
    return 0;
}
