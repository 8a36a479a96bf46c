/*
 * Opens billing files whose invoices name their attachments by number in 0850 records, and exports
 * those attachments page by page. A container found at record 0 is unpacked before the control
 * record is checked, and its entries keep their directory order, because the number in an 0850
 * record is a position in that list. Loading the records is left to the base class; afterwards the
 * unflagged 0850 records and the flagged headers are counted. The export walks an invoice's
 * records again to find its numbers, so it needs a loaded file.
 */
#include "dds/DDSrz3Datei.h"

#include "dds/DDSrzSatz.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"
#include "platform/number.h"

#include <filesystem>
#include <fmt/printf.h>
#include <limits>
#include <set>
#include <vector>

namespace fs = std::filesystem;

DDSrz3Datei::DDSrz3Datei(const std::string& path, int currencyRequired, int strict)
    : DDSrzDatei(path, currencyRequired, strict) {
    try {
        std::string satz0;
        if (LeseErstenSatz(satz0)) {
            m_containerTyp = kContainerSatzart;
            ReadContainer(path, satz0);
        }
        m_dateiTyp = m_containerTyp != 0 ? DATEITYP_DDS03_ANLAGE : DATEITYP_DDS03;
        m_typ = "DX";
        Vorbereiten();
        BaueTabellen();
    } catch (...) {
        // The destructor of this class does not run after a throw from its constructor, so the
        // unpacked parts are removed here.
        EntferneEntpackt();
        throw;
    }
    m_splitTiffPath = LeseSplitTiffPath();
}

std::string DDSrz3Datei::GetFormatName() {
    double v = DDSrzVersionWert(m_version);
    return (v >= 1.25 && v < 2.0 ? "AdR-RZ Version " : "VDDS-RZ Version ") + m_version + " / RZ3";
}

// Looks at the interface alone. The version number has already been tested by SetSatzLayouts when
// the control record was parsed.
bool DDSrz3Datei::IsVersionSupported() {
    return m_schnittstelle == "03";
}

bool DDSrz3Datei::LoadAll() {
    bool geladen = false;
    try {
        geladen = DDSrzDatei::LoadAll();
    } catch (...) {
        EntferneEntpackt(); // a container refused by its load leaves nothing behind either
        throw;
    }
    if (geladen) {
        m_anlagenVerweise = 0;
        // The last record is the control record and is left out: of 10 records, 0 to 8 are looked
        // at. The count starts from zero here because 99999 stands in the field before a load.
        for (std::size_t s = 0; s + 1 < static_cast<std::size_t>(m_saetze) && s < m_pSaetze.size(); ++s)
            if (IstSatz(s, 850, false))
                ++m_anlagenVerweise;
        m_markierteKopfsaetze = GetAnzahlMarkierteKopfsaetze();
    }
    return geladen;
}

int DDSrz3Datei::GetAnlagenAnzahl(int which) {
    return which != 0 ? m_anlagenAnzahl : m_anlagenVerweise;
}

int DDSrz3Datei::GetZusatzAnzahl() {
    return m_markierteKopfsaetze;
}

std::int64_t DDSrz3Datei::GetDateiGroesse(int flag) {
    if (flag == 0)
        return GetDateiGroesse();
    platform::FileStatus st;
    // GetDateiPfad names the container once one is set, so this measures the container on disk and
    // not the unpacked billing file.
    return platform::stat_path(GetDateiPfad(), st) ? st.size : -1;
}

CAnlage* DDSrz3Datei::AddAnlageDatei(const std::string& path) {
    if (!m_pAnlage)
        return nullptr;
    CAnlage* e = nullptr;
    // An empty m_pfad marks a free entry. The list has been sized beforehand, so the count is not
    // raised here, and setting the path below is what takes the entry.
    for (std::int32_t k = 0; k < m_anlagenAnzahl && k < GetAnlagenKapazitaet(); ++k) {
        if (m_pAnlage[static_cast<std::size_t>(k)].m_pfad.empty()) {
            e = &m_pAnlage[static_cast<std::size_t>(k)];
            break;
        }
    }
    if (!e)
        return nullptr;
    e->m_pfad = path;
    try {
        platform::File f(path, platform::File::Mode::read);
        e->m_groesse = static_cast<std::uint32_t>(
            std::min<std::int64_t>(f.status().size, std::numeric_limits<std::uint32_t>::max()));
        e->m_offset = 0;
    } catch (const platform::FileException& ex) {
        throw QUZ_FROM_FILE_EXCEPTION(ex);
    }
    SetAnlageIni(e, fs::path(path).replace_extension("ini").string());
    return e;
}

// Unlike interface "02" there is no pairing and no side INI to read, so an odd number of entries
// is accepted. Each directory entry becomes one list entry.
void DDSrz3Datei::ReadContainer(const std::string& path, std::string_view satz0) {
    ContainerKopf kopf = LeseContainerKopf(satz0);
    // The whole directory is checked before anything is unpacked.
    std::vector<ContainerEintrag> eintraege;
    std::set<std::string> namen;
    for (std::int32_t i = 1; i <= kopf.verzeichnis; ++i) {
        eintraege.push_back(LeseContainerEintrag(i, kopf));
        if (!namen.insert(eintraege.back().name).second)
            ContainerFehler(fmt::sprintf("der Dateiname \"%s\" steht mehrfach im Verzeichnis",
                                         platform::cp1252_to_utf8(eintraege.back().name)));
    }
    const std::string entpackt = EntpackeAbrechnung(kopf);
    // Sizes the list and has to come before the loop, which writes to m_pAnlage by index.
    SetAnlagenAnzahl(kopf.verzeichnis);
    for (std::int32_t k = 0; k < kopf.verzeichnis; ++k) {
        const ContainerEintrag& d = eintraege[static_cast<std::size_t>(k)];
        CAnlage& e = m_pAnlage[static_cast<std::size_t>(k)];
        e.m_groesse = d.groesse;
        e.m_offset = static_cast<std::int32_t>(d.offset);
        e.m_pfad = d.gespeichert; // the copy lies in the work directory under m_dateiName
        e.m_dateiName = d.name;
        EntpackeEintrag(e.m_offset, e.m_groesse, e.m_dateiName);
    }
    UebernehmeEntpackt(path, entpackt);
}

int DDSrz3Datei::ExtractAnlage(int i, const std::string& target, const platform::File* container) {
    if (i < 0 || i >= m_anlagenAnzahl || i >= GetAnlagenKapazitaet() || m_containerPfad.empty())
        return 0;
    const CAnlage& e = m_pAnlage[static_cast<std::size_t>(i)];
    std::unique_ptr<platform::File> eigen;
    if (!container) {
        eigen = std::make_unique<platform::File>(m_containerPfad, platform::File::Mode::read);
        container = eigen.get();
    }
    KopiereAusContainer(*container, e.m_offset, e.m_groesse, target);
    return 1;
}

// c counts the references still open and also numbers the files, while r walks the records. r is
// raised before each read, so the invoice's first record itself is passed over. Flagged records do
// not use up a reference.
int DDSrz3Datei::ExportRechnungAnlagen(int rechnung, const std::string& ziel) {
    DDSrzRechnung* inv = rechnung >= 0 ? GetDDSRechnung(rechnung) : nullptr;
    if (!inv || inv->m_anlagen == 0)
        return 0;
    int c = inv->m_anlagen;
    int r = inv->m_ersterSatz;
    ExportOrdner werk(ziel);
    int summe = 0;
    while (c > 0) {
        // The next unflagged 0850 record; past the last data record GetSatz raises its own error.
        CSatz* satz = nullptr;
        do {
            satz = GetSatz(++r);
        } while (!satz || satz->m_markiert || satz->m_satzart != 850);
        const int a = platform::atoi_c(satz->GetFeld(0));
        const std::string pfad = werk.Anlage(c);
        // The 0850 record counts attachments from 1 and the list from 0, so "3" means entry 2.
        // Text that yields 0 gives -1, which ExtractAnlage answers with 0.
        ExtrahiereFuerExport([&] { return ExtractAnlage(a - 1, pfad); }, pfad, ziel);
        const int seiten = MultiTiffExtract(m_splitTiffPath, rechnung, pfad, werk.Pfad());
        if (seiten < 1)
            return -1;
        summe += seiten;
        --c;
    }
    return werk.Abschliessen(summe);
}
