#include "dds/DDSrzDatei.h"

#include "app/RegKeyReader.h"
#include "dds/DDSrzSatz.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "platform/codepage.h"
#include "platform/number.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <fmt/printf.h>
#include <limits>

namespace {

constexpr std::size_t kFensterSaetze = 256;
constexpr std::int32_t kMaxRechnungsbetrag = 100000000;

// Record text in a message: the file's bytes are Windows-1252, messages UTF-8.
std::string u8(std::string_view text) {
    return platform::cp1252_to_utf8(text);
}

std::string rechts_getrimmt(const std::string& s) {
    std::size_t ende = s.find_last_not_of(" \t\r\n\v\f");
    return ende == std::string::npos ? std::string() : s.substr(0, ende + 1);
}

// An amount of any size in the form of FormatBetrag with ',' and '.'.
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
    for (std::size_t i = kopf; i < ganz.size(); i += 3)
        gruppiert += '.' + ganz.substr(i, 3);
    return fmt::sprintf("%s%s,%02u", negativ ? "-" : "", negativ ? ganz : gruppiert,
                        static_cast<unsigned>(betrag % 100));
}

// FNV-1a over the bytes: a stable fingerprint, not a secret.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ull) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

void DDSrzZeichensatzNachAnsi(const std::string& zeichensatz, char* satz, std::size_t n) {
    if (zeichensatz.empty() || zeichensatz == "ANSI")
        return;
    // The files name their DOS code page; "ASCI" files come from German DOS installations.
    platform::OemCodePage cp =
        zeichensatz == "C437" ? platform::OemCodePage::cp437 : platform::OemCodePage::cp850;
    for (std::size_t i = 0; i < n; ++i)
        satz[i] = platform::oem_to_ansi(satz[i], cp);
}

DDSrzDatei::DDSrzDatei(const std::string& path, int currencyRequired, int strict) {
    InitMembers();
    m_waehrungPflicht = currencyRequired;
    m_strict = strict;
    try {
        m_pFile = std::make_unique<platform::File>(path, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
}

DDSrzDatei::~DDSrzDatei() {
    // The invoices point into the attachment list: they go first.
    m_pRechnungen.clear();
    m_pAnlage.reset();
    m_pSaetze.clear();
}

void DDSrzDatei::InitMembers() {
    m_satzLaenge = kSatzLaenge;
    m_headerLaenge = kHeaderLaenge;
    m_abschlussLaenge = 2;
    m_nutzLaenge = kNutzLaenge;
    m_pFile.reset();
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 0;
    m_gesamtbetrag = 0;
    m_kndnr = -1;
    m_stapelNr = -1;
    m_schnittstelle.clear();
    m_anlagenIni = 0;
    m_euroDefault = false;
    m_pSaetze.clear();
    m_pRechnungen.clear();
}

void DDSrzDatei::SetzeDatei(std::unique_ptr<platform::File> datei) {
    if (m_pFile)
        m_pFile->close();
    m_pFile = std::move(datei);
    m_fensterStart = -1;
    m_fensterBytes = 0;
}

bool DDSrzDatei::IsVersionSupported() {
    return m_schnittstelle == "02";
}

int DDSrzDatei::GetMinderungsStatistik(CZiffernChecks*, std::string& out, COstabschlagTabelle*) {
    out.clear();
    return 2;
}

int DDSrzDatei::GetKundenNr() {
    return m_kndnr;
}
int DDSrzDatei::GetStapelNr() {
    return m_stapelNr;
}
std::string DDSrzDatei::GetVertragsNr() {
    return fmt::sprintf("%06d", m_kndnr);
}
std::string DDSrzDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string DDSrzDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
const std::string* DDSrzDatei::GetSchnittstelle() {
    return &m_schnittstelle;
}
const std::string* DDSrzDatei::GetKennung1() {
    return &m_kennung1;
}
const std::string* DDSrzDatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* DDSrzDatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* DDSrzDatei::GetDatumText() {
    return &m_datum;
}
const std::string* DDSrzDatei::GetVersandName() {
    return &m_versandName;
}

CRechnung* DDSrzDatei::GetRechnung(int i) {
    return GetDDSRechnung(i);
}

DDSrzRechnung* DDSrzDatei::GetDDSRechnung(int i) {
    if (i < 0 || i >= m_rechnungen || static_cast<std::size_t>(i) >= m_pRechnungen.size())
        return nullptr;
    return static_cast<DDSrzRechnung*>(m_pRechnungen[static_cast<std::size_t>(i)].get());
}

CSatz* DDSrzDatei::GetSatz(int i) {
    if (i < 0 || i >= m_saetze - m_ersterSatz - 1)
        THROW_QUZ(-1, fmt::sprintf("Zugriff auf ungültigen Satzindex :%d / Höchster Rechnungssatzindex=%s", i,
                                   fmt::sprintf("%d", m_saetze - m_ersterSatz - 2)));
    auto pos = static_cast<std::size_t>(i);
    return pos < m_pSaetze.size() ? m_pSaetze[pos].get() : nullptr;
}

std::string DDSrzDatei::GetDateiPfad() {
    return m_containerPfad.empty() ? CAbrechnungsDatei::GetDateiPfad() : m_containerPfad;
}

const char* DDSrzDatei::ReadSatz(int i) {
    return ReadSatzText(i);
}

void DDSrzDatei::PruefeMindestensEinSatz() {
    if (m_saetze >= 1)
        return;
    std::int64_t gelesen = m_pFile ? m_pFile->size() : 0;
    THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ", 0u,
                               static_cast<unsigned>(gelesen)));
}

const char* DDSrzDatei::ReadSatzText(int i) {
    if (static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(m_saetze) || !m_pFile)
        return nullptr;
    const auto index = static_cast<std::int64_t>(i);
    if (m_fensterStart < 0 || index < m_fensterStart ||
        static_cast<std::uint64_t>(index - m_fensterStart) >= kFensterSaetze) {
        m_fenster.resize(kFensterSaetze * kSatzLaenge);
        m_fensterBytes = m_pFile->read_at(index * kSatzLaenge, m_fenster.data(), m_fenster.size());
        m_fensterStart = index;
    }
    std::size_t anfang = static_cast<std::size_t>(index - m_fensterStart) * kSatzLaenge;
    std::size_t gelesen =
        m_fensterBytes > anfang ? std::min<std::size_t>(m_fensterBytes - anfang, kSatzLaenge) : 0;
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                   static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    std::memcpy(m_satz.data(), m_fenster.data() + anfang, kSatzLaenge);
    m_satz[kSatzLaenge] = '\0';
    std::string_view satz(m_satz.data(), kSatzLaenge);
    std::string_view typ = satz.substr(22, 4);
    typ = typ.substr(0, typ.find('\0'));
    if (satz[254] != '\r' || satz[255] != '\n')
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,Satzart[%s]): Satzabschluß falsch!",
                                   static_cast<unsigned>(i), u8(typ)));
    if (std::size_t nul = satz.find('\0'); nul != std::string_view::npos)
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ",
                                   static_cast<unsigned>(i), u8(typ), static_cast<unsigned>(nul)));
    if (int fehler = ParseSatzHeader(satz); fehler != 0)
        THROW_QUZ(23, fmt::sprintf("Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d", u8(typ), i,
                                   -fehler));
    DDSrzZeichensatzNachAnsi(m_zeichensatz, m_satz.data(), kSatzLaenge);
    return m_satz.data();
}

int DDSrzDatei::ParseSatzHeader(std::string_view satz) {
    auto feld = [&](std::size_t pos, std::size_t n) {
        return pos < satz.size() ? satz.substr(pos, n) : std::string_view();
    };
    std::string_view kndnr = feld(0, 8), schnittstelle = feld(8, 2), sysRechNr = feld(10, 10),
                     kennz = feld(20, 2), satzart = feld(22, 4), lfd = feld(26, 4);
    K.kndnr = platform::atoi_c(kndnr);
    K.schnittstelle = std::string(schnittstelle);
    K.sysRechNr = std::string(sysRechNr);
    K.kennzWert = platform::atoi_c(kennz);
    K.satzart = platform::atoi_c(satzart);
    K.laufendeNr = platform::atoi_c(lfd);
    if (m_kndnr == -1)
        m_kndnr = K.kndnr;
    if (K.kndnr != m_kndnr)
        return -1;
    if (!m_schnittstelle.empty() && K.schnittstelle != GetSollSchnittstelle())
        return -2;
    // The header takes no blanks in its numbers: only digits (or the engine's '#').
    if (K.satzart != 0 && !IsNumFeld(kennz))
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

std::unique_ptr<CSatz> DDSrzDatei::ParseKontrollsatz(std::string_view satz, std::int32_t& deklarierteSaetze) {
    auto kontroll = std::make_unique<DDSrzSatz0000>(-1, K.laufendeNr, this);
    m_kndnr = K.kndnr;
    m_schnittstelle = K.schnittstelle;
    kontroll->m_daten = std::string(satz.substr(kHeaderLaenge, kNutzLaenge));
    SetDDSrzVersionsLayout();
    m_version = kontroll->GetFeld(1);
    SetSatzLayouts();
    int feld = 0;
    std::string inhalt;
    char typ = 0;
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
    m_waehrung = m_datum.substr(0, 4) > "2001" ? WAEHRUNG_EUR : WAEHRUNG_DM;
    m_kennung2 = std::string(platform::trim_space(kontroll->GetFeld(7)));
    PruefeKontrollwerte(medium, folge);
    m_versandName =
        fmt::sprintf("D%c%06d.%03d", GetAnlagenAnzahl(1) <= 0 ? 'A' : 'X', m_kndnr, m_stapelNr % 1000);
    m_kontrollSaetze = deklarierteSaetze;
    m_kontrollKennung = fnv1a(satz);
    return kontroll;
}

void DDSrzDatei::PruefeKontrollwerte(const std::string& medium, const std::string& folge) {
    if (m_rechnungen < 1)
        THROW_QUZ(-22, fmt::sprintf("Anzahl Rechnungen = %d in Kontrollsatz !", m_rechnungen));
    if (platform::atoi_c(medium) != 1)
        THROW_QUZ(-23, fmt::sprintf("Medium-Nummer in Kontrollsatz = \"%s\" ! Folgemedien werden HIER nicht "
                                    "unterstützt!",
                                    u8(medium)));
    if (folge != "N")
        THROW_QUZ(-24,
                  fmt::sprintf("Folgemediumkennung in Kontrollsatz = \"%s\" ! Folgemedien werden HIER nicht "
                               "unterstützt!",
                               u8(folge)));
    if (m_zeichensatz != "C850" && m_zeichensatz != "C437" && m_zeichensatz != "ANSI" &&
        m_zeichensatz != "ASCI")
        THROW_QUZ(-24, fmt::sprintf("Zeichensatzkennung in Kontrollsatz = \"%s\" ! Wird nicht unterstützt!",
                                    u8(m_zeichensatz)));
}

int DDSrzDatei::PrepareFile() {
    CheckDateiLaenge();
    PruefeMindestensEinSatz();
    const char* letzter = ReadSatzText(m_saetze - 1);
    std::string satz(letzter, kSatzLaenge);
    std::int32_t deklariert = 0;
    std::unique_ptr<CSatz> kontroll = ParseKontrollsatz(satz, deklariert);
    if (m_saetze - 1 != deklariert || K.satzart != 0)
        THROW_QUZ(
            -1, fmt::sprintf("Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! "
                             "Nominal/Real: %d/%d in Kontrollsatz (\"%s\")!",
                             deklariert, m_saetze - 1, u8(satz.substr(22, 4))));
    if (!IsVersionSupported())
        THROW_QUZ(-1,
                  fmt::sprintf("Falsche Datei-Version (%s,%s)! (Erwartet: DDS-RZ %s / Version: %s)",
                               u8(m_schnittstelle), u8(m_version), GetSollSchnittstelle(), GetSollVersion()));
    return 1;
}

void DDSrzDatei::BaueTabellen() {
    m_pSaetze.clear();
    m_pSaetze.resize(static_cast<std::size_t>(m_saetze));
    m_pRechnungen.clear();
    m_pRechnungen.reserve(static_cast<std::size_t>(m_rechnungen) + 1);
}

int DDSrzDatei::GetAnzahlMarkierteKopfsaetze() const {
    int n = 0;
    for (std::size_t s = 0; s + 1 < static_cast<std::size_t>(std::max(m_saetze, 0)) && s < m_pSaetze.size();
         ++s) {
        const CSatz* satz = m_pSaetze[s].get();
        if (satz && satz->m_markiert && satz->m_satzart == 100)
            ++n;
    }
    return n;
}

bool DDSrzDatei::LoadAll() {
    return LOAD_ALL();
}

bool DDSrzDatei::LOAD_ALL() {
    const CZiffernGruppe* gruppe = GetZiffernChecks().FindGruppe("0");
    if (GetRechnung(0))
        return false;
    if (m_pSaetze.size() != static_cast<std::size_t>(m_saetze))
        BaueTabellen();
    DDSrzRechnung* aktuell = nullptr;
    std::string letzteSysRechNr = "-";
    std::int32_t erwarteteLfd = 0;
    std::int64_t summeSaetze = 0;
    bool hat200 = false;
    std::int32_t anlagenIndex = 0;
    const std::size_t maxRechnungen = static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1;

    for (std::int32_t s = 0; s + 1 < m_saetze; ++s) {
        const char* text = ReadSatzText(s);
        std::unique_ptr<CSatz> satz = ErzeugeDDSrzSatz(K.satzart, s, K.laufendeNr, this);
        if (!satz)
            THROW_QUZ(-1, fmt::sprintf("Nichtimplemetierte Satzart (%d ?) bei Satzindex: %d", K.satzart, s));
        satz->m_daten.assign(text + kHeaderLaenge, kNutzLaenge);
        if (K.kennzWert >= 50 && K.kennzWert <= 53) {
            satz->m_markiert = 1;
            satz->m_kennzWert = K.kennzWert;
        }
        const bool markiert = satz->m_markiert != 0;
        CSatz* obj = satz.get();
        m_pSaetze[static_cast<std::size_t>(s)] = std::move(satz);

        if (K.satzart == 100 && !markiert) {
            if (m_pRechnungen.size() >= maxRechnungen)
                THROW_QUZ(-87, fmt::sprintf("Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:%d ;  in "
                                            "Zusammenfassung deklariert: %d!",
                                            static_cast<int>(m_pRechnungen.size()) + 1, m_rechnungen));
            auto index = static_cast<std::int32_t>(m_pRechnungen.size());
            auto neu = std::make_unique<DDSrzRechnung>(index, index + 1, s, K.sysRechNr, K.kennzWert,
                                                       CSatzPosition{&m_pSaetze, static_cast<std::size_t>(s)},
                                                       m_waehrung, this);
            neu->m_anzahlSaetze = m_saetze - s - 1;
            summeSaetze += neu->m_anzahlSaetze;
            if (aktuell) {
                std::int32_t vorher = aktuell->m_anzahlSaetze;
                aktuell->m_anzahlSaetze = s - aktuell->m_ersterSatz;
                summeSaetze += aktuell->m_anzahlSaetze - vorher;
                if (!hat200)
                    THROW_QUZ(
                        -1,
                        fmt::sprintf("Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"%s\")",
                                     u8(aktuell->m_sysRechNr)));
            }
            if (K.schnittstelle == "02" && m_dateiTyp == 0xC003 && m_pAnlage) {
                std::string nummer(platform::trim_space(K.sysRechNr));
                std::int32_t paare = std::min(m_anlagenAnzahl / 2, m_anlagenKapazitaet);
                for (std::int32_t e = 0; e < paare; ++e) {
                    if (m_pAnlage[static_cast<std::size_t>(e)].m_rechNr == nummer) {
                        neu->AddAnlage(&m_pAnlage[static_cast<std::size_t>(e)]);
                        ++neu->m_anlagen;
                    }
                }
            }
            aktuell = neu.get();
            m_pRechnungen.push_back(std::move(neu));
            erwarteteLfd = 1;
            letzteSysRechNr = K.sysRechNr;
            hat200 = false;
        } else if (K.satzart != 10) {
            ++erwarteteLfd;
            if (K.sysRechNr != letzteSysRechNr || !aktuell)
                THROW_QUZ(-1, fmt::sprintf(
                                  "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"%s\" statt "
                                  "\"%s\") bei Satzindex: %d",
                                  u8(K.sysRechNr), u8(letzteSysRechNr), s));
            if (markiert) {
                if (K.satzart == 100)
                    ++aktuell->m_zaehler;
            } else {
                switch (K.satzart) {
                case 110:
                    aktuell->m_text = rechts_getrimmt(obj->GetFeld(6));
                    break;
                case 121:
                    if (aktuell->m_text.empty())
                        aktuell->m_text = rechts_getrimmt(obj->GetFeld(18));
                    if (aktuell->m_text.empty())
                        aktuell->m_text = rechts_getrimmt(obj->GetFeld(0));
                    break;
                case 200: {
                    // Ten digits exceed 32 bits: read them whole, so that no amount wraps into range.
                    std::int64_t betrag = platform::atoll_c(obj->GetFeld(8));
                    std::int64_t betrag4 = platform::atoll_c(obj->GetFeld(15));
                    if (betrag > kMaxRechnungsbetrag || betrag < 0 ||
                        betrag4 > std::numeric_limits<std::int32_t>::max() ||
                        betrag4 < std::numeric_limits<std::int32_t>::min())
                        THROW_QUZ(
                            -1, fmt::sprintf("Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"%s\") bei "
                                             "Satzindex: %d",
                                             u8(letzteSysRechNr), s));
                    aktuell->m_betrag = static_cast<std::int32_t>(betrag);
                    aktuell->m_betrag5 = aktuell->m_betrag;
                    aktuell->m_betrag4 = static_cast<std::int32_t>(betrag4);
                    aktuell->m_betrag2 = 0;
                    aktuell->m_betrag3 = 0;
                    hat200 = true;
                    break;
                }
                case 300:
                    if (gruppe) {
                        std::string code(platform::trim_space(obj->GetFeld(3)));
                        int wert = platform::atoi_c(obj->GetFeld(5));
                        if (!gruppe->Check(code, wert))
                            THROW_QUZ(-1, fmt::sprintf(
                                              "Fehler bei Überprüfung eines Leistungswertes, möglicherweise "
                                              "liegt ein Währungsproblem vor!\nRechnung %d, Ziffer %s",
                                              aktuell->m_nummer, u8(code)));
                    }
                    break;
                case 850: {
                    if (m_schnittstelle != "03")
                        THROW_QUZ(-1, fmt::sprintf("Satzart 850 falsch f. Interface RZ%s (bei Satzindex: %d)",
                                                   u8(m_schnittstelle), s));
                    if (platform::atoi_c(obj->GetFeld(0)) != anlagenIndex + 1)
                        THROW_QUZ(
                            -1, fmt::sprintf("Satzart 850: Falscher Anlagenindex bei Satzindex: %d (Index %d "
                                             "erwartet!)",
                                             s, anlagenIndex + 1));
                    ++aktuell->m_anlagen;
                    ++anlagenIndex;
                    break;
                }
                default:
                    break;
                }
            }
        }
        if (K.satzart != 10 && K.laufendeNr != erwarteteLfd)
            THROW_QUZ(-1,
                      fmt::sprintf("Falsche laufende Nummer in Satzheader (%d statt %d) bei Satzindex: %d",
                                   K.laufendeNr, erwarteteLfd, s));
    }
    if (!aktuell)
        THROW_QUZ(-1, "Rechnungsdatensatz (Satzart 100) fehlt! Die Datei enthält keine Rechnung.");
    if (!hat200)
        THROW_QUZ(
            -1, fmt::sprintf("Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer "
                             "\"%s\")",
                             u8(aktuell->m_sysRechNr)));
    if (summeSaetze != m_saetze - 1 && summeSaetze != m_saetze - 2)
        THROW_QUZ(-1, "Undefinierter Struktureller Fehler: Nicht zugeordnete Sätze !");
    if (static_cast<std::int64_t>(m_pRechnungen.size()) != m_rechnungen)
        THROW_QUZ(
            -87, fmt::sprintf("Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:%d ;  in Zusammenfassung "
                              "deklariert: %d!",
                              static_cast<int>(m_pRechnungen.size()), m_rechnungen));
    return true;
}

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

bool DDSrzDatei::CheckAll(bool raise) {
    std::int32_t sum = 0;
    if (!CheckGesamtbetrag(sum)) {
        bool regulaer = true;
        std::int64_t summe = SummeBetraege(regulaer);
        THROW_QUZ(-105, fmt::sprintf("Prüfsumme(Gesamtbetrag) FALSCH!: Kontrollsatz: %s %s / Summe: %s %s",
                                     GetWaehrungText(), GetGesamtbetragText(',', '.'), GetWaehrungText(),
                                     betrag_text(summe)));
    }
    for (std::int32_t s = 0; s + 1 < m_saetze && static_cast<std::size_t>(s) < m_pSaetze.size(); ++s) {
        const CSatz* satz = m_pSaetze[static_cast<std::size_t>(s)].get();
        if (!satz)
            continue;
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        if (!satz->CheckFelder(feld, inhalt, typ)) {
            if (!raise)
                return false;
            THROW_QUZ(-77,
                      fmt::sprintf("Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    "
                                   "Inhalt:[%s]",
                                   s, satz->m_satzart, feld + 6, typ, u8(inhalt)));
        }
    }
    for (const auto& rechnung : m_pRechnungen) {
        const CSatz* text = rechnung->FindSatz(110);
        if (!text || text->m_markiert)
            return false;
    }
    return true;
}

bool DDSrzDatei::LeseErstenSatz(std::string& satz0) {
    CheckDateiLaenge();
    PruefeMindestensEinSatz();
    satz0.assign(ReadSatzText(0), kSatzLaenge);
    return K.satzart == kContainerSatzart;
}

std::string DDSrzDatei::LeseSplitTiffPath() {
    RegKeyReader key("[HKEY_LOCAL_MACHINE\\Software\\tarnovel\\Rechnungsdruck]", RegKeyReader::Access::all);
    return key.IsOpen() ? key.GetString("SplitTiffPath") : std::string();
}
