/*
 * Reads the head data of a batch kept as an INI file with the section Allgemein. The constructor
 * sets defaults, opens the file and, through PrepareFile and ReadPflichtfelder, fetches the
 * required keys; a missing key throws, so a finished object has them all. The remaining methods
 * answer from these members or with constants, and the accessors for invoices and records return
 * null.
 */
#include "model/CCHZDatei.h"

#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/ini.h"
#include "platform/number.h"
#include "platform/text.h"

#include <fmt/printf.h>
#include <string_view>

namespace {

// The batch's texts.
namespace text {
// Serves as the default of the lookup, so a missing key can be told from one with an empty value.
constexpr const char* kNichtGefunden = "###CHZ_NOT_FOUND###";
constexpr const char* kFehlt = "Fehler in Abrechnungsdatei: Pflichtfeld %s fehlt!";
} // namespace text

constexpr std::size_t kWertLaenge = 256; // 255 characters and the terminator

using platform::trim_space;

} // namespace

CCHZDatei::CCHZDatei(const std::string& path, bool currencyRequired, bool strict) {
    InitMembers();
    m_waehrungPflicht = currencyRequired ? 1 : 0;
    m_strict = strict ? 1 : 0;
    try {
        // ReadPflichtfelder works by path and not through this handle; opening it here raises a
        // file error before any key is looked up.
        m_pFile = std::make_unique<platform::File>(path, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    PrepareFile();
}

void CCHZDatei::InitMembers() {
    m_dateiTyp = DATEITYP_CHZ;
    m_typ = "CZ";
    m_satzLaenge = 0;
    m_headerLaenge = 0;
    m_abschlussLaenge = 0;
    m_nutzLaenge = 0;
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 0;
    m_gesamtbetrag = 0;
    m_kundenNr = -1;
    m_stapelNr = -1;
    m_schnittstelle = "00";
    m_waehrung = WAEHRUNG_CHF;
}

int CCHZDatei::PrepareFile() {
    return ReadPflichtfelder();
}

int CCHZDatei::ReadPflichtfelder() {
    const std::string pfad = GetDateiPfad();
    // key is what is looked up and name is what the message shows; they differ for TotalNetto,
    // which is reported as Total. The keys are read in order, so the first missing one is named.
    auto wert = [&](const char* key, const char* name) {
        std::string v = platform::ini_get_string(pfad, "Allgemein", key, text::kNichtGefunden, kWertLaenge);
        if (v == text::kNichtGefunden)
            THROW_QUZ(34, fmt::sprintf(text::kFehlt, name));
        return v;
    };
    m_kundenNr = platform::atoi_c(wert("KuNr", "KuNr"));
    m_stapelNr = platform::atoi_c(wert("StapelNr", "StapelNr"));
    m_datum = ConvertDatum(wert("Datum", "Datum"));
    m_rechnungen = platform::atoi_c(wert("AnzRech", "AnzRech"));
    std::int64_t cents = 0;
    std::string total = wert("TotalNetto", "Total");
    // A total that CentAusDezimal refuses is replaced by the 64-bit limit of its sign before
    // BetragAus64 gets it; atof_c serves only to find that sign.
    if (!CentAusDezimal(total, cents))
        cents = platform::atof_c(total) < 0 ? INT64_MIN : INT64_MAX;
    m_gesamtbetrag = BetragAus64(cents);
    return 1;
}

// Takes the day from position 0, the month from position 3 and the year from the last four
// characters: "24.12.2015" becomes "20151224". The separators are skipped unread.
std::string ConvertDatum(const std::string& datum) {
    std::string_view d = trim_space(datum);
    if (d.empty())
        return "00000000";
    auto zahl = [&](std::size_t pos, std::size_t n) {
        // substr throws when the position lies beyond the end, so a part missing from a short text
        // counts as 0.
        return pos >= d.size() ? 0 : platform::atoi_c(d.substr(pos, n));
    };
    int tag = zahl(0, 2);
    int monat = zahl(3, 2);
    int jahr = platform::atoi_c(d.size() > 4 ? d.substr(d.size() - 4) : d);
    return fmt::sprintf("%04d%02d%02d", jahr, monat, tag);
}

std::string CCHZDatei::GetFormatName() {
    return "CHZ";
}
bool CCHZDatei::IsVersionSupported() {
    return true;
}
bool CCHZDatei::CheckAll(bool) {
    return true;
}
// The reference is left unwritten, so a caller finds its own value in it afterwards.
bool CCHZDatei::CheckGesamtbetrag(std::int32_t&) {
    return true;
}
bool CCHZDatei::LoadAll() {
    return true; // the constructor read everything there is
}
int CCHZDatei::GetMinderungsStatistik(CZiffernChecks*, std::string& out, COstabschlagTabelle*) {
    out.clear();
    return 2;
}
int CCHZDatei::GetKundenNr() {
    return m_kundenNr;
}
int CCHZDatei::GetStapelNr() {
    return m_stapelNr;
}
std::string CCHZDatei::GetVertragsNr() {
    // Pads to six digits, 1234 giving "001234"; a longer number is not cut.
    return fmt::sprintf("%06d", m_kundenNr);
}
std::string CCHZDatei::GetStapelNrText() {
    return fmt::sprintf("%d", m_stapelNr);
}
std::string CCHZDatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
std::string CCHZDatei::GetEanParty() {
    return "-1";
}
const char* CCHZDatei::GetSollSchnittstelle() {
    return "[]";
}
const char* CCHZDatei::GetSollVersion() {
    // There is no return statement, so this relies on the call never coming back.
    RaiseKeineSollVersion();
}
std::string CCHZDatei::GetTyp() {
    return "CZ";
}
int CCHZDatei::GetAnlagenAnzahl(int) {
    return -1;
}
const std::string* CCHZDatei::GetSchnittstelle() {
    // Points into this object, so it is valid only as long as the object lives and must not be
    // freed; the text getters below do the same.
    return &m_schnittstelle;
}
const std::string* CCHZDatei::GetKennung1() {
    return &m_kennung1;
}
const std::string* CCHZDatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* CCHZDatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* CCHZDatei::GetDatumText() {
    return &m_datum;
}
const std::string* CCHZDatei::GetVersandName() {
    return &m_versandName;
}
// No invoice or record is built from this format, so callers must expect null for every index,
// here and in the two methods below.
CRechnung* CCHZDatei::GetRechnung(int) {
    return nullptr;
}
CSatz* CCHZDatei::GetSatz(int) {
    return nullptr;
}
const char* CCHZDatei::ReadSatz(int) {
    return nullptr;
}
