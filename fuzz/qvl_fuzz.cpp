// Any bytes as a QVL billing file: the reader prepares, loads (with reductions and fee-value
// checks), checks and takes its statistics, or raises one of its errors; a loaded file's invoices
// cover every data record and every rebuilt record keeps its length; a load on several threads
// gives what one pass gives.
#include "fuzz/fuzz_folder.h"
#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "qvl_pad/QVLrzDatei.h"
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

void pruefe(QVLrzDatei& datei) {
    if (!datei.LoadAll())
        __builtin_trap(); // a fresh file loads once
    std::int64_t saetze = 0;
    for (int i = 0; i < datei.m_rechnungen; ++i) {
        const CRechnung* r = datei.GetRechnung(i);
        if (!r || r->m_anzahlSaetze <= 0)
            __builtin_trap();
        saetze += r->m_anzahlSaetze;
    }
    if (saetze != datei.m_saetze - 2)
        __builtin_trap();
    for (int i = 0; i < datei.m_saetze - 2; ++i) {
        const CSatz* s = datei.GetSatz(i);
        if (!s || s->m_daten.size() != static_cast<std::size_t>(QVLrzDatei::kNutzLaenge))
            __builtin_trap();
    }
    if (datei.LoadAll())
        __builtin_trap();
    datei.CheckAll(false);
    std::int32_t summe = 0;
    datei.CheckGesamtbetrag(summe);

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
    const std::filesystem::path& dir = fuzz::eigener_ordner("qvl_fuzz");
    static const bool eingerichtet = [] {
        // The fee-value check of the load runs against a group the seed names.
        GetZiffernChecks().AddGruppe("Standard                                ", "0101=50-150;0102=0-10");
        return true;
    }();
    (void)eingerichtet;
    const auto batch = dir / "M12345.001";
    write(batch, data, size);
    try {
        QVLrzDatei datei(batch.string(), 1, (size & 1) != 0, 0, 0);
        pruefe(datei);
    } catch (const CQuzException&) {
    } catch (const CSatzLayoutException& e) {
        if (std::string(e.what()) != "\"0390\"")
            __builtin_trap();
    }
    // On several threads, in ranges as small as they come, the same bytes give what one pass gives.
    auto oeffne = [&] { return std::make_unique<QVLrzDatei>(batch.string(), 1, (size & 1) != 0, 0, 0); };
    if (fixtures::load_outcome<QVLrzDatei>(oeffne, 1 << 30) != fixtures::load_outcome<QVLrzDatei>(oeffne, 1))
        __builtin_trap();
    return 0;
}
