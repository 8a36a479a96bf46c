// DDS-RZ load and check (open, LOAD_ALL, CheckAll) against `cat` of the same files, in the same
// run and both from the page cache. The control record counts data records in five digits, so one
// file holds at most 99999 records (25.6 MB); the benchmark reads four such files, about 100 MB,
// per iteration, and cat reads the same four in one process. The files are made before anything
// is timed; the ratio and the peak memory of one load are printed beside the goals (load_bench.h).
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
//   the reader moved onto the shared record engine (model/CSatzDatei): ratio 1.35 (0.068 s, cat
//   0.050 s; load average near 50), 12.4 MB
//   on a quiet machine (load average below 4, cat 0.012-0.014 s) the same reader took 0.041-0.046 s,
//   ratio 2.8-3.2; each file's records split into ranges on 8 threads: 0.015-0.026 s, ratio
//   1.1-1.8, 13 MB
// About a quarter of one pass is the kernel's copy into the read buffer (what cat pays too); the
// other three quarters are the per-record work every load must do: the header's six fields parsed
// and checked, the NUL and line-end tests, the field checks and the invoice structure.
// Measured at load average 1.7-2.3, ranges placed by the pass over the record types, each run
// once, one core and all cores in the same run: all cores 0.031-0.038 s against cat's
// 0.014 s, ratio 2.3-2.8; one core (both pinned to core 7) 0.050-0.064 s against 0.012 s, ratio
// 4.1-5.3; 8-9 MB
// Measured at load average 5.6 falling to 2.4, the whole benchmark three times beside the build
// before, alternating; core 7 ran slower than earlier that day (cat 0.011-0.015 s as before). The
// load's large tables and its invoices in blocks backed by huge pages, the field check's last
// block read where the body holds it, the pass over the types stepping over the records that
// change nothing eight at a time, the record read from the window inline:
//   one core 0.074-0.078 -> 0.075-0.082 s, ratio 5.3-5.4 -> 5.4-5.7 (alike)
//   all cores 0.030-0.034 -> 0.029-0.042 s, ratio 2.2-2.4 -> 2.3-3.0; the all-core run alone four
//   times more: 31.8-36.4 -> 28.5-34.2 ms
//   peak memory of one load 8.1-8.3 -> 9.3-9.4 MB (the tables' blocks are whole huge pages)
// Measured at load average 0.9-1.0, the whole benchmark three times beside the build before,
// alternating; the field check by 32 bytes (AVX2) and dates read by their digits at once:
//   one core 0.043-0.050 -> 0.039-0.042 s, ratio 3.4-4.0 -> 3.2-3.5
//   all cores 0.027-0.039 -> 0.028-0.034 s, ratio 2.2-2.9 -> 1.9-2.8 (the scatter of this machine)
//   peak memory of one load 9.4-9.7 -> 9.7-9.9 MB
// Measured at load average 0.3-0.9, the whole benchmark twice more beside the build before, once
// a file's jobs ran on a crew of threads it keeps (started once, not once per job):
//   one core ratio 3.6-5.1 -> 3.6-4.2; all cores 0.033 -> 0.028-0.031 s, ratio 2.5-2.6 -> 1.9-2.3
#include "bench/load_bench.h"
#include "dds/DDSrz3Datei.h"
#include "tests/fixtures/dds_file.h"

#include <fstream>

namespace {

constexpr int kDateien = 4;

// Four files of 1010 invoices with 99 records each (99990 data records).
void schreibe(const std::vector<std::filesystem::path>& pfade) {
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

} // namespace

int main(int argc, char** argv) {
    const auto dir = loadbench::verzeichnis("dds");
    std::vector<std::filesystem::path> pfade;
    for (int n = 0; n < kDateien; ++n)
        pfade.push_back(dir / fmt::format("RZ{:04}.001", n));
    loadbench::Lauf lauf{"dds_load_and_check", pfade,
                         [](const std::filesystem::path& p) {
                             DDSrz3Datei datei(p.string(), 1, 0);
                             const bool ok = datei.LoadAll() && datei.CheckAll(false);
                             benchmark::DoNotOptimize(datei.m_gesamtbetrag);
                             return ok;
                         },
                         [pfade] { schreibe(pfade); }};
    return loadbench::main(argc, argv, {lauf}, dir);
}
