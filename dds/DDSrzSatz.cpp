/*
 * Holds the field widths and type codes of the record types by format version and installs them in
 * the layouts of the DDSrzSatz<T> classes. A version number goes through DDSrzLayoutFuer to
 * SetDDSrzLayouts, which must run before fields are read by their final index;
 * SetDDSrzVersionsLayout serves the moment before the version is known. Reading, checking and
 * creating records then start from a decimal type number, which is mapped to a list position or to
 * the hexadecimal code used as template argument. The layouts belong to the record types and not
 * to a file, so installing another version affects every user of them.
 */
#include "dds/DDSrzSatz.h"

#include "platform/number.h"

#include <algorithm>
#include <utility>

// Must stay ascending for the binary search in DDSrzSatzIndex, and in step with fuer_alle, because
// a position here is also the position in the layout table. The numbers are plain decimals: record
// 0010 is 10, as a leading zero would make the literal octal.
const std::array<std::int32_t, 28> kDDSrzSatzarten = {0,   10,  100, 101, 110, 111, 115, 120, 121, 122,
                                                      123, 130, 131, 132, 200, 201, 210, 250, 300, 500,
                                                      510, 520, 521, 600, 605, 610, 850, 860};

// Versions are ordered as decimal fractions, not by their parts: 1.12 lies below 1.2, and the
// thresholds in the layout functions rely on that.
double DDSrzVersionWert(const std::string& version) {
    return platform::atof_c(version);
}

bool IsDDSrzVersionZulaessig(double v, bool strict) {
    // Values between the listed points are refused, 1.015 for example, and so is anything below
    // 1.0. Above 2.7 only the non-strict mode accepts a version; the layout functions then use
    // their last or open-ended branch.
    return v == 1.0 || v == 1.01 || (v >= 1.02 && v <= 2.7) || (v > 2.7 && !strict);
}

namespace {

using L = DDSrzLayout;

// The widths of an 0300 record up to its version-dependent tail.
std::vector<std::int32_t> leistung(std::initializer_list<std::int32_t> rest) {
    // These 22 widths add up to 181, and each tail passed in adds 43, giving 224. A new tail has
    // to keep that sum, and its type string needs 22 codes plus one for each tail field.
    std::vector<std::int32_t> w = {8, 30, 2, 8, 6, 7, 1, 1, 30, 30, 1, 6, 2, 8, 7, 7, 7, 7, 7, 4, 1, 1};
    w.insert(w.end(), rest);
    return w;
}

// The widths of an 0200 record up to its version-dependent tail.
std::vector<std::int32_t> rechnung(std::initializer_list<std::int32_t> rest) {
    // These 16 widths add up to 104; the tails in satz0200 each add 120, again giving 224.
    std::vector<std::int32_t> w = {8, 8, 1, 10, 9, 2, 15, 5, 10, 9, 3, 9, 1, 1, 3, 10};
    w.insert(w.end(), rest);
    return w;
}

L kontrollsatz(double v) {
    // The widths are the same for every version; only the type codes of fields 12, 13 and 14 vary.
    // The tests run upwards, so 1.12 still takes the second branch while 1.2 takes the third.
    std::vector<std::int32_t> w = {4, 11, 5, 4, 12, 8, 4, 4, 4, 4, 3, 1, 12, 1, 147};
    if (v == 1.0 || v == 1.01)
        return {w, "NNNNADAAAANA--X"};
    if (v <= 1.12)
        return {w, "NNNNADAAAANAAAX"};
    if (v <= 1.99)
        return {w, "NNNNADAAAANAAA-"};
    if (v <= 2.7)
        return {w, "NNNNADAAAANAAAX"};
    return {w, "NNNNADAAAANAAA-"};
}

L satz0010(double v) {
    // Later versions cut new fields out of the tail, 168 = 20 + 148 and then 148 = 18 + 130, so
    // the indexes of the fields before it stay valid.
    if (v < 2.2)
        return {{4, 12, 8, 4, 4, 4, 4, 3, 1, 12, 168}, "NADAAAANAAAX"};
    if (v <= 2.5)
        return {{4, 12, 8, 4, 4, 4, 4, 3, 1, 12, 20, 148}, "NADAAAANAAAAX"};
    return {{4, 12, 8, 4, 4, 4, 4, 3, 1, 12, 20, 18, 130}, "NADAAAANAAAAAX"};
}

L satz0200(double v) {
    if (v < 1.03)
        return {rechnung({120}), "DDANNNNNNNNNNANN-"};
    // 1.25 has to be picked out before the range test below, which would otherwise give it the two
    // 20-wide fields. It shares its layout with 2.2 and later. The exact comparison works because
    // 1.25 has an exact binary representation.
    if (v == 1.25 || v >= 2.2)
        return {rechnung({1, 1, 8, 1, 109}), "DDANNNNNNNNNNANNAANA-"};
    if (v < 1.99)
        return {rechnung({1, 1, 8, 1, 20, 20, 69}), "DDANNNNNNNNNNANNAANAAA-"};
    if (v < 2.1)
        return {rechnung({1, 1, 8, 1, 10, 99}), "DDANNNNNNNNNNANNAANAN-"};
    return {rechnung({1, 1, 8, 1, 10, 10, 89}), "DDANNNNNNNNNNANNAANANN-"};
}

L satz0300(double v) {
    if (v < 1.05)
        return {leistung({43}), "DANANNAAAAAANANNNNNNAN-"};
    if (v < 1.25)
        return {leistung({6, 1, 36}), "DANANNAAAAAANANNNNNNANNA-"};
    // Same widths as the branch above, but the two-wide field 12 changes from N to A. It is N
    // again from 1.99 and A once more from 2.5, so the type strings can't be merged even where the
    // widths agree.
    if (v == 1.25)
        return {leistung({6, 1, 36}), "DANANNAAAAAAAANNNNNNANNA-"};
    if (v < 1.99)
        return {leistung({6, 1, 1, 4, 31}), "DANANNAAAAAAAANNNNNNANNAAN-"};
    if (v < 2.1)
        return {leistung({6, 1, 1, 10, 25}), "DANANNAAAAAANANNNNNNANNAAN-"};
    if (v < 2.2)
        return {leistung({6, 1, 1, 35}), "DANANNAAAAAANANNNNNNANNAA-"};
    if (v < 2.5)
        return {leistung({6, 1, 1, 4, 31}), "DANANNAAAAAANANNNNNNANNAAN-"};
    if (v < 2.6)
        return {leistung({6, 1, 1, 4, 31}), "DANANNAAAAAAAANNNNNNANNAAN-"};
    return {leistung({6, 1, 1, 4, 15, 16}), "DANANNAAAAAAAANNNNNNANNAANA-"};
}

L satz0510(double v) {
    // The first eight widths never change. The ten-wide field 8 exists only below 2.1, is part of
    // the tail in 2.1, and from 2.2 the same 97 characters are cut into 4 + 20 + 73. From 2.5
    // field 5 is A instead of N.
    if (v < 2.1)
        return {{29, 1, 7, 1, 6, 2, 80, 1, 10, 87}, "AANAANAAN-"};
    if (v < 2.2)
        return {{29, 1, 7, 1, 6, 2, 80, 1, 97}, "AANAANAA-"};
    if (v < 2.5)
        return {{29, 1, 7, 1, 6, 2, 80, 1, 4, 20, 73}, "AANAANAANA-"};
    return {{29, 1, 7, 1, 6, 2, 80, 1, 4, 20, 73}, "AANAAAAANA-"};
}

template <std::int32_t T> void setze(const DDSrzLayout& l) {
    // The list handed to SetFeldLaengen ends with an extra 0 that the tables leave out; the type
    // string gets no counterpart.
    std::vector<std::int32_t> w = l.laengen;
    w.push_back(0);
    DDSrzSatz<T>::SetFeldLaengen(std::span<const std::int32_t>(w));
    DDSrzSatz<T>::SetFeldTypen(l.typen);
}

template <std::int32_t T>
std::unique_ptr<CSatz> neu(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei) {
    return std::make_unique<DDSrzSatz<T>>(satzIndex, laufendeNr, datei);
}

// Hexadecimal type code of a decimal type number: 100 gives 0x0100.
constexpr std::int32_t hex(std::int32_t n) {
    // Puts each decimal digit into its own four bits: 521 gives 5 << 8 | 2 << 4 | 1 = 0x0521. The
    // thousands digit is not reduced, so the argument must lie in 0 to 9999.
    return ((n / 1000) << 12) | ((n / 100 % 10) << 8) | ((n / 10 % 10) << 4) | (n % 10);
}

// Calls f.template operator()<hex code>() for every record type.
template <class F> void fuer_alle(F&& f) {
    // The order has to match kDDSrzSatzarten, since DDSrzSatzLayout numbers the calls as they
    // come. A new type needs an entry in both places and a case in DDSrzLayoutFuer.
    f.template operator()<0x0000>();
    f.template operator()<0x0010>();
    f.template operator()<0x0100>();
    f.template operator()<0x0101>();
    f.template operator()<0x0110>();
    f.template operator()<0x0111>();
    f.template operator()<0x0115>();
    f.template operator()<0x0120>();
    f.template operator()<0x0121>();
    f.template operator()<0x0122>();
    f.template operator()<0x0123>();
    f.template operator()<0x0130>();
    f.template operator()<0x0131>();
    f.template operator()<0x0132>();
    f.template operator()<0x0200>();
    f.template operator()<0x0201>();
    f.template operator()<0x0210>();
    f.template operator()<0x0250>();
    f.template operator()<0x0300>();
    f.template operator()<0x0500>();
    f.template operator()<0x0510>();
    f.template operator()<0x0520>();
    f.template operator()<0x0521>();
    f.template operator()<0x0600>();
    f.template operator()<0x0605>();
    f.template operator()<0x0610>();
    f.template operator()<0x0850>();
    f.template operator()<0x0860>();
}

// Decimal type number of a hexadecimal type code: 0x0100 gives 100.
constexpr std::int32_t dezimal(std::int32_t h) {
    return ((h >> 12) & 0xF) * 1000 + ((h >> 8) & 0xF) * 100 + ((h >> 4) & 0xF) * 10 + (h & 0xF);
}

} // namespace

// Takes the decimal type number, not the hexadecimal code, and builds a new layout on each call
// without installing it. Numbers outside the switch give an empty layout.
DDSrzLayout DDSrzLayoutFuer(std::int32_t satzart, double v) {
    switch (satzart) {
    case 0:
        return kontrollsatz(v);
    case 10:
        return satz0010(v);
    case 100:
        // From 1.99 field 6 grows from 5 to 10 characters and the tail shrinks from 7 to 2. The
        // total stays the same, but the fields between them start five characters later.
        return v < 1.99 ? L{{40, 40, 20, 20, 40, 3, 5, 40, 8, 1, 7}, "AAAAAAAADN-"}
                        : L{{40, 40, 20, 20, 40, 3, 10, 40, 8, 1, 2}, "AAAAAAAADN-"};
    case 101:
        return {{10, 30, 30, 60, 94}, "AAAA-"};
    case 110:
        return v < 1.99 ? L{{40, 40, 20, 20, 8, 1, 10, 30, 5, 30, 3, 17}, "AAAADNAAAAA-"}
                        : L{{40, 40, 20, 20, 8, 1, 10, 30, 10, 30, 3, 12}, "AAAADNAAAAA-"};
    case 111:
        return {{30, 30, 60, 94}, "AAA-"};
    case 115:
        return {{30, 30, 30, 30, 30, 30, 30, 14}, "AAAAAAA-"};
    case 120:
        return {{12, 7, 4, 3, 3, 5, 1, 8, 8, 8, 8, 4, 8, 5, 2, 30, 108}, "ANNAAANDDDDNDNNA-"};
    case 121:
        return {{10, 8, 45, 45, 1, 20, 20, 20, 8, 8, 1, 1, 1, 1, 1, 2, 2, 2, 18}, "ANAAAAAADDNNNNNNNNA-"};
    case 122:
        return {{10, 40, 3, 46, 9, 40, 9, 3, 45, 9}, "AAAAAAAAA-"};
    case 123:
        return {{3, 5, 1, 8, 8, 8, 8, 8, 5, 2, 30, 30, 60, 48}, "AANDDDDDNNAAA-"};
    case 130:
        return {{8, 10, 50, 136, 1, 8, 1, 10}, "NNAAADAN"};
    case 131:
        return {{34, 11, 143, 1, 35}, "AAAAA"};
    case 132:
        return {{2, 7, 8, 207}, "NNN-"};
    case 200:
        return satz0200(v);
    case 201:
        return {{5, 10, 209}, "NN-"};
    case 210:
        return {{20, 20, 184}, "AA-"};
    case 250:
    case 600:
        return {{60, 60, 60, 44}, "AAA-"};
    case 300:
        return satz0300(v);
    case 500:
        // Four service groups of five fields (29, 1, 7, 1, 8) come first, then four pairs of 6 and
        // 2. ClassifyLaborkosten counts on this stride of five: group 2 has its amount in field
        // 12.
        return {{29, 1, 7, 1, 8, 29, 1, 7, 1, 8, 29, 1, 7, 1, 8, 29, 1, 7, 1, 8, 6, 2, 6, 2, 6, 2, 6, 2, 8},
                "AANAAAANAAAANAAAANAAANANANAN-"};
    case 510:
        return satz0510(v);
    case 520:
    case 521:
        return {{80, 80, 64}, "AAA"};
    case 605:
        return {{6, 218}, "AA"};
    case 610:
        return {{6, 180, 38}, "AA-"};
    case 850:
        // From 2.3 a ten-wide field is cut from the front of the tail, 185 = 10 + 175.
        return v < 2.3 ? L{{5, 12, 22, 185}, "NAA-"} : L{{5, 12, 22, 10, 175}, "NAAA-"};
    case 860:
        return {{8, 10, 8, 7, 191}, "NADN-"};
    default:
        return {};
    }
}

void SetDDSrzLayouts(double v) {
    // T is a hexadecimal code while the layout switch works on decimal numbers, hence the
    // conversion: 0x0510 asks for 510.
    fuer_alle([v]<std::int32_t T>() { setze<T>(DDSrzLayoutFuer(dezimal(T), v)); });
}

void SetDDSrzVersionsLayout() {
    // Isolates the four characters at offset 56 as field 1, the place that field 9 has in every
    // kontrollsatz layout (4 + 11 + 5 + 4 + 12 + 8 + 4 + 4 + 4 = 56). It needs no version, but
    // SetDDSrzLayouts must follow before record 0000 is read with its regular indexes.
    setze<0x0000>(DDSrzLayout{{56, 4, 164}, "-A-"});
}

CSatzLayout* DDSrzSatzLayout(std::int32_t satzart) {
    // Built once, on the first call. It stores addresses and not copies, so layouts installed
    // later are seen without rebuilding it.
    static const std::array<CSatzLayout*, kDDSrzSatzarten.size()> layouts = [] {
        std::array<CSatzLayout*, kDDSrzSatzarten.size()> a{};
        std::size_t k = 0;
        fuer_alle([&]<std::int32_t T>() { a[k++] = &DDSrzSatz<T>::Layout(); });
        return a;
    }();
    const int index = DDSrzSatzIndex(satzart);
    return index < 0 ? nullptr : layouts[static_cast<std::size_t>(index)];
}

int DDSrzSatzIndex(std::int32_t satzart) {
    // The type numbers stand in ascending order, as fuer_alle visits them.
    auto it = std::lower_bound(kDDSrzSatzarten.begin(), kDDSrzSatzarten.end(), satzart);
    // The search stops at the first number not below satzart, so equality must be tested too: 115
    // gives 6, while 116 stops at 120 and gives -1.
    if (it == kDDSrzSatzarten.end() || *it != satzart)
        return -1;
    return static_cast<int>(it - kDDSrzSatzarten.begin());
}

std::string_view DDSrzFeld(std::int32_t satzart, std::string_view daten, int i,
                           const CAbrechnungsDatei* datei) {
    CSatzLayout* layout = DDSrzSatzLayout(satzart);
    if (!layout)
        return CSatz::kKeinFeld;
    // Runs before the split below, and only for a listed type, so hex gets a number within its
    // range.
    CSatz::PruefeSatzLayout(*layout, hex(satzart), datei);
    return CSatz::FeldNachLayout(*layout, daten, i);
}

bool CheckDDSrzFelder(std::int32_t satzart, std::string_view daten, const CAbrechnungsDatei* datei, int& feld,
                      std::string& inhalt, char& typ) {
    CSatzLayout* layout = DDSrzSatzLayout(satzart);
    // An unlisted type has nothing to check and counts as passed; feld, inhalt and typ are left as
    // the caller set them.
    if (!layout)
        return true;
    CSatz::PruefeSatzLayout(*layout, hex(satzart), datei);
    return CSatz::CheckFelderAuf(*layout, daten, feld, inhalt, typ);
}

std::unique_ptr<CSatz> ErzeugeDDSrzSatz(std::int32_t satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                        CAbrechnungsDatei* datei) {
    std::unique_ptr<CSatz> satz;
    // Keeps hex within four digits; 10000 would spill over into 0xA000.
    if (satzart < 0 || satzart > 9999)
        return satz;
    const std::int32_t code = hex(satzart);
    // The type is known only at run time, so every instantiation is compared with it. The codes
    // are distinct, so at most one record is created; for an unlisted number the result stays null
    // and the caller has to test for that.
    fuer_alle([&]<std::int32_t T>() {
        if (T == code)
            satz = neu<T>(satzIndex, laufendeNr, datei);
    });
    return satz;
}
