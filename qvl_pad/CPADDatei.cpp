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

// Working state of one load, or of one range of a load on several threads. Each on cache lines
// of its own: the ranges' threads write their states for every record.
struct alignas(64) CPADDatei::LoadState {
    PADSatzKopf kopf; // header of the record read last
    std::string sysRechNr = "-";
    bool geschlossen = false;
    bool gruppe = false;
    std::int32_t zaehler = 0;
    std::int32_t erwartet = 0;
    std::int32_t n = 0;
    std::int64_t summe = 0;
    const CZiffernGruppe* ziffern = nullptr;
    PADRechnung* rechnung = nullptr;
    // Records of one type come in runs: the type's layout and checker are looked up per run.
    std::int32_t satzartLayout = -1;
    CSatzLayout* layout = nullptr;
    std::optional<CSatzPruefer>* pruefer = nullptr;
    std::array<std::optional<CSatzPruefer>, 14> pruefers;

    // A range that starts in the middle of the file does not know the digit group that the
    // records before it leave until its own first 0200: a service checked before that stops it.
    bool imTeil = false;
    bool geerbteZiffern = false;
    std::int32_t ersteSatzart = -1; // type of the range's first record
    // What the range built, taken over in file order.
    std::int32_t von = 0;
    std::vector<std::unique_ptr<CRechnung>> rechnungen;
    std::int32_t anzahl6a = 0;
    std::int32_t geladenBis = 0;
    std::int32_t letzteLfd = 0; // running number of the record taken last
    FeldFehler feld;
    bool abgebrochen = false; // the range failed or needed what the range before it leaves
    char abstand[64] = {};    // keeps the next range's state off these lines
};

// A range's step needs a value the records before the range leave.
struct CPADDatei::Vorgaenger {};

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

const char* CPADDatei::LeseSatz(int i, PADSatzKopf& kopf, bool umwandeln) {
    if (i < 0 || i >= m_saetze || !m_pFile)
        return nullptr;
    char* satz = Satzpuffer(kSatzLaenge + 1);
    std::size_t gelesen = 0;
    const char* roh = LeseRoh(i, gelesen);
    // Only the record's 128 characters: the line end of a 130-byte record is not read.
    gelesen = std::min<std::size_t>(gelesen, kSatzLaenge);
    std::memcpy(satz, roh, gelesen);
    std::fill(satz + gelesen, satz + kSatzLaenge + 1, '\0');
    if (gelesen < static_cast<std::size_t>(kSatzLaenge))
        THROW_QUZ(34,
                  fmt::sprintf(text::kLesefehler, static_cast<unsigned>(i), static_cast<unsigned>(gelesen)));
    const void* null = std::memchr(satz, '\0', kSatzLaenge);
    if (null) {
        const auto vorNull = static_cast<std::size_t>(static_cast<const char*>(null) - satz);
        THROW_QUZ(34, fmt::sprintf(text::kFormatfehler, static_cast<unsigned>(i),
                                   anzeige(std::string(satz + 12, ::strnlen(satz + 12, 3))),
                                   static_cast<unsigned>(vorNull)));
    }

    const std::int32_t kunde = kopfzahl(satz, 6);
    // Leading blanks of a number field count as zeros.
    char typ[3] = {satz[12], satz[13], satz[14]};
    for (std::size_t k = 0; k < 3 && typ[k] == ' '; ++k)
        typ[k] = '0';
    if (m_kndnr != -1 && kunde != m_kndnr)
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(std::string_view(satz + 12, 3)), i, 1));
    if (!IsNumFeld(std::string_view(typ, 3)))
        THROW_QUZ(23, fmt::sprintf(text::kHeaderfehler, anzeige(std::string_view(satz + 12, 3)), i, 4));
    if (m_kndnr == -1)
        m_kndnr = kunde;
    kopf.kndnr = kunde;
    // The records of an invoice repeat their number: most reads need not copy it.
    if (kopf.sysRechNr.size() != 6 || std::memcmp(kopf.sysRechNr.data(), satz + 6, 6) != 0)
        kopf.sysRechNr.assign(satz + 6, 6);
    kopf.satzart = kopfzahl(typ, 3);

    if (umwandeln)
        QVLZeichensatzNachAnsi(m_zeichensatz, satz, kSatzLaenge);
    return satz;
}

const char* CPADDatei::LeseKopie(std::int64_t i) {
    char* satz = Satzpuffer(kSatzLaenge + 1);
    KopiereSatz(i, satz, kSatzLaenge);
    satz[kSatzLaenge] = '\0';
    QVLZeichensatzNachAnsi(m_zeichensatz, satz, kSatzLaenge);
    return satz;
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
    if (const CSatz* objekt = m_pSaetze[s].get())
        satz.m_daten = objekt->m_daten;
    else
        satz.m_daten.assign(LeseKopie(static_cast<std::int64_t>(s) + m_ersterSatz) + kKopfLaenge,
                            kNutzLaenge);
    return true;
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
    CheckDateiLaenge();
    std::int32_t stapel = 0;
    auto kopf = ParseKopfsatz(LeseSatz(0), stapel);
    const std::int32_t kopfTyp = K.satzart;
    const char* kontrollText = LeseSatz(m_saetze - 1);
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
    const std::int32_t n = std::max(m_saetze - 2, 0);
    // Large files are counted on several threads, each over a range with a window of its own;
    // when a range meets a fault, one pass from the start raises it as it stands first.
    if (n / 2 >= s_mindestSaetzeProTeil && m_kndnr != -1) {
        // Any record may begin a range: a count carries nothing from one record to the next.
        const std::vector<Teil> teile = TeileAufBeginn(n, [](std::int32_t) { return true; });
        struct alignas(64) Zaehlung {
            PADSatzKopf kopf;
            std::int32_t rechnungen = 0;
            bool abgebrochen = false;
        };
        std::vector<Zaehlung> zaehlungen(teile.size());
        bool passt = teile.size() > 1;
        if (passt)
            LadeTeile(
                teile, zaehlungen,
                [this](Zaehlung& z, std::int32_t s) {
                    LeseSatz(s + 1, z.kopf, false);
                    if (z.kopf.satzart == 200)
                        ++z.rechnungen;
                },
                [](Zaehlung&, const Teil&) {});
        for (const Zaehlung& z : zaehlungen)
            passt = passt && !z.abgebrochen;
        if (passt) {
            for (const Zaehlung& z : zaehlungen)
                m_rechnungen += z.rechnungen;
            K = zaehlungen.back().kopf;
            return;
        }
    }
    for (int i = 1; i <= m_saetze - 2; ++i) {
        LeseSatz(i, K, false);
        if (K.satzart == 200)
            ++m_rechnungen;
    }
}

bool CPADDatei::LoadAll() {
    if (GetRechnung(0))
        return false;
    if (m_pSaetze.size() != static_cast<std::size_t>(std::max(m_saetze - m_ersterSatz, 0)))
        BaueTabellen();
    MachePlatz();
    const std::int32_t n = std::max(m_saetze - 2, 0);
    std::vector<LoadState> laeufe;
    if (!LadeParallel(n, laeufe)) {
        BeginneFeldPruefung(m_geladen == 0);
        laeufe.clear();
        LoadState& st = laeufe.emplace_back();
        st.kopf = K;
        try {
            for (int i = 0; i < n; ++i)
                LoadSatz(st, i);
        } catch (...) {
            Uebernimm(laeufe);
            m_geladeneTeile = 1;
            VerwirfFeldPruefung();
            throw;
        }
    }
    const Ende ende = Uebernimm(laeufe);
    m_geladeneTeile = static_cast<std::int32_t>(laeufe.size());
    if (!ende.geschlossen)
        THROW_QUZ(-1, text::kLetzteOhne0200);
    if (ende.summe != m_saetze - 2)
        THROW_QUZ(-1, text::kNichtZugeordnet);
    if (ende.n != m_rechnungen)
        THROW_QUZ(-87, fmt::sprintf(text::kAnzahl, ende.n, m_rechnungen));
    // Each invoice is converted for its amounts and checks (a load on several threads converted
    // its invoices in its ranges); its converted records are built again when they are asked for,
    // so that the load keeps no record of the file.
    if (!m_pRechnungen.empty())
        QVLrzDatei::SetSatzLayouts("1.1", true);
    if (m_geladeneTeile <= 1)
        for (auto& r : m_pRechnungen)
            static_cast<PADRechnung&>(*r).BerechneBetraege();
    std::int64_t gesamt = 0;
    for (auto& r : m_pRechnungen)
        gesamt += r->m_betrag;
    m_gesamtbetrag = BetragAus64(gesamt);
    return true;
}

bool CPADDatei::LadeParallel(std::int32_t n, std::vector<LoadState>& laeufe) {
    if (n / 2 < s_mindestSaetzeProTeil || m_kndnr == -1)
        return false;
    PruefeLayouts({0, 100, 200, 300, 310, 320, 400, 410, 500, 600, 700, 800, 900, 990}, PADSatzLayout);
    const std::vector<Teil> teile = TeileAuf(
        n, [this](std::int32_t s) { return KopfSatzart(static_cast<std::int64_t>(s) + m_ersterSatz); });
    if (teile.size() < 2)
        return false;
    BeginneFeldPruefung(m_geladen == 0);
    laeufe.resize(teile.size());
    for (std::size_t k = 0; k < teile.size(); ++k) {
        laeufe[k].kopf = K;
        laeufe[k].von = teile[k].von;
        laeufe[k].imTeil = true;
        laeufe[k].geerbteZiffern = k > 0;
    }
    // Each range converts its invoices once it has read them, while their records are at hand:
    // the conversion reads the types the range took, which are the file's once every range
    // loaded.
    const std::int32_t geladen = m_geladen;
    m_geladen = n;
    LadeTeile(
        teile, laeufe, [this](LoadState& st, std::int32_t s) { LoadSatz(st, s); },
        [](LoadState& st, const Teil& teil) {
            if (st.rechnung) {
                // Its last invoice ends where the next range begins, as the take-over sets it.
                const std::int32_t anzahl = teil.bis - st.rechnung->m_ersterSatz;
                st.summe -= st.rechnung->m_anzahlSaetze - anzahl;
                st.rechnung->m_anzahlSaetze = anzahl;
            }
            for (auto& r : st.rechnungen)
                static_cast<PADRechnung&>(*r).BerechneBetraege();
        });
    m_geladen = geladen;
    bool passt = true;
    for (std::size_t k = 0; passt && k < laeufe.size(); ++k) {
        const LoadState& st = laeufe[k];
        passt = !st.abgebrochen;
        // The next range began an invoice: as it does after this range only when no 0100 group
        // is open and the invoice before it is closed, or the next one begins with its 0200.
        if (passt && k + 1 < laeufe.size())
            passt = !st.gruppe && st.rechnung && (st.geschlossen || laeufe[k + 1].ersteSatzart == 200);
    }
    // The ranges converted their invoices: a load whose checks after the records fail must leave
    // them unconverted, as one pass does, so it runs as one pass.
    std::int64_t summe = 0, rechnungen = 0;
    for (const LoadState& st : laeufe) {
        summe += st.summe;
        rechnungen += st.n;
    }
    passt = passt && laeufe.back().geschlossen && summe == m_saetze - 2 && rechnungen == m_rechnungen;
    if (passt)
        return true;
    laeufe.clear();
    return false;
}

CPADDatei::Ende CPADDatei::Uebernimm(std::vector<LoadState>& laeufe) {
    Ende ende;
    for (std::size_t k = 0; k < laeufe.size(); ++k) {
        LoadState& st = laeufe[k];
        if (k > 0 && !m_pRechnungen.empty()) {
            // The invoice that the range before left open ends where this range begins.
            CRechnung& vorige = *m_pRechnungen.back();
            const std::int32_t anzahl = st.von - vorige.m_ersterSatz;
            ende.summe -= vorige.m_anzahlSaetze - anzahl;
            vorige.m_anzahlSaetze = anzahl;
        }
        for (auto& rechnung : st.rechnungen) {
            rechnung->m_index += ende.n;
            rechnung->m_nummer += ende.n;
            m_pRechnungen.push_back(std::move(rechnung));
        }
        ende.n += st.n;
        ende.summe += st.summe;
        ende.geschlossen = st.geschlossen;
        m_anzahl6a += st.anzahl6a;
        if (st.geladenBis > 0)
            m_letzteLaufendeNr = st.letzteLfd;
        m_geladen = std::max(m_geladen, st.geladenBis);
        UebernimmFeldPruefung(st.feld);
    }
    if (!laeufe.empty())
        K = laeufe.back().kopf;
    return ende;
}

void CPADDatei::LoadSatz(LoadState& st, int i) {
    const char* satzText = LeseSatz(m_ersterSatz + i, st.kopf);
    const int t = st.kopf.satzart;
    if (st.ersteSatzart < 0)
        st.ersteSatzart = t;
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

    if (t != st.satzartLayout) {
        st.satzartLayout = t;
        st.layout = PADSatzLayout(t);
        st.pruefer = nullptr;
        if (st.layout) {
            static constexpr int kTypen[] = {0,   100, 200, 300, 310, 320, 400,
                                             410, 500, 600, 700, 800, 900, 990};
            const auto* pos = std::find(std::begin(kTypen), std::end(kTypen), t);
            st.pruefer = &st.pruefers[static_cast<std::size_t>(pos - std::begin(kTypen))];
        }
    }
    if (!st.layout)
        THROW_QUZ(-1, fmt::sprintf(text::kSatzart, t, i));
    if (st.imTeil && !st.layout->IsGesetzt())
        throw Vorgaenger{}; // checking it would write the layout that the other threads read
    const auto slot = static_cast<std::size_t>(i);
    MerkeSatzImTeil(slot, t, false);
    st.geladenBis = i + 1;
    st.letzteLfd = c;
    const std::string_view daten(satzText + kKopfLaenge, kNutzLaenge);
    PruefeFelder(st.feld, i, *st.layout, *st.pruefer, daten);
    const CSatzLayout& layout = *st.layout;
    const std::int32_t code = layout.IsGesetzt() ? 0 : SatzartHex(t);
    auto feld = [&](int k) {
        if (!layout.IsGesetzt())
            CSatz::PruefeSatzLayout(*st.layout, code, this);
        return CSatz::FeldNachLayout(layout, daten, k);
    };

    if (t == 200) {
        st.ziffern = GetZiffernChecks().FindGruppe(std::string(feld(1)));
        st.geerbteZiffern = false;
    }

    if ((t == 100 && st.gruppe && c == 1) || (t == 200 && c == 1)) {
        auto rechnung = std::make_unique<PADRechnung>(st.n, st.n + 1, i, st.kopf.sysRechNr,
                                                      CSatzPosition{&m_pSaetze, slot, this}, m_waehrung, this,
                                                      m_pOstTabelle, m_prozent6a);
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
        st.rechnung = rechnung.get();
        st.rechnungen.push_back(std::move(rechnung));
        ++st.n;
        st.erwartet = 1;
        st.sysRechNr = st.kopf.sysRechNr;
        st.geschlossen = false;
    } else {
        ++st.erwartet;
        if (st.kopf.sysRechNr != st.sysRechNr || !st.rechnung)
            THROW_QUZ(-1,
                      fmt::sprintf(text::kSysRechNr, anzeige(st.kopf.sysRechNr), anzeige(st.sysRechNr), i));
        if (t == 300) {
            if (PADZahl(feld(6)) != 0 && !feld(7).starts_with('N')) {
                st.rechnung->m_6a = true;
                ++st.anzahl6a;
            }
        } else if (t == 700 && (st.ziffern || st.geerbteZiffern)) {
            if (st.geerbteZiffern)
                throw Vorgaenger{};
            const std::string code = trim(feld(2));
            if (!st.ziffern->Check(code, zahl(feld(8))))
                THROW_QUZ(-1, fmt::sprintf(text::kLeistungswert, st.n, anzeige(code)));
        } else if (t == 900) {
            st.geschlossen = true;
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
        const char* roh = LeseRoh(satz, gelesen);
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
