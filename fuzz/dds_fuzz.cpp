// Any bytes as a DDS-RZ billing file or attachment container, read by both interface classes:
// the readers must neither crash nor raise anything but their own errors, must never place an
// extracted file outside the batch's work directory, and a load they accept must hold together.
#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"
#include "model/CQuzException.h"
#include "model/CSatz.h"
#include "platform/dir.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

bool im_verzeichnis(const std::string& pfad, const std::string& dir) {
    return pfad.size() > dir.size() && pfad.compare(0, dir.size(), dir) == 0 &&
           pfad.find('/', dir.size()) == std::string::npos;
}

void pruefe(DDSrzDatei& datei) {
    const std::string dir = datei.m_containerPfad.empty() ? std::string() : datei.GetAnlagenDir();
    for (std::int32_t i = 0; i < datei.m_anlagenAnzahl && i < datei.GetAnlagenKapazitaet(); ++i) {
        const CAnlage& e = datei.m_pAnlage[static_cast<std::size_t>(i)];
        if (!e.m_pfad.empty() && !im_verzeichnis(e.m_pfad, dir))
            __builtin_trap();
    }
    try {
        if (!datei.LoadAll())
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
    try {
        auto datei = oeffne();
        pruefe(*datei);
    } catch (const CQuzException&) {
    } catch (const platform::FileException&) {
    } catch (const CSatzLayoutException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = platform::private_temp_dir() / ("dds_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static const bool aufraeumen = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    (void)aufraeumen;
    const auto path = dir / "RZ0001.DDSRZ10";
    {
        platform::File out(path, platform::File::Mode::create);
        out.write(data, size);
    }
    lies([&] { return std::make_unique<DDSrz2Datei>(path.string(), 1, 0, 0); });
    lies([&] { return std::make_unique<DDSrz3Datei>(path.string(), 1, 1); });
    // Every input gets its own work directory; none may pile up.
    std::error_code ec;
    std::filesystem::remove_all(platform::private_temp_dir() / "tarnovel_Anlagen", ec);
    return 0;
}
