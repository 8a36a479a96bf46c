// Any bytes as a PAD billing file, with or without line ends as the file-kind detection finds
// them: the reader prepares, loads (grouping, fee-value checks, conversion with reductions),
// checks, hashes and takes its statistics, or raises one of its errors; a loaded file's invoices
// cover every data record and every converted record keeps its length; a load on several threads
// gives what one pass gives.
#include "fuzz/fuzz_folder.h"
#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "qvl_pad/CPADDatei.h"
#include "tests/fixtures/load_outcome.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void write(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    // Plainly rewritten: a synced, atomic write would make each run slow.
    platform::File out(p, platform::File::Mode::create);
    out.write(data, size);
}

void pruefe(CPADDatei& datei) {
    if (!datei.LoadAll())
        __builtin_trap(); // a fresh file loads once
    std::int64_t saetze = 0;
    for (int i = 0; i < datei.m_rechnungen; ++i) {
        const auto* r = static_cast<const PADRechnung*>(datei.GetRechnung(i));
        if (!r || r->m_anzahlSaetze <= 0)
            __builtin_trap();
        saetze += r->m_anzahlSaetze;
        for (int k = 0; k < r->GetQVLAnzahl(); ++k)
            if (r->GetQVLSatz(k)->m_daten.size() != static_cast<std::size_t>(CPADDatei::kNutzLaenge))
                __builtin_trap();
    }
    if (saetze != datei.m_saetze - 2)
        __builtin_trap();
    if (datei.LoadAll())
        __builtin_trap();
    datei.CheckAll(false);
    datei.CalcHash();
    if (datei.m_hash.m_length != 20)
        __builtin_trap();
    CZiffernChecks gruppen;
    gruppen.AddGruppe("01", "0101=100-200;J=1-5");
    COstabschlagTabelle minderung;
    minderung.Parse("19000101=0;20050101=10");
    std::string text;
    int klasse = datei.GetMinderungsStatistik(&gruppen, text, &minderung);
    if (klasse < 0 || klasse > 4 || text.empty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::eigener_ordner("pad_fuzz");
    static const bool eingerichtet = [] {
        // The fee-value check of the load runs against a group the seeds name.
        GetZiffernChecks().AddGruppe("01", "0101=50-150;0102=0-10");
        return true;
    }();
    (void)eingerichtet;
    const auto batch = dir / "PV012345.DAT";
    write(batch, data, size);
    const bool zeilenende = GetDateiTyp(batch.string()) == DATEITYP_PAD_CRLF;
    COstabschlagTabelle ost;
    ost.Parse("19000101=0;20060101=10");
    try {
        CPADDatei datei(batch.string(), 1, (size & 1) != 0, zeilenende, &ost, 25.0, 0, 0);
        pruefe(datei);
    } catch (const CQuzException&) {
    }
    // On several threads, in ranges as small as they come, the same bytes give what one pass gives.
    auto oeffne = [&] {
        return std::make_unique<CPADDatei>(batch.string(), 1, (size & 1) != 0, zeilenende, &ost, 25.0, 0, 0);
    };
    if (fixtures::load_outcome<CPADDatei>(oeffne, 1 << 30) != fixtures::load_outcome<CPADDatei>(oeffne, 1))
        __builtin_trap();
    return 0;
}
