/*
 * Reads, checks and loads fixed-length billing records for both interface variants. Vorbereiten
 * takes the last record as control record, which sets the version's layouts, the character set and
 * the declared totals that later steps depend on. LOAD_ALL then splits the remaining records into
 * ranges that begin at invoices, gives each range the state a single pass would have there, and
 * builds the invoices from them. Ranges keep their header and counters in a LadeZustand of their
 * own, while K holds the header for reads outside a load. CheckAll finally compares the loaded
 * amounts with the control total and checks fields and text records.
 */
#include "dds/DDSrzDatei.h"

#include "platform/RegKeyReader.h"
#include "dds/DDSrzSatz.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "platform/codepage.h"
#include "platform/hash.h"
#include "platform/number.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>
#include <limits>
#include <optional>

namespace {

// The limit is inclusive: an amount of exactly 100000000 is still accepted.
constexpr std::int32_t kMaxRechnungsbetrag = 100000000;

// Record text in a message: the file's bytes are Windows-1252, messages UTF-8.
std::string u8(std::string_view text) {
    return platform::cp1252_to_utf8(text);
}

// Leading blanks stay. A text of blanks alone becomes empty, which record type 121 relies on to
// fall back to another field.
std::string rechts_getrimmt(std::string_view s) {
    std::size_t ende = s.find_last_not_of(" \t\r\n\v\f");
    return ende == std::string_view::npos ? std::string() : std::string(s.substr(0, ende + 1));
}

// platform::atoi_c of a header field of width N, without its general path when the field holds
// digits only (as every well-formed header does).
template <std::size_t N> int kopfzahl(std::string_view feld) {
    // Nine digits reach at most 999999999, which fits an int, so the sum needs no overflow test.
    static_assert(N <= 9);
    if (feld.size() != N)
        return platform::atoi_c(feld);
    unsigned falsch = 0, wert = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // The subtraction is unsigned: a character below '0', such as a blank, wraps to a huge
        // number, so one comparison with 9 catches characters on both sides of the digits.
        const unsigned ziffer = static_cast<unsigned char>(feld[i]) - unsigned{'0'};
        falsch |= ziffer > 9 ? 1u : 0u;
        wert = wert * 10 + ziffer;
    }
    return falsch ? platform::atoi_c(feld) : static_cast<int>(wert);
}

// a == b for the short texts of a header, compared in place.
bool gleich(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The text equals the zero-terminated one (a NUL in text never matches).
bool gleich(std::string_view text, const char* z) {
    std::size_t i = 0;
    // Testing z for its end before comparing keeps the loop from reading past a shorter z.
    for (; i < text.size(); ++i)
        if (z[i] == '\0' || z[i] != text[i])
            return false;
    return z[i] == '\0';
}

} // namespace

// Converts in place without changing the length. An empty name means that no control record has
// been parsed yet; the text then stays as the file holds it, just as for "ANSI".
void DDSrzZeichensatzNachAnsi(const std::string& zeichensatz, char* satz, std::size_t n) {
    if (zeichensatz.empty() || (zeichensatz.size() == 4 && std::memcmp(zeichensatz.data(), "ANSI", 4) == 0))
        return;
    // The files name their DOS code page; "ASCI" files come from German DOS installations.
    platform::OemCodePage cp =
        zeichensatz == "C437" ? platform::OemCodePage::cp437 : platform::OemCodePage::cp850;
    platform::oem_to_ansi_inplace(satz, n, cp);
}

// Preparing the file is left to the derived constructors. During this constructor a virtual call
// still reaches the base version, so IsVersionSupported would ask for "02" even for an interface
// "03" file.
DDSrzDatei::DDSrzDatei(const std::string& path, int currencyRequired, int strict) {
    Grundwerte();
    m_waehrungPflicht = currencyRequired;
    m_strict = strict;
    // Must follow Grundwerte, which resets m_pFile.
    OeffneLesend(path);
}

DDSrzDatei::~DDSrzDatei() {
    // The invoices point into the attachment list: they go first.
    m_pRechnungen.clear();
    m_pAnlage.reset();
}

void DDSrzDatei::InitMembers() {
    Grundwerte();
}

void DDSrzDatei::Grundwerte() {
    m_satzLaenge = kSatzLaenge;
    m_headerLaenge = kHeaderLaenge;
    m_abschlussLaenge = 2;
    m_nutzLaenge = kNutzLaenge;
    m_pFile.reset();
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 0;
    m_gesamtbetrag = 0;
    // -1 means not known yet: the first header parsed supplies the customer number, and later
    // records must carry the same one. In the same way an empty m_schnittstelle suspends the
    // interface check until the control record has been parsed.
    m_kndnr = -1;
    m_stapelNr = -1;
    m_schnittstelle.clear();
    m_anlagenIni = 0;
    m_euroDefault = false;
    LeereTabellen();
}

bool DDSrzDatei::IsVersionSupported() {
    return m_schnittstelle == "02";
}

int DDSrzDatei::GetMinderungsStatistik(CZiffernChecks*, std::string& out, COstabschlagTabelle*) {
    out.clear();
    return 2;
}

// Both bounds are needed: m_rechnungen is the number the control record declares, and the table
// may hold fewer. The cast holds because OeffneRechnung creates only DDSrzRechnung objects.
DDSrzRechnung* DDSrzDatei::GetDDSRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_pRechnungen.size())
        return nullptr;
    return static_cast<DDSrzRechnung*>(m_pRechnungen[static_cast<std::size_t>(i)].get());
}

// Builds a record's object on demand by reading the record again; the load itself only notes type
// and flag. Null comes back when there is no object for the type. Only the body goes into m_daten,
// without header and line end.
std::unique_ptr<CSatz> DDSrzDatei::ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) {
    std::array<char, kSatzLaenge> roh{};
    LeseSatzKopie(s, roh);
    std::string_view kopf(roh.data(), kHeaderLaenge);
    std::unique_ptr<CSatz> satz =
        ErzeugeDDSrzSatz(satzart, static_cast<std::int32_t>(s), platform::atoi_c(kopf.substr(26, 4)), this);
    if (!satz)
        return nullptr;
    satz->m_daten.assign(roh.data() + kHeaderLaenge, kNutzLaenge);
    if (markiert) {
        satz->m_markiert = 1;
        satz->m_kennzWert = platform::atoi_c(kopf.substr(20, 2));
    }
    return satz;
}

void DDSrzDatei::LeseSatzKopie(std::size_t s, std::array<char, kSatzLaenge>& satz) {
    CopyRecord(static_cast<std::int64_t>(s), satz.data(), satz.size());
    DDSrzZeichensatzNachAnsi(m_zeichensatz, satz.data(), satz.size());
}

std::string DDSrzDatei::GetDateiPfad() {
    return m_containerPfad.empty() ? CAbrechnungsDatei::GetDateiPfad() : m_containerPfad;
}

const char* DDSrzDatei::ReadSatz(int i) {
    return ReadSatzText(i);
}

// Vorbereiten reads record m_saetze - 1 and LeseErstenSatz reads record 0, so both need at least
// one record.
void DDSrzDatei::PruefeMindestensEinSatz() {
    if (m_saetze >= 1)
        return;
    std::int64_t gelesen = m_pFile ? m_pFile->size() : 0;
    THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ", 0u,
                               static_cast<unsigned>(gelesen)));
}

// Leaves the header in K, from which ParseKontrollsatz and LeseErstenSatz take it. The ranges of a
// load use the overload with a header of their own, so that they do not write to K together.
const char* DDSrzDatei::ReadSatzText(int i) {
    return ReadSatzText(i, K);
}

// Checks the raw record in stages: full length, line end, no NUL, header. The result points into
// the buffer from RecordBuffer, so a caller that needs the text across further reads copies it, as
// Vorbereiten does.
const char* DDSrzDatei::ReadSatzText(int i, SatzHeader& kopf) {
    // As unsigned numbers, negative indexes become very large, -1 for instance 4294967295, so one
    // comparison covers both ends.
    if (static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(m_saetze) || !m_pFile)
        return nullptr;
    std::size_t gelesen = 0;
    const char* roh = ReadRaw(i, gelesen);
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                   static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    char* puffer = RecordBuffer(kSatzLaenge + 1);
    std::memcpy(puffer, roh, kSatzLaenge);
    puffer[kSatzLaenge] = '\0';
    std::string_view satz(puffer, kSatzLaenge);
    // The type characters, for the messages only.
    auto typ = [satz] {
        std::string_view t = satz.substr(22, 4);
        return t.substr(0, t.find('\0'));
    };
    // The last two of the 256 bytes must be CR and LF; otherwise the records are out of step with
    // the fixed length.
    if (satz[254] != '\r' || satz[255] != '\n')
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,Satzart[%s]): Satzabschluß falsch!",
                                   static_cast<unsigned>(i), u8(typ())));
    // The scan tells whether there is a NUL at all, and only then is its position searched for.
    // That position is reported as the length: a NUL at index 40 gives "nur 40".
    if (std::size_t nul = ScanRecordBytes(satz).zero ? satz.find('\0') : std::string_view::npos;
        nul != std::string_view::npos)
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ",
                                   static_cast<unsigned>(i), u8(typ()), static_cast<unsigned>(nul)));
    if (int fehler = ParseSatzHeader(satz, kopf); fehler != 0)
        THROW_QUZ(23, fmt::sprintf("Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d", u8(typ()), i,
                                   -fehler));
    // Takes place after the header was parsed. The control record is read while m_zeichensatz is
    // still empty, so its own text is not converted.
    DDSrzZeichensatzNachAnsi(m_zeichensatz, puffer, kSatzLaenge);
    return puffer;
}

int DDSrzDatei::ParseSatzHeader(std::string_view satz) {
    return ParseSatzHeader(satz, K);
}

// Returns 0 or a negative code that ReadSatzText shows as a positive field number, so -4 becomes
// field 4. The header is filled in before the checks, so it holds the record's values even when
// one of them fails.
int DDSrzDatei::ParseSatzHeader(std::string_view satz, SatzHeader& kopf) {
    auto feld = [&](std::size_t pos, std::size_t n) {
        // substr throws when it starts past the end; a text that is too short gives empty fields
        // here instead.
        return pos < satz.size() ? satz.substr(pos, n) : std::string_view();
    };
    std::string_view kndnr = feld(0, 8), schnittstelle = feld(8, 2), sysRechNr = feld(10, 10),
                     kennz = feld(20, 2), satzart = feld(22, 4), lfd = feld(26, 4);
    kopf.kndnr = kopfzahl<8>(kndnr);
    // The records of an invoice repeat these texts: most reads need not copy them.
    if (!gleich(kopf.schnittstelle, schnittstelle))
        kopf.schnittstelle.assign(schnittstelle);
    if (!gleich(kopf.sysRechNr, sysRechNr))
        kopf.sysRechNr.assign(sysRechNr);
    kopf.kennzWert = kopfzahl<2>(kennz);
    kopf.satzart = kopfzahl<4>(satzart);
    kopf.laufendeNr = kopfzahl<4>(lfd);
    // Writes a shared member, but only while no customer number is known. PlaneTeile therefore
    // splits a load only once it is set, and the ranges then merely read it.
    if (m_kndnr == -1)
        m_kndnr = kopf.kndnr;
    if (kopf.kndnr != m_kndnr)
        return -1;
    if (!m_schnittstelle.empty() && !gleich(kopf.schnittstelle, GetSollSchnittstelle()))
        return -2;
    // The header takes no blanks in its numbers: only digits (or the engine's '#').
    if (kopf.satzart != 0 && !IsNumFeld(kennz))
        return -3;
    if (!IsNumFeld(satzart))
        return -4;
    if (!IsNumFeld(lfd))
        return -5;
    return 0;
}

bool DDSrzDatei::SetSatzLayouts() {
    double v = DDSrzVersionWert(m_version);
    if (!IsDDSrzVersionZulaessig(v, m_strict != 0))
        THROW_QUZ(-10, fmt::sprintf("Nicht unterstützte Dateiversion: %s", u8(m_version)));
    SetDDSrzLayouts(v);
    return true;
}

// Expects the control record's header in K, so the record must have been read by ReadSatzText(int)
// just before. Its fields become the file's values; the caller compares the declared record count.
std::unique_ptr<CSatz> DDSrzDatei::ParseKontrollsatz(std::string_view satz, std::int32_t& deklarierteSaetze) {
    auto kontroll = std::make_unique<DDSrzSatz0000>(-1, K.laufendeNr, this);
    m_kndnr = K.kndnr;
    m_schnittstelle = K.schnittstelle;
    kontroll->m_daten = std::string(satz.substr(kHeaderLaenge, kNutzLaenge));
    // The layouts depend on the version, and the version is itself a field of this record. A
    // layout for reading the version comes first, then the version selects the real layouts, and
    // only after that are the other fields checked and read.
    SetDDSrzVersionsLayout();
    m_version = kontroll->GetFeld(1);
    SetSatzLayouts();
    int feld = 0;
    std::string inhalt;
    char typ = 0;
    // Adding 6 accounts for the six header fields that precede the body, so field 2 of the body is
    // reported as 8.
    if (!kontroll->CheckFelder(feld, inhalt, typ))
        THROW_QUZ(-72, fmt::sprintf(
                           "Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    Inhalt:[%s]",
                           m_saetze - 1, K.satzart, feld + 6, typ, u8(inhalt)));
    deklarierteSaetze = platform::atoi_c(kontroll->GetFeld(2));
    std::string medium = kontroll->GetFeld(10);
    std::string folge = kontroll->GetFeld(11);
    m_zeichensatz = kontroll->GetFeld(8);
    m_rechnungen = platform::atoi_c(kontroll->GetFeld(0));
    // Eleven digits do not fit the 32-bit total: such a total is refused, never wrapped.
    m_gesamtbetrag = BetragAus64(platform::atoll_c(kontroll->GetFeld(1)));
    m_stapelNr = platform::atoi_c(kontroll->GetFeld(3));
    m_kennung1 = kontroll->GetFeld(4);
    m_datum = kontroll->GetFeld(5);
    // Compares the first four characters as text: "2002" and later give EUR, "2001" and earlier
    // give DM.
    m_waehrung = m_datum.substr(0, 4) > "2001" ? WAEHRUNG_EUR : WAEHRUNG_DM;
    m_kennung2 = std::string(platform::trim_space(kontroll->GetFeld(7)));
    PruefeKontrollwerte(medium, folge);
    // Customer 1234 with batch 1005 and no attachments gives "DA001234.005": six digits for the
    // customer, and the batch number modulo 1000 in three.
    m_versandName =
        fmt::sprintf("D%c%06d.%03d", GetAnlagenAnzahl(1) <= 0 ? 'A' : 'X', m_kndnr, m_stapelNr % 1000);
    m_kontrollSaetze = deklarierteSaetze;
    m_kontrollKennung = platform::fnv1a(satz);
    return kontroll;
}

void DDSrzDatei::PruefeKontrollwerte(const std::string& medium, const std::string& folge) {
    if (m_rechnungen < 1)
        THROW_QUZ(-22, fmt::sprintf("Anzahl Rechnungen = %d in Kontrollsatz !", m_rechnungen));
    // Compared as a number, so "1" and "01" both pass, while the continuation mark below must be
    // exactly "N".
    if (platform::atoi_c(medium) != 1)
        THROW_QUZ(-23, fmt::sprintf("Medium-Nummer in Kontrollsatz = \"%s\" ! Folgemedien werden HIER nicht "
                                    "unterstützt!",
                                    u8(medium)));
    if (folge != "N")
        THROW_QUZ(-24,
                  fmt::sprintf("Folgemediumkennung in Kontrollsatz = \"%s\" ! Folgemedien werden HIER nicht "
                               "unterstützt!",
                               u8(folge)));
    // Only these four names pass. DDSrzZeichensatzNachAnsi would treat an unknown name as code
    // page 850, so it has to be stopped here.
    if (m_zeichensatz != "C850" && m_zeichensatz != "C437" && m_zeichensatz != "ANSI" &&
        m_zeichensatz != "ASCI")
        THROW_QUZ(-24, fmt::sprintf("Zeichensatzkennung in Kontrollsatz = \"%s\" ! Wird nicht unterstützt!",
                                    u8(m_zeichensatz)));
}

int DDSrzDatei::PrepareFile() {
    return Vorbereiten();
}

int DDSrzDatei::Vorbereiten() {
    CheckDateiLaenge();
    PruefeMindestensEinSatz();
    const char* letzter = ReadSatzText(m_saetze - 1);
    // A copy is taken so that the parsing and the checks below do not depend on the read buffer.
    std::string satz(letzter, kSatzLaenge);
    std::int32_t deklariert = 0;
    std::unique_ptr<CSatz> kontroll = ParseKontrollsatz(satz, deklariert);
    PruefeKontrollsatz(deklariert, m_saetze - 1, satz);
    return 1;
}

void DDSrzDatei::PruefeKontrollsatz(std::int32_t deklariert, std::int32_t real, std::string_view satz) {
    // The declared count leaves out the control record itself: a file of 10 records must declare
    // 9. A last record of another type is refused with the same message.
    if (real != deklariert || K.satzart != 0)
        THROW_QUZ(
            -1, fmt::sprintf("Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! "
                             "Nominal/Real: %d/%d in Kontrollsatz (\"%s\")!",
                             deklariert, real, u8(satz.substr(22, 4))));
    if (!IsVersionSupported())
        THROW_QUZ(-1,
                  fmt::sprintf("Falsche Datei-Version (%s,%s)! (Erwartet: DDS-RZ %s / Version: %s)",
                               u8(m_schnittstelle), u8(m_version), GetSollSchnittstelle(), GetSollVersion()));
}

int DDSrzDatei::GetAnzahlMarkierteKopfsaetze() const {
    int n = 0;
    // The maximum keeps a negative record count from turning into a huge unsigned limit, and s + 1
    // leaves out the control record.
    for (std::size_t s = 0; s + 1 < static_cast<std::size_t>(std::max(m_saetze, 0)) && s < m_pSaetze.size();
         ++s) {
        if (IstSatz(s, 100, true))
            ++n;
    }
    return n;
}

bool DDSrzDatei::LoadAll() {
    return LOAD_ALL();
}

// Working state of one range of a load (the whole file, when it is small). Each on cache lines
// of its own: the ranges' threads write their states for every record.
struct alignas(64) DDSrzDatei::LadeZustand : CSatzDatei::RangeRun {
    SatzHeader kopf;                        // header of the record read last
    const CZiffernGruppe* gruppe = nullptr; // fee-code group "0", or none
    // A header's invoice number is ten characters wide, so "-" matches none: a record before the
    // first invoice is refused.
    std::string letzteSysRechNr = "-";
    // The running number due next: 1 at an invoice's 0100 record, then one more for each record
    // except type 10.
    std::int32_t erwarteteLfd = 0;
    std::int32_t anlagenIndex = 0; // 0850 records so far, before the range and in it
    std::size_t maxRechnungen = 0; // room in the invoice table
    // Records of one type come in runs: the type's layout and checker are looked up per run.
    std::int32_t satzartLayout = -1;
    CSatzLayout* layout = nullptr;
    std::optional<CSatzPruefer>* satzPruefer = nullptr;
    // One checker per record type and range, so that the ranges share none while they run.
    std::array<std::optional<CSatzPruefer>, kDDSrzSatzarten.size()> pruefer;
    std::string_view daten; // body of the record at hand
    // The record that began the invoice before the range, where the pass over the types found it.
    std::int32_t letzterBeginn = -1;
    char abstand[64] = {}; // keeps the next range's state off these lines
};

// The load's steps for the engine's load procedure.
struct DDSrzDatei::Schritte {
    DDSrzDatei& datei;

    void start(LadeZustand& z) { datei.StarteLauf(z); }
    void step(LadeZustand& z, std::int32_t s) { datei.LadeSatz(z, s); }
    void finish(LadeZustand&) {}
    // Puts a range's header into K, which the ranges leave alone while they run.
    void takeOver(LadeZustand& z) { datei.K = z.kopf; }
};

namespace {

namespace text {
constexpr const char* kKeineRechnung =
    "Rechnungsdatensatz (Satzart 100) fehlt! Die Datei enthält keine Rechnung.";
constexpr const char* kLetzteOhne0200 =
    "Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer \"%s\")";
constexpr const char* kNichtZugeordnet = "Undefinierter Struktureller Fehler: Nicht zugeordnete Sätze !";
constexpr const char* kAnzahl =
    "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:%d ;  in Zusammenfassung "
    "deklariert: %d!";
} // namespace text

} // namespace

bool DDSrzDatei::LOAD_ALL() {
    // A file with invoices already loaded is not loaded twice; false tells the caller that nothing
    // was done.
    if (GetRechnung(0))
        return false;
    // The tables may not have been built yet, for example when the file was opened with
    // doNotPrepare.
    if (m_pSaetze.size() != static_cast<std::size_t>(m_saetze))
        BaueTabellen();
    // The control record is not part of the load, so 10 records give the range 0 to 8.
    const std::int32_t n = std::max(m_saetze - 1, 0);
    CheckLayouts(kDDSrzSatzarten, DDSrzSatzLayout);
    std::vector<LadeZustand> laeufe = PlaneTeile(n);
    Schritte schritte{*this};
    const LoadEnd ende = LoadRanges(laeufe, schritte, sizeof(DDSrzRechnung));
    static const LoadEndRules kRegeln{.noInvoice = text::kKeineRechnung,
                                      .unclosed = text::kLetzteOhne0200,
                                      .unclosedNamesInvoice = true,
                                      .oneOutsideInvoices = true,
                                      .unassigned = text::kNichtZugeordnet,
                                      .count = text::kAnzahl};
    CheckLoadEnd(ende, n, kRegeln);
    return true;
}

// Plans ranges that begin on an unflagged 0100 record, so no invoice is cut in two. With nominal
// starts 0, 1000 and 2000 and invoices at 990, 1010 and 2100, the ranges begin at 0, 1010 and
// 2100. An invoice that reaches past several nominal starts leaves fewer ranges.
std::vector<DDSrzDatei::LadeZustand> DDSrzDatei::PlaneTeile(std::int32_t n) {
    const std::vector<std::int32_t> starts = NominalStarts(n);
    const CZiffernGruppe* gruppe = GetZiffernChecks().FindGruppe("0");
    const std::size_t maxRechnungen = static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1;
    std::vector<LadeZustand> laeufe(1);
    auto startwerte = [&](LadeZustand& z) {
        z.gruppe = gruppe;
        z.maxRechnungen = maxRechnungen;
        z.kopf = K;
    };
    startwerte(laeufe.front());
    // Without a known customer number the first header would write m_kndnr during the load, so the
    // file then stays in one range.
    if (starts.size() > 1 && m_kndnr != -1) {
        // The record headers alone, as one pass would meet them while no record before fails:
        // where invoices begin (unflagged 0100 records), whether the one at hand has its 0200, and
        // how many 0850 records come before each range.
        std::size_t naechster = 1;
        bool hat200 = false;
        std::int32_t gefunden = 0, anlagen = 0, letzterBeginn = -1;
        // Per record: an invoice start, a 0200 or an 0850 of the invoice at hand, or another.
        enum : std::uint8_t { kAndere, kBeginn, k0200, k0850 };
        const auto klassen =
            ClassifyRecords(0, n, [](const char* satz, std::size_t laenge) -> std::uint8_t {
                // A record too short for a header is passed by here; ReadSatzText raises its error
                // during the load.
                if (laenge < static_cast<std::size_t>(kHeaderLaenge))
                    return kAndere;
                const std::string_view kopf(satz, kHeaderLaenge);
                const int kennz = kopfzahl<2>(kopf.substr(20, 2));
                if (kennz >= 50 && kennz <= 53)
                    return kAndere; // flagged records count for nothing here
                switch (kopfzahl<4>(kopf.substr(22, 4))) {
                case 100:
                    return kBeginn;
                case 200:
                    return k0200;
                case 850:
                    return k0850;
                default:
                    return kAndere;
                }
            });
        static_assert(kAndere == 0, "the records the pass passes by");
        ForEachClassed(klassen, [&](std::int32_t s, std::uint8_t t) {
            // The range is created before this record is counted, so it receives the state left by
            // the records before it: the invoices found, whether the last one had its 0200, and
            // the number of 0850 records. The first 0850 of a range after 4 others must thus carry
            // 5.
            if (t == kBeginn && naechster < starts.size() && s >= starts[naechster]) {
                LadeZustand& z = laeufe.emplace_back();
                startwerte(z);
                z.begin = s;
                z.invoicesBefore = gefunden;
                z.closed = hat200;
                z.anlagenIndex = anlagen;
                z.letzterBeginn = letzterBeginn;
                // Skips every nominal start that this record has already reached, so no second
                // range begins for them at the next invoice.
                while (naechster < starts.size() && starts[naechster] <= s)
                    ++naechster;
            }
            if (t == kBeginn) {
                ++gefunden;
                hat200 = false;
                letzterBeginn = s;
            } else if (t == k0200) {
                hat200 = true;
            } else if (t == k0850) {
                ++anlagen;
            }
        });
    }
    for (std::size_t k = 0; k < laeufe.size(); ++k)
        laeufe[k].end = k + 1 < laeufe.size() ? laeufe[k + 1].begin : n;
    return laeufe;
}

void DDSrzDatei::StarteLauf(LadeZustand& z) {
    if (z.begin == 0)
        return; // the file's start values
    // The header the record before the range leaves, and the number of the invoice before it.
    ReadSatzText(z.begin - 1, z.kopf);
    if (z.letzterBeginn >= 0) {
        SatzHeader kopf;
        ReadSatzText(z.letzterBeginn, kopf);
        z.letzteSysRechNr = kopf.sysRechNr;
    }
}

// The record is noted and its fields are checked before its place in the structure is judged. A
// flagged 0100 opens no invoice but is handled as a further record of the current one. Type 10
// belongs to no invoice, takes no running number and is not checked for one.
void DDSrzDatei::LadeSatz(LadeZustand& z, std::int32_t s) {
    NimmSatz(z, s, ReadSatzText(s, z.kopf));
    const bool markiert = z.kopf.kennzWert >= 50 && z.kopf.kennzWert <= 53;
    if (z.kopf.satzart == 100 && !markiert)
        OeffneRechnung(z, s);
    else if (z.kopf.satzart != 10)
        LadeRechnungssatz(z, s, markiert);
    // Comes after the branches because they set the number that is due: 1 for a new invoice, one
    // more for a record within it.
    if (z.kopf.satzart != 10 && z.kopf.laufendeNr != z.erwarteteLfd)
        THROW_QUZ(-1, fmt::sprintf("Falsche laufende Nummer in Satzheader (%d statt %d) bei Satzindex: %d",
                                   z.kopf.laufendeNr, z.erwarteteLfd, s));
}

void DDSrzDatei::NimmSatz(LadeZustand& z, std::int32_t s, const char* text) {
    if (z.kopf.satzart != z.satzartLayout) {
        z.layout = DDSrzSatzLayout(z.kopf.satzart);
        z.satzartLayout = z.kopf.satzart;
        z.satzPruefer =
            z.layout ? &z.pruefer[static_cast<std::size_t>(DDSrzSatzIndex(z.kopf.satzart))] : nullptr;
    }
    if (!z.layout)
        THROW_QUZ(-1, fmt::sprintf("Nichtimplemetierte Satzart (%d ?) bei Satzindex: %d", z.kopf.satzart, s));
    // The record is taken as its body in the file; its object is made when it is asked for.
    z.daten = std::string_view(text + kHeaderLaenge, kNutzLaenge);
    TakeRecord(static_cast<std::size_t>(s), z.kopf.satzart, z.kopf.kennzWert >= 50 && z.kopf.kennzWert <= 53);
    // Set before the field check, so it includes this record even when the check raises an error.
    z.takenUpTo = s + 1;
    PruefeFelder(z.fieldCheck, s, *z.layout, *z.satzPruefer, z.daten);
}

void DDSrzDatei::OeffneRechnung(LadeZustand& z, std::int32_t s) {
    const std::size_t vorhanden = static_cast<std::size_t>(z.invoicesBefore) + z.invoices.size();
    // maxRechnungen is one more than declared. With 3 declared, a fourth invoice is still taken
    // and left to the count check at the end of the load; the fifth raises the error here.
    if (vorhanden >= z.maxRechnungen)
        THROW_QUZ(-87, fmt::sprintf("Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:%d ;  in "
                                    "Zusammenfassung deklariert: %d!",
                                    static_cast<int>(vorhanden) + 1, m_rechnungen));
    const auto slot = static_cast<std::size_t>(s);
    auto index = static_cast<std::int32_t>(vorhanden);
    auto neu = MakeInvoice<DDSrzRechnung>(index, index, index + 1, s, z.kopf.sysRechNr, z.kopf.kennzWert,
                                               CSatzPosition{&m_pSaetze, slot, this}, m_waehrung, this);
    // The invoice's end is not known yet, so it first receives all records up to the control
    // record: at s = 4 of 20 these are 15, the records 4 to 18.
    neu->m_anzahlSaetze = m_saetze - s - 1;
    z.assigned += neu->m_anzahlSaetze;
    // EndCurrentInvoice stands first so that it runs whatever z.closed says. For the first invoice
    // of a later range, z.closed comes from PlaneTeile and speaks for the invoice before the
    // range.
    if (EndCurrentInvoice(z, s) && !z.closed)
        THROW_QUZ(-1, fmt::sprintf("Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"%s\")",
                                   u8(z.letzteSysRechNr)));
    // An interface-02 file with a container binds the container's attachments to their invoices.
    if (z.kopf.schnittstelle == "02" && m_dateiTyp == 0xC003 && m_pAnlage) {
        std::string nummer(platform::trim_space(z.kopf.sysRechNr));
        // The entry count includes the INIs, so 6 entries are 3 pairs. The header's number is
        // trimmed before the comparison, as it is padded to ten characters, and the loop runs on
        // after a match because one invoice may have several attachments.
        std::int32_t paare = std::min(m_anlagenAnzahl / 2, m_anlagenKapazitaet);
        for (std::int32_t e = 0; e < paare; ++e) {
            if (m_pAnlage[static_cast<std::size_t>(e)].m_rechNr == nummer) {
                neu->AddAnlage(&m_pAnlage[static_cast<std::size_t>(e)]);
                ++neu->m_anlagen;
            }
        }
    }
    // The pointer is taken before the move. Moving the unique_ptr hands over ownership but leaves
    // the object where it is.
    z.current = neu.get();
    z.invoices.push_back(std::move(neu));
    z.erwarteteLfd = 1;
    z.letzteSysRechNr = z.kopf.sysRechNr;
    z.closed = false;
}

void DDSrzDatei::LadeRechnungssatz(LadeZustand& z, std::int32_t s, bool markiert) {
    // Flagged records are counted as well, so they take part in the running numbers even though
    // their contents are passed over below.
    ++z.erwarteteLfd;
    if (!gleich(z.kopf.sysRechNr, z.letzteSysRechNr) || !z.current)
        THROW_QUZ(-1, fmt::sprintf("Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"%s\" statt "
                                   "\"%s\") bei Satzindex: %d",
                                   u8(z.kopf.sysRechNr), u8(z.letzteSysRechNr), s));
    auto& rechnung = static_cast<DDSrzRechnung&>(*z.current);
    if (markiert) {
        if (z.kopf.satzart == 100)
            ++rechnung.m_zaehler;
        return;
    }
    auto feld = [&](int i) { return DDSrzFeld(z.kopf.satzart, z.daten, i, this); };
    switch (z.kopf.satzart) {
    // A 110 record always sets the text. A 121 record fills it only while it is empty, first from
    // field 18 and then from field 0.
    case 110:
        rechnung.m_text = rechts_getrimmt(feld(6));
        break;
    case 121:
        if (rechnung.m_text.empty())
            rechnung.m_text = rechts_getrimmt(feld(18));
        if (rechnung.m_text.empty())
            rechnung.m_text = rechts_getrimmt(feld(0));
        break;
    case 200:
        Lade0200(z, s);
        break;
    case 300:
        // Without the fee-code group "0" there is nothing to compare with, and the values pass
        // unchecked.
        if (z.gruppe) {
            std::string code(platform::trim_space(feld(3)));
            int wert = platform::atoi_c(feld(5));
            if (!z.gruppe->Check(code, wert))
                THROW_QUZ(-1, fmt::sprintf("Fehler bei Überprüfung eines Leistungswertes, möglicherweise "
                                           "liegt ein Währungsproblem vor!\nRechnung %d, Ziffer %s",
                                           rechnung.m_nummer, u8(code)));
        }
        break;
    case 850:
        Lade0850(z, s);
        break;
    default:
        break;
    }
}

void DDSrzDatei::Lade0200(LadeZustand& z, std::int32_t s) {
    // Ten digits exceed 32 bits: read them whole, so that no amount wraps into range.
    std::int64_t betrag = platform::atoll_c(DDSrzFeld(200, z.daten, 8, this));
    std::int64_t betrag4 = platform::atoll_c(DDSrzFeld(200, z.daten, 15, this));
    // betrag may run from 0 to the limit, while betrag4 may be negative and only has to fit 32
    // bits. Both casts below depend on this test.
    if (betrag > kMaxRechnungsbetrag || betrag < 0 || betrag4 > std::numeric_limits<std::int32_t>::max() ||
        betrag4 < std::numeric_limits<std::int32_t>::min())
        THROW_QUZ(-1,
                  fmt::sprintf("Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"%s\") bei Satzindex: %d",
                               u8(z.letzteSysRechNr), s));
    auto& r = static_cast<DDSrzRechnung&>(*z.current);
    r.m_betrag = static_cast<std::int32_t>(betrag);
    r.m_betrag5 = r.m_betrag;
    r.m_betrag4 = static_cast<std::int32_t>(betrag4);
    r.m_betrag2 = 0;
    r.m_betrag3 = 0;
    // Set only once the amounts are accepted; the next invoice's start checks it.
    z.closed = true;
}

void DDSrzDatei::Lade0850(LadeZustand& z, std::int32_t s) {
    // Goes by the interface of the control record, which Vorbereiten has already parsed, and not
    // by this record's header.
    if (m_schnittstelle != "03")
        THROW_QUZ(-1, fmt::sprintf("Satzart 850 falsch f. Interface RZ%s (bei Satzindex: %d)",
                                   u8(m_schnittstelle), s));
    const int index = platform::atoi_c(DDSrzFeld(850, z.daten, 0, this));
    // The attachment index counts on over the whole file: 1, 2, 3 ...
    if (index != z.anlagenIndex + 1)
        THROW_QUZ(-1,
                  fmt::sprintf("Satzart 850: Falscher Anlagenindex bei Satzindex: %d (Index %d erwartet!)", s,
                               z.anlagenIndex + 1));
    ++z.current->m_anlagen;
    ++z.anlagenIndex;
}

// Stops at the first amount outside 0 to 100000000 and returns -1 with regulaer false, so a caller
// has to look at regulaer first.
std::int64_t DDSrzDatei::SummeBetraege(bool& regulaer) const {
    std::int64_t summe = 0;
    regulaer = true;
    for (std::int32_t i = 0; i < m_rechnungen && static_cast<std::size_t>(i) < m_pRechnungen.size(); ++i) {
        std::int32_t betrag = m_pRechnungen[static_cast<std::size_t>(i)]->m_betrag;
        if (betrag > kMaxRechnungsbetrag || betrag < 0) {
            regulaer = false;
            return -1;
        }
        summe += betrag;
    }
    return summe;
}

bool DDSrzDatei::CheckGesamtbetrag(std::int32_t& sum) {
    bool regulaer = true;
    std::int64_t summe = SummeBetraege(regulaer);
    if (!regulaer) {
        sum = -1;
        return false;
    }
    // The sum is kept in 64 bits; one beyond the 32-bit field can never equal the control total.
    if (summe > std::numeric_limits<std::int32_t>::max()) {
        sum = -1;
        return false;
    }
    sum = static_cast<std::int32_t>(summe);
    return summe == m_gesamtbetrag;
}

// raise governs only the field check: a wrong total raises an error in either case. After that the
// fields and then the text records are checked, and the first failure ends the check.
bool DDSrzDatei::CheckAll(bool raise) {
    std::int32_t sum = 0;
    if (!CheckGesamtbetrag(sum)) {
        // Summed again because CheckGesamtbetrag reports -1 for a total beyond 32 bits, while the
        // message can show the full figure.
        bool regulaer = true;
        std::int64_t summe = SummeBetraege(regulaer);
        THROW_QUZ(-105, fmt::sprintf("Prüfsumme(Gesamtbetrag) FALSCH!: Kontrollsatz: %s %s / Summe: %s %s",
                                     GetWaehrungText(), GetGesamtbetragText(',', '.'), GetWaehrungText(),
                                     FormatBetrag(',', '.', summe)));
    }
    if (!CheckAlleFelder(raise, 6))
        return false;
    for (const auto& rechnung : m_pRechnungen)
        if (!HatTextsatz(*rechnung))
            return false;
    return true;
}

bool DDSrzDatei::PruefeSatzOhneObjekt(std::size_t s, int& feld, std::string& inhalt, char& typ) {
    // Read again from the file, checked on the layouts as they stand now.
    std::array<char, kSatzLaenge> roh{};
    LeseSatzKopie(s, roh);
    // m_satzInfo holds type and flag in one number; masking the flag out leaves the type that
    // selects the layout.
    return CheckDDSrzFelder(m_satzInfo[s] & ~kFlagMarkiert,
                            std::string_view(roh.data() + kHeaderLaenge, kNutzLaenge), this, feld, inhalt,
                            typ);
}

// The first 110 record decides: if it is flagged the answer is false, even when an unflagged one
// follows. An invoice without any gives false too.
bool DDSrzDatei::HatTextsatz(const CRechnung& rechnung) const {
    // An invoice that reads other records than this file's table asks them itself.
    if (rechnung.m_pSaetze.m_tabelle != &m_pSaetze) {
        const CSatz* text = rechnung.FindSatz(110);
        return text && !text->m_markiert;
    }
    for (std::int32_t i = 0; i < rechnung.m_anzahlSaetze; ++i) {
        const std::size_t s = rechnung.m_pSaetze.m_pos + static_cast<std::size_t>(i);
        if (s >= m_pSaetze.size())
            break;
        // An existing object is asked first. Otherwise the type and flag noted by the load are
        // enough, so no object has to be created, but they count only for records below m_geladen.
        if (const CSatz* satz = m_pSaetze[s].get()) {
            if (satz->m_satzart == 110)
                return !satz->m_markiert;
        } else if (s < static_cast<std::size_t>(m_geladen) && (m_satzInfo[s] & ~kFlagMarkiert) == 110) {
            return (m_satzInfo[s] & kFlagMarkiert) == 0;
        }
    }
    return false;
}

// Returns copies, so the result does not change when another version's layouts are set. Every type
// in kDDSrzSatzarten must have a layout, as the pointer is not tested.
std::vector<CSatzLayout> DDSrzDatei::AktuelleLayouts() const {
    std::vector<CSatzLayout> layouts;
    layouts.reserve(kDDSrzSatzarten.size());
    for (std::int32_t satzart : kDDSrzSatzarten)
        layouts.push_back(*DDSrzSatzLayout(satzart));
    return layouts;
}

// satz0 is filled whether or not the file is a container. The read also leaves record 0's header
// in K and fixes the customer number if none was known.
bool DDSrzDatei::LeseErstenSatz(std::string& satz0) {
    CheckDateiLaenge();
    PruefeMindestensEinSatz();
    satz0.assign(ReadSatzText(0), kSatzLaenge);
    return K.satzart == kContainerSatzart;
}

// A registry key that cannot be opened is no error here; the path stays empty and is handed on as
// such at the export.
std::string DDSrzDatei::LeseSplitTiffPath() {
    RegKeyReader key("[HKEY_LOCAL_MACHINE\\Software\\tarnovel\\Rechnungsdruck]", RegKeyReader::Access::all);
    return key.IsOpen() ? key.GetString("SplitTiffPath") : std::string();
}
