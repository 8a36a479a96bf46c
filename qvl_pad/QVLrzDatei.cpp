#include "qvl_pad/QVLrzDatei.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"
#include "platform/number.h"
#include "platform/text.h"
#include "qvl_pad/ApplyMinderung.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/printf.h>
#include <limits>

namespace {

// The file's texts.
namespace text {
constexpr const char* kVersion = "Nicht unterstützte Dateiversion: %s";
constexpr const char* kFeldpruefung =
    "Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    Inhalt:[%s]";
constexpr const char* kKeineRechnungen = "Anzahl Rechnungen = %d in Kontrollsatz !";
constexpr const char* kZeichensatz = "Zeichensatzkennung in Kontrollsatz = \"%s\" ! Wird nicht unterstützt!";
constexpr const char* kPruefsumme = "Prüfsumme (Gesamtbetrag) FALSCH!: Kontrollsatz: %s / Summe: %s";
constexpr const char* kSatzart = "Nichtimplemetierte Satzart (%d ?) bei Satzindex: %d";
constexpr const char* kOhne0900 = "Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"%s\")";
constexpr const char* kLetzteOhne0900 =
    "Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer \"%s\")";
constexpr const char* kSysRechNr = "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"%s\" statt "
                                   "\"%s\") bei Satzindex: %d";
constexpr const char* kOstmind =
    "Die Rechnungen in der Datei haben unterschiedliche Werte im Feld 19 OSTMIND_FLAG im Datensatz 300 ";
constexpr const char* kLeistungswert =
    "Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein "
    "Währungsproblem vor! Rechnung %d, Ziffer %s";
constexpr const char* kIrregulaer =
    "Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"%s\") bei Satzindex: %d";
constexpr const char* kLaufendeNr = "Falsche laufende Nummer in Satzheader (%d statt %d) bei Satzindex: %d";
constexpr const char* kNichtZugeordnet = "Undefinierter Struktureller Fehler: Nicht zugeordnete Sätze!";
constexpr const char* kAnzahl =
    "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: %d; in Zusammenfassung deklariert: %d!";
constexpr const char* kKeineZahl = "Ungültiger Zahlenwert in Satzart %s, Feld %d: \"%s\" bei Satzindex: %d";
constexpr const char* kZuBreit =
    "Der neu berechnete Wert %lld passt nicht in Feld %d der Satzart %s (%d Stellen) bei Satzindex: %d";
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

// The failures of the steps that run for every service line, kept out of their way: a number
// field that holds no number, a rebuilt value too wide for its field.
[[noreturn, gnu::cold]] void keine_zahl(std::int32_t satzart, int feld, std::string_view wert,
                                        int satzIndex) {
    THROW_QUZ(
        -1, fmt::sprintf(text::kKeineZahl, SatzartCode(SatzartHex(satzart)), feld, anzeige(wert), satzIndex));
}
[[noreturn, gnu::cold]] void zu_breit(std::int64_t wert, int feld, std::int32_t satzart, int stellen,
                                      int satzIndex) {
    THROW_QUZ(-1, fmt::sprintf(text::kZuBreit, static_cast<long long>(wert), feld,
                               SatzartCode(SatzartHex(satzart)), stellen, satzIndex));
}

std::string rechts_ohne_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The largest value a field of n digits holds (n up to 18), looked up: it is asked for every
// rebuilt amount.
constexpr std::int64_t max_stellen(int n) {
    constexpr auto kMax = [] {
        std::array<std::int64_t, 19> m{};
        std::int64_t p = 1;
        for (std::size_t i = 0; i < m.size(); ++i) {
            m[i] = p - 1;
            if (i + 1 < m.size())
                p *= 10;
        }
        return m;
    }();
    return kMax[static_cast<std::size_t>(n)];
}

// Key "40" or "41", whose fee numbers 110 to 191 take no Ost reduction.
bool ist_40_41(const std::string& s) {
    return s.size() == 2 && s[0] == '4' && (s[1] == '0' || s[1] == '1');
}

// A marker that asks for a reduction: "M".
bool ist_m(const std::string& s) {
    return s.size() == 1 && s[0] == 'M';
}

char vorzeichen(std::int64_t v) {
    return v < 0 ? '-' : ' ';
}

std::int64_t betrag(std::int64_t v) {
    return v < 0 ? -v : v;
}

// The digit pairs "00" to "99", in that order.
constexpr auto kZiffernpaare = [] {
    std::array<char, 200> p{};
    for (std::size_t i = 0; i < 100; ++i) {
        p[2 * i] = static_cast<char>('0' + i / 10);
        p[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return p;
}();

// Writes a non-negative value, zero-padded to n digits, over the text from pos on (its last n
// digits); in 32 bits where the value allows, and two digits a step, as it runs for every rebuilt
// amount.
template <class Zahl> void ziffern_in(char* ziel, Zahl w, int n) {
    int i = n;
    for (; i >= 2; i -= 2) {
        const auto paar = static_cast<std::size_t>(w % 100);
        w /= 100;
        std::memcpy(ziel + i - 2, kZiffernpaare.data() + 2 * paar, 2);
    }
    if (i == 1)
        ziel[0] = static_cast<char>('0' + w % 10);
}
void ziffern(std::string& text, std::size_t pos, std::int64_t wert, int n) {
    if (wert <= 0xFFFFFFFF)
        ziffern_in(text.data() + pos, static_cast<std::uint32_t>(wert), n);
    else
        ziffern_in(text.data() + pos, static_cast<std::uint64_t>(wert), n);
}

} // namespace

// Where a rebuilt service line writes anew: the three amounts of seven digits (fields 6, 10 and
// 12), the Ost percentage of four digits after the first 100 bytes, and blanks to the body's
// end. Every other byte stays as read.
constexpr std::size_t kBetragA = 29, kBetragB = 45, kBetragC = 53, kBetragStellen = 7;
constexpr std::size_t kOstProzent = 100, kOstStellen = 4;

// The record types of the format, in the order of their layouts and checkers.
constexpr std::int32_t kQVLSatzarten[] = {0,   100, 200, 201, 250, 251, 300, 390,
                                          400, 410, 500, 600, 700, 800, 900, 990};

// Working state of one range of a load (the whole file, when it is small). Each on cache lines
// of its own: the ranges' threads write their states for every record.
struct alignas(64) QVLrzDatei::LoadState : CSatzDatei::RangeRun {
    QVLSatzKopf kopf;          // header of the record read last
    std::int32_t gefunden = 0; // invoices begun so far, before the range and in it
    std::int32_t nrInRechnung = 0;
    bool gruppe0100 = false;
    std::int32_t vorigeLfdNr = 0;
    std::string sysRechNr = "-"; // system invoice number of the invoice at hand
    const CZiffernGruppe* gruppe = nullptr;
    std::string kennz6a = "I"; // the file's 6a marker as the records so far left it
    std::string ostmind = "I"; // the file's OSTMIND_FLAG as the records so far left it
    std::string schluessel;
    // 0300 field 7 as read; it is a number only where the 6a reduction uses it.
    std::string prozent6aText;
    // prozent6aText read as a number once, not for every service line; valid where it is one.
    bool prozent6aZahl = true;
    std::int64_t prozent6aWert = 0;
    void SetzeProzent6a(std::string_view text) {
        prozent6aText = text;
        prozent6aZahl = digits_value(prozent6aText, prozent6aWert);
    }
    std::int32_t prozent6aSatz = -1;
    std::int64_t summeA = 0; // reduced 0700 field-6 amounts
    std::int64_t summeB = 0; // reduced 0700 field-10 amounts
    std::int64_t summeC = 0; // 0700 field-12 amounts
    bool gemindert = false;  // some invoice of the range was reduced
    bool umgeschrieben = false;
    // Records of one type come in runs: the type's layout and checker are looked up per run.
    std::int32_t satzartLayout = -1;
    CSatzLayout* layout = nullptr;
    std::optional<CSatzPruefer>* pruefer = nullptr;
    std::array<std::optional<CSatzPruefer>, 16> pruefers;
    std::string neu;       // a rebuilt body
    // Whether a service line that passes its field check as read passes it rebuilt, by the layout
    // of its type; -1 until first asked.
    std::int8_t leistungBleibtGueltig = -1;
    bool umwandeln = true; // the file's character set is converted

    // Where the pass over the record types found what the records before the range leave: the
    // last 0200 (the digit group), the last 0300 (6a and Ost values) and the record that began
    // the invoice before the range; -1 for none.
    std::int32_t letzte0200 = -1;
    std::int32_t letzte0300 = -1;
    std::int32_t letzterBeginn = -1;
    char abstand[64] = {}; // keeps the next range's state off these lines
};

// The load's steps for the engine's load procedure.
struct QVLrzDatei::Schritte {
    QVLrzDatei& datei;
    bool gemindert = false; // some invoice was reduced
    const LoadState* letzter = nullptr;

    void start(LoadState& st) { datei.StarteLauf(st); }
    void step(LoadState& st, std::int32_t s) { datei.LoadSatz(st, s); }
    void finish(LoadState&) {}
    void takeOver(LoadState& st) {
        gemindert = gemindert || st.gemindert;
        datei.m_umgeschrieben = datei.m_umgeschrieben || st.umgeschrieben;
        datei.m_kennz6a = st.kennz6a;
        datei.OSTMIND_FLAG = st.ostmind;
        datei.K = st.kopf;
        letzter = &st;
    }
};

// An invoice of the file with the state its reductions start from, so that its rebuilt bodies
// can be made again when they are asked for.
struct QVLrzDatei::Rechnung : CRechnung {
    using CRechnung::CRechnung;
    Kontext kontext;
};

// A record read as its type and body, without an object: its fields by the type's layout, whose
// check runs (and raises for a type without layout) when a field is first read.
struct QVLrzDatei::Sicht {
    std::int32_t satzart;
    std::int32_t satzIndex;
    std::string_view daten;
    CSatzLayout* layout;
    const CAbrechnungsDatei* datei;

    [[gnu::always_inline]] std::string_view Feld(int i) {
        if (!layout->IsGesetzt()) [[unlikely]]
            CSatz::PruefeSatzLayout(*layout, SatzartHex(satzart), datei);
        return CSatz::FeldNachLayout(*layout, daten, i);
    }
    // Fields 0 to N - 1 as Feld reads them, with one bounds test for a whole body.
    template <std::size_t N> std::array<std::string_view, N> Felder() {
        if (!layout->IsGesetzt()) [[unlikely]]
            CSatz::PruefeSatzLayout(*layout, SatzartHex(satzart), datei);
        return CSatz::FelderNachLayout<N>(*layout, daten);
    }
};

QVLrzDatei::QVLrzDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault,
                       std::int32_t strict, std::int32_t noPrepare) {
    Grundwerte();
    m_waehrungPflicht = waehrungPflicht;
    m_euroDefault = euroDefault;
    m_strict = strict;
    OeffneLesend(path);
    if (noPrepare)
        return;
    Vorbereiten();
    BaueTabellen();
}

QVLrzDatei::~QVLrzDatei() = default;

void QVLrzDatei::InitMembers() {
    Grundwerte();
}

void QVLrzDatei::Grundwerte() {
    m_dateiTyp = DATEITYP_QVL;
    m_typ = "QV";
    m_satzLaenge = kSatzLaenge;
    m_headerLaenge = kKopfLaenge;
    m_abschlussLaenge = 0;
    m_nutzLaenge = kNutzLaenge;
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 1;
    m_gesamtbetrag = 0;
    LeereTabellen();
    m_umgeschrieben = false;
    m_kndnr = -1;
    m_stapelNr = -1;
    m_schnittstelle = "00";
    m_kennz6a = "I";
    OSTMIND_FLAG = "I";
}

std::string QVLrzDatei::GetFormatName() {
    return "QVL";
}
bool QVLrzDatei::IsVersionSupported() {
    return true;
}
const char* QVLrzDatei::GetSollSchnittstelle() {
    return "[]";
}
const char* QVLrzDatei::GetSollVersion() {
    RaiseKeineSollVersion();
}

bool QVLrzDatei::SetSatzLayouts(std::string_view version, bool strict) {
    const double v = platform::atof_c(version);
    char filler = 'X';
    if (v < 1.0)
        THROW_QUZ(-10, fmt::sprintf(text::kVersion, anzeige(version)));
    if (v > 1.3) {
        if (strict)
            THROW_QUZ(-10, fmt::sprintf(text::kVersion, anzeige(version)));
        filler = '-';
    }
    QVLLayout layout = v < 1.1   ? QVLLayout::v10
                       : v < 1.2 ? QVLLayout::v11
                       : v < 1.3 ? QVLLayout::v12
                                 : QVLLayout::v13;
    SetQVLSatzLayouts(layout, filler);
    return true;
}

const char* QVLrzDatei::ReadSatz(int i) {
    return LeseSatz(i);
}

const char* QVLrzDatei::LeseSatz(int i) {
    return LeseSatz(i, K);
}

namespace {

// A QVL header's customer number is digits (leading blanks as zeros), else the header is refused.
bool qvl_kunde(const char* satz, std::int32_t& kndnr) {
    std::int64_t wert = 0;
    if (!digits_value(std::string_view(satz, 6), wert))
        return false;
    kndnr = static_cast<std::int32_t>(wert);
    return true;
}

// The value of the type's digits before a '#'.
std::int32_t qvl_satzart(const char* typ) {
    std::int32_t satzart = 0;
    for (std::size_t k = 0; k < 3 && typ[k] >= '0' && typ[k] <= '9'; ++k)
        satzart = satzart * 10 + (typ[k] - '0');
    return satzart;
}

} // namespace

namespace {

// The header rules of a QVL file.
struct KopfRegeln {
    static bool customer(const char* satz, std::int32_t& kndnr) { return qvl_kunde(satz, kndnr); }
    static std::int32_t type(const char* typ) { return qvl_satzart(typ); }
};

} // namespace

const char* QVLrzDatei::LeseSatz(int i, QVLSatzKopf& kopf) {
    return ReadRecord(i, kopf, KopfRegeln{}, true);
}

std::vector<CSatzLayout> QVLrzDatei::AktuelleLayouts() const {
    std::vector<CSatzLayout> layouts;
    for (int t : {0, 100, 200, 201, 250, 251, 300, 390, 400, 410, 500, 600, 700, 800, 900, 990})
        layouts.push_back(*QVLrzSatzLayout(t));
    return layouts;
}

namespace {

std::string rumpf(const char* satzText) {
    if (!satzText)
        return "[NULL]";
    std::size_t laenge = ::strnlen(satzText, QVLrzDatei::kSatzLaenge);
    return laenge > static_cast<std::size_t>(QVLrzDatei::kKopfLaenge)
               ? std::string(satzText + QVLrzDatei::kKopfLaenge, laenge - QVLrzDatei::kKopfLaenge)
               : std::string();
}

} // namespace

std::int64_t QVLrzDatei::Zahl(const CSatz& satz, int feld) const {
    std::string wert = satz.GetFeld(feld);
    std::int64_t zahl = 0;
    if (!digits_value(wert, zahl))
        THROW_QUZ(-1,
                  fmt::sprintf(text::kKeineZahl, satz.m_satzartText, feld, anzeige(wert), satz.m_satzIndex));
    return zahl;
}

[[gnu::always_inline]] inline std::int64_t QVLrzDatei::Zahl(Sicht& satz, int feld) const {
    return Zahl(satz, feld, satz.Feld(feld));
}

[[gnu::always_inline]] inline std::int64_t QVLrzDatei::Zahl(const Sicht& satz, int feld, std::string_view wert) {
    std::int64_t zahl = 0;
    // The amounts are zero-filled digits: read at once; any other content by digits_value.
    if (!digit_words::digits_only(wert, zahl) && !digits_value(wert, zahl)) [[unlikely]]
        keine_zahl(satz.satzart, feld, wert, satz.satzIndex);
    return zahl;
}

[[gnu::always_inline]] inline std::int64_t
QVLrzDatei::Vorzeichen(const Sicht& satz, std::string_view vorzeichen, int feld, std::string_view wert) {
    const std::int64_t zahl = Zahl(satz, feld, wert);
    return vorzeichen.starts_with('-') ? -zahl : zahl;
}

std::unique_ptr<QVLrzSatz0990> QVLrzDatei::ParseKontrollsatz(const char* satzText, std::int32_t& satzAnzahl) {
    auto satz = std::make_unique<QVLrzSatz0990>(-1, 0, this);
    satz->m_daten = rumpf(satzText);
    SetQVLKontrollsatzVorlaeufig();
    std::string version = satz->GetFeld(1);
    m_version = version.starts_with('V') ? version.substr(1) : version;
    SetSatzLayouts(m_version, m_strict != 0);

    int feld = 0;
    std::string inhalt;
    char typ = '\0';
    if (!satz->CheckFelder(feld, inhalt, typ))
        THROW_QUZ(-72,
                  fmt::sprintf(text::kFeldpruefung, m_saetze - 1, K.satzart, feld + 6, typ, anzeige(inhalt)));

    satzAnzahl = BetragAus64(Zahl(*satz, 0));
    m_kennung2 = std::string(platform::trim_space(satz->GetFeld(1)));
    m_zeichensatz = satz->GetFeld(2);
    m_rechnungen = BetragAus64(Zahl(*satz, 4));
    // Eleven digits: the declared total is read in 64 bits and must fit the file's total.
    m_gesamtbetrag = BetragAus64(Zahl(*satz, 5));
    if (m_rechnungen <= 0)
        THROW_QUZ(-22, fmt::sprintf(text::kKeineRechnungen, m_rechnungen));
    static constexpr const char* kBekannt[] = {"C850", "C437", "ANSI", "ASCI", "ASC7"};
    if (std::find(std::begin(kBekannt), std::end(kBekannt), m_zeichensatz) == std::end(kBekannt))
        THROW_QUZ(-24, fmt::sprintf(text::kZeichensatz, anzeige(m_zeichensatz)));
    return satz;
}

std::unique_ptr<QVLrzSatz0000> QVLrzDatei::ParseKopfsatz(const char* satzText, std::int32_t& stapelNr) {
    auto satz = std::make_unique<QVLrzSatz0000>(-1, 0, this);
    satz->m_daten = rumpf(satzText);
    m_kndnr = K.kndnr;

    int feld = 0;
    std::string inhalt;
    char typ = '\0';
    if (!satz->CheckFelder(feld, inhalt, typ))
        THROW_QUZ(-72, fmt::sprintf(text::kFeldpruefung, 0, K.satzart, feld + 6, typ, anzeige(inhalt)));

    m_kennung1 = satz->GetFeld(1);
    m_datum = satz->GetFeld(2);
    m_stapelNr = static_cast<std::int32_t>(Zahl(*satz, 4)); // four digits
    stapelNr = m_stapelNr;
    if (platform::atof_c(m_version) >= 1.2)
        m_waehrung = IsEuro(satz->GetFeld(5)) ? WAEHRUNG_EUR : WAEHRUNG_DM;
    else
        m_waehrung = WAEHRUNG_DM;
    m_versandName = fmt::sprintf("M%c%06d.%03d", 'A', m_kndnr, m_stapelNr % 1000);
    return satz;
}

int QVLrzDatei::PrepareFile() {
    return Vorbereiten();
}

int QVLrzDatei::Vorbereiten() {
    // The control record first: its version gives the layouts the header record is read by.
    Prepare(
        true, KopfRegeln{},
        [this](const char* text) {
            std::int32_t stapel = 0;
            ParseKopfsatz(text, stapel);
        },
        [this](const char* text, std::int32_t& deklariert) { ParseKontrollsatz(text, deklariert); },
        [this](std::int32_t deklariert, std::int32_t kopfTyp, std::int32_t kontrollTyp) {
            return m_saetze == deklariert && kopfTyp == 0 && kontrollTyp == 990;
        },
        K);
    return 1;
}

bool QVLrzDatei::SummeRechnungen(std::int64_t& summe) {
    summe = 0;
    for (int i = 0; i < m_rechnungen; ++i) {
        const CRechnung* r = GetRechnung(i);
        if (!r)
            continue;
        if (r->m_betrag > kMaxRechnungsbetrag) {
            summe = -1;
            return false;
        }
        summe += r->m_betrag;
    }
    return summe == m_gesamtbetrag;
}

bool QVLrzDatei::CheckGesamtbetrag(std::int32_t& sum) {
    std::int64_t summe = 0;
    bool gleich = SummeRechnungen(summe);
    const bool passt = summe >= std::numeric_limits<std::int32_t>::min() &&
                       summe <= std::numeric_limits<std::int32_t>::max();
    sum = passt ? static_cast<std::int32_t>(summe) : -1;
    return gleich;
}

bool QVLrzDatei::CheckAll(bool raise) {
    if (!CheckAlleFelder(raise, 4))
        return false;
    std::int64_t summe = 0;
    if (SummeRechnungen(summe))
        return true;
    THROW_QUZ(-105, fmt::sprintf(text::kPruefsumme, FormatBetrag(',', '.', m_gesamtbetrag),
                                 FormatBetrag(',', '.', summe)));
}

bool QVLrzDatei::LoadAll() {
    if (GetRechnung(0))
        return false;
    if (m_pSaetze.size() != static_cast<std::size_t>(std::max(m_saetze - m_ersterSatz, 0)))
        BaueTabellen();
    const std::int32_t n = std::max(m_saetze - 2, 0);
    CheckLayouts(kQVLSatzarten, QVLrzSatzLayout);
    std::vector<LoadState> laeufe = PlaneTeile(n);
    Schritte schritte{*this};
    const LoadEnd ende = LoadRanges(laeufe, schritte, sizeof(Rechnung));
    static const LoadEndRules kRegeln{.unclosed = text::kLetzteOhne0900,
                                      .unclosedNamesInvoice = true,
                                      .unassigned = text::kNichtZugeordnet,
                                      .count = text::kAnzahl};
    CheckLoadEnd(ende, n, kRegeln);
    // Any reduced invoice changes the total, not only one that the last 0300 record marked.
    const bool gemindert =
        schritte.gemindert ||
        (schritte.letzter && (schritte.letzter->kennz6a == "M" || schritte.letzter->ostmind == "M"));
    if (gemindert) {
        std::int64_t summe = 0;
        for (int i = 0; i < m_rechnungen; ++i)
            summe += m_pRechnungen[static_cast<std::size_t>(i)]->m_betrag;
        m_gesamtbetrag = BetragAus64(summe);
    }
    return true;
}

std::vector<QVLrzDatei::LoadState> QVLrzDatei::PlaneTeile(std::int32_t n) {
    const std::vector<std::int32_t> starts = NominalStarts(n);
    std::vector<LoadState> laeufe(1);
    auto startwerte = [this](LoadState& st) {
        st.kennz6a = m_kennz6a;
        st.ostmind = OSTMIND_FLAG;
        st.kopf = K;
    };
    startwerte(laeufe.front());
    if (starts.size() > 1 && m_kndnr != -1) {
        // The record types alone, as one pass would meet them while no record before fails: where
        // invoices begin, whether the one at hand has its 0900, the last 0200 and 0300.
        std::size_t naechster = 1;
        bool gruppe0100 = false, geschlossen = false;
        std::int32_t gefunden = 0, letzte0200 = -1, letzte0300 = -1, letzterBeginn = -1;
        enum : std::uint8_t { kAndere, k0100, k0200, k0300, k0900 };
        const auto klassen =
            ClassifyRecords(m_ersterSatz, n, [](const char* satz, std::size_t laenge) -> std::uint8_t {
                switch (laenge == static_cast<std::size_t>(kSatzLaenge) ? HeaderType(satz, KopfRegeln{})
                                                                        : -1) {
                case 100:
                    return k0100;
                case 200:
                    return k0200;
                case 300:
                    return k0300;
                case 900:
                    return k0900;
                default:
                    return kAndere;
                }
            });
        static_assert(kAndere == 0, "the records the pass passes by");
        ForEachClassed(klassen, [&](std::int32_t s, std::uint8_t t) {
            const bool beginnt = (t == k0100 || t == k0200) && !gruppe0100;
            if (beginnt && naechster < starts.size() && s >= starts[naechster]) {
                LoadState& st = laeufe.emplace_back();
                startwerte(st);
                st.begin = s;
                st.invoicesBefore = st.gefunden = gefunden;
                st.closed = geschlossen;
                st.letzte0200 = letzte0200;
                st.letzte0300 = letzte0300;
                st.letzterBeginn = letzterBeginn;
                while (naechster < starts.size() && starts[naechster] <= s)
                    ++naechster;
            }
            if (t == k0100 && !gruppe0100)
                gruppe0100 = true;
            else if (t == k0200 && gruppe0100)
                gruppe0100 = false;
            if (beginnt) {
                ++gefunden;
                geschlossen = false;
                letzterBeginn = s;
            }
            if (t == k0200)
                letzte0200 = s;
            else if (t == k0300)
                letzte0300 = s;
            else if (t == k0900)
                geschlossen = true;
        });
    }
    for (std::size_t k = 0; k < laeufe.size(); ++k)
        laeufe[k].end = k + 1 < laeufe.size() ? laeufe[k + 1].begin : n;
    return laeufe;
}

void QVLrzDatei::StarteLauf(LoadState& st) {
    st.umwandeln = QVLZeichensatzWandelt(m_zeichensatz);
    if (st.begin == 0)
        return; // the file's start values
    // The header the record before the range leaves, and what the records the pass found leave.
    LeseSatz(st.begin, st.kopf);
    if (st.letzterBeginn >= 0) {
        QVLSatzKopf kopf;
        LeseSatz(st.letzterBeginn + m_ersterSatz, kopf);
        st.sysRechNr = kopf.sysRechNr;
    }
    if (st.letzte0200 >= 0) {
        const char* text = LeseKopie(static_cast<std::int64_t>(st.letzte0200) + m_ersterSatz);
        Sicht satz{200, st.letzte0200, std::string_view(text + kKopfLaenge, kNutzLaenge),
                   QVLrzSatzLayout(200), this};
        st.gruppe = GetZiffernChecks().FindGruppe(std::string(satz.Feld(1)));
    }
    if (st.letzte0300 >= 0) {
        const char* text = LeseKopie(static_cast<std::int64_t>(st.letzte0300) + m_ersterSatz);
        Sicht satz{300, st.letzte0300, std::string_view(text + kKopfLaenge, kNutzLaenge),
                   QVLrzSatzLayout(300), this};
        Werte0300(st, satz, false);
    }
}

bool QVLrzDatei::IsMindernd(const LoadState& st) {
    return ist_m(st.kennz6a) || ist_m(st.ostmind);
}

void QVLrzDatei::LoadSatz(LoadState& st, int s) {
    // A record whose character set needs no conversion is read where the window holds it, not
    // copied: the load reads only its body, and nothing else is read before it is done with it.
    const char* satzText = ReadRecord(s + 1, st.kopf, KopfRegeln{}, st.umwandeln);
    const int t = st.kopf.satzart;

    if (t == 100 && !st.gruppe0100) {
        st.gruppe0100 = true;
        st.vorigeLfdNr = 0;
    } else if (t == 200) {
        if (st.gruppe0100)
            st.gruppe0100 = false;
        else
            st.vorigeLfdNr = 0;
    }
    const std::int32_t lfdNr = st.vorigeLfdNr + 1;
    st.vorigeLfdNr = lfdNr;

    if (t != st.satzartLayout) {
        st.satzartLayout = t;
        st.layout = QVLrzSatzLayout(t);
        st.pruefer = nullptr;
        if (st.layout) {
            const auto* pos = std::find(std::begin(kQVLSatzarten), std::end(kQVLSatzarten), t);
            st.pruefer = &st.pruefers[static_cast<std::size_t>(pos - std::begin(kQVLSatzarten))];
        }
    }
    if (!st.layout)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzart, t, s));
    const auto slot = static_cast<std::size_t>(s);
    TakeRecord(slot, t, false);
    st.takenUpTo = s + 1;
    st.lastRunningNumber = lfdNr;
    Sicht satz{t, s, std::string_view(satzText + kKopfLaenge, kNutzLaenge), st.layout, this};

    if (t == 200)
        st.gruppe = GetZiffernChecks().FindGruppe(std::string(satz.Feld(1)));

    bool neu = false;
    bool geprueft = false; // the field check of the record is settled
    const bool beginnt = (t == 100 && st.gruppe0100 && lfdNr == 1) || (t == 200 && lfdNr == 1);
    if (beginnt) {
        auto rechnung = MakeInvoice<Rechnung>(st.gefunden, st.gefunden, st.gefunden + 1, s, st.kopf.sysRechNr, 0,
                                                   CSatzPosition{&m_pSaetze, slot, this}, m_waehrung, this);
        rechnung->kontext = {st.kennz6a, st.ostmind, st.schluessel, st.prozent6aText, st.prozent6aSatz};
        rechnung->m_anzahlSaetze = m_saetze - 2 - s;
        st.assigned += rechnung->m_anzahlSaetze;
        if (EndCurrentInvoice(st, s) && !st.closed)
            THROW_QUZ(-1, fmt::sprintf(text::kOhne0900, anzeige(st.sysRechNr)));
        st.current = rechnung.get();
        st.invoices.push_back(std::move(rechnung));
        ++st.gefunden;
        st.nrInRechnung = 1;
        st.sysRechNr = st.kopf.sysRechNr;
        st.closed = false;
        st.summeA = st.summeB = st.summeC = 0;
    } else {
        ++st.nrInRechnung;
        if (!SameInvoiceNumber(st.kopf.sysRechNr, st.sysRechNr) || !st.current)
            THROW_QUZ(-1,
                      fmt::sprintf(text::kSysRechNr, anzeige(st.kopf.sysRechNr), anzeige(st.sysRechNr), s));
        switch (t) {
        case 300:
            Lade0300(st, satz);
            break;
        case 390:
            st.current->m_betrag = BetragAus64(Zahl(satz, 1));
            break;
        case 700:
            // Most service lines are rebuilt, yet nothing but the field check reads the rebuilt
            // body during the load: where the check settles without it, it is not made.
            geprueft = LeistungGeprueft(st, satz);
            neu = LadeLeistung(st, satz, geprueft ? nullptr : &st.neu);
            break;
        case 900:
            neu = LadeSummen(st, satz, s, st.neu);
            break;
        default:
            break;
        }
    }
    st.umgeschrieben = st.umgeschrieben || neu;
    if (!geprueft)
        PruefeFelder(st.fieldCheck, s, *st.layout, *st.pruefer, neu ? std::string_view(st.neu) : satz.daten);
    if (lfdNr != st.nrInRechnung)
        THROW_QUZ(-1, fmt::sprintf(text::kLaufendeNr, lfdNr, st.nrInRechnung, s));
}

void QVLrzDatei::Lade0300(LoadState& st, Sicht& satz) {
    st.current->m_text = rechts_ohne_blanks(std::string(satz.Feld(9)));
    Werte0300(st, satz, true);
}

void QVLrzDatei::Werte0300(LoadState& st, Sicht& satz, bool pruefen) {
    st.schluessel = satz.Feld(1);
    st.kennz6a = rechts_ohne_blanks(std::string(satz.Feld(14)));
    st.SetzeProzent6a(satz.Feld(7));
    st.prozent6aSatz = satz.satzIndex;
    std::string ost = rechts_ohne_blanks(std::string(satz.Feld(15)));
    if (pruefen && st.ostmind != "I" && st.ostmind != ost)
        THROW_QUZ(-1, text::kOstmind);
    st.ostmind = ost;
}

bool QVLrzDatei::LeistungGeprueft(LoadState& st, const Sicht& satz) {
    const FeldFehler& f = st.fieldCheck;
    if (!f.gueltig || !st.layout->IsGesetzt())
        return false; // PruefeFelder settles those
    if (f.satz >= 0)
        return true; // the range's check failed before: no record after it is checked
    std::optional<CSatzPruefer>& pruefer = *st.pruefer;
    if (!pruefer)
        pruefer.emplace(*st.layout, satz.daten.size());
    // The bytes the rebuild writes anew; it keeps the body's length.
    if (st.leistungBleibtGueltig < 0) {
        constexpr std::size_t kOstEnde = kOstProzent + kOstStellen;
        st.leistungBleibtGueltig = satz.daten.size() == static_cast<std::size_t>(kNutzLaenge);
        for (const std::size_t pos : {kBetragA, kBetragB, kBetragC})
            st.leistungBleibtGueltig = st.leistungBleibtGueltig && pruefer->BleibtGueltig(pos, pos + kBetragStellen, true);
        st.leistungBleibtGueltig = st.leistungBleibtGueltig && pruefer->BleibtGueltig(kOstProzent, kOstEnde, true) &&
                                   pruefer->BleibtGueltig(kOstEnde, static_cast<std::size_t>(kNutzLaenge), false);
    }
    // A body that fails as read is checked again rebuilt, which may pass.
    int feld = 0;
    std::string inhalt;
    char typ = 0;
    return st.leistungBleibtGueltig && pruefer->Check(satz.daten, feld, inhalt, typ);
}

bool QVLrzDatei::LadeLeistung(LoadState& st, Sicht& satz, std::string* neuText) {
    // The fields of the line at once; numbers are read in the order of their checks.
    const std::array<std::string_view, 15> f = satz.Felder<15>();
    const std::string_view ziffer = platform::trim_space(f[2]);
    if (st.gruppe) {
        const std::int64_t wert = Zahl(satz, 8, f[8]); // seven digits
        if (!st.gruppe->Check(ziffer, static_cast<int>(wert)))
            THROW_QUZ(-1, fmt::sprintf(text::kLeistungswert, st.gefunden, anzeige(ziffer)));
    }
    if (!IsMindernd(st))
        return false;

    const std::int64_t ostProzentHundertstel = Zahl(satz, 14, f[14]);
    const double q = static_cast<double>(ostProzentHundertstel) * 0.01;
    const bool ost = ist_m(st.ostmind) && q > 0;

    std::int64_t a = Vorzeichen(satz, f[5], 6, f[6]);
    const std::string_view art = f[1];
    if (ist_m(st.kennz6a) && ziffer != "J" && ziffer != "j" && art != "L") {
        if (!st.prozent6aZahl)
            THROW_QUZ(-1,
                      fmt::sprintf(text::kKeineZahl, "0300", 7, anzeige(st.prozent6aText), st.prozent6aSatz));
        a = ApplyMinderung(a, static_cast<double>(st.prozent6aWert) * 0.01);
    }
    const bool ostAusgenommen = ist_40_41(st.schluessel) && [&] {
        const int zifferWert = platform::atoi_c(ziffer);
        return zifferWert >= 110 && zifferWert <= 191;
    }();
    if (!ostAusgenommen && ost)
        a = ApplyMinderung(a, q);
    st.summeA += a;

    std::int64_t b = Vorzeichen(satz, f[9], 10, f[10]);
    if (ost)
        b = ApplyMinderung(b, q);
    st.summeB += b;
    const std::int64_t c = Vorzeichen(satz, f[11], 12, f[12]);
    st.summeC += c;

    // A rebuilt value must fit its field: a wider one would shift every field after it.
    auto passt = [&](std::int64_t wert, int feld, int stellen) {
        if (betrag(wert) > max_stellen(stellen))
            zu_breit(wert, feld, satz.satzart, stellen, satz.satzIndex);
        return static_cast<int>(betrag(wert));
    };
    const int absA = passt(a, 6, 7);
    const int absB = passt(b, 10, 7);
    const int absC = passt(c, 12, 7);
    const int ostProzent = passt(ostProzentHundertstel, 14, 4);
    if (!neuText)
        return true;
    std::string& neu = *neuText;
    // "%8s%c%-7s%-4s%-8s%c%07d%c%7s%c%07d%c%07d%-40s%04d%9s" of the fields: the fields up to 13 stand
    // as read (their one-character fields give their own character), the amounts and the Ost
    // percentage are written anew. Assembled by hand, as it runs for every service line.
    neu.assign(satz.daten.substr(0, kOstProzent));
    ziffern(neu, kBetragA, absA, kBetragStellen);
    ziffern(neu, kBetragB, absB, kBetragStellen);
    ziffern(neu, kBetragC, absC, kBetragStellen);
    neu.resize(kOstProzent);
    neu.append(kOstStellen, '0');
    ziffern(neu, kOstProzent, ostProzent, kOstStellen);
    neu.append(9, ' ');
    return true;
}

bool QVLrzDatei::LadeSummen(LoadState& st, Sicht& satz, int s, std::string& neu) {
    const std::array<std::string_view, 13> f = satz.Felder<13>();
    const std::int64_t total = Vorzeichen(satz, f[11], 12, f[12]);
    if (total > kMaxRechnungsbetrag)
        THROW_QUZ(-1, fmt::sprintf(text::kIrregulaer, anzeige(st.sysRechNr), s));
    CRechnung& r = *st.current;
    r.m_betrag = static_cast<std::int32_t>(total); // eight digits
    st.closed = true;
    const std::int64_t f1 = Vorzeichen(satz, f[0], 1, f[1]);
    const std::int64_t f5 = Vorzeichen(satz, f[4], 5, f[5]);
    const std::int64_t f7 = Vorzeichen(satz, f[6], 7, f[7]);
    const std::int64_t f9 = Vorzeichen(satz, f[8], 9, f[9]);
    r.m_betrag2 = static_cast<std::int32_t>(f7);
    r.m_betrag3 = static_cast<std::int32_t>(f9);
    if (!IsMindernd(st)) {
        r.m_betrag5 = static_cast<std::int32_t>(f1 + f5);
        return false;
    }

    const std::int64_t summe = f9 + f7 + st.summeC + st.summeA;
    auto passt = [&](std::int64_t wert, int feld) {
        if (betrag(wert) > max_stellen(8))
            zu_breit(wert, feld, satz.satzart, 8, satz.satzIndex);
        return static_cast<int>(betrag(wert));
    };
    passt(st.summeA, 1);
    passt(st.summeB, 3);
    passt(st.summeC, 5);
    const int absNeu = passt(summe, 12);
    const std::int64_t feld10 = Zahl(satz, 10, f[10]); // five digits
    r.m_betrag5 = static_cast<std::int32_t>(st.summeA + st.summeC);
    r.m_betrag = static_cast<std::int32_t>(summe);
    st.gemindert = true;
    // "%c%08d%c%08d%c%08d%c%08d%c%08d%05d%c%08d%54s"
    neu.assign(kNutzLaenge, ' ');
    std::size_t pos = 0;
    for (std::int64_t wert : {st.summeA, st.summeB, st.summeC, f7, f9}) {
        neu[pos] = vorzeichen(wert);
        ziffern(neu, pos + 1, betrag(wert), 8);
        pos += 9;
    }
    ziffern(neu, pos, feld10, 5);
    neu[pos + 5] = vorzeichen(summe);
    ziffern(neu, pos + 6, absNeu, 8);
    return true;
}

std::unique_ptr<CSatz> QVLrzDatei::ErzeugeSatz(std::size_t s, std::int32_t satzart, bool /*markiert*/) {
    // A body the load rebuilt is rebuilt again, with the whole invoice.
    if (m_umgeschrieben && (satzart == 700 || satzart == 900) && ErzeugeRechnungsSaetze(s))
        return nullptr;
    const char* text = LeseKopie(static_cast<std::int64_t>(s) + m_ersterSatz);
    return MakeQVLrzSatz(satzart, static_cast<std::int32_t>(s), LaufendeNr(s), this, text);
}

bool QVLrzDatei::ErzeugeRechnungsSaetze(std::size_t s) {
    // The invoice that holds s: the last one that starts at or before it.
    auto nach = std::upper_bound(m_pRechnungen.begin(), m_pRechnungen.end(), s,
                                 [](std::size_t x, const std::unique_ptr<CRechnung>& r) {
                                     return r && x < static_cast<std::size_t>(r->m_ersterSatz);
                                 });
    if (nach == m_pRechnungen.begin())
        return false;
    const std::size_t index = static_cast<std::size_t>(nach - m_pRechnungen.begin()) - 1;
    const CRechnung* rechnung = m_pRechnungen[index].get();
    if (!rechnung)
        return false;
    const auto von = static_cast<std::size_t>(rechnung->m_ersterSatz);
    const std::size_t bis = std::min(von + static_cast<std::size_t>(std::max(rechnung->m_anzahlSaetze, 0)),
                                     static_cast<std::size_t>(m_geladen));
    if (s < von || s >= bis)
        return false;

    // The load's steps over the invoice again, from the state it started with, on a copy of the
    // invoice: only the rebuilt bodies are taken.
    const Kontext& k = static_cast<const Rechnung*>(rechnung)->kontext;
    LoadState st;
    st.kennz6a = k.kennz6a;
    st.ostmind = k.ostmind;
    st.schluessel = k.schluessel;
    st.SetzeProzent6a(k.prozent6aText);
    st.prozent6aSatz = k.prozent6aSatz;
    CRechnung kopie(rechnung->m_index, rechnung->m_nummer, rechnung->m_ersterSatz, rechnung->m_sysRechNr, 0,
                    rechnung->m_pSaetze, rechnung->m_waehrung, this);
    st.current = &kopie;
    for (std::size_t q = von; q < bis; ++q) {
        const std::int32_t t = Satzart(q);
        CSatzLayout* layout = QVLrzSatzLayout(t);
        if (!layout)
            continue;
        const char* text = LeseKopie(static_cast<std::int64_t>(q) + m_ersterSatz);
        Sicht satz{t, static_cast<std::int32_t>(q), std::string_view(text + kKopfLaenge, kNutzLaenge), layout,
                   this};
        bool neu = false;
        // A step that failed in the load fails here too: its record keeps the body as read.
        try {
            if (t == 300)
                Lade0300(st, satz);
            else if (t == 700)
                neu = LadeLeistung(st, satz, &st.neu);
            else if (t == 900)
                neu = LadeSummen(st, satz, static_cast<int>(q), st.neu);
        } catch (const CQuzException&) {
        } catch (const CSatzLayoutException&) {
        }
        if (m_pSaetze[q])
            continue; // an object made before stays as it is
        std::unique_ptr<CSatz> objekt =
            MakeQVLrzSatz(t, static_cast<std::int32_t>(q), LaufendeNr(q), this, text);
        if (objekt && neu)
            objekt->m_daten = st.neu;
        m_pSaetze.set(q, std::move(objekt));
    }
    return true;
}

namespace {

// A number field for the statistics, which count and never fail: anything but digits reads as 0.
std::int64_t statistik_zahl(std::string_view feld) {
    std::int64_t wert = 0;
    return digits_value(feld, wert) ? wert : 0;
}

// floor(x + 0.5) as a whole number; values beyond the 32-bit range stay at its ends, so that an
// absurdly small factor only makes the value lie above every range.
int runde(double x) {
    const double r = std::floor(x + 0.5);
    if (std::isnan(r))
        return 0;
    if (r >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

} // namespace

int QVLrzDatei::GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                                       COstabschlagTabelle* reductions) {
    out.clear();
    std::int32_t leistungen = 0, vor2007 = 0, ab2007 = 0, geprueft = 0;
    std::int32_t ungemindert06 = 0, gemindert06 = 0, unklar = 0, ungemindert07 = 0, gemindert07 = 0;

    for (int i = 0; i < m_rechnungen; ++i) {
        const CRechnung* r = GetRechnung(i);
        if (!r)
            continue;
        // An invoice without 0300 record has no group and no 6a reduction.
        const CSatz* daten = r->FindSatz(300);
        const CZiffernGruppe* gruppe = daten && groups ? groups->FindGruppe(daten->GetFeld(1)) : nullptr;
        double prozent6a = 0.0;
        bool bekannt6a = false;
        if (daten) {
            const std::int64_t kennz = statistik_zahl(daten->GetFeld(6));
            const std::int64_t hundertstel = statistik_zahl(daten->GetFeld(7));
            bekannt6a = kennz != 0 && hundertstel != 0;
            prozent6a = static_cast<double>(hundertstel) * 0.01;
        }

        for (int k = 0; k < r->m_anzahlSaetze; ++k) {
            const CSatz* satz = r->GetSatz(k);
            if (!satz || satz->m_satzart != 700)
                continue;
            ++leistungen;
            const std::string datum = satz->GetFeld(0);
            const int jahr = static_cast<int>(statistik_zahl(datum.substr(0, 4)));
            if (jahr > 2006)
                ++ab2007;
            else
                ++vor2007;
            if (!gruppe)
                continue;

            const double p = reductions ? reductions->Lookup(datum) : 0.0;
            std::int64_t anzahl = statistik_zahl(satz->GetFeld(3));
            if (anzahl == 0)
                anzahl = 1;
            double faktor = static_cast<double>(statistik_zahl(satz->GetFeld(4))) * 0.000001;
            if (statistik_zahl(satz->GetFeld(4)) == 0)
                faktor = 1.0;
            double wert = static_cast<double>(statistik_zahl(satz->GetFeld(6)));
            const std::string ziffer(platform::trim_space(satz->GetFeld(2)));
            if (bekannt6a && ziffer != "J" && ziffer != "j" && satz->GetFeld(1) != "L")
                wert = wert * 100 / (100 - prozent6a);
            const double nenner = faktor * static_cast<double>(anzahl);
            const int einzelwert = runde(wert / nenner);

            switch (gruppe->CheckMinderung(satz->GetFeld(2), einzelwert, p, jahr)) {
            case 0:
                ++geprueft;
                ++ungemindert06;
                break;
            case 1:
                ++geprueft;
                ++gemindert06;
                break;
            case 3:
                ++geprueft;
                ++unklar;
                break;
            case 4:
                ++geprueft;
                ++ungemindert07;
                break;
            case 5:
                ++geprueft;
                ++gemindert07;
                break;
            default:
                break;
            }
        }
    }

    out = fmt::sprintf(text::kStatistik, leistungen, geprueft, ungemindert06, gemindert06, ungemindert07,
                       gemindert07, unklar);
    if (gemindert07 > 0)
        return 4;
    if (ungemindert07 == 0 && ab2007 > 0)
        return 2;
    if (gemindert06 == 0 && ungemindert06 == 0 && vor2007 > 0)
        return 2;
    if (ungemindert06 > 0 && gemindert06 == 0)
        return 1;
    if (ungemindert06 > 0 && gemindert06 > 0)
        return 2;
    if (ungemindert06 == 0 && gemindert06 > 0)
        return 0;
    if (ungemindert07 > 0)
        return 3;
    return 2;
}
