/*
 * Opens billing files whose attachments come as image and INI pairs, binds the attachments to
 * invoices and copies them out again for an export. The constructor looks at record 0 first. A
 * container header leads through ReadContainer, which checks the directory, fills the attachment
 * list and unpacks the parts, and only then are the control record and the tables handled. For a
 * container the invoice number from each side INI is kept in the list, where the base class's load
 * matches it against the record headers; a single added file is bound by invoice index instead.
 * Extraction and export later rely on the offsets and sizes stored in that list.
 */
#include "dds/DDSrz2Datei.h"

#include "dds/DDSrzSatz.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/number.h"

#include <filesystem>
#include <fmt/printf.h>
#include <limits>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lowers only A to Z and leaves other bytes, such as Windows-1252 umlauts, unchanged, so the
// result does not depend on a locale. ReadContainer uses it to treat ".TIF" like ".tif".
std::string klein(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// After a cut the search goes on at the same index, because the following text has moved up to it:
// in "1,,5" both commas are found at index 1. teil must not be empty, since an empty text is found
// at every position and the loop would not end.
std::string entferne(std::string text, std::string_view teil) {
    for (std::size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p))
        text.erase(p, teil.size());
    return text;
}

} // namespace

DDSrz2Datei::DDSrz2Datei(const std::string& path, int currencyRequired, int strict, int doNotPrepare)
    : DDSrzDatei(path, currencyRequired, strict) {
    try {
        std::string satz0;
        // The container has to be dealt with before Vorbereiten, which expects the control record
        // as the last record of the billing data.
        if (LeseErstenSatz(satz0)) {
            m_containerTyp = kContainerSatzart;
            ReadContainer(path, satz0);
        }
        m_dateiTyp = m_containerTyp != 0 ? DATEITYP_DDS02_ANLAGE : DATEITYP_DDS02;
        m_typ = "DA";
        if (doNotPrepare == 0) {
            Vorbereiten();
            BaueTabellen();
        }
    } catch (...) {
        // No destructor of this class runs when its constructor throws, so whatever was unpacked
        // has to be removed here before the error goes on.
        EntferneEntpackt();
        throw;
    }
    m_splitTiffPath = LeseSplitTiffPath();
}

// The name depends on the version's numeric value: 1.25 up to but not including 2.0 gives
// "AdR-RZ", anything below or above gives "VDDS-RZ". The version text itself is appended as the
// control record holds it.
std::string DDSrz2Datei::GetFormatName() {
    double v = DDSrzVersionWert(m_version);
    return (v >= 1.25 && v < 2.0 ? "AdR-RZ Version " : "VDDS-RZ Version ") + m_version + " / RZ2";
}

bool DDSrz2Datei::LoadAll() {
    bool geladen = false;
    try {
        geladen = DDSrzDatei::LoadAll();
    } catch (...) {
        EntferneEntpackt(); // a container refused by its load leaves nothing behind either
        throw;
    }
    // The base load returns false when invoices are already there; the count of flagged headers
    // then keeps its earlier value.
    if (geladen)
        m_markierteKopfsaetze = GetAnzahlMarkierteKopfsaetze();
    return geladen;
}

// The argument makes no difference here. After a container with 3 pairs the result is 6, because
// ReadContainer counts image and INI, while AddAnlageDatei raises the count by one for image and
// INI together.
int DDSrz2Datei::GetAnlagenAnzahl(int) {
    return m_anlagenAnzahl;
}

CAnlage* DDSrz2Datei::AddAnlageDatei(const std::string& path) {
    if (!m_pAnlage || m_anlagenAnzahl >= GetAnlagenKapazitaet())
        return nullptr;
    CAnlage* e = &m_pAnlage[static_cast<std::size_t>(m_anlagenAnzahl++)];
    e->m_pfad = path;
    try {
        platform::File f(path, platform::File::Mode::read);
        // A size above 4294967295 is stored as that limit instead of wrapping to a small number.
        e->m_groesse = static_cast<std::uint32_t>(
            std::min<std::int64_t>(f.status().size, std::numeric_limits<std::uint32_t>::max()));
        e->m_offset = 0;
    } catch (const platform::FileException& ex) {
        throw QUZ_FROM_FILE_EXCEPTION(ex);
    }
    std::string ini = fs::path(path).replace_extension("ini").string();
    platform::FileStatus st;
    // The INI is looked up beside the image under the same stem, "scan.ini" for "scan.tif". A
    // directory of that name counts as missing too.
    if (!platform::stat_path(ini, st) || !st.regular)
        THROW_QUZ(34, fmt::sprintf("RZ2: Keine ini-Datei zu Anlage %s gefunden!", path));
    e->m_iniPfad = ini;
    e->m_iniGroesse = static_cast<std::uint32_t>(
        std::min<std::int64_t>(st.size, std::numeric_limits<std::uint32_t>::max()));
    e->m_offset = 0;
    ++m_anlagenIni;
    ReadAnlageIni(e, ini);
    return e;
}

// Works on loaded invoices: GetDDSRechnung yields null for an index beyond them, and the entry
// then stays in the list without an invoice. The same happens when the key is absent, because its
// default "-1" fails the test for index >= 0.
void DDSrz2Datei::ReadAnlageIni(CAnlage* e, const std::string& ini) {
    const platform::IniDocument seite(ini, 31);
    int index = platform::atoi_c(seite.get_string("RZRECHNUNG", "Rechnungsindex", "-1", 32));
    std::string betrag = seite.get_string("RZRECHNUNG", "Laborbetrag", "-1", 32);
    // Comma and currency go before the conversion, so "12,50EUR" becomes 1250. An absent amount
    // keeps its default and is stored as -1.
    betrag = entferne(entferne(betrag, ","), "EUR");
    e->m_laborBetrag = platform::atoi_c(betrag);
    if (index >= 0) {
        if (DDSrzRechnung* rechnung = GetDDSRechnung(index))
            rechnung->AddAnlage(e);
    }
}

// Works in stages: compare the counts, check the directory, enter the images, add their INIs,
// unpack, read each INI, and adopt the result. An error in any stage leaves through the
// constructor, which clears the unpacked parts.
void DDSrz2Datei::ReadContainer(const std::string& path, std::string_view satz0) {
    ContainerKopf kopf = LeseContainerKopf(satz0);
    if (kopf.verzeichnis != kopf.referenzen)
        THROW_QUZ(-703,
                  fmt::sprintf("Die Gesamtanzahl der Anlagen: \"%s\" stimmt nicht mit der in der "
                               "Abrechnungsdatei angegebenen Referenzanzahl: \"%s\" überein",
                               fmt::sprintf("%d", kopf.verzeichnis), fmt::sprintf("%d", kopf.referenzen)));
    // Image and INI each have a directory entry, so 6 entries make 3 pairs and 7 are refused.
    if (kopf.verzeichnis % 2 != 0)
        THROW_QUZ(-703, fmt::sprintf(
                            "Die Gesamtanzahl der Anlagen: \"%s\" darf bei RZ2-Dateien nicht ungerade sein",
                            fmt::sprintf("%d", kopf.verzeichnis)));
    const std::int32_t paare = kopf.verzeichnis / 2;
    m_anlagenPaare = paare;
    m_anlagenIni = paare;

    // The whole directory is checked before anything is unpacked.
    std::vector<ContainerEintrag> eintraege;
    std::set<std::string> namen;
    // Entries are numbered from 1, as record 0 is the container header. A repeated name is refused
    // because the name also identifies the entry's copy in the work directory.
    for (std::int32_t i = 1; i <= kopf.verzeichnis; ++i) {
        eintraege.push_back(LeseContainerEintrag(i, kopf));
        if (!namen.insert(eintraege.back().name).second)
            ContainerFehler(fmt::sprintf("der Dateiname \"%s\" steht mehrfach im Verzeichnis",
                                         platform::cp1252_to_utf8(eintraege.back().name)));
    }
    NeueAnlagenListe(paare);
    // The entry count counts every attachment with its side INI, as the container does.
    m_anlagenAnzahl = kopf.verzeichnis;
    std::int32_t belegt = 0;
    for (const ContainerEintrag& d : eintraege) {
        std::string endung = klein(fs::path(d.name).extension().string());
        if (endung != ".tif" && endung != ".pdf")
            continue;
        // More images than pairs would not fit the list.
        if (belegt >= paare)
            ContainerFehler(fmt::sprintf("mehr Bilddateien als Anlagenpaare (%d)", paare));
        CAnlage& e = m_pAnlage[static_cast<std::size_t>(belegt++)];
        // The stem serves as the key by which the INI loop below finds its image, so it has to be
        // set for all images first.
        e.m_pfad = fs::path(d.name).stem().string();
        e.m_dateiName = d.name;
        e.m_offset = static_cast<std::int32_t>(d.offset);
        e.m_groesse = d.groesse;
    }
    // A second pass is needed because an INI may stand before its image in the directory. The
    // stems must match exactly: "0001.ini" belongs to "0001.tif".
    for (const ContainerEintrag& d : eintraege) {
        if (klein(fs::path(d.name).extension().string()) != ".ini")
            continue;
        std::string basis = fs::path(d.name).stem().string();
        for (std::int32_t k = 0; k < belegt; ++k) {
            CAnlage& e = m_pAnlage[static_cast<std::size_t>(k)];
            if (e.m_pfad == basis) {
                e.m_iniPfad = d.name;
                e.m_iniGroesse = d.groesse;
                e.m_iniOffset = static_cast<std::int32_t>(d.offset);
            }
        }
    }
    // Every image of an interface-"02" container has its side INI; without it the container is
    // broken and must not be taken for the billing file.
    for (std::int32_t k = 0; k < paare; ++k)
        if (m_pAnlage[static_cast<std::size_t>(k)].m_iniPfad.empty())
            ContainerFehler(
                fmt::sprintf("zur Anlage \"%s\" fehlt die ini-Datei",
                             platform::cp1252_to_utf8(m_pAnlage[static_cast<std::size_t>(k)].m_dateiName)));
    const std::string entpackt = EntpackeAbrechnung(kopf);
    for (std::int32_t k = 0; k < paare; ++k) {
        CAnlage& e = m_pAnlage[static_cast<std::size_t>(k)];
        // The entry keeps the names the container stores; the copies lie in the work directory.
        EntpackeEintrag(e.m_offset, e.m_groesse, e.m_dateiName);
        EntpackeEintrag(e.m_iniOffset, e.m_iniGroesse, e.m_iniPfad);
        const std::string ini = GetAnlageIniDatei(e);
        const platform::IniDocument seite(ini, 255);
        // "fehler" is the default that marks an absent key. Ten characters are the limit because
        // the invoice number in a record header is ten wide, and OeffneRechnung compares the two
        // texts.
        std::string nummer = seite.get_string("RZRECHNUNG", "Rechnungsnummer", "fehler", 256);
        if (nummer == "fehler" || nummer.empty() || nummer.size() > 10)
            THROW_QUZ(-703,
                      fmt::sprintf("Die Rechnungsnummer: \"%s\" ist zu lang, nicht vorhanden oder der Key "
                                   "existiert nicht",
                                   platform::cp1252_to_utf8(nummer)));
        e.m_rechNr = nummer;
        std::string index = seite.get_string("RZRECHNUNG", "Rechnungsindex", "fehler", 256);
        if (index == "fehler")
            THROW_QUZ(-703, fmt::sprintf(
                                "Die Rechnungsindex: \"%s\" ist nicht vorhanden oder der Key existiert nicht",
                                platform::cp1252_to_utf8(index)));
        e.m_rechIndex = platform::atoi_c(index);
        // Only the presence of the key is recorded, not its value.
        e.m_kundennummerVorhanden =
            seite.get_string("DATA", "tarnovel-Kundennummer", "fehler", 256) != "fehler";
    }
    // Comes last, so the unpacked billing data is adopted only after every pair has been unpacked
    // and its INI accepted.
    UebernehmeEntpackt(path, entpackt);
}

int DDSrz2Datei::Extract(int i, bool ini, const std::string& target, const platform::File* container) {
    // m_anlagenPaare stands at 99999 until a container is read, so the list's capacity is tested
    // as well before the entry is touched.
    if (i < 0 || i >= m_anlagenPaare || i >= GetAnlagenKapazitaet() || m_containerPfad.empty())
        return 0;
    const CAnlage& e = m_pAnlage[static_cast<std::size_t>(i)];
    // Owns the file only when the caller passed none. A caller that copies many attachments can
    // hand in one open container and spare the repeated opening.
    std::unique_ptr<platform::File> eigen;
    if (!container) {
        eigen = std::make_unique<platform::File>(m_containerPfad, platform::File::Mode::read);
        container = eigen.get();
    }
    if (ini)
        KopiereAusContainer(*container, e.m_iniOffset, e.m_iniGroesse, target);
    else
        KopiereAusContainer(*container, e.m_offset, e.m_groesse, target);
    return 1;
}

int DDSrz2Datei::ExtractAnlage(int i, const std::string& target, const platform::File* container) {
    return Extract(i, false, target, container);
}

int DDSrz2Datei::ExtractAnlageIni(int i, const std::string& target, const platform::File* container) {
    return Extract(i, true, target, container);
}

int DDSrz2Datei::ExportRechnungAnlagen(int rechnung, const std::string& ziel) {
    DDSrzRechnung* inv = rechnung >= 0 ? GetDDSRechnung(rechnung) : nullptr;
    if (!inv)
        return 0;
    ExportOrdner werk(ziel);
    int summe = 0;
    for (int k = 0; k < inv->m_anzahlAnlagen; ++k) {
        const std::string pfad = werk.Anlage(k);
        const CAnlage* e = inv->m_pAnlagen[static_cast<std::size_t>(k)];
        // The distance from the start of the list is the entry's index, so a pointer to the fourth
        // entry gives 3. This holds only for pointers into m_pAnlage; a null pointer gives -1,
        // which Extract answers with 0.
        const int eintrag = e ? static_cast<int>(e - m_pAnlage.get()) : -1;
        ExtrahiereFuerExport([&] { return ExtractAnlage(eintrag, pfad); }, pfad, ziel);
        const int seiten = MultiTiffExtract(m_splitTiffPath, rechnung, pfad, werk.Pfad());
        // Leaving before Abschliessen keeps the pages split so far out of ziel.
        if (seiten < 1)
            return -1;
        summe += seiten;
    }
    return werk.Abschliessen(summe);
}
