// Any bytes as a DDS-RZ billing file or attachment container, read by both interface classes:
// the readers must neither crash nor raise anything but their own errors, must never place an
// extracted file outside the batch's work directory, and a load they accept must hold together;
// a load on several threads gives what one pass gives.
#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"
#include "fuzz/fuzz_folder.h"
#include "model/CQuzException.h"
#include "model/CSatz.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "tests/fixtures/load_outcome.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

bool im_verzeichnis(const std::string& pfad, const std::string& dir) {
    return pfad.size() > dir.size() && pfad.compare(0, dir.size(), dir) == 0 &&
           pfad.find('/', dir.size()) == std::string::npos;
}

// The work directories of this process hold no file.
bool arbeitsordner_leer() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             platform::private_temp_dir() / "tarnovel_Anlagen", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            return false;
    return true;
}

void pruefe(DDSrzDatei& datei) {
    const std::string dir = datei.m_containerPfad.empty() ? std::string() : datei.GetAnlagenDir();
    for (std::int32_t i = 0; i < datei.m_anlagenAnzahl && i < datei.GetAnlagenKapazitaet(); ++i) {
        const CAnlage& e = datei.m_pAnlage[static_cast<std::size_t>(i)];
        if (!e.m_pfad.empty() && !im_verzeichnis(datei.GetAnlageDatei(e), dir))
            __builtin_trap();
    }
    try {
        bool geladen = false;
        try {
            geladen = datei.LoadAll();
        } catch (const CQuzException&) {
            if (!arbeitsordner_leer()) // a container refused by its load leaves nothing behind
                __builtin_trap();
            return;
        }
        if (!geladen)
            __builtin_trap();
        std::int64_t saetze = 0;
        for (int i = 0; i < datei.m_rechnungen; ++i) {
            CRechnung* r = datei.GetRechnung(i);
            if (!r || r->m_betrag < 0 || r->m_betrag > 100000000)
                __builtin_trap();
            saetze += r->m_anzahlSaetze;
        }
        if (saetze != datei.m_saetze - 1 && saetze != datei.m_saetze - 2)
            __builtin_trap();
        std::int32_t summe = 0;
        datei.CheckGesamtbetrag(summe);
        datei.CheckAll(false);
    } catch (const CQuzException&) {
    }
}

template <class Oeffne> void lies(Oeffne oeffne) {
    bool offen = false;
    try {
        auto datei = oeffne();
        offen = true;
        pruefe(*datei);
    } catch (const CQuzException&) {
    } catch (const platform::FileException&) {
    } catch (const CSatzLayoutException&) {
    }
    // A refused container leaves nothing behind.
    if (!offen && !arbeitsordner_leer())
        __builtin_trap();
    // Every input and reader gets its own work directory; none may pile up.
    std::error_code ec;
    std::filesystem::remove_all(platform::private_temp_dir() / "tarnovel_Anlagen", ec);
}

// On several threads, in ranges as small as they come, the same bytes give what one pass gives.
template <class Datei> void vergleiche(const std::function<std::unique_ptr<Datei>()>& oeffne) {
    std::error_code ec;
    const std::string einer = fixtures::load_outcome<Datei>(oeffne, 1 << 30);
    std::filesystem::remove_all(platform::private_temp_dir() / "tarnovel_Anlagen", ec);
    const std::string mehrere = fixtures::load_outcome<Datei>(oeffne, 1);
    std::filesystem::remove_all(platform::private_temp_dir() / "tarnovel_Anlagen", ec);
    if (einer != mehrere)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::eigener_ordner("dds_fuzz");
    const auto path = dir / "RZ0001.DDSRZ10";
    {
        platform::File out(path, platform::File::Mode::create);
        out.write(data, size);
    }
    lies([&] { return std::make_unique<DDSrz2Datei>(path.string(), 1, 0, 0); });
    lies([&] { return std::make_unique<DDSrz3Datei>(path.string(), 1, 1); });
    vergleiche<DDSrz2Datei>([&] { return std::make_unique<DDSrz2Datei>(path.string(), 1, 0, 0); });
    vergleiche<DDSrz3Datei>([&] { return std::make_unique<DDSrz3Datei>(path.string(), 1, 1); });
    return 0;
}
