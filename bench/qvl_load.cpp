// Load and check of a QVL file of about 100 MB (9999 invoices of 78 services, reduced by 6a and
// Ost) beside reading the same file to nowhere, as cat > /dev/null does; the ratio is printed
// after the runs.
#include "model/CZiffernChecks.h"
#include "qvl_pad/ApplyMinderung.h"
#include "qvl_pad/QVLrzDatei.h"
#include "tests/fixtures/qvl_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

const std::string& datei() {
    static const std::string pfad = [] {
        std::filesystem::path p = std::filesystem::path(TRNVL_BENCH_BINARY_DIR) / "qvl_100mb" / "M12345.001";
        std::filesystem::create_directories(p.parent_path());
        using namespace fixtures::qvl;
        Datei d;
        Leistung l;
        l.betrag = 100;
        l.ostProzent = 1000;
        l.betrag3 = 12;
        for (int i = 0; i < 9999; ++i) {
            Rechnung r;
            r.sys = "R" + num(i, 5);
            r.kennz6a = 1;
            r.prozent6a = "2500";
            r.marker6a = "M";
            r.ostmind = "M";
            r.leistungen.assign(78, l);
            d.rechnungen.push_back(std::move(r));
        }
        // The total as the load recomputes it.
        d.deklGesamt = 9999LL * 78 * (ApplyMinderung(ApplyMinderung(l.betrag, 25), 10) + l.betrag3);
        std::ofstream(p, std::ios::binary) << d.bytes();
        return p.string();
    }();
    return pfad;
}

void cat(benchmark::State& state) {
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        int fd = ::open(datei().c_str(), O_RDONLY);
        std::int64_t n = 0;
        for (ssize_t r; (r = ::read(fd, buffer.data(), buffer.size())) > 0;)
            n += r;
        ::close(fd);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(datei())));
}

void laden(benchmark::State& state) {
    GetZiffernChecks().Clear();
    for (auto _ : state) {
        QVLrzDatei qvl(datei(), 1, false, 0, 0);
        if (!qvl.LoadAll() || !qvl.CheckAll(true))
            state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(qvl.m_gesamtbetrag);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(datei())));
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                m_zeit[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> m_zeit;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("cat", cat)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::RegisterBenchmark("qvl_load_and_check", laden)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.m_zeit.count("cat") && reporter.m_zeit.count("qvl_load_and_check"))
        std::printf("load and check / cat: %.2f (goal at most 1.5)\n",
                    reporter.m_zeit["qvl_load_and_check"] / reporter.m_zeit["cat"]);
    return 0;
}
