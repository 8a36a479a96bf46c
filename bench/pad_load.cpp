// Load and check of a PAD file of about 100 MB in both forms (128-byte records back to back, and
// 130-byte records with line ends): the file opened and prepared (its invoices counted), LoadAll
// with the conversion of every invoice, and CheckAll, as the send job needs them; beside `cat` of
// the same file, both from the page cache. Each file (9600 invoices of 78
// services, marked for the 6a reduction) is made before anything is timed. Prints the ratio and
// the peak memory of one load beside the goals (load_bench.h).
//
// Measured on the shared 8-core build machine (load average near 50, so the ratios scatter):
//   one pread per record, the file read three times, every record and converted record kept:
//   ratio about 280 (processor time), 452 MB
//   records read through a 256 KiB window, no object per record, converted records built only when
//   asked for: 0.30-0.60 s against cat's 0.02-0.05 s, ratio 14-33, 24 MB
// Measured on the same machine at load average below 4 (cat of the file 0.012-0.014 s), the
// 128-byte benchmark first in its process, so that its first run starts the threads:
//   one pass: 0.23-0.24 s; count, then load with each range converting its invoices, on 8
//   threads: 128-byte 0.034-0.039 s, ratio 2.6-3.0; 130-byte 0.029-0.032 s, ratio 2.5-2.6; 16 MB
// Measured at load average 1.6-2.9 (another engineer's build and end-to-end tests on the
// machine), ranges placed by the pass over the record types from the classes the count read,
// each run once, the conversions taken over after the last record, one core and all cores in the
// same run:
//   128-byte: all cores 0.048-0.049 s against cat's 0.011-0.014 s, ratio 3.3-4.5; one core (both
//   pinned to core 7) 0.24-0.26 s, ratio 17-20; 130-byte: all cores 0.041 s, ratio 3.0-3.3; one
//   core 0.23-0.28 s, ratio 19; 12 MB
// Measured at load average 1.4-1.5, beside the build before in the same run (before -> after):
// threads from the affinity mask, each invoice converted from the records its range just read,
// ASCII passed over 32 bytes at a time, number fields with one test per digit:
//   128-byte: one core 0.187 -> 0.153 s, ratio 16.5 -> 13.5; all cores ratio 3.5 -> 2.9
//   130-byte: one core 0.190 -> 0.151 s, ratio 16.5 -> 13.6; all cores ratio 2.8 -> 2.3
//   a load alone 9.9-10.3 MB both (/usr/bin/time)
// Measured at load average 1.7-3.3, task-clock of one load pinned to one core (--load under perf
// stat), beside the build before in the same run, medians of eight to ten alternating runs: the
// invoice number of each record compared as six bytes, number fields of four to eight digits and
// the customer number read as one word, each service-line field read once, the bodies of the
// records a range keeps viewed rather than copied:
//   128-byte: core 7 148.6 -> 123.8 ms; core 3 169.2 -> 141.4 ms
//   130-byte: core 3 174.1 -> 151.7 ms
//   the whole benchmark, one core: ratio 13.9 -> 11.1 (128-byte) and 12.0 -> 11.7 (130-byte); on a
//   slower spell of the machine 17.6-17.7 -> 14.1-14.8 and 17.7-18.4 -> 14.1-15.0; peak memory
//   14.1-14.3 MB both
// Measured at load average 5.6 falling to 2.4, the whole benchmark three times beside the build
// before, alternating; core 7 ran slower than earlier that day (cat 0.011-0.015 s as before). The
// load's large tables and its invoices in blocks backed by huge pages, the field check's last
// block read where the body holds it, the pass over the types stepping over the records that
// change nothing eight at a time, the record read and its header rules inline and called
// directly, with the lighter per-record work above:
//   128-byte: one core 0.225-0.230 -> 0.175-0.177 s, ratio 16.9-18.4 -> 14.2-14.4; all cores
//   0.041-0.044 -> 0.033-0.037 s, ratio 3.2-3.4 -> 2.7-3.0
//   130-byte: one core 0.219-0.229 -> 0.170-0.178 s, ratio 15.3-16.7 -> 12.5-13.2; all cores
//   0.032-0.034 -> 0.025-0.026 s, ratio 2.5-3.1 -> 2.1-2.2
//   peak memory of one load 14.5-14.7 -> 13.9-14.1 MB
// Measured at load average 0.9-1.0, the whole benchmark three times beside the build before,
// alternating. A record that the code page conversion leaves as it is read in place (one look at
// its bytes for zero bytes and bytes above ASCII), the field check by 32 bytes (AVX2), the file's
// customer characters and three-digit types read directly, dates read by their digits at once,
// the ranges' invoice tables and amounts made room for once, the threads' windows kept from the
// count to the load:
//   128-byte: one core 0.100-0.101 -> 0.079-0.084 s, ratio 9.5-9.8 -> 7.6-7.7 (one run 9.6, with
//   the build before at 0.100 s in the same round); all cores 0.029-0.032 -> 0.027-0.038 s,
//   ratio 2.3-2.6 -> 2.2-2.8
//   130-byte: one core 0.097-0.103 -> 0.080-0.082 s, ratio 9.1-9.4 -> 7.3-7.6 (one run 8.7); all
//   cores 0.022 -> 0.018-0.020 s, ratio 1.7-2.1 -> 1.5-1.8
//   peak memory of one load 14.0-14.1 -> 13.2-13.4 MB
// Measured at load average 0.3-0.9, the whole benchmark twice more beside the build before, once
// a file's jobs ran on a crew of threads it keeps (started once, not once per job):
//   128-byte: one core ratio 10.3-10.6 -> 7.7-8.2; all cores 0.026-0.029 -> 0.023-0.025 s, ratio
//   2.3-2.8 -> 1.9-2.0
//   130-byte: one core ratio 9.0-10.0 -> 7.9-8.0; all cores ratio 1.8-1.9 -> 1.6-2.0
#include "bench/load_bench.h"
#include "model/CZiffernChecks.h"
#include "qvl_pad/CPADDatei.h"
#include "tests/fixtures/pad_file.h"

#include <fstream>

namespace {

void schreibe(const std::filesystem::path& p, bool zeilenende) {
    using namespace fixtures::pad;
    Datei d;
    d.zeilenende = zeilenende;
    Leistung l;
    l.betrag = 1000;
    l.betrag3 = 12;
    for (int i = 0; i < 9600; ++i) {
        Rechnung r;
        r.sys = "R" + num(i, 5);
        r.kennz6a = 1;
        r.leistungen.assign(78, l);
        d.rechnungen.push_back(std::move(r));
    }
    std::ofstream(p, std::ios::binary) << d.bytes();
}

bool laden(const std::filesystem::path& p, bool zeilenende) {
    GetZiffernChecks().Clear();
    CPADDatei pad(p.string(), 1, false, zeilenende, nullptr, 25.0, 0, 0);
    const bool ok = pad.LoadAll() && pad.CheckAll(true);
    benchmark::DoNotOptimize(pad.m_gesamtbetrag);
    return ok && pad.m_gesamtbetrag > 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto dir = loadbench::verzeichnis("pad");
    const auto ohne = dir / "PAD128.dat";
    const auto mit = dir / "PAD130.dat";
    std::vector<loadbench::Lauf> laeufe{
        {"pad_128_load_and_check",
         {ohne},
         [](const std::filesystem::path& p) { return laden(p, false); },
         [ohne] { schreibe(ohne, false); }},
        {"pad_130_load_and_check",
         {mit},
         [](const std::filesystem::path& p) { return laden(p, true); },
         [mit] { schreibe(mit, true); }},
    };
    return loadbench::main(argc, argv, laeufe, dir);
}
