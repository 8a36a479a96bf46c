// SHA-1 throughput of CSHA1 (both engines) beside OpenSSL's SHA-1 on the same buffers,
// with the ratio to OpenSSL printed after the runs.
#include "qvl_pad/CSHA1.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef TRNVL_BENCH_OPENSSL
// The plain block interface: OpenSSL's own compression code without the provider lookup per call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#endif

namespace {

// Fills a buffer on the first call for its size and hands the same one back afterwards; a new map
// entry is empty, so the size test fails once. The seed is the size, so each run hashes the same
// bytes. References stay valid when another size is added, because std::map does not move its
// entries.
const std::vector<std::uint8_t>& buffer(std::size_t n) {
    static std::map<std::size_t, std::vector<std::uint8_t>> buffers;
    auto& b = buffers[n];
    if (b.size() != n) {
        std::mt19937 rng(static_cast<unsigned>(n));
        b.resize(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Construction and Final are timed with Update, so the smallest size shows the cost per call as
// well. The length is passed as 32 bits with a sign, so a registered size must stay below 2 GiB.
void ours(benchmark::State& state, CSHA1::Engine engine) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    CByteBuffer out;
    for (auto _ : state) {
        CSHA1 sha(engine);
        sha.Update(CByteBlock(data.data(), static_cast<std::int32_t>(data.size())));
        sha.Final(out);
        benchmark::DoNotOptimize(out.m_data);
    }
    // This sets the bytes_per_second counter that RatioReporter looks up; without it the run would
    // not appear in the table.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#ifdef TRNVL_BENCH_OPENSSL
void openssl(benchmark::State& state) {
    const auto& data = buffer(static_cast<std::size_t>(state.range(0)));
    unsigned char md[SHA_DIGEST_LENGTH];
    for (auto _ : state) {
        // The context is set up anew in each pass, as the CSHA1 object is in ours(), so both
        // figures cover the same steps.
        SHA_CTX ctx;
        SHA1_Init(&ctx);
        SHA1_Update(&ctx, data.data(), data.size());
        SHA1_Final(md, &ctx);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
#endif

// Prints as usual and keeps each run's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions, of the aggregates only the median passes. It is reported after the
            // single runs and replaces their figure under the same key.
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median"))
                continue;
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                m_rate[r.run_name.args][r.run_name.function_name] = it->second.value;
        }
    }
    // The sizes are texts and sort as texts; 1024, 65536 and 8388608 happen to come out in rising
    // order too.
    std::map<std::string, std::map<std::string, double>> m_rate; // size -> name -> bytes/s
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::int64_t> sizes = {1 << 10, 64 << 10, 8 << 20};
    for (auto n : sizes) {
        // The three names registered here are the keys the ratio table looks up, so a change must
        // be made in both places.
        benchmark::RegisterBenchmark("CSHA1", ours, CSHA1::Engine::shaNi)->Arg(n);
        benchmark::RegisterBenchmark("CSHA1_portable", ours, CSHA1::Engine::portable)->Arg(n);
#ifdef TRNVL_BENCH_OPENSSL
        benchmark::RegisterBenchmark("OpenSSL_SHA1", openssl)->Arg(n);
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // OpenSSL lets this variable override the processor features it detects, so it belongs beside
    // the ratio.
    const char* cap = std::getenv("OPENSSL_ia32cap");
    std::printf("\nCSHA1 engine: %s (SHA extensions %s); OPENSSL_ia32cap=%s\n",
                CSHA1().GetEngine() == CSHA1::Engine::shaNi ? "shaNi" : "portable",
                CSHA1::HasShaNi() ? "present" : "absent", cap ? cap : "(unset)");
    std::printf("%10s %14s %14s %14s %8s %8s\n", "bytes", "CSHA1 MB/s", "portable MB/s", "OpenSSL MB/s",
                "ratio", "portable");
    for (auto& [size, rate] : reporter.m_rate) {
        // A rate of 0 stands for a benchmark that was not built or was filtered out; the ratios
        // then print as 0.00 instead of dividing by zero. Above 1.00 means faster than OpenSSL.
        double o = rate.count("OpenSSL_SHA1") ? rate["OpenSSL_SHA1"] : 0.0;
        double c = rate["CSHA1"], p = rate["CSHA1_portable"];
        std::printf("%10s %14.0f %14.0f %14.0f %8.2f %8.2f\n", size.c_str(), c / 1e6, p / 1e6, o / 1e6,
                    o > 0 ? c / o : 0.0, o > 0 ? p / o : 0.0);
    }
    return 0;
}
