/*
 * Sets how the bodies of QVL records are cut into fields for each file version, converts record
 * text to Windows-1252 and builds the record object for a record type. The layouts are held once
 * per record class, so a call that sets them takes effect for all files and objects using that
 * class, and the last call wins. A record object receives only the body, without the 15 header
 * characters, and the field lengths are counted from there.
 */
#include "qvl_pad/QVLrzSatz.h"

#include "platform/codepage.h"

#include <cstring>
#include <string>

namespace {

// Header and body together are the 128 bytes of a record. The body lengths in SetQVLSatzLayouts
// add up to 113 for each record type and version.
constexpr std::size_t kKopfLaenge = 15;
constexpr std::size_t kNutzLaenge = 113;

// Lengths and letters of one layout; the filler letter is appended to the letters.
template <class Satz>
void setze(std::initializer_list<std::int32_t> laengen, std::string typen, char filler) {
    // The closing 0 of a list ends it and is not a field: the 1.2 list of 0300 has 15 lengths
    // before it, and its layout reports 15 fields.
    Satz::SetFeldLaengen(laengen);
    Satz::SetFeldTypen(typen + filler);
}

} // namespace

void SetQVLSatzLayouts(QVLLayout layout, char filler) {
    // From 1.2 on, the 74 filler characters of the header record are split into a field of 3 and a
    // filler of 71, so the fields before them keep their places.
    const bool ab12 = layout == QVLLayout::v12 || layout == QVLLayout::v13;
    if (ab12)
        setze<QVLrzSatz0000>({11, 12, 8, 4, 4, 3, 71, 0}, "AADNNA", filler);
    else
        setze<QVLrzSatz0000>({11, 12, 8, 4, 4, 74, 0}, "AADNN", filler);

    setze<QVLrzSatz0100>({50, 50, 13, 0}, "AA", filler);
    setze<QVLrzSatz0200>({1, 40, 40, 15, 8, 9, 0}, "AAAAD", filler);
    setze<QVLrzSatz0201>({40, 5, 35, 3, 30, 0}, "ANAA", filler);
    setze<QVLrzSatz0250>({1, 40, 40, 15, 8, 9, 0}, "AAAAD", filler);
    setze<QVLrzSatz0251>({40, 5, 35, 3, 30, 0}, "ANAA", filler);

    // Later versions take new fields out of the filler. From 1.0 to 1.1 the eighth field grows
    // from 1 to 4 characters, which moves the two after it by 3 and cuts the filler from 74 to 71.
    // In 1.2 these 71 become 1 + 7 + 12 + 4 + 47, and in 1.3 the 47 become 1 + 1 + 45. A version
    // without a case here would keep the 0300 layout of the call before.
    switch (layout) {
    case QVLLayout::v10:
        setze<QVLrzSatz0300>({4, 2, 1, 8, 8, 1, 1, 1, 3, 10, 74, 0}, "ANADDNNANA", filler);
        break;
    case QVLLayout::v11:
        setze<QVLrzSatz0300>({4, 2, 1, 8, 8, 1, 1, 4, 3, 10, 71, 0}, "ANADDNNNNA", filler);
        break;
    case QVLLayout::v12:
        setze<QVLrzSatz0300>({4, 2, 1, 8, 8, 1, 1, 4, 3, 10, 1, 7, 12, 4, 47, 0}, "ANADDNNNNANAAA", filler);
        break;
    case QVLLayout::v13:
        setze<QVLrzSatz0300>({4, 2, 1, 8, 8, 1, 1, 4, 3, 10, 1, 7, 12, 4, 1, 1, 45, 0}, "ANADDNNNNANAAAAA",
                             filler);
        break;
    }

    setze<QVLrzSatz0400>({50, 50, 13, 0}, "AA", filler);
    setze<QVLrzSatz0410>({2, 98, 13, 0}, "AA", filler);
    setze<QVLrzSatz0500>({50, 50, 13, 0}, "AA", filler);
    setze<QVLrzSatz0600>({50, 50, 13, 0}, "AA", filler);
    if (layout == QVLLayout::v10)
        setze<QVLrzSatz0700>({8, 1, 7, 4, 8, 1, 7, 1, 7, 1, 7, 1, 7, 40, 13, 0}, "DAANNANANANANA", filler);
    else
        setze<QVLrzSatz0700>({8, 1, 7, 4, 8, 1, 7, 1, 7, 1, 7, 1, 7, 40, 4, 9, 0}, "DAANNANANANANAN", filler);
    setze<QVLrzSatz0800>({50, 50, 13, 0}, "AA", filler);
    setze<QVLrzSatz0900>({1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 5, 1, 8, 54, 0}, "ANANANANANNAN", filler);
    // The 80 filler characters of the older control record become 10 + 8 + 62 in 1.3; the first
    // six fields are the same in both.
    if (layout == QVLLayout::v13)
        setze<QVLrzSatz0990>({6, 4, 4, 4, 4, 11, 10, 8, 62, 0}, "NAAANNAD", filler);
    else
        setze<QVLrzSatz0990>({6, 4, 4, 4, 4, 11, 80, 0}, "NAAANN", filler);
}

// Gives the control record a provisional layout that singles out one field, the four characters
// after the first 14. The full layouts have their fourth field there too (6 + 4 + 4 = 14), so it
// can be read before the version is settled. The next SetQVLSatzLayouts call replaces this layout.
void SetQVLKontrollsatzVorlaeufig() {
    QVLrzSatz0990::SetFeldLaengen({14, 4, 103, 0});
    QVLrzSatz0990::SetFeldTypen("-A-");
}

namespace {

template <class Satz>
std::unique_ptr<CSatz> neu(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei) {
    return std::make_unique<Satz>(satzIndex, laufendeNr, datei);
}

} // namespace

bool QVLZeichensatzWandelt(std::string_view zeichensatz) {
    // Every other identifier counts as one to convert, even an unknown one, so it has to be
    // checked beforehand. The comparison is exact, including letter case.
    return !zeichensatz.empty() && zeichensatz != "ANSI";
}

// Tells whether converting a record can change it, so that a caller can leave out needless
// conversions. ueberAscii says whether the record holds bytes above ASCII.
bool QVLZeichensatzAendert(std::string_view zeichensatz, bool ueberAscii) {
    if (!QVLZeichensatzWandelt(zeichensatz))
        return false;
    if (zeichensatz == "ASC7")
        return true; // its national characters are not looked for: the record is converted
    // A pure ASCII record stays unchanged under a DOS code page only if the platform's conversion
    // maps ASCII to itself, so that is asked rather than assumed.
    return ueberAscii || !platform::oem_keeps_ascii(platform::OemCodePage::cp850);
}

// Converts n bytes in place, one byte for one, so field offsets stay valid. Convert a record only
// once: in code page 850 \x81 becomes \xFC, and a second run would read that \xFC as another
// character.
void QVLZeichensatzNachAnsi(std::string_view zeichensatz, char* satz, std::size_t n) {
    if (!QVLZeichensatzWandelt(zeichensatz))
        return;
    if (zeichensatz == "ASC7")
        Din66003ToAnsi(satz, n);
    else // "C850", "C437" and "ASCI" alike: the DOS code page of German-speaking installations
        platform::oem_to_ansi_inplace(satz, n, platform::OemCodePage::cp850);
}

// Returns the layout shared by the whole record class, not a copy, or null for an unknown type.
// The types here and in MakeQVLrzSatz are the same and must be kept in step.
CSatzLayout* QVLrzSatzLayout(int satzart) {
    switch (satzart) {
    case 0:
        return &QVLrzSatz0000::Layout();
    case 100:
        return &QVLrzSatz0100::Layout();
    case 200:
        return &QVLrzSatz0200::Layout();
    case 201:
        return &QVLrzSatz0201::Layout();
    case 250:
        return &QVLrzSatz0250::Layout();
    case 251:
        return &QVLrzSatz0251::Layout();
    case 300:
        return &QVLrzSatz0300::Layout();
    case 390:
        return &QVLrzSatz0390::Layout();
    case 400:
        return &QVLrzSatz0400::Layout();
    case 410:
        return &QVLrzSatz0410::Layout();
    case 500:
        return &QVLrzSatz0500::Layout();
    case 600:
        return &QVLrzSatz0600::Layout();
    case 700:
        return &QVLrzSatz0700::Layout();
    case 800:
        return &QVLrzSatz0800::Layout();
    case 900:
        return &QVLrzSatz0900::Layout();
    case 990:
        return &QVLrzSatz0990::Layout();
    default:
        return nullptr;
    }
}

// Returns null for an unknown type, whatever the text, so the caller has to test the result.
std::unique_ptr<CSatz> MakeQVLrzSatz(int satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                     CAbrechnungsDatei* datei, const char* satzText) {
    std::unique_ptr<CSatz> satz;
    switch (satzart) {
    case 0:
        satz = neu<QVLrzSatz0000>(satzIndex, laufendeNr, datei);
        break;
    case 100:
        satz = neu<QVLrzSatz0100>(satzIndex, laufendeNr, datei);
        break;
    case 200:
        satz = neu<QVLrzSatz0200>(satzIndex, laufendeNr, datei);
        break;
    case 201:
        satz = neu<QVLrzSatz0201>(satzIndex, laufendeNr, datei);
        break;
    case 250:
        satz = neu<QVLrzSatz0250>(satzIndex, laufendeNr, datei);
        break;
    case 251:
        satz = neu<QVLrzSatz0251>(satzIndex, laufendeNr, datei);
        break;
    case 300:
        satz = neu<QVLrzSatz0300>(satzIndex, laufendeNr, datei);
        break;
    case 390:
        satz = neu<QVLrzSatz0390>(satzIndex, laufendeNr, datei);
        break;
    case 400:
        satz = neu<QVLrzSatz0400>(satzIndex, laufendeNr, datei);
        break;
    case 410:
        satz = neu<QVLrzSatz0410>(satzIndex, laufendeNr, datei);
        break;
    case 500:
        satz = neu<QVLrzSatz0500>(satzIndex, laufendeNr, datei);
        break;
    case 600:
        satz = neu<QVLrzSatz0600>(satzIndex, laufendeNr, datei);
        break;
    case 700:
        satz = neu<QVLrzSatz0700>(satzIndex, laufendeNr, datei);
        break;
    case 800:
        satz = neu<QVLrzSatz0800>(satzIndex, laufendeNr, datei);
        break;
    case 900:
        satz = neu<QVLrzSatz0900>(satzIndex, laufendeNr, datei);
        break;
    case 990:
        satz = neu<QVLrzSatz0990>(satzIndex, laufendeNr, datei);
        break;
    default:
        return nullptr;
    }
    if (!satzText) {
        satz->m_daten = "[NULL]";
    } else {
        // The reader hands over whole records; a shorter text gives what it holds.
        std::size_t laenge = ::strnlen(satzText, kKopfLaenge + kNutzLaenge);
        // 128 characters give a body of 113, 40 give 25, and 15 or fewer give an empty one.
        // Without the comparison the unsigned subtraction would wrap for a text shorter than the
        // header. A zero byte ends the text early, and no terminator is needed within the 128.
        satz->m_daten =
            laenge > kKopfLaenge ? std::string(satzText + kKopfLaenge, laenge - kKopfLaenge) : std::string();
    }
    return satz;
}
