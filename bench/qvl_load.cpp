// Load and check of a QVL file of about 105 MB (9999 invoices of 78 services, reduced by 6a and
// Ost) beside `cat` of the same file, both from the page cache; the file is made before anything
// is timed. Prints the ratio and the peak memory of one load beside the goals (load_bench.h).
//
// Measured on the shared 8-core build machine (load average near 50, so the ratios scatter):
//   one object per record kept for the file's life, read in 64 KiB blocks: ratio about 120, 205 MB
//   no object per record (type kept, objects and rebuilt bodies made from the file when asked for),
//   fields read in place: 0.33-0.53 s against cat's 0.02-0.07 s, ratio 7.5-22, 25 MB
// Measured on the same machine at load average below 4 (cat of the file 0.012-0.014 s):
//   one pass: 0.16-0.19 s; ranges on 8 threads, record table in blocks, running numbers from the
//   invoices: 0.027-0.033 s, ratio 2.1-2.7, 16 MB
// Measured at load average 1.6-2.9 (another engineer's build and end-to-end tests on the
// machine), ranges placed by the pass over the record types, each run once, one core and all
// cores in the same run:
//   all cores: 0.036-0.045 s against cat's 0.011-0.015 s, ratio 2.7-3.6; one core (both pinned to
//   core 7): 0.145-0.249 s against 0.012-0.014 s, ratio 12-18; 11-13 MB
// Measured at load average 1.4-1.6, beside the build before in the same run (before -> after):
// threads from the affinity mask, no per-record copy or memchr, digits two at a time, failures out
// of the steps per service line: one core 0.152 -> 0.125 s, ratio 14.0 -> 11.4; all cores
// 0.035 -> 0.035 s, ratio 2.9 -> 2.75; a load alone 10.1-10.4 MB both (/usr/bin/time)
// Measured at load average 5.6 falling to 2.4, the whole benchmark three times beside the build
// before, alternating; core 7 ran slower than earlier that day (cat 0.011-0.015 s as before). The
// load's large tables and its invoices in blocks backed by huge pages, the field check's last
// block read where the body holds it, the pass over the types stepping over the records that
// change nothing eight at a time, the record read and its header rules inline and called
// directly, the fields of a service line read at once and all-digit amounts read as one
// word:
//   one core 0.191-0.200 -> 0.136-0.147 s, ratio 13.7-14.5 -> 10.8-11.2
//   all cores 0.040-0.041 -> 0.029 s, ratio 2.9-3.2 -> 2.1-2.6
//   peak memory of one load 14.0-14.2 -> 12.5-12.6 MB
// Measured at load average 0.9-1.0, the whole benchmark three times beside the build before,
// alternating. A reduced service line checked as read where its rebuilt fields take any amount
// (its rebuilt body not made), the pass over the types comparing three bytes, a reduction that
// is not negative floored by the conversion, one look at a record's bytes for zero bytes and
// conversion, the field check by 32 bytes (AVX2), the file's customer characters and three-digit
// types read directly, dates read by their digits at once:
//   one core 0.095-0.098 -> 0.061-0.062 s, ratio 8.5-9.7 -> 5.5-5.8
//   all cores 0.026-0.027 -> 0.021-0.023 s, ratio 2.1-2.4 -> 1.6-1.9
//   peak memory of one load 12.4-12.6 -> 12.6-12.7 MB
// Measured at load average 0.3-0.9, the whole benchmark twice more beside the build before, once
// a file's jobs ran on a crew of threads it keeps (started once, not once per job):
//   one core ratio 8.9-11.1 -> 6.3-7.4; all cores 0.026-0.027 -> 0.019-0.021 s, ratio 2.2-2.4 ->
//   1.7
#include "bench/load_bench.h"
#include "model/CZiffernChecks.h"
#include "qvl_pad/ApplyMinderung.h"
#include "qvl_pad/QVLrzDatei.h"
#include "tests/fixtures/qvl_file.h"

#include <fstream>

namespace {

void schreibe(const std::filesystem::path& p) {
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
}

} // namespace

int main(int argc, char** argv) {
    const auto dir = loadbench::verzeichnis("qvl");
    const auto datei = dir / "M12345.001";
    loadbench::Lauf lauf{"qvl_load_and_check",
                         {datei},
                         [](const std::filesystem::path& p) {
                             GetZiffernChecks().Clear();
                             QVLrzDatei qvl(p.string(), 1, false, 0, 0);
                             const bool ok = qvl.LoadAll() && qvl.CheckAll(true);
                             benchmark::DoNotOptimize(qvl.m_gesamtbetrag);
                             return ok;
                         },
                         [datei] { schreibe(datei); }};
    return loadbench::main(argc, argv, {lauf}, dir);
}
