/*
 * Supplies the fallback answers and shared routines that the concrete billing-file kinds build on.
 * A kind fills the members, and the routines here work from them: the opened file gives path and
 * size, while the file size and m_satzLaenge together give m_saetze, so both must be set before
 * CheckDateiLaenge runs. Amounts are summed in 64 bits, narrowed by BetragAus64 to fit
 * m_gesamtbetrag and turned into text by FormatBetrag. Input that cannot be accepted is raised as
 * an error with a code and a German text, except in CentAusDezimal, which returns false.
 */
#include "model/CAbrechnungsDatei.h"

#include "model/CQuzException.h"
#include "platform/number.h"
#include "platform/text.h"

#include <cmath>
#include <cstdlib>
#include <fmt/printf.h>
#include <limits>

// Runs after the destructor of the concrete kind, so that one can still use m_pFile.
CAbrechnungsDatei::~CAbrechnungsDatei() {
    if (m_pFile)
        m_pFile->close();
    m_pFile.reset();
}

std::string CAbrechnungsDatei::GetVertragsNr() {
    // A constant that reads no member; a kind with a customer number has to override it.
    return "000000";
}
std::string CAbrechnungsDatei::GetStapelNrText() {
    return "-1";
}
std::string CAbrechnungsDatei::GetRechnungsAnzahlText() {
    return "-1";
}
std::string CAbrechnungsDatei::GetEanParty() {
    return "-1";
}
std::string CAbrechnungsDatei::GetTyp() {
    return m_typ;
}
// The argument is ignored; -1 cannot be mistaken for a real count, zero included.
int CAbrechnungsDatei::GetAnlagenAnzahl(int) {
    return -1;
}
const std::string* CAbrechnungsDatei::GetSchnittstelle() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetKennung1() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetKennung2() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetZeichensatz() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetDatumText() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetVersandName() {
    return nullptr;
}
const std::string* CAbrechnungsDatei::GetTeilnehmerName() {
    return nullptr;
}
int CAbrechnungsDatei::GetZusatzAnzahl() {
    return -1;
}
int CAbrechnungsDatei::ExportRechnungAnlagen(int, const std::string&) {
    // Returns 0 without touching the folder.
    return 0;
}
int CAbrechnungsDatei::ErweiterungsHook(int, int, int, void*, void*, void*) {
    return -12345;
}

std::int64_t CAbrechnungsDatei::GetDateiGroesse() {
    if (!m_pFile || !m_pFile->is_open())
        return -1;
    // A failing status query gives the same -1 as a missing or closed file, so callers have one
    // value to test and no file exception to catch.
    try {
        return m_pFile->status().size;
    } catch (const platform::FileException&) {
        return -1;
    }
}

std::string CAbrechnungsDatei::GetDateiPfad() {
    return GetDateiName(true);
}

// Raises code 34 and leaves m_hash as it is; a kind whose hash is asked for must override this.
void CAbrechnungsDatei::CalcHash() {
    THROW_QUZ(34, "CalcHash-Fehler: Hashfunktion für diesen Dateityp nicht implementiert!");
}

// The text comes from the virtual GetFormatName, which is pure in this class, so call this only on
// a fully constructed kind, not from the base's constructor or destructor.
void CAbrechnungsDatei::RaiseKeineSollVersion() {
    THROW_QUZ(-1, fmt::sprintf("Für das Format %s ist keine Sollversion definiert!", GetFormatName()));
}

std::string CAbrechnungsDatei::GetDateiName(bool full) const {
    if (!m_pFile || !m_pFile->is_open())
        return {};
    return full ? m_pFile->path() : m_pFile->name();
}

std::string CAbrechnungsDatei::GetWaehrungText() const {
    // m_waehrung is a plain integer, so values outside the enum can occur and need the default
    // branch.
    switch (m_waehrung) {
    case WAEHRUNG_DM:
        return "DM";
    case WAEHRUNG_EUR:
        return "EUR";
    case WAEHRUNG_CHF:
        return "CHF";
    default:
        return "???";
    }
}

std::string CAbrechnungsDatei::GetGesamtbetragText(char decimalSep, char thousandsSep) const {
    return FormatBetrag(decimalSep, thousandsSep, m_gesamtbetrag);
}

void CAbrechnungsDatei::CheckDateiLaenge() {
    std::int64_t laenge = 0;
    try {
        // Without a file object the length counts as 0, which passes the checks below and gives
        // zero records.
        laenge = m_pFile ? m_pFile->size() : 0;
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    // Must come before the modulo: a length of 0 would divide by zero, and the tolerance of
    // m_satzLaenge - 2 needs a positive value.
    if (m_satzLaenge <= 2)
        THROW_QUZ(-1, fmt::sprintf("Satzlänge %ld für %s ungültig!", static_cast<long>(m_satzLaenge),
                                   GetDateiName(true)));
    std::int64_t rest = laenge % m_satzLaenge;
    // Besides whole records, one extra byte at the end or a last record two bytes short is
    // accepted. With 256-byte records these are the remainders 1 and 254.
    if (rest != 0 && rest != 1 && rest != m_satzLaenge - 2)
        THROW_QUZ(-1, fmt::sprintf("Dateilänge von %s kein Vielfaches der Satzlänge ! [%lu mod %ld=%ld]",
                                   GetDateiName(true), static_cast<unsigned long>(laenge),
                                   static_cast<long>(m_satzLaenge), static_cast<long>(rest)));
    // Adding the remainder once more rounds the right way in both cases: 2558 + 254 = 2812 gives
    // 10 records, and 2561 + 1 = 2562 also gives 10.
    std::int64_t saetze = (laenge + rest) / m_satzLaenge;
    if (saetze > std::numeric_limits<std::int32_t>::max())
        THROW_QUZ(-1, fmt::sprintf("Die Datei %s ist zu groß!", GetDateiName(true)));
    // Written last, so a refused file leaves the earlier count unchanged.
    m_saetze = static_cast<std::int32_t>(saetze);
}

bool CAbrechnungsDatei::IsEuro(std::string_view waehrung) const {
    std::string text(platform::trim_space(waehrung));
    // Only ASCII letters are raised, independent of the locale. The error text below quotes this
    // trimmed, upper-case form.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (text == "EUR")
        return true;
    if (text == "DEM" || text == "DM")
        return false;
    // For an empty text m_waehrungPflicht is asked first: when it is 0 the answer is false, even
    // if m_euroDefault is set. The default counts only when a currency is required.
    if (text.empty()) {
        if (!m_waehrungPflicht)
            return false;
        if (m_euroDefault)
            return true;
        THROW_QUZ(34, "In der Abrechnungsdatei ist keine Währung angegeben!");
    }
    THROW_QUZ(34, fmt::sprintf("Währungsbezeichnung '%s' unbekannt!", text));
}

std::string FormatBetrag(char decimalSep, char thousandsSep, std::int64_t cents) {
    // Work on the magnitude so that -1..-99 cents keep their sign ("-0,50").
    bool negativ = cents < 0;
    // Negating in unsigned arithmetic is defined even for the smallest 64-bit value, whose
    // magnitude of 2^63 has no signed counterpart.
    std::uint64_t betrag =
        negativ ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::uint64_t einheiten = betrag / 100;
    std::uint64_t rest = betrag % 100;
    std::string ganz = std::to_string(einheiten);
    // Negative amounts keep the plain form, as the lists and dialogs always showed them.
    if (thousandsSep != '\0' && !negativ && einheiten >= 1000) {
        std::string gruppiert;
        // The first group takes the digits left over by threes, or three if none are: "1234567"
        // starts with "1", then come "234" and "567".
        std::size_t kopf = ganz.size() % 3 == 0 ? 3 : ganz.size() % 3;
        gruppiert.append(ganz, 0, kopf);
        for (std::size_t i = kopf; i < ganz.size(); i += 3) {
            gruppiert.push_back(thousandsSep);
            gruppiert.append(ganz, i, 3);
        }
        ganz = std::move(gruppiert);
    }
    // The cents are padded to two digits: -5 is put together from "-", "0", the separator and
    // "05".
    return fmt::sprintf("%s%s%c%02lu", negativ ? "-" : "", ganz, decimalSep,
                        static_cast<unsigned long>(rest));
}

std::int32_t BetragAus64(std::int64_t summe) {
    // Checked while still 64 bits wide, since narrowing first would hide the overflow: 2147483647
    // passes, 2147483648 raises.
    if (summe < std::numeric_limits<std::int32_t>::min() || summe > std::numeric_limits<std::int32_t>::max())
        THROW_QUZ(-1, fmt::sprintf("Die Summe der Beträge (%lld Cent) übersteigt den zulässigen Bereich!",
                                   static_cast<long long>(summe)));
    return static_cast<std::int32_t>(summe);
}

bool CentAusDezimal(std::string_view text, std::int64_t& cents) {
    double wert = platform::atof_c(text) * 100.0;
    // 2^63 is exactly representable; everything below it converts without overflow.
    if (!std::isfinite(wert) || std::fabs(wert) >= 9223372036854775808.0)
        return false;
    // Halves round away from zero, so 1234.5 becomes 1235. The output is written only here; after
    // a false return it keeps the caller's value.
    cents = std::llround(wert);
    return true;
}
