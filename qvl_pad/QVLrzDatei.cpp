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
#include <cmath>
#include <cstring>
#include <fmt/printf.h>
#include <limits>

namespace {

// The file's texts.
namespace text {
constexpr const char* kVersion = "Nicht unterstützte Dateiversion: %s";
constexpr const char* kLesefehler = "Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ";
constexpr const char* kFormatfehler = "Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ";
constexpr const char* kHeaderfehler = "Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d";
constexpr const char* kFeldpruefung =
    "Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    Inhalt:[%s]";
constexpr const char* kKeineRechnungen = "Anzahl Rechnungen = %d in Kontrollsatz !";
constexpr const char* kZeichensatz = "Zeichensatzkennung in Kontrollsatz = \"%s\" ! Wird nicht unterstützt!";
constexpr const char* kSatzAnzahl = "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl "
                                    "überein! Nominal/Real: %d/%d in Kontrollsatz (\"%s\")!";
constexpr const char* kPruefsumme = "Prüfsumme (Gesamtbetrag) FALSCH!: Kontrollsatz: %s / Summe: %s";
constexpr const char* kSatzIndex = "Zugriff auf ungültigen Satzindex :%d / Höchster Rechnungssatzindex=%s";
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

constexpr std::size_t kLesePuffer = 64 * 1024;

// Record bytes in a message, which is UTF-8 like every text shown.
std::string anzeige(std::string_view satzText) {
    return platform::cp1252_to_utf8(satzText);
}

std::string rechts_ohne_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// An amount of any size in the form of FormatBetrag.
std::string betrag_text(std::int64_t cents) {
    if (cents >= std::numeric_limits<std::int32_t>::min() &&
        cents <= std::numeric_limits<std::int32_t>::max())
        return FormatBetrag(',', '.', static_cast<std::int32_t>(cents));
    bool negativ = cents < 0;
    std::uint64_t betrag =
        negativ ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string ganz = std::to_string(betrag / 100);
    std::string gruppiert;
    std::size_t kopf = ganz.size() % 3 == 0 ? 3 : ganz.size() % 3;
    gruppiert.append(ganz, 0, kopf);
    for (std::size_t i = kopf; i < ganz.size(); i += 3) {
        if (!negativ)
            gruppiert.push_back('.');
        gruppiert.append(ganz, i, 3);
    }
    return fmt::sprintf("%s%s,%02u", negativ ? "-" : "", gruppiert, static_cast<unsigned>(betrag % 100));
}

// The largest value a field of n digits holds.
std::int64_t max_stellen(int n) {
    std::int64_t m = 1;
    for (int i = 0; i < n; ++i)
        m *= 10;
    return m - 1;
}

char vorzeichen(std::int64_t v) {
    return v < 0 ? '-' : ' ';
}

std::int64_t betrag(std::int64_t v) {
    return v < 0 ? -v : v;
}

// Writes a non-negative value that fits, zero-padded to n digits, over the text from pos on.
void ziffern(std::string& text, std::size_t pos, std::int64_t wert, int n) {
    for (int i = n - 1; i >= 0; --i) {
        text[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + wert % 10);
        wert /= 10;
    }
}

} // namespace

// Working state of one load.
struct QVLrzDatei::LoadState {
    CRechnung* rechnung = nullptr;
    std::int32_t gefunden = 0;
    std::int32_t nrInRechnung = 0;
    bool gruppe0100 = false;
    std::int32_t vorigeLfdNr = 0;
    std::string sysRechNr = "-";
    const CZiffernGruppe* gruppe = nullptr;
    std::string schluessel;
    // 0300 field 7 as read; it is a number only where the 6a reduction uses it.
    std::string prozent6aText;
    std::int32_t prozent6aSatz = -1;
    bool gesehen0900 = false;
    std::int64_t zugeordnet = 0;
    std::int64_t summeA = 0; // reduced 0700 field-6 amounts
    std::int64_t summeB = 0; // reduced 0700 field-10 amounts
    std::int64_t summeC = 0; // 0700 field-12 amounts
    bool gemindert = false;  // some invoice of the file was reduced
};

QVLrzDatei::QVLrzDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault,
                       std::int32_t strict, std::int32_t noPrepare) {
    InitMembers();
    m_waehrungPflicht = waehrungPflicht;
    m_euroDefault = euroDefault;
    m_strict = strict;
    try {
        m_pFile = std::make_unique<platform::File>(path, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    if (noPrepare)
        return;
    PrepareFile();
    m_satzTabelle.resize(static_cast<std::size_t>(std::max(m_saetze, 0)));
    m_rechnungTabelle.reserve(static_cast<std::size_t>(m_rechnungen) + 1);
}

QVLrzDatei::~QVLrzDatei() {
    // Invoices point into the record table: they go first.
    m_rechnungTabelle.clear();
    m_satzTabelle.clear();
}

void QVLrzDatei::InitMembers() {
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
    m_satzTabelle.clear();
    m_rechnungTabelle.clear();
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
int QVLrzDatei::GetKundenNr() {
    return m_kndnr;
}
int QVLrzDatei::GetStapelNr() {
    return m_stapelNr;
}
std::string QVLrzDatei::GetVertragsNr() {
    return fmt::sprintf("%06d", m_kndnr);
}
std::string QVLrzDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string QVLrzDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
const char* QVLrzDatei::GetSollSchnittstelle() {
    return "[]";
}
const char* QVLrzDatei::GetSollVersion() {
    RaiseKeineSollVersion();
}
const std::string* QVLrzDatei::GetSchnittstelle() {
    return &m_schnittstelle;
}
const std::string* QVLrzDatei::GetKennung1() {
    return &m_kennung1;
}
const std::string* QVLrzDatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* QVLrzDatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* QVLrzDatei::GetDatumText() {
    return &m_datum;
}
const std::string* QVLrzDatei::GetVersandName() {
    return &m_versandName;
}

CRechnung* QVLrzDatei::GetRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_rechnungTabelle.size())
        return nullptr;
    return m_rechnungTabelle[static_cast<std::size_t>(i)].get();
}

CSatz* QVLrzDatei::GetSatz(int i) {
    if (i < 0 || i >= m_saetze - 2)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzIndex, i, fmt::sprintf("%d", m_saetze - 3)));
    if (static_cast<std::size_t>(i) >= m_satzTabelle.size())
        return nullptr;
    return m_satzTabelle[static_cast<std::size_t>(i)].get();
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
    if (i < 0 || i >= m_saetze || !m_pFile)
        return nullptr;
    const std::int64_t offset = static_cast<std::int64_t>(i) * kSatzLaenge;
    // Records are read in blocks: a load reads them one after the other.
    const std::int64_t pufferEnde = m_leseStart + static_cast<std::int64_t>(m_lesePuffer.size());
    if (offset < m_leseStart || offset + kSatzLaenge > pufferEnde) {
        if (!(m_leseEof && offset >= m_leseStart && offset < pufferEnde)) {
            m_lesePuffer.resize(kLesePuffer);
            std::size_t n = m_pFile->read_at(offset, m_lesePuffer.data(), m_lesePuffer.size());
            m_lesePuffer.resize(n);
            m_leseStart = offset;
            m_leseEof = n < kLesePuffer;
        }
    }
    const std::int64_t vorhanden = m_leseStart + static_cast<std::int64_t>(m_lesePuffer.size()) - offset;
    const std::size_t gelesen = static_cast<std::size_t>(std::clamp<std::int64_t>(vorhanden, 0, kSatzLaenge));
    char* satz = m_satzPuffer.data();
    std::fill(m_satzPuffer.begin(), m_satzPuffer.end(), '\0');
    if (gelesen > 0)
        std::memcpy(satz, m_lesePuffer.data() + (offset - m_leseStart), gelesen);
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34,
                  fmt::sprintf(text::kLesefehler, static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    const std::size_t vorNull = ::strnlen(satz, kSatzLaenge);
    if (vorNull < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34, fmt::sprintf(text::kFormatfehler, static_cast<unsigned>(i),
                                   anzeige(std::string(satz + 12, ::strnlen(satz + 12, 3))),
                                   static_cast<unsigned>(vorNull)));

    const std::string typText(satz + 12, 3);
    std::int64_t kunde = 0;
    if (!digits_value(std::string_view(satz, 6), kunde) || (m_kndnr != -1 && kunde != m_kndnr))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(typText), i, 1));
    // Leading blanks of a number field count as zeros.
    std::string typ = typText;
    for (std::size_t k = 0; k < typ.size() && typ[k] == ' '; ++k)
        typ[k] = '0';
    if (!IsNumFeld(typ))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(typText), i, 4));
    if (m_kndnr == -1)
        m_kndnr = static_cast<std::int32_t>(kunde);
    K.kndnr = static_cast<std::int32_t>(kunde);
    K.sysRechNr.assign(satz + 6, 6);
    K.satzart = platform::atoi_c(typ);

    if (m_zeichensatz.empty() || m_zeichensatz == "ANSI") {
        // taken as it is
    } else if (m_zeichensatz == "ASC7") {
        Din66003ToAnsi(satz, kSatzLaenge);
    } else {
        // "C850", "C437" and "ASCI" alike: the DOS code page of German-speaking installations.
        for (int k = 0; k < kSatzLaenge; ++k)
            satz[k] = platform::oem_to_ansi(satz[k], platform::OemCodePage::cp850);
    }
    return satz;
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

std::int64_t QVLrzDatei::Vorzeichen(const CSatz& satz, int vorzeichenFeld, int feld) const {
    std::int64_t wert = Zahl(satz, feld);
    return satz.GetFeld(vorzeichenFeld).starts_with('-') ? -wert : wert;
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
    CheckDateiLaenge();
    std::int32_t deklariert = 0;
    const char* kontrollText = ReadSatz(m_saetze - 1);
    auto kontroll = ParseKontrollsatz(kontrollText, deklariert);
    const std::int32_t kontrollTyp = K.satzart;
    // Record offsets 21 to 24 of the control record, before the next read replaces it.
    std::string kennung = kontrollText ? std::string(kontrollText + 21, 4) : std::string();

    std::int32_t stapel = 0;
    auto kopf = ParseKopfsatz(ReadSatz(0), stapel);
    const std::int32_t kopfTyp = K.satzart;
    if (m_saetze != deklariert || kopfTyp != 0 || kontrollTyp != 990)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzAnzahl, deklariert, m_saetze, anzeige(kennung)));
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
    for (int i = 0; i <= m_saetze - 3 && static_cast<std::size_t>(i) < m_satzTabelle.size(); ++i) {
        const CSatz* satz = m_satzTabelle[static_cast<std::size_t>(i)].get();
        if (!satz)
            continue;
        int feld = 0;
        std::string inhalt;
        char typ = '\0';
        if (satz->CheckFelder(feld, inhalt, typ))
            continue;
        if (!raise)
            return false;
        THROW_QUZ(-77, fmt::sprintf(text::kFeldpruefung, i, satz->m_satzart, feld + 4, typ, anzeige(inhalt)));
    }
    std::int64_t summe = 0;
    if (SummeRechnungen(summe))
        return true;
    THROW_QUZ(-105, fmt::sprintf(text::kPruefsumme, betrag_text(m_gesamtbetrag), betrag_text(summe)));
}

bool QVLrzDatei::LoadAll() {
    if (GetRechnung(0))
        return false;
    LoadState st;
    for (int s = 0; s <= m_saetze - 3; ++s)
        LoadSatz(st, s);

    if (!st.gesehen0900 || st.gefunden == 0)
        THROW_QUZ(-1,
                  fmt::sprintf(text::kLetzteOhne0900, st.rechnung ? anzeige(st.rechnung->m_sysRechNr) : ""));
    if (st.zugeordnet != m_saetze - 2)
        THROW_QUZ(-1, text::kNichtZugeordnet);
    if (st.gefunden != m_rechnungen)
        THROW_QUZ(-87, fmt::sprintf(text::kAnzahl, st.gefunden, m_rechnungen));
    // Any reduced invoice changes the total, not only one that the last 0300 record marked.
    if (st.gemindert || IsMindernd()) {
        std::int64_t summe = 0;
        for (int i = 0; i < m_rechnungen; ++i)
            summe += m_rechnungTabelle[static_cast<std::size_t>(i)]->m_betrag;
        m_gesamtbetrag = BetragAus64(summe);
    }
    return true;
}

void QVLrzDatei::LoadSatz(LoadState& st, int s) {
    const char* satzText = ReadSatz(s + 1);
    const int t = K.satzart;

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

    std::unique_ptr<CSatz> neu = MakeQVLrzSatz(t, s, lfdNr, this, satzText);
    if (!neu)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzart, t, s));
    CSatz& satz = *neu;
    m_satzTabelle[static_cast<std::size_t>(s)] = std::move(neu);

    if (t == 200)
        st.gruppe = GetZiffernChecks().FindGruppe(satz.GetFeld(1));

    const bool beginnt = (t == 100 && st.gruppe0100 && lfdNr == 1) || (t == 200 && lfdNr == 1);
    if (beginnt) {
        auto rechnung = std::make_unique<CRechnung>(
            st.gefunden, st.gefunden + 1, s, K.sysRechNr, 0,
            CSatzPosition{&m_satzTabelle, static_cast<std::size_t>(s)}, m_waehrung, this);
        rechnung->m_anzahlSaetze = m_saetze - 2 - s;
        st.zugeordnet += rechnung->m_anzahlSaetze;
        CRechnung* vorige = st.rechnung;
        if (vorige) {
            const std::int32_t anzahl = s - vorige->m_ersterSatz;
            st.zugeordnet -= vorige->m_anzahlSaetze - anzahl;
            vorige->m_anzahlSaetze = anzahl;
            if (!st.gesehen0900)
                THROW_QUZ(-1, fmt::sprintf(text::kOhne0900, anzeige(vorige->m_sysRechNr)));
        }
        st.rechnung = rechnung.get();
        if (static_cast<std::size_t>(st.gefunden) < m_rechnungTabelle.size())
            m_rechnungTabelle[static_cast<std::size_t>(st.gefunden)] = std::move(rechnung);
        else
            m_rechnungTabelle.push_back(std::move(rechnung));
        ++st.gefunden;
        st.nrInRechnung = 1;
        st.sysRechNr = K.sysRechNr;
        st.gesehen0900 = false;
        st.summeA = st.summeB = st.summeC = 0;
    } else {
        ++st.nrInRechnung;
        if (K.sysRechNr != st.sysRechNr || !st.rechnung)
            THROW_QUZ(-1, fmt::sprintf(text::kSysRechNr, anzeige(K.sysRechNr), anzeige(st.sysRechNr), s));
        switch (t) {
        case 300: {
            st.rechnung->m_text = rechts_ohne_blanks(satz.GetFeld(9));
            st.schluessel = satz.GetFeld(1);
            m_kennz6a = rechts_ohne_blanks(satz.GetFeld(14));
            st.prozent6aText = satz.GetFeld(7);
            st.prozent6aSatz = s;
            std::string ost = rechts_ohne_blanks(satz.GetFeld(15));
            if (OSTMIND_FLAG != "I" && OSTMIND_FLAG != ost)
                THROW_QUZ(-1, text::kOstmind);
            OSTMIND_FLAG = ost;
            break;
        }
        case 390:
            st.rechnung->m_betrag = BetragAus64(Zahl(satz, 1));
            break;
        case 700:
            LadeLeistung(st, satz);
            break;
        case 900:
            LadeSummen(st, satz, s);
            break;
        default:
            break;
        }
    }
    if (lfdNr != st.nrInRechnung)
        THROW_QUZ(-1, fmt::sprintf(text::kLaufendeNr, lfdNr, st.nrInRechnung, s));
}

void QVLrzDatei::LadeLeistung(LoadState& st, CSatz& satz) {
    const std::string ziffer(platform::trim_space(satz.GetFeld(2)));
    if (st.gruppe) {
        const std::int64_t wert = Zahl(satz, 8); // seven digits
        if (!st.gruppe->Check(ziffer, static_cast<int>(wert)))
            THROW_QUZ(-1, fmt::sprintf(text::kLeistungswert, st.gefunden, anzeige(ziffer)));
    }
    if (!IsMindernd())
        return;

    const std::int64_t ostProzentHundertstel = Zahl(satz, 14);
    const double q = static_cast<double>(ostProzentHundertstel) * 0.01;
    const bool ost = OSTMIND_FLAG == "M" && q > 0;

    std::int64_t a = Vorzeichen(satz, 5, 6);
    const std::string art = satz.GetFeld(1);
    if (m_kennz6a == "M" && ziffer != "J" && ziffer != "j" && art != "L") {
        std::int64_t hundertstel = 0;
        if (!digits_value(st.prozent6aText, hundertstel))
            THROW_QUZ(-1,
                      fmt::sprintf(text::kKeineZahl, "0300", 7, anzeige(st.prozent6aText), st.prozent6aSatz));
        a = ApplyMinderung(a, static_cast<double>(hundertstel) * 0.01);
    }
    const int zifferWert = platform::atoi_c(ziffer);
    const bool ostAusgenommen =
        (st.schluessel == "40" || st.schluessel == "41") && zifferWert >= 110 && zifferWert <= 191;
    if (!ostAusgenommen && ost)
        a = ApplyMinderung(a, q);
    st.summeA += a;

    std::int64_t b = Vorzeichen(satz, 9, 10);
    if (ost)
        b = ApplyMinderung(b, q);
    st.summeB += b;
    const std::int64_t c = Vorzeichen(satz, 11, 12);
    st.summeC += c;

    // A rebuilt value must fit its field: a wider one would shift every field after it.
    auto passt = [&](std::int64_t wert, int feld, int stellen) {
        if (betrag(wert) > max_stellen(stellen))
            THROW_QUZ(-1, fmt::sprintf(text::kZuBreit, static_cast<long long>(wert), feld, satz.m_satzartText,
                                       stellen, satz.m_satzIndex));
        return static_cast<int>(betrag(wert));
    };
    const int absA = passt(a, 6, 7);
    const int absB = passt(b, 10, 7);
    const int absC = passt(c, 12, 7);
    const int ostProzent = passt(ostProzentHundertstel, 14, 4);
    // "%8s%c%-7s%-4s%-8s%c%07d%c%7s%c%07d%c%07d%-40s%04d%9s" of the fields: the fields up to 13 stand
    // as read (their one-character fields give their own character), the amounts and the Ost
    // percentage are written anew. Assembled by hand, as it runs for every service line.
    std::string body = satz.m_daten.substr(0, 100);
    ziffern(body, 29, absA, 7);
    ziffern(body, 45, absB, 7);
    ziffern(body, 53, absC, 7);
    body.resize(100);
    body.append(4, '0');
    ziffern(body, 100, ostProzent, 4);
    body.append(9, ' ');
    satz.m_daten = std::move(body);
}

void QVLrzDatei::LadeSummen(LoadState& st, CSatz& satz, int s) {
    const std::int64_t total = Vorzeichen(satz, 11, 12);
    if (total > kMaxRechnungsbetrag)
        THROW_QUZ(-1, fmt::sprintf(text::kIrregulaer, anzeige(st.sysRechNr), s));
    CRechnung& r = *st.rechnung;
    r.m_betrag = static_cast<std::int32_t>(total); // eight digits
    st.gesehen0900 = true;
    const std::int64_t f1 = Vorzeichen(satz, 0, 1);
    const std::int64_t f5 = Vorzeichen(satz, 4, 5);
    const std::int64_t f7 = Vorzeichen(satz, 6, 7);
    const std::int64_t f9 = Vorzeichen(satz, 8, 9);
    r.m_betrag2 = static_cast<std::int32_t>(f7);
    r.m_betrag3 = static_cast<std::int32_t>(f9);
    if (!IsMindernd()) {
        r.m_betrag5 = static_cast<std::int32_t>(f1 + f5);
        return;
    }

    const std::int64_t neu = f9 + f7 + st.summeC + st.summeA;
    auto passt = [&](std::int64_t wert, int feld) {
        if (betrag(wert) > max_stellen(8))
            THROW_QUZ(-1, fmt::sprintf(text::kZuBreit, static_cast<long long>(wert), feld, satz.m_satzartText,
                                       8, satz.m_satzIndex));
        return static_cast<int>(betrag(wert));
    };
    passt(st.summeA, 1);
    passt(st.summeB, 3);
    passt(st.summeC, 5);
    const int absNeu = passt(neu, 12);
    const std::int64_t feld10 = Zahl(satz, 10); // five digits
    r.m_betrag5 = static_cast<std::int32_t>(st.summeA + st.summeC);
    r.m_betrag = static_cast<std::int32_t>(neu);
    st.gemindert = true;
    // "%c%08d%c%08d%c%08d%c%08d%c%08d%05d%c%08d%54s"
    std::string body(kNutzLaenge, ' ');
    std::size_t pos = 0;
    for (std::int64_t wert : {st.summeA, st.summeB, st.summeC, f7, f9}) {
        body[pos] = vorzeichen(wert);
        ziffern(body, pos + 1, betrag(wert), 8);
        pos += 9;
    }
    ziffern(body, pos, feld10, 5);
    body[pos + 5] = vorzeichen(neu);
    ziffern(body, pos + 6, absNeu, 8);
    satz.m_daten = std::move(body);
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
