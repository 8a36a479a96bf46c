#include "qvl_pad/CPADDatei.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "qvl_pad/CSHA1.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>

namespace {

namespace text {
constexpr const char* kLesefehler = "Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ";
constexpr const char* kFormatfehler = "Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ";
constexpr const char* kHeaderfehler = "Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d";
constexpr const char* kFeldpruefung =
    "Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    Inhalt:[%s]";
constexpr const char* kSatzAnzahl = "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl "
                                    "überein! Nominal/Real: %d/%d in Kontrollsatz (\"%s\")!";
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
constexpr const char* kSatzIndex = "Zugriff auf ungültigen Satzindex :%d / Höchster Rechnungssatzindex=%s";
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

} // namespace

struct CPADDatei::LoadState {
    std::string sysRechNr = "-";
    bool geschlossen = false;
    bool gruppe = false;
    std::int32_t zaehler = 0;
    std::int32_t erwartet = 0;
    std::int32_t n = 0;
    std::int64_t summe = 0;
    const CZiffernGruppe* ziffern = nullptr;
    PADRechnung* rechnung = nullptr;
};

CPADDatei::CPADDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault, bool zeilenende,
                     COstabschlagTabelle* ostTabelle, double prozent6a, std::int32_t strict,
                     std::int32_t noPrepare) {
    m_zeilenende = zeilenende;
    InitMembers();
    m_pOstTabelle = ostTabelle;
    m_prozent6a = prozent6a;
    m_waehrungPflicht = waehrungPflicht;
    m_euroDefault = euroDefault;
    m_strict = strict;
    m_anzahl6a = 0;
    // Every member owns what it holds: when a step below raises, the opened file and the records
    // go with the half-built object.
    try {
        m_pFile = std::make_unique<platform::File>(path, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    if (!noPrepare)
        PrepareFile();
    CountRechnungen();
    if (!noPrepare) {
        m_satzTabelle.resize(static_cast<std::size_t>(std::max(m_saetze, 0)));
        m_rechnungTabelle.reserve(static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1);
    }
}

CPADDatei::~CPADDatei() {
    // Invoices point into the record table: they go first.
    m_rechnungTabelle.clear();
    m_satzTabelle.clear();
}

void CPADDatei::InitMembers() {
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
    m_satzTabelle.clear();
    m_rechnungTabelle.clear();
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
int CPADDatei::GetKundenNr() {
    return m_kndnr;
}
int CPADDatei::GetStapelNr() {
    return m_stapelNr;
}
std::string CPADDatei::GetVertragsNr() {
    return fmt::sprintf("%06d", m_kndnr);
}
std::string CPADDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string CPADDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
const char* CPADDatei::GetSollSchnittstelle() {
    return "[]";
}
const char* CPADDatei::GetSollVersion() {
    RaiseKeineSollVersion();
}
const std::string* CPADDatei::GetSchnittstelle() {
    return &m_schnittstelle;
}
const std::string* CPADDatei::GetKennung1() {
    return &m_kennung1;
}
const std::string* CPADDatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* CPADDatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* CPADDatei::GetDatumText() {
    return &m_datum;
}
const std::string* CPADDatei::GetVersandName() {
    return &m_versandName;
}

CRechnung* CPADDatei::GetRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_rechnungTabelle.size())
        return nullptr;
    return m_rechnungTabelle[static_cast<std::size_t>(i)].get();
}

CSatz* CPADDatei::GetSatz(int i) {
    if (i < 0 || i >= m_saetze - 2)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzIndex, i, fmt::sprintf("%d", m_saetze - 3)));
    if (static_cast<std::size_t>(i) >= m_satzTabelle.size())
        return nullptr;
    return m_satzTabelle[static_cast<std::size_t>(i)].get();
}

bool CPADDatei::SetSatzLayouts(std::string_view version, bool strict) {
    SetPADSatzLayouts(version, strict);
    return true;
}

const char* CPADDatei::ReadSatz(int i) {
    if (i < 0 || i >= m_saetze || !m_pFile)
        return nullptr;
    char* satz = m_satzPuffer.data();
    std::fill(m_satzPuffer.begin(), m_satzPuffer.end(), '\0');
    const std::int64_t offset = static_cast<std::int64_t>(i) * m_satzLaenge;
    const std::size_t gelesen = m_pFile->read_at(offset, satz, kSatzLaenge);
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34,
                  fmt::sprintf(text::kLesefehler, static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    const std::size_t vorNull = ::strnlen(satz, kSatzLaenge);
    if (vorNull < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34, fmt::sprintf(text::kFormatfehler, static_cast<unsigned>(i),
                                   anzeige(std::string(satz + 12, ::strnlen(satz + 12, 3))),
                                   static_cast<unsigned>(vorNull)));

    const std::string typText(satz + 12, 3);
    const std::int32_t kunde = zahl(std::string_view(satz, 6));
    if (m_kndnr != -1 && kunde != m_kndnr)
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(typText), i, 1));
    // Leading blanks of a number field count as zeros.
    std::string typ = typText;
    for (std::size_t k = 0; k < typ.size() && typ[k] == ' '; ++k)
        typ[k] = '0';
    if (!IsNumFeld(typ))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(typText), i, 4));
    if (m_kndnr == -1)
        m_kndnr = kunde;
    K.kndnr = kunde;
    K.sysRechNr.assign(satz + 6, 6);
    K.satzart = zahl(typ);

    if (m_zeichensatz.empty() || m_zeichensatz == "ANSI") {
        // taken as it is
    } else if (m_zeichensatz == "ASC7") {
        Din66003ToAnsi(satz, kSatzLaenge);
    } else {
        for (int k = 0; k < kSatzLaenge; ++k)
            satz[k] = platform::oem_to_ansi(satz[k], platform::OemCodePage::cp850);
    }
    return satz;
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
    CheckDateiLaenge();
    std::int32_t stapel = 0;
    auto kopf = ParseKopfsatz(ReadSatz(0), stapel);
    const std::int32_t kopfTyp = K.satzart;
    const char* kontrollText = ReadSatz(m_saetze - 1);
    // Record offsets 21 to 24 of the control record, before the next read replaces it.
    const std::string kennung = kontrollText ? std::string(kontrollText + 21, 4) : std::string();
    std::int32_t deklariert = 0;
    auto kontroll = ParseKontrollsatz(kontrollText, deklariert);
    const std::int32_t kontrollTyp = K.satzart;
    // A file may hold up to two records more than its control record declares.
    if (m_saetze < deklariert ||
        static_cast<std::int64_t>(m_saetze) > static_cast<std::int64_t>(deklariert) + 2 || kopfTyp != 0 ||
        kontrollTyp != 990)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzAnzahl, deklariert, m_saetze, anzeige(kennung)));
    return 1;
}

void CPADDatei::CountRechnungen() {
    m_rechnungen = 0;
    for (int i = 1; i <= m_saetze - 2; ++i) {
        ReadSatz(i);
        if (K.satzart == 200)
            ++m_rechnungen;
    }
}

bool CPADDatei::LoadAll() {
    if (GetRechnung(0))
        return false;
    LoadState st;
    for (int i = 0; i < m_saetze - 2; ++i)
        LoadSatz(st, i);
    if (!st.geschlossen)
        THROW_QUZ(-1, text::kLetzteOhne0200);
    if (st.summe != m_saetze - 2)
        THROW_QUZ(-1, text::kNichtZugeordnet);
    if (st.n != m_rechnungen)
        THROW_QUZ(-87, fmt::sprintf(text::kAnzahl, st.n, m_rechnungen));
    std::int64_t gesamt = 0;
    for (auto& r : m_rechnungTabelle) {
        r->ConvertToQVLSaetze();
        gesamt += r->m_betrag;
    }
    m_gesamtbetrag = BetragAus64(gesamt);
    return true;
}

void CPADDatei::LoadSatz(LoadState& st, int i) {
    const char* satzText = ReadSatz(m_ersterSatz + i);
    const int t = K.satzart;
    const bool g = st.gruppe;
    if (t == 100 && !g) {
        st.gruppe = true;
        st.zaehler = 0;
    } else if (t == 200) {
        st.geschlossen = true;
        if (g)
            st.gruppe = false;
        else
            st.zaehler = 0;
    }
    const std::int32_t c = ++st.zaehler;

    std::unique_ptr<CSatz> neu = MakePADSatz(t, i, c, this, satzText);
    if (!neu)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzart, t, i));
    CSatz& satz = *neu;
    satz.m_satzart = t;
    m_satzTabelle[static_cast<std::size_t>(i)] = std::move(neu);

    if (t == 200)
        st.ziffern = GetZiffernChecks().FindGruppe(satz.GetFeld(1));

    if ((t == 100 && st.gruppe && c == 1) || (t == 200 && c == 1)) {
        auto rechnung = std::make_unique<PADRechnung>(
            st.n, st.n + 1, i, K.sysRechNr, CSatzPosition{&m_satzTabelle, static_cast<std::size_t>(i)},
            m_waehrung, this, m_pOstTabelle, m_prozent6a);
        rechnung->m_anzahlSaetze = m_saetze - i - 2;
        st.summe += rechnung->m_anzahlSaetze;
        if (st.rechnung) {
            PADRechnung& vorige = *st.rechnung;
            const std::int32_t anzahl = i - vorige.m_ersterSatz;
            st.summe -= vorige.m_anzahlSaetze - anzahl;
            vorige.m_anzahlSaetze = anzahl;
            // A 0200 that starts an invoice has just set the flag: an invoice followed by one
            // that begins with 0200 needs no record of its own that closes it.
            if (!st.geschlossen)
                THROW_QUZ(-1, fmt::sprintf(text::kOhne0200, anzeige(vorige.m_sysRechNr)));
        }
        m_rechnungTabelle.push_back(std::move(rechnung));
        st.rechnung = m_rechnungTabelle.back().get();
        ++st.n;
        st.erwartet = 1;
        st.sysRechNr = K.sysRechNr;
        st.geschlossen = false;
    } else {
        ++st.erwartet;
        if (K.sysRechNr != st.sysRechNr || !st.rechnung)
            THROW_QUZ(-1, fmt::sprintf(text::kSysRechNr, anzeige(K.sysRechNr), anzeige(st.sysRechNr), i));
        if (t == 300) {
            if (PADZahl(satz.GetFeld(6)) != 0 && !satz.GetFeld(7).starts_with('N')) {
                st.rechnung->m_6a = true;
                ++m_anzahl6a;
            }
        } else if (t == 700 && st.ziffern) {
            const std::string code = trim(satz.GetFeld(2));
            if (!st.ziffern->Check(code, zahl(satz.GetFeld(8))))
                THROW_QUZ(-1, fmt::sprintf(text::kLeistungswert, st.n, anzeige(code)));
        } else if (t == 900) {
            st.geschlossen = true;
        }
    }
    if (c != st.erwartet)
        THROW_QUZ(-1, fmt::sprintf(text::kLaufendeNr, c, st.erwartet, i));
}

bool CPADDatei::CheckAll(bool raise) {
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
    return true;
}

void CPADDatei::CalcHash() {
    CSHA1 sha;
    sha.Reset();
    std::vector<std::uint8_t> puffer(static_cast<std::size_t>(m_satzLaenge));
    for (int satz = 1; satz < m_saetze && m_pFile; ++satz) {
        const std::int64_t offset = static_cast<std::int64_t>(satz) * m_satzLaenge;
        const std::size_t gelesen = m_pFile->read_at(offset, puffer.data(), puffer.size());
        const bool letzterOhneZeilenende =
            m_zeilenende && satz == m_saetze - 1 && gelesen == static_cast<std::size_t>(m_satzLaenge - 2);
        if (gelesen < puffer.size() && !letzterOhneZeilenende)
            THROW_QUZ(34, fmt::sprintf(text::kHashLesefehler, satz));
        sha.Update(CByteBlock(puffer.data(), static_cast<std::int32_t>(gelesen)));
    }
    sha.Final(m_hash);
}

int CPADDatei::GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                                      COstabschlagTabelle* reductions) {
    out.clear();
    std::int32_t leistungen = 0, geprueft = 0, u6 = 0, g6 = 0, u7 = 0, g7 = 0, unklar = 0, bis2006 = 0,
                 ab2007 = 0;
    for (int i = 0; i < m_rechnungen; ++i) {
        const auto* r = static_cast<const PADRechnung*>(GetRechnung(i));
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
