/*
 * Defines how the body of each PAD record type is divided into fields, creates record objects by
 * type number and turns PAD numbers and dates into values. Field widths and types belong to the
 * record classes, not to single records, so SetPADSatzLayouts and SetPADKopfsatzVorlaeufig change
 * them for all records of a class. The layouts must therefore be set for the file's version before
 * fields are read. MakePADSatz only stores the body text and does not look at the layout.
 */
#include "qvl_pad/PADSatz.h"

#include <cstring>
#include <fmt/printf.h>
#include <string>

namespace {

// A record has 128 characters, 15 in front that are cut off and a body of 113 that is kept.
constexpr std::size_t kKopfLaenge = 15;
constexpr std::size_t kNutzLaenge = 113;

// The widths end with a 0, which has no type letter: the type string is one shorter than the list.
// Both must be changed together.
template <class Satz> void setze(std::initializer_list<std::int32_t> laengen, const std::string& typen) {
    Satz::SetFeldLaengen(laengen);
    Satz::SetFeldTypen(typen);
}

// Returns the base pointer, so that each arm of the switch in MakePADSatz can assign to the same
// variable.
template <class Satz>
std::unique_ptr<CSatz> neu(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei) {
    return std::make_unique<Satz>(satzIndex, laufendeNr, datei);
}

// The decimal value of the two characters from pos on, as atoi reads them.
int zwei(std::string_view s, std::size_t pos) {
    // substr raises when pos lies past the end, so callers check the length of the date first.
    return static_cast<int>(PADZahl(s.substr(pos, 2)));
}

// "%04d%02d%02d" of year, month and day, written by hand: it runs for every service line.
std::string jjjjmmtt(int jahr, int monat, int tag) {
    // The digits below have eight fixed places; a value outside these ranges would not fit them.
    if (jahr < 0 || jahr > 9999 || monat < 0 || monat > 99 || tag < 0 || tag > 99)
        return fmt::sprintf("%04d%02d%02d", jahr, monat, tag);
    std::string r(8, '0');
    // Fills the year from the right: 2015 puts 5 at position 3, then 1, 0 and 2.
    for (int i = 3; i >= 0; --i, jahr /= 10)
        r[static_cast<std::size_t>(i)] = static_cast<char>('0' + jahr % 10);
    r[4] = static_cast<char>('0' + monat / 10);
    r[5] = static_cast<char>('0' + monat % 10);
    r[6] = static_cast<char>('0' + tag / 10);
    r[7] = static_cast<char>('0' + tag % 10);
    return r;
}

// Also true for an empty text, since no other character is found in it.
bool gleich(std::string_view s, char c) {
    return s.find_first_not_of(c) == std::string_view::npos;
}

} // namespace

// Skips leading blanks and reads digits up to the first other character: " 12a" gives 12, while
// "-5", a blank field and an empty one give 0. Eighteen digits stay below the limit of a 64-bit
// integer, so the sum cannot overflow.
std::int64_t pad_digits::one_by_one(std::string_view feld) {
    const char* p = feld.data();
    const char* const ende = p + feld.size();
    while (p != ende && *p == ' ')
        ++p;
    // 18 digits at most: no field of the format is wider.
    const char* const grenze = ende - p > 18 ? p + 18 : ende;
    std::int64_t wert = 0;
    for (; p != grenze; ++p) {
        // Unsigned on purpose: a character below '0' wraps to a huge value, so the one comparison
        // with 9 rejects both sides.
        const unsigned ziffer = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (ziffer > 9)
            break;
        wert = wert * 10 + static_cast<std::int64_t>(ziffer);
    }
    return wert;
}

// Decides at the first character that is not '0': "000100" is extended, "000000" and "ABCDEF" are
// not. Characters after the deciding one are not looked at.
bool IsPADErweitert(std::string_view version) {
    // Any digit other than a leading zero makes the value non-zero.
    for (char c : version) {
        if (c < '0' || c > '9')
            return false;
        if (c != '0')
            return true;
    }
    return false;
}

// The version selects between the plain and the extended form, strict the type letter of the field
// before the last. 0200 and 0700 depend on neither.
void SetPADSatzLayouts(std::string_view version, bool strict) {
    const bool erweitert = IsPADErweitert(version);
    const std::string f(1, strict ? 'X' : '-');
    const std::string an = erweitert ? "N" : "A";
    const std::string sn = erweitert ? "N" : "-";

    setze<PADSatz0000>({11, 12, 6, 4, 6, 10, 3, 59, 2, 0}, "AA2A" + an + "AA" + f + "Z");
    setze<PADSatz0100>({50, 50, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0200>({4, 2, 1, 1, 50, 30, 7, 12, 4, 2, 0}, "ANAAAA---Z");
    // The extended form splits the 15 characters that are one field in the plain form: 1 + 3 + 1 +
    // 3 + 7 = 15. Fields after that point therefore have different indices in the two forms.
    if (erweitert)
        setze<PADSatz0300>({30, 40, 8, 6, 6, 1, 1, 1, 3, 1, 3, 1, 3, 7, 2, 0}, "AAN22NNANAAAA" + f + "Z");
    else
        setze<PADSatz0300>({30, 40, 8, 6, 6, 1, 1, 1, 3, 15, 2, 0}, "AAN22NNAN" + f + "Z");
    setze<PADSatz0310>({8, 14, 1, 6, 82, 2, 0}, "NANA" + f + "Z");
    setze<PADSatz0320>({30, 1, 1, 4, 8, 8, 10, 27, 21, 2, 0}, "AAANNNNA" + f + "Z");
    setze<PADSatz0400>({50, 50, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0410>({2, 98, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0500>({50, 50, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0600>({50, 50, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0700>({6, 1, 7, 4, 8, 1, 7, 1, 7, 1, 7, 1, 7, 40, 4, 5, 4, 2, 0}, "2AANNANANANANAAANZ");
    setze<PADSatz0800>({50, 50, 11, 2, 0}, "AA" + f + "Z");
    setze<PADSatz0900>({1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 5, 61, 2, 0}, "ANANANANANN" + f + "Z");
    setze<PADSatz0990>({6, 6, 99, 2, 0}, "N" + sn + f + "Z");
}

// Gives the layout shared by the class, which the caller does not own, or null for an unknown
// type. The type numbers must match those in MakePADSatz.
CSatzLayout* PADSatzLayout(int satzart) {
    switch (satzart) {
    case 0:
        return &PADSatz0000::Layout();
    case 100:
        return &PADSatz0100::Layout();
    case 200:
        return &PADSatz0200::Layout();
    case 300:
        return &PADSatz0300::Layout();
    case 310:
        return &PADSatz0310::Layout();
    case 320:
        return &PADSatz0320::Layout();
    case 400:
        return &PADSatz0400::Layout();
    case 410:
        return &PADSatz0410::Layout();
    case 500:
        return &PADSatz0500::Layout();
    case 600:
        return &PADSatz0600::Layout();
    case 700:
        return &PADSatz0700::Layout();
    case 800:
        return &PADSatz0800::Layout();
    case 900:
        return &PADSatz0900::Layout();
    case 990:
        return &PADSatz0990::Layout();
    default:
        return nullptr;
    }
}

// Leaves a single typed field of six characters at offset 33, which is field 4 of the full layout:
// 11 + 12 + 6 + 4 = 33. It stays in force for 0000 until SetPADSatzLayouts replaces it.
void SetPADKopfsatzVorlaeufig() {
    setze<PADSatz0000>({33, 6, 74, 0}, "-A-");
}

// Returns null for an unknown type without reading the text. A null text gives a record whose data
// is the marker "[NULL]".
std::unique_ptr<CSatz> MakePADSatz(int satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                   CAbrechnungsDatei* datei, const char* satzText) {
    std::unique_ptr<CSatz> satz;
    switch (satzart) {
    case 0:
        satz = neu<PADSatz0000>(satzIndex, laufendeNr, datei);
        break;
    case 100:
        satz = neu<PADSatz0100>(satzIndex, laufendeNr, datei);
        break;
    case 200:
        satz = neu<PADSatz0200>(satzIndex, laufendeNr, datei);
        break;
    case 300:
        satz = neu<PADSatz0300>(satzIndex, laufendeNr, datei);
        break;
    case 310:
        satz = neu<PADSatz0310>(satzIndex, laufendeNr, datei);
        break;
    case 320:
        satz = neu<PADSatz0320>(satzIndex, laufendeNr, datei);
        break;
    case 400:
        satz = neu<PADSatz0400>(satzIndex, laufendeNr, datei);
        break;
    case 410:
        satz = neu<PADSatz0410>(satzIndex, laufendeNr, datei);
        break;
    case 500:
        satz = neu<PADSatz0500>(satzIndex, laufendeNr, datei);
        break;
    case 600:
        satz = neu<PADSatz0600>(satzIndex, laufendeNr, datei);
        break;
    case 700:
        satz = neu<PADSatz0700>(satzIndex, laufendeNr, datei);
        break;
    case 800:
        satz = neu<PADSatz0800>(satzIndex, laufendeNr, datei);
        break;
    case 900:
        satz = neu<PADSatz0900>(satzIndex, laufendeNr, datei);
        break;
    case 990:
        satz = neu<PADSatz0990>(satzIndex, laufendeNr, datei);
        break;
    default:
        return nullptr;
    }
    if (!satzText) {
        satz->m_daten = "[NULL]";
    } else {
        // Stops at the terminator or after 128 characters, so a longer text is cut. A text of 100
        // characters leaves 85, one of 15 or fewer leaves empty data.
        std::size_t laenge = ::strnlen(satzText, kKopfLaenge + kNutzLaenge);
        satz->m_daten =
            laenge > kKopfLaenge ? std::string(satzText + kKopfLaenge, laenge - kKopfLaenge) : std::string();
    }
    return satz;
}

// Turns "010315" into "20150301". Short, all-zero and all-blank dates become zeros; day and month
// are not checked against the calendar.
std::string ConvertDatumTTMMJJ(std::string_view datum) {
    if (datum.size() < 6 || gleich(datum.substr(0, 6), '0') || gleich(datum.substr(0, 6), ' '))
        return "00000000";
    const int jj = zwei(datum, 4);
    // Two-digit years up to 90 fall in this century: 90 gives 2090, 91 gives 1991.
    const int jahr = jj <= 90 ? 2000 + jj : 1900 + jj;
    return jjjjmmtt(jahr, zwei(datum, 2), zwei(datum, 0));
}

// The same rules for a four-digit year, which needs no choice of century: "24121965" gives
// "19651224".
std::string ConvertDatumTTMMJJJJ(std::string_view datum) {
    if (datum.size() < 8 || gleich(datum.substr(0, 8), '0') || gleich(datum.substr(0, 8), ' '))
        return "00000000";
    return jjjjmmtt(static_cast<int>(PADZahl(datum.substr(4, 4))), zwei(datum, 2), zwei(datum, 0));
}
