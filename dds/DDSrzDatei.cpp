#include "dds/DDSrzDatei.h"

#include "app/RegKeyReader.h"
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

// 256 KiB: a load reads the file in blocks as large as cat's.
constexpr std::size_t kFensterSaetze = 1024;
constexpr std::int32_t kMaxRechnungsbetrag = 100000000;

// Record text in a message: the file's bytes are Windows-1252, messages UTF-8.
std::string u8(std::string_view text) {
    return platform::cp1252_to_utf8(text);
}

std::string rechts_getrimmt(std::string_view s) {
    std::size_t ende = s.find_last_not_of(" \t\r\n\v\f");
    return ende == std::string_view::npos ? std::string() : std::string(s.substr(0, ende + 1));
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

// platform::atoi_c of a header field of width N, without its general path when the field holds
// digits only (as every well-formed header does).
template <std::size_t N> int kopfzahl(std::string_view feld) {
    static_assert(N <= 9);
    if (feld.size() != N)
        return platform::atoi_c(feld);
    unsigned falsch = 0, wert = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned ziffer = static_cast<unsigned char>(feld[i]) - unsigned{'0'};
        falsch |= ziffer > 9 ? 1u : 0u;
        wert = wert * 10 + ziffer;
    }
    return falsch ? platform::atoi_c(feld) : static_cast<int>(wert);
}

// IsNumFeld of a header field: digits and '#' only.
bool kopfnum(std::string_view feld) {
    bool ok = true;
    for (char c : feld)
        ok &= (c >= '0' && c <= '9') || c == '#';
    return ok;
}

// Whether a record holds a NUL byte, sixteen bytes at a time: every record read is tested.
bool hat_nul(std::string_view satz) {
    using Block = signed char __attribute__((vector_size(16)));
    Block nul{};
    std::size_t i = 0;
    for (; i + sizeof(Block) <= satz.size(); i += sizeof(Block)) {
        Block b;
        std::memcpy(&b, satz.data() + i, sizeof b);
        nul |= b == Block{};
    }
    std::uint64_t teile[2];
    std::memcpy(teile, &nul, sizeof teile);
    return (teile[0] | teile[1]) != 0 || satz.substr(i).find('\0') != std::string_view::npos;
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
    for (; i < text.size(); ++i)
        if (z[i] == '\0' || z[i] != text[i])
            return false;
    return z[i] == '\0';
}

} // namespace

void DDSrzZeichensatzNachAnsi(const std::string& zeichensatz, char* satz, std::size_t n) {
    if (zeichensatz.empty() || (zeichensatz.size() == 4 && std::memcmp(zeichensatz.data(), "ANSI", 4) == 0))
        return;
    // The files name their DOS code page; "ASCI" files come from German DOS installations.
    platform::OemCodePage cp =
        zeichensatz == "C437" ? platform::OemCodePage::cp437 : platform::OemCodePage::cp850;
    platform::oem_to_ansi_inplace(satz, n, cp);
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
    m_satzInfo.clear();
    m_geladen = 0;
    m_feldPruefung = {};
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
    return SatzObjekt(static_cast<std::size_t>(i));
}

CSatz* DDSrzDatei::SatzBei(std::size_t index) {
    return SatzObjekt(index);
}

CSatz* DDSrzDatei::SatzObjekt(std::size_t s) {
    if (s >= m_pSaetze.size())
        return nullptr;
    if (CSatz* satz = m_pSaetze[s].get())
        return satz;
    if (s >= static_cast<std::size_t>(m_geladen) || s >= m_satzInfo.size())
        return nullptr;
    std::array<char, kSatzLaenge> roh{};
    LeseSatzKopie(s, roh);
    const std::uint16_t info = m_satzInfo[s];
    std::string_view kopf(roh.data(), kHeaderLaenge);
    std::unique_ptr<CSatz> satz = ErzeugeDDSrzSatz(info & ~kFlagMarkiert, static_cast<std::int32_t>(s),
                                                   platform::atoi_c(kopf.substr(26, 4)), this);
    if (!satz)
        return nullptr;
    satz->m_daten.assign(roh.data() + kHeaderLaenge, kNutzLaenge);
    if (info & kFlagMarkiert) {
        satz->m_markiert = 1;
        satz->m_kennzWert = platform::atoi_c(kopf.substr(20, 2));
    }
    m_pSaetze[s] = std::move(satz);
    return m_pSaetze[s].get();
}

void DDSrzDatei::LeseSatzKopie(std::size_t s, std::array<char, kSatzLaenge>& satz) {
    const auto index = static_cast<std::int64_t>(s);
    std::size_t gelesen = 0;
    if (m_fensterStart >= 0 && index >= m_fensterStart &&
        static_cast<std::uint64_t>(index - m_fensterStart) < kFensterSaetze) {
        std::size_t anfang = static_cast<std::size_t>(index - m_fensterStart) * kSatzLaenge;
        gelesen = m_fensterBytes > anfang ? std::min<std::size_t>(m_fensterBytes - anfang, kSatzLaenge) : 0;
        std::memcpy(satz.data(), m_fenster.data() + anfang, gelesen);
    } else if (m_pFile) {
        gelesen = m_pFile->read_at(index * kSatzLaenge, satz.data(), satz.size());
    }
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34, fmt::sprintf("Datensatz-Lesefehler (Offset %u): nur %ud gelesen! ",
                                   static_cast<unsigned>(s), static_cast<unsigned>(gelesen)));
    DDSrzZeichensatzNachAnsi(m_zeichensatz, satz.data(), satz.size());
}

std::int32_t DDSrzDatei::Satzart(std::size_t s) const {
    if (s < m_pSaetze.size() && m_pSaetze[s])
        return m_pSaetze[s]->m_satzart;
    return s < m_satzInfo.size() ? (m_satzInfo[s] & ~kFlagMarkiert) : -1;
}

bool DDSrzDatei::IstSatz(std::size_t s, std::int32_t satzart, bool markiert) const {
    if (s < m_pSaetze.size() && m_pSaetze[s])
        return m_pSaetze[s]->m_satzart == satzart && (m_pSaetze[s]->m_markiert != 0) == markiert;
    if (s >= static_cast<std::size_t>(m_geladen) || s >= m_satzInfo.size())
        return false;
    return m_satzInfo[s] == (satzart | (markiert ? kFlagMarkiert : 0));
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
    // The type characters, for the messages only.
    auto typ = [satz] {
        std::string_view t = satz.substr(22, 4);
        return t.substr(0, t.find('\0'));
    };
    if (satz[254] != '\r' || satz[255] != '\n')
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,Satzart[%s]): Satzabschluß falsch!",
                                   static_cast<unsigned>(i), u8(typ())));
    if (std::size_t nul = hat_nul(satz) ? satz.find('\0') : std::string_view::npos;
        nul != std::string_view::npos)
        THROW_QUZ(34, fmt::sprintf("Datensatz-Formatfehler (Offset %u,,Satzart[%s]): Satzlänge nur %u!  ",
                                   static_cast<unsigned>(i), u8(typ()), static_cast<unsigned>(nul)));
    if (int fehler = ParseSatzHeader(satz); fehler != 0)
        THROW_QUZ(23, fmt::sprintf("Datensatz-Headerfehler (%s) bei Satzindex: %d / Feld:.%d", u8(typ()), i,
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
    K.kndnr = kopfzahl<8>(kndnr);
    // The records of an invoice repeat these texts: most reads need not copy them.
    if (!gleich(K.schnittstelle, schnittstelle))
        K.schnittstelle.assign(schnittstelle);
    if (!gleich(K.sysRechNr, sysRechNr))
        K.sysRechNr.assign(sysRechNr);
    K.kennzWert = kopfzahl<2>(kennz);
    K.satzart = kopfzahl<4>(satzart);
    K.laufendeNr = kopfzahl<4>(lfd);
    if (m_kndnr == -1)
        m_kndnr = K.kndnr;
    if (K.kndnr != m_kndnr)
        return -1;
    if (!m_schnittstelle.empty() && !gleich(K.schnittstelle, GetSollSchnittstelle()))
        return -2;
    // The header takes no blanks in its numbers: only digits (or the engine's '#').
    if (K.satzart != 0 && !kopfnum(kennz))
        return -3;
    if (!kopfnum(satzart))
        return -4;
    if (!kopfnum(lfd))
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
    m_kontrollKennung = platform::fnv1a(satz);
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
    PruefeKontrollsatz(deklariert, m_saetze - 1, satz);
    return 1;
}

void DDSrzDatei::PruefeKontrollsatz(std::int32_t deklariert, std::int32_t real, std::string_view satz) {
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
        if (IstSatz(s, 100, true))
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
    m_satzInfo.resize(m_pSaetze.size());
    // The field checks of CheckAll run here while each record is at hand; CheckAll only replays
    // them while the layouts stay as they are now.
    // After a load that failed before its first invoice the checks of that run are not replayed.
    const bool erneut = m_geladen > 0;
    m_feldPruefung = {};
    m_feldPruefung.gueltig = !erneut;
    m_feldPruefung.layouts = AktuelleLayouts();
    std::array<std::optional<CSatzPruefer>, kDDSrzSatzarten.size()> pruefer;
    std::int32_t satzartLayout = -1;
    CSatzLayout* layout = nullptr;
    std::optional<CSatzPruefer>* satzPruefer = nullptr;
    DDSrzRechnung* aktuell = nullptr;
    std::string letzteSysRechNr = "-";
    std::int32_t erwarteteLfd = 0;
    std::int64_t summeSaetze = 0;
    bool hat200 = false;
    std::int32_t anlagenIndex = 0;
    const std::size_t maxRechnungen = static_cast<std::size_t>(std::max(m_rechnungen, 0)) + 1;

    for (std::int32_t s = 0; s + 1 < m_saetze; ++s) {
        const char* text = ReadSatzText(s);
        // Records of one type come in runs: the type's layout and checker are looked up per run.
        if (K.satzart != satzartLayout) {
            layout = DDSrzSatzLayout(K.satzart);
            satzartLayout = K.satzart;
            satzPruefer = layout ? &pruefer[static_cast<std::size_t>(DDSrzSatzIndex(K.satzart))] : nullptr;
        }
        if (!layout)
            THROW_QUZ(-1, fmt::sprintf("Nichtimplemetierte Satzart (%d ?) bei Satzindex: %d", K.satzart, s));
        // The record is taken as its body in the file; its object is made when it is asked for.
        const std::string_view daten(text + kHeaderLaenge, kNutzLaenge);
        const bool markiert = K.kennzWert >= 50 && K.kennzWert <= 53;
        const auto slot = static_cast<std::size_t>(s);
        m_pSaetze[slot].reset();
        m_satzInfo[slot] = static_cast<std::uint16_t>(K.satzart | (markiert ? kFlagMarkiert : 0));
        m_geladen = std::max(m_geladen, s + 1);
        if (m_feldPruefung.gueltig && m_feldPruefung.satz < 0) {
            std::optional<CSatzPruefer>& p = *satzPruefer;
            if (!layout->IsGesetzt())
                m_feldPruefung.gueltig = false; // its check raises only when CheckAll reads it
            else if (!(p ? *p : p.emplace(*layout, daten.size()))
                          .Check(daten, m_feldPruefung.feld, m_feldPruefung.inhalt, m_feldPruefung.typ))
                m_feldPruefung.satz = s;
        }
        auto feld = [&](int i) { return DDSrzFeld(K.satzart, daten, i, this); };

        if (K.satzart == 100 && !markiert) {
            if (m_pRechnungen.size() >= maxRechnungen)
                THROW_QUZ(-87, fmt::sprintf("Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:%d ;  in "
                                            "Zusammenfassung deklariert: %d!",
                                            static_cast<int>(m_pRechnungen.size()) + 1, m_rechnungen));
            auto index = static_cast<std::int32_t>(m_pRechnungen.size());
            auto neu =
                std::make_unique<DDSrzRechnung>(index, index + 1, s, K.sysRechNr, K.kennzWert,
                                                CSatzPosition{&m_pSaetze, slot, this}, m_waehrung, this);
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
            if (!gleich(K.sysRechNr, letzteSysRechNr) || !aktuell)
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
                    aktuell->m_text = rechts_getrimmt(feld(6));
                    break;
                case 121:
                    if (aktuell->m_text.empty())
                        aktuell->m_text = rechts_getrimmt(feld(18));
                    if (aktuell->m_text.empty())
                        aktuell->m_text = rechts_getrimmt(feld(0));
                    break;
                case 200: {
                    // Ten digits exceed 32 bits: read them whole, so that no amount wraps into range.
                    std::int64_t betrag = platform::atoll_c(feld(8));
                    std::int64_t betrag4 = platform::atoll_c(feld(15));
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
                        std::string code(platform::trim_space(feld(3)));
                        int wert = platform::atoi_c(feld(5));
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
                    if (platform::atoi_c(feld(0)) != anlagenIndex + 1)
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
    const bool wiederholt = m_feldPruefung.gueltig && m_feldPruefung.layouts == AktuelleLayouts();
    for (std::int32_t s = 0; s + 1 < m_saetze && static_cast<std::size_t>(s) < m_pSaetze.size(); ++s) {
        const auto slot = static_cast<std::size_t>(s);
        // A record without object passed when LOAD_ALL checked it on the same layouts.
        if (!m_pSaetze[slot] && wiederholt && (m_feldPruefung.satz < 0 || s < m_feldPruefung.satz))
            continue;
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        if (!m_pSaetze[slot] && wiederholt && s == m_feldPruefung.satz) {
            feld = m_feldPruefung.feld;
            inhalt = m_feldPruefung.inhalt;
            typ = m_feldPruefung.typ;
        } else if (CheckSatzFelder(slot, feld, inhalt, typ)) {
            continue;
        }
        if (!raise)
            return false;
        THROW_QUZ(-77, fmt::sprintf("Feldprüfung gescheitert: %d;%d/%d/%c (Satzindex;Satzart/Feld/Typ)    "
                                    "Inhalt:[%s]",
                                    s, Satzart(slot), feld + 6, typ, u8(inhalt)));
    }
    for (const auto& rechnung : m_pRechnungen)
        if (!HatTextsatz(*rechnung))
            return false;
    return true;
}

bool DDSrzDatei::CheckSatzFelder(std::size_t s, int& feld, std::string& inhalt, char& typ) {
    if (const CSatz* satz = m_pSaetze[s].get())
        return satz->CheckFelder(feld, inhalt, typ);
    if (s >= static_cast<std::size_t>(m_geladen) || s >= m_satzInfo.size())
        return true; // no record object, nothing to check
    // Read again from the file, checked on the layouts as they stand now.
    std::array<char, kSatzLaenge> roh{};
    LeseSatzKopie(s, roh);
    return CheckDDSrzFelder(m_satzInfo[s] & ~kFlagMarkiert,
                            std::string_view(roh.data() + kHeaderLaenge, kNutzLaenge), this, feld, inhalt,
                            typ);
}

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
        if (const CSatz* satz = m_pSaetze[s].get()) {
            if (satz->m_satzart == 110)
                return !satz->m_markiert;
        } else if (s < static_cast<std::size_t>(m_geladen) && (m_satzInfo[s] & ~kFlagMarkiert) == 110) {
            return (m_satzInfo[s] & kFlagMarkiert) == 0;
        }
    }
    return false;
}

std::vector<CSatzLayout> DDSrzDatei::AktuelleLayouts() {
    std::vector<CSatzLayout> layouts;
    layouts.reserve(kDDSrzSatzarten.size());
    for (std::int32_t satzart : kDDSrzSatzarten)
        layouts.push_back(*DDSrzSatzLayout(satzart));
    return layouts;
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
