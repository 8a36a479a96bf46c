#include "qvl_pad/CPADDatei.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "qvl_pad/CSHA1.h"
#include "qvl_pad/QVLrzDatei.h"
#include "qvl_pad/QVLrzSatz.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fmt/printf.h>
#include <iterator>

namespace {

namespace text {
constexpr const char* kFeldpruefung =
    "Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    Inhalt:[%s]";
constexpr const char* kSatzart = "Nichtimplemetierte Satzart (%d ?) bei Satzindex: %d";
constexpr const char* kOhne0200 = "Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"%s\")";
constexpr const char* kLetzteOhne0200 = "Rechnungsdatensatz (Satzart 200) fehlt!";
constexpr const char* kSysRechNr = "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"%s\" statt "
                                   "\"%s\") bei Satzindex: %d";
constexpr const char* kLeistungswert =
    "Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein "
    "Währungsproblem vor! Rechnung %d, Ziffer %s";
constexpr const char* kLaufendeNr = "Falsche laufende Nummer in Satzheader (%d statt %d) bei Satzindex: %d";
constexpr const char* kNichtZugeordnet = "Undefinierter Struktureller Fehler: Nicht zugeordnete Sätze!";
constexpr const char* kAnzahl =
    "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: %d; in Zusammenfassung deklariert: %d!";
constexpr const char* kHashLesefehler = "CalcHash-Lesefehler (Satz %d)!";
constexpr const char* kStatistik = "Anzahl Leistungen                : %5d\n"
                                   "  davon auf Minderung ueberprueft: %5d\n"
                                   "    ungemindert06                  : %5d\n"
                                   "    gemindert06                    : %5d\n"
                                   "    ungemindert07                  : %5d\n"
                                   "    gemindert07                    : %5d\n"
                                   "    Minderung nicht feststellbar : %5d\n";
} // namespace text

// Record bytes in a message, which is UTF-8 like every text shown.
std::string anzeige(std::string_view satzText) {
    return platform::cp1252_to_utf8(satzText);
}

std::string trim(std::string_view s) {
    return std::string(platform::trim_space(s));
}

int zahl(std::string_view feld) {
    return static_cast<int>(std::min<std::int64_t>(PADZahl(feld), 2147483647));
}

// The records of an invoice a range keeps for its conversion: an invoice of more reads the rest
// from the file, so that one invoice as large as the file costs no more memory than others.
constexpr std::size_t kGelesenMax = 1024;

// While a load's thread converts an invoice: the records its range read for it.
struct GeleseneSaetze {
    const CPADDatei* datei = nullptr;
    std::int32_t von = 0;
    const std::vector<char>* texte = nullptr;
};
thread_local GeleseneSaetze t_gelesen;

} // namespace

// The record types of the format, in the order of their layouts and checkers.
constexpr std::int32_t kPADSatzarten[] = {0, 100, 200, 300, 310, 320, 400, 410, 500, 600, 700, 800, 900, 990};

// Working state of one range of a load (the whole file, when it is small). Each on cache lines
// of its own: the ranges' threads write their states for every record.
struct alignas(64) CPADDatei::LoadState : CSatzDatei::RangeRun {
    PADSatzKopf kopf;            // header of the record read last
    std::string sysRechNr = "-"; // system invoice number of the invoice at hand
    bool gruppe = false;
    std::int32_t zaehler = 0;
    std::int32_t erwartet = 0;
    std::int32_t n = 0; // invoices begun so far, before the range and in it
    const CZiffernGruppe* ziffern = nullptr;
    // Records of one type come in runs: the type's layout and checker are looked up per run.
    std::int32_t satzartLayout = -1;
    CSatzLayout* layout = nullptr;
    std::optional<CSatzPruefer>* pruefer = nullptr;
    std::array<std::optional<CSatzPruefer>, 14> pruefers;
    std::int32_t anzahl6a = 0;
    // The conversion of the range's invoices as each one's records are complete, in file order:
    // their amounts, and what the first one that failed raised (none is converted after it). The
    // load takes them over once every record and the checks after the last one passed.
    std::vector<PADRechnung::Betraege> betraege;
    std::exception_ptr umsetzFehler;
    // The records of the invoice at hand as the range read them, converted, from data record
    // gelesenVon on: its conversion reads them here rather than from the file a second time. At
    // most kGelesenMax records are kept; the conversion reads any after them from the file.
    std::int32_t gelesenVon = 0;
    std::vector<char> gelesen;
    // Where the pass over the record types found what the records before the range leave: the
    // last 0200 (the digit group) and the record that began the invoice before the range.
    std::int32_t letzte0200 = -1;
    std::int32_t letzterBeginn = -1;
    char abstand[64] = {}; // keeps the next range's state off these lines
};

// The load's steps for the engine's load procedure.
struct CPADDatei::Schritte {
    CPADDatei& datei;

    void start(LoadState& st) { datei.StarteLauf(st); }
    void step(LoadState& st, std::int32_t s) { datei.LoadSatz(st, s); }
    void finish(LoadState& st) {
        // The range's last invoice ends where the next range begins.
        if (st.current)
            datei.Umsetzen(st, static_cast<PADRechnung&>(*st.current), st.end - st.current->m_ersterSatz);
        std::vector<char>().swap(st.gelesen);
    }
    void takeOver(LoadState& st) {
        datei.m_anzahl6a += st.anzahl6a;
        datei.K = st.kopf;
    }
};

CPADDatei::CPADDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault, bool zeilenende,
                     COstabschlagTabelle* ostTabelle, double prozent6a, std::int32_t strict,
                     std::int32_t noPrepare) {
    m_zeilenende = zeilenende;
    Grundwerte();
    m_pOstTabelle = ostTabelle;
    m_prozent6a = prozent6a;
    m_waehrungPflicht = waehrungPflicht;
    m_euroDefault = euroDefault;
    m_strict = strict;
    m_anzahl6a = 0;
    // Every member owns what it holds: when a step below raises, the opened file and the records
    // go with the half-built object.
    OeffneLesend(path);
    if (!noPrepare)
        Vorbereiten();
    CountRechnungen();
    if (!noPrepare)
        BaueTabellen();
}

CPADDatei::~CPADDatei() = default;

void CPADDatei::InitMembers() {
    Grundwerte();
}

void CPADDatei::Grundwerte() {
    m_dateiTyp = DATEITYP_PAD;
    m_typ = "PA";
    m_satzLaenge = m_zeilenende ? kSatzLaenge + 2 : kSatzLaenge;
    m_headerLaenge = kKopfLaenge;
    m_abschlussLaenge = 0;
    m_nutzLaenge = kNutzLaenge;
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 1;
    m_gesamtbetrag = 0;
    LeereTabellen();
    m_kndnr = -1;
    m_stapelNr = -1;
    m_schnittstelle = "00";
}

std::string CPADDatei::GetFormatName() {
    return "PAD";
}
bool CPADDatei::IsVersionSupported() {
    return true;
}
bool CPADDatei::CheckGesamtbetrag(std::int32_t& /*sum*/) {
    return true;
}
const char* CPADDatei::GetSollSchnittstelle() {
    return "[]";
}
const char* CPADDatei::GetSollVersion() {
    RaiseKeineSollVersion();
}

PADRechnung* CPADDatei::GetPADRechnung(int i) {
    return static_cast<PADRechnung*>(GetRechnung(i));
}

bool CPADDatei::SetSatzLayouts(std::string_view version, bool strict) {
    SetPADSatzLayouts(version, strict);
    return true;
}

const char* CPADDatei::ReadSatz(int i) {
    return LeseSatz(i);
}

const char* CPADDatei::LeseSatz(int i) {
    return LeseSatz(i, K);
}

namespace {

// The decimal value of a header field of digits only, as every well-formed header holds; else
// the general reading.
int kopfzahl(const char* feld, std::size_t n) {
    unsigned falsch = 0, wert = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned ziffer = static_cast<unsigned char>(feld[i]) - unsigned{'0'};
        falsch |= ziffer > 9 ? 1u : 0u;
        wert = wert * 10 + ziffer;
    }
    return falsch ? zahl(std::string_view(feld, n)) : static_cast<int>(wert);
}

} // namespace

namespace {

// A PAD header's customer number is read as it stands: digits, or the general reading. Every
// record read asks it, so its six digits are read at once from the record's first eight bytes.
bool pad_kunde(const char* satz, std::int32_t& kndnr) {
    std::uint64_t zeichen = 0;
    std::memcpy(&zeichen, satz, sizeof zeichen);
    std::int64_t wert = 0;
    kndnr = digit_words::eight_digits((zeichen << 16) | 0x3030, wert) ? static_cast<std::int32_t>(wert)
                                                                     : kopfzahl(satz, 6);
    return true;
}

std::int32_t pad_satzart(const char* typ) {
    return kopfzahl(typ, 3);
}

} // namespace

namespace {

// The header rules of a PAD file.
struct KopfRegeln {
    static bool customer(const char* satz, std::int32_t& kndnr) { return pad_kunde(satz, kndnr); }
    static std::int32_t type(const char* typ) { return pad_satzart(typ); }
};

} // namespace

const char* CPADDatei::LeseSatz(int i, PADSatzKopf& kopf, bool umwandeln) {
    return ReadRecord(i, kopf, KopfRegeln{}, umwandeln);
}

std::unique_ptr<CSatz> CPADDatei::ErzeugeSatz(std::size_t s, std::int32_t satzart, bool /*markiert*/) {
    const char* text = LeseKopie(static_cast<std::int64_t>(s) + m_ersterSatz);
    std::unique_ptr<CSatz> satz =
        MakePADSatz(satzart, static_cast<std::int32_t>(s), LaufendeNr(s), this, text);
    if (satz)
        satz->m_satzart = satzart;
    return satz;
}

bool CPADDatei::LeseSatzText(std::size_t s, PADSatzText& satz) {
    const std::int32_t t = Satzart(s);
    CSatzLayout* layout = t < 0 ? nullptr : PADSatzLayout(t);
    if (!layout)
        return false;
    if (!layout->IsGesetzt())
        CSatz::PruefeSatzLayout(*layout, SatzartHex(t), this);
    satz.m_satzart = t;
    satz.m_layout = layout;
    // An object's body and the records the range keeps stay while the conversion runs; the next
    // read replaces a record read from the file, so its body is copied.
    if (const CSatz* objekt = m_pSaetze[s].get()) {
        satz.m_daten = objekt->m_daten;
    } else if (const char* text = GelesenerSatz(s)) {
        satz.m_daten = std::string_view(text + kKopfLaenge, kNutzLaenge);
    } else {
        satz.m_kopie.assign(LeseKopie(static_cast<std::int64_t>(s) + m_ersterSatz) + kKopfLaenge,
                            kNutzLaenge);
        satz.m_daten = satz.m_kopie;
    }
    return true;
}

const char* CPADDatei::GelesenerSatz(std::size_t s) const {
    if (t_gelesen.datei != this || s < static_cast<std::size_t>(t_gelesen.von))
        return nullptr;
    const std::size_t stelle = (s - static_cast<std::size_t>(t_gelesen.von)) * kSatzLaenge;
    return stelle < t_gelesen.texte->size() ? t_gelesen.texte->data() + stelle : nullptr;
}

bool CPADDatei::FindeSatzText(const CRechnung& rechnung, int satzart, PADSatzText& satz) {
    for (std::int32_t k = 0; k < rechnung.m_anzahlSaetze; ++k) {
        const auto s = static_cast<std::size_t>(rechnung.m_ersterSatz + k);
        if (Satzart(s) == satzart)
            return LeseSatzText(s, satz);
    }
    return false;
}

std::vector<CSatzLayout> CPADDatei::AktuelleLayouts() const {
    std::vector<CSatzLayout> layouts;
    for (int t : {0, 100, 200, 300, 310, 320, 400, 410, 500, 600, 700, 800, 900, 990})
        layouts.push_back(*PADSatzLayout(t));
    return layouts;
}

namespace {

std::string rumpf(const char* satzText) {
    if (!satzText)
        return "[NULL]";
    std::size_t laenge = ::strnlen(satzText, CPADDatei::kSatzLaenge);
    return laenge > static_cast<std::size_t>(CPADDatei::kKopfLaenge)
               ? std::string(satzText + CPADDatei::kKopfLaenge, laenge - CPADDatei::kKopfLaenge)
               : std::string();
}

} // namespace

std::unique_ptr<PADSatz0000> CPADDatei::ParseKopfsatz(const char* satzText, std::int32_t& stapelNr) {
    auto satz = std::make_unique<PADSatz0000>(-1, 0, this);
    satz->m_satzart = K.satzart;
    satz->m_daten = rumpf(satzText);
    m_kndnr = K.kndnr;

    SetPADKopfsatzVorlaeufig();
    std::string version = satz->GetFeld(1);
    if (version == "      ")
        version = "000000";
    m_version = version;
    m_erweitert = IsPADErweitert(m_version);
    SetSatzLayouts(m_version, m_strict != 0);

    int feld = 0;
    std::string inhalt;
    char typ = '\0';
    if (!satz->CheckFelder(feld, inhalt, typ))
        THROW_QUZ(-72, fmt::sprintf(text::kFeldpruefung, 0, K.satzart, feld + 6, typ, anzeige(inhalt)));

    m_kennung1 = satz->GetFeld(1);
    m_datum = ConvertDatumTTMMJJ(satz->GetFeld(2));
    std::string waehrung = trim(satz->GetFeld(6));
    for (char& c : waehrung)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    m_stapelNr = -1;
    stapelNr = -1;
    m_kennung2 = m_version == "000000" ? "-" : trim(satz->GetFeld(5));
    if (waehrung.empty())
        m_waehrung = m_datum.substr(0, 4) < "2002" ? WAEHRUNG_DM : WAEHRUNG_EUR;
    else
        m_waehrung = IsEuro(waehrung) ? WAEHRUNG_EUR : WAEHRUNG_DM;
    m_versandName = fmt::sprintf("PV%06d.dat", m_kndnr);
    return satz;
}

std::unique_ptr<PADSatz0990> CPADDatei::ParseKontrollsatz(const char* satzText, std::int32_t& satzAnzahl) {
    auto satz = std::make_unique<PADSatz0990>(-1, 0, this);
    satz->m_satzart = K.satzart;
    satz->m_daten = rumpf(satzText);
    int feld = 0;
    std::string inhalt;
    char typ = '\0';
    if (!satz->CheckFelder(feld, inhalt, typ))
        THROW_QUZ(-72,
                  fmt::sprintf(text::kFeldpruefung, m_saetze - 1, K.satzart, feld + 6, typ, anzeige(inhalt)));
    satzAnzahl = zahl(satz->GetFeld(0));
    m_zeichensatz = "C850";
    m_gesamtbetrag = 0;
    return satz;
}

int CPADDatei::PrepareFile() {
    return Vorbereiten();
}

int CPADDatei::Vorbereiten() {
    // The header record first: its version gives the layouts. A file may hold up to two records
    // more than its control record declares.
    Prepare(
        false, KopfRegeln{},
        [this](const char* text) {
            std::int32_t stapel = 0;
            ParseKopfsatz(text, stapel);
        },
        [this](const char* text, std::int32_t& deklariert) { ParseKontrollsatz(text, deklariert); },
        [this](std::int32_t deklariert, std::int32_t kopfTyp, std::int32_t kontrollTyp) {
            return m_saetze >= deklariert &&
                   static_cast<std::int64_t>(m_saetze) <= static_cast<std::int64_t>(deklariert) + 2 &&
                   kopfTyp == 0 && kontrollTyp == 990;
        },
        K);
    return 1;
}

namespace {

// A record's class for the pass over the record types: what its type means to the invoices.
enum : std::uint8_t { kAndere, k0100, k0200, k0900 };
std::uint8_t klasse(std::int32_t satzart) {
    switch (satzart) {
    case 100:
        return k0100;
    case 200:
        return k0200;
    case 900:
        return k0900;
    default:
        return kAndere;
    }
}

} // namespace

void CPADDatei::CountRechnungen() {
    m_rechnungen = 0;
    const std::int32_t n = std::max(m_saetze - 2, 0);
    // Large files are counted on several threads, each over a range with a window of its own:
    // any record may begin a range, as a count carries nothing from one record to the next. The
    // counts are taken in file order up to the first range that met a fault, which raises it.
    const std::vector<std::int32_t> starts = m_kndnr != -1 ? NominalStarts(n) : std::vector<std::int32_t>{0};
    struct alignas(64) Zaehlung {
        PADSatzKopf kopf;
        std::int32_t rechnungen = 0;
        bool gelesen = false;
        std::exception_ptr fehler;
    };
    std::vector<Zaehlung> zaehlungen(starts.size());
    m_klassen.assign(static_cast<std::size_t>(n), kAndere);
    zaehlungen.front().kopf = K;
    auto zaehle = [&](std::size_t k) noexcept {
        Zaehlung& z = zaehlungen[k];
        const std::int32_t bis = k + 1 < starts.size() ? starts[k + 1] : n;
        try {
            for (std::int32_t s = starts[k]; s < bis; ++s) {
                LeseSatz(s + m_ersterSatz, z.kopf, false);
                z.gelesen = true;
                m_klassen[static_cast<std::size_t>(s)] = klasse(z.kopf.satzart);
                if (z.kopf.satzart == 200)
                    ++z.rechnungen;
            }
        } catch (...) {
            z.fehler = std::current_exception();
        }
    };
    if (zaehlungen.size() == 1)
        zaehle(0);
    else
        RunParallel(zaehlungen.size(), zaehle);
    for (const Zaehlung& z : zaehlungen) {
        m_rechnungen += z.rechnungen;
        if (z.gelesen)
            K = z.kopf;
        if (z.fehler) {
            m_klassen = {};
            std::rethrow_exception(z.fehler);
        }
    }
}

bool CPADDatei::LoadAll() {
    if (GetRechnung(0))
        return false;
    if (m_pSaetze.size() != static_cast<std::size_t>(std::max(m_saetze - m_ersterSatz, 0)))
        BaueTabellen();
    const std::int32_t n = std::max(m_saetze - 2, 0);
    CheckLayouts(kPADSatzarten, PADSatzLayout);
    std::vector<LoadState> laeufe = PlaneTeile(n);
    Schritte schritte{*this};
    const LoadEnd ende = LoadRanges(laeufe, schritte, sizeof(PADRechnung));
    static const LoadEndRules kRegeln{
        .unclosed = text::kLetzteOhne0200, .unassigned = text::kNichtZugeordnet, .count = text::kAnzahl};
    CheckLoadEnd(ende, n, kRegeln);
    // Each invoice was converted for its amounts and checks while its range ran; its converted
    // records are built again when they are asked for, so that the load keeps no record of the
    // file. The conversions count from here on, in file order, as one pass makes them.
    if (!m_pRechnungen.empty())
        QVLrzDatei::SetSatzLayouts("1.1", true);
    std::size_t i = 0;
    for (const LoadState& st : laeufe) {
        for (const PADRechnung::Betraege& b : st.betraege)
            static_cast<PADRechnung&>(*m_pRechnungen[i++]).SetzeBetraege(b);
        if (st.umsetzFehler)
            std::rethrow_exception(st.umsetzFehler);
    }
    std::int64_t gesamt = 0;
    for (auto& r : m_pRechnungen)
        gesamt += r->m_betrag;
    m_gesamtbetrag = BetragAus64(gesamt);
    return true;
}

std::vector<CPADDatei::LoadState> CPADDatei::PlaneTeile(std::int32_t n) {
    const std::vector<std::int32_t> starts = NominalStarts(n);
    std::vector<LoadState> laeufe(1);
    laeufe.front().kopf = K;
    // The count that opened the file read every record's type: its classes serve here, once.
    auto klassen = std::move(m_klassen);
    m_klassen = {};
    if (starts.size() > 1 && m_kndnr != -1) {
        // The record types alone, as one pass would meet them while no record before fails: where
        // invoices begin, whether the one at hand is closed, the last 0200.
        std::size_t naechster = 1;
        bool gruppe = false, geschlossen = false;
        std::int32_t gefunden = 0, letzte0200 = -1, letzterBeginn = -1;
        if (klassen.size() != static_cast<std::size_t>(n))
            klassen = ClassifyRecords(m_ersterSatz, n, [](const char* satz, std::size_t laenge) {
                return klasse(laenge >= static_cast<std::size_t>(kSatzLaenge) ? HeaderType(satz, KopfRegeln{})
                                                                              : -1);
            });
        static_assert(kAndere == 0, "the records the pass passes by");
        ForEachClassed(klassen, [&](std::int32_t s, std::uint8_t t) {
            const bool beginnt = (t == k0100 || t == k0200) && !gruppe;
            if (beginnt && naechster < starts.size() && s >= starts[naechster]) {
                LoadState& st = laeufe.emplace_back();
                st.kopf = K;
                st.begin = s;
                st.invoicesBefore = st.n = gefunden;
                st.closed = geschlossen;
                st.letzte0200 = letzte0200;
                st.letzterBeginn = letzterBeginn;
                while (naechster < starts.size() && starts[naechster] <= s)
                    ++naechster;
            }
            if (t == k0100 && !gruppe)
                gruppe = true;
            else if (t == k0200 && gruppe)
                gruppe = false;
            if (t == k0200)
                geschlossen = true;
            if (beginnt) {
                ++gefunden;
                geschlossen = false;
                letzterBeginn = s;
            } else if (t == k0900) {
                geschlossen = true;
            }
            if (t == k0200)
                letzte0200 = s;
        });
    }
    for (std::size_t k = 0; k < laeufe.size(); ++k)
        laeufe[k].end = k + 1 < laeufe.size() ? laeufe[k + 1].begin : n;
    return laeufe;
}

void CPADDatei::StarteLauf(LoadState& st) {
    st.gelesenVon = st.begin;
    st.betraege.reserve(static_cast<std::size_t>(st.expectedInvoices));
    if (st.begin == 0)
        return; // the file's start values
    // The header the record before the range leaves, and what the records the pass found leave.
    LeseSatz(st.begin - 1 + m_ersterSatz, st.kopf, false);
    if (st.letzterBeginn >= 0) {
        PADSatzKopf kopf;
        LeseSatz(st.letzterBeginn + m_ersterSatz, kopf, false);
        st.sysRechNr = kopf.sysRechNr;
    }
    if (st.letzte0200 >= 0) {
        CSatzLayout& layout = *PADSatzLayout(200);
        if (!layout.IsGesetzt())
            CSatz::PruefeSatzLayout(layout, SatzartHex(200), this);
        const char* text = LeseKopie(static_cast<std::int64_t>(st.letzte0200) + m_ersterSatz);
        st.ziffern = GetZiffernChecks().FindGruppe(
            std::string(CSatz::FeldNachLayout(layout, std::string_view(text + kKopfLaenge, kNutzLaenge), 1)));
    }
}

void CPADDatei::Umsetzen(LoadState& st, const PADRechnung& r, std::int32_t anzahl) {
    if (st.umsetzFehler)
        return; // one pass converts nothing after a conversion that failed
    // On an invoice of its own, so that the file's invoices stay unconverted until the load
    // takes the conversions over.
    PADRechnung rechner(r.m_index, r.m_nummer, r.m_ersterSatz, r.m_sysRechNr, r.m_pSaetze, r.m_waehrung, this,
                        m_pOstTabelle, m_prozent6a);
    rechner.m_anzahlSaetze = anzahl;
    rechner.m_6a = r.m_6a;
    const GeleseneSaetze vorher = t_gelesen;
    t_gelesen = {this, st.gelesenVon, &st.gelesen};
    try {
        rechner.BerechneBetraege();
    } catch (...) {
        st.umsetzFehler = std::current_exception();
    }
    t_gelesen = vorher;
    st.betraege.push_back(rechner.GetBetraege());
}

void CPADDatei::LoadSatz(LoadState& st, int i) {
    const char* satzText = LeseSatz(m_ersterSatz + i, st.kopf);
    // Kept before anything else reads: a conversion below may read other records in its place.
    const bool behalten = st.gelesen.size() < kGelesenMax * kSatzLaenge;
    if (behalten)
        st.gelesen.insert(st.gelesen.end(), satzText, satzText + kSatzLaenge);
    const int t = st.kopf.satzart;
    const bool g = st.gruppe;
    if (t == 100 && !g) {
        st.gruppe = true;
        st.zaehler = 0;
    } else if (t == 200) {
        st.closed = true;
        if (g)
            st.gruppe = false;
        else
            st.zaehler = 0;
    }
    const std::int32_t c = ++st.zaehler;

    if (t != st.satzartLayout) {
        st.satzartLayout = t;
        st.layout = PADSatzLayout(t);
        st.pruefer = nullptr;
        if (st.layout) {
            const auto* pos = std::find(std::begin(kPADSatzarten), std::end(kPADSatzarten), t);
            st.pruefer = &st.pruefers[static_cast<std::size_t>(pos - std::begin(kPADSatzarten))];
        }
    }
    if (!st.layout)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzart, t, i));
    const auto slot = static_cast<std::size_t>(i);
    TakeRecord(slot, t, false);
    st.takenUpTo = i + 1;
    st.lastRunningNumber = c;
    const std::string_view daten(satzText + kKopfLaenge, kNutzLaenge);
    PruefeFelder(st.fieldCheck, i, *st.layout, *st.pruefer, daten);
    const CSatzLayout& layout = *st.layout;
    const std::int32_t code = layout.IsGesetzt() ? 0 : SatzartHex(t);
    auto feld = [&](int k) {
        if (!layout.IsGesetzt())
            CSatz::PruefeSatzLayout(*st.layout, code, this);
        return CSatz::FeldNachLayout(layout, daten, k);
    };

    if (t == 200)
        st.ziffern = GetZiffernChecks().FindGruppe(std::string(feld(1)));

    if ((t == 100 && st.gruppe && c == 1) || (t == 200 && c == 1)) {
        auto rechnung = MakeInvoice<PADRechnung>(st.n, st.n, st.n + 1, i, st.kopf.sysRechNr,
                                                      CSatzPosition{&m_pSaetze, slot, this}, m_waehrung, this,
                                                      m_pOstTabelle, m_prozent6a);
        rechnung->m_anzahlSaetze = m_saetze - i - 2;
        st.assigned += rechnung->m_anzahlSaetze;
        auto* vorige = static_cast<PADRechnung*>(st.current);
        // A 0200 that starts an invoice has just set the flag: an invoice followed by one that
        // begins with 0200 needs no record of its own that closes it.
        if (EndCurrentInvoice(st, i) && !st.closed)
            THROW_QUZ(-1, fmt::sprintf(text::kOhne0200, anzeige(st.sysRechNr)));
        if (vorige)
            Umsetzen(st, *vorige, vorige->m_anzahlSaetze);
        // The records kept from here on are the new invoice's, this one first when it was kept.
        if (behalten) {
            st.gelesen.erase(st.gelesen.begin(), st.gelesen.end() - kSatzLaenge);
            st.gelesenVon = i;
        } else {
            st.gelesen.clear();
            st.gelesenVon = i + 1;
        }
        st.current = rechnung.get();
        st.invoices.push_back(std::move(rechnung));
        ++st.n;
        st.erwartet = 1;
        st.sysRechNr = st.kopf.sysRechNr;
        st.closed = false;
    } else {
        ++st.erwartet;
        if (!SameInvoiceNumber(st.kopf.sysRechNr, st.sysRechNr) || !st.current)
            THROW_QUZ(-1,
                      fmt::sprintf(text::kSysRechNr, anzeige(st.kopf.sysRechNr), anzeige(st.sysRechNr), i));
        if (t == 300) {
            if (PADZahl(feld(6)) != 0 && !feld(7).starts_with('N')) {
                static_cast<PADRechnung*>(st.current)->m_6a = true;
                ++st.anzahl6a;
            }
        } else if (t == 700 && st.ziffern) {
            const std::string code = trim(feld(2));
            if (!st.ziffern->Check(code, zahl(feld(8))))
                THROW_QUZ(-1, fmt::sprintf(text::kLeistungswert, st.n, anzeige(code)));
        } else if (t == 900) {
            st.closed = true;
        }
    }
    if (c != st.erwartet)
        THROW_QUZ(-1, fmt::sprintf(text::kLaufendeNr, c, st.erwartet, i));
}

bool CPADDatei::CheckAll(bool raise) {
    return CheckAlleFelder(raise, 4);
}

void CPADDatei::CalcHash() {
    CSHA1 sha;
    sha.Reset();
    for (int satz = 1; satz < m_saetze && m_pFile; ++satz) {
        std::size_t gelesen = 0;
        const char* roh = ReadRaw(satz, gelesen);
        const bool letzterOhneZeilenende =
            m_zeilenende && satz == m_saetze - 1 && gelesen == static_cast<std::size_t>(m_satzLaenge - 2);
        if (gelesen < static_cast<std::size_t>(m_satzLaenge) && !letzterOhneZeilenende)
            THROW_QUZ(34, fmt::sprintf(text::kHashLesefehler, satz));
        sha.Update(
            CByteBlock(reinterpret_cast<const std::uint8_t*>(roh), static_cast<std::int32_t>(gelesen)));
    }
    sha.Final(m_hash);
}

int CPADDatei::GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                                      COstabschlagTabelle* reductions) {
    out.clear();
    std::int32_t leistungen = 0, geprueft = 0, u6 = 0, g6 = 0, u7 = 0, g7 = 0, unklar = 0, bis2006 = 0,
                 ab2007 = 0;
    for (int i = 0; i < m_rechnungen; ++i) {
        const PADRechnung* r = GetPADRechnung(i);
        if (!r)
            continue;
        const CSatz* daten = r->FindQVLSatz(300);
        std::string schluessel = daten ? daten->GetFeld(1) : std::string();
        if (schluessel == "00")
            schluessel = "01";
        const CZiffernGruppe* gruppe = daten && groups ? groups->FindGruppe(schluessel) : nullptr;
        for (int k = 0; k < r->GetQVLAnzahl(); ++k) {
            const CSatz* satz = r->GetQVLSatz(k);
            if (!satz || satz->m_satzart != 700)
                continue;
            ++leistungen;
            const std::string datum = satz->GetFeld(0);
            const int jahr = zahl(datum.substr(0, 4));
            if (jahr > 2006)
                ++ab2007;
            else
                ++bis2006;
            if (!gruppe)
                continue;
            const double p = reductions ? reductions->Lookup(datum) : 0.0;
            int wert = zahl(satz->GetFeld(8));
            if (wert == 0)
                wert = zahl(satz->GetFeld(6));
            switch (gruppe->CheckMinderung(satz->GetFeld(2), wert, p, jahr)) {
            case 0:
                ++geprueft;
                ++u6;
                break;
            case 1:
                ++geprueft;
                ++g6;
                break;
            case 3:
                ++geprueft;
                ++unklar;
                break;
            case 4:
                ++geprueft;
                ++u7;
                break;
            case 5:
                ++geprueft;
                ++g7;
                break;
            default:
                break;
            }
        }
    }
    out = fmt::sprintf(text::kStatistik, leistungen, geprueft, u6, g6, u7, g7, unklar);
    if (g7 > 0)
        return 4;
    if (u7 == 0 && ab2007 > 0)
        return 2;
    if (u6 == 0 && g6 == 0 && bis2006 > 0)
        return 2;
    if (u6 > 0 && g6 == 0)
        return 1;
    if (u6 > 0 && g6 > 0)
        return 2;
    if (u6 == 0 && g6 > 0)
        return 0;
    if (u7 > 0)
        return 3;
    return 2;
}
