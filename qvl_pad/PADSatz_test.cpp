/*
 * Checks the PAD record types through their class-wide layouts, the record objects built from
 * text, the field views and the date and number conversions. The layouts are shared by the whole
 * process and SetPADSatzLayouts replaces them, so a test that reads fields sets the form it needs
 * first and does not rely on what another test left. The small templates turn a type's current
 * layout into a sum or a string that can be compared. The conversions are plain functions of their
 * text and need no layout; the fast number reading is compared with a slow reference over
 * generated fields.
 */
#include "qvl_pad/PADSatz.h"

#include "tests/fixtures/pad_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fixtures::pad::satz;
using fixtures::pad::txt;

namespace {

// Adds only the first m_anzahl lengths, the fields the layout has in its current form. The result
// changes when SetPADSatzLayouts switches the form.
template <class Satz> int summe() {
    const CSatzLayout& l = Satz::GetLayout();
    int s = 0;
    for (int i = 0; i < l.m_anzahl; ++i)
        s += l.m_laengen[static_cast<std::size_t>(i)];
    return s;
}

// Reads the letters as a C string, so the count ends at the first zero character and is
// independent of m_anzahl. That lets the test find a layout with a letter too many or too few.
template <class Satz> std::size_t buchstaben() {
    return std::string(Satz::GetLayout().m_typen.data()).size();
}

template <class Satz> std::string typen() {
    return std::string(Satz::GetLayout().m_typen.data());
}

} // namespace

TEST(PADSatz, EveryLayoutCoversTheBodyWithOneLetterPerField) {
    for (bool strict : {false, true}) {
        for (const char* version : {"000000", "000100"}) {
            // Must come before the rows are built: they store numbers taken from the layouts at
            // that moment, not references to them.
            SetPADSatzLayouts(version, strict);
            struct Row {
                const char* code;
                int laenge;
                int anzahl;
                std::size_t letters;
            };
            // 0320 is left out because its fields cover one character less than the body; it has
            // its own expectations below.
            const Row rows[] = {
                {"0000", summe<PADSatz0000>(), PADSatz0000::GetLayout().m_anzahl, buchstaben<PADSatz0000>()},
                {"0100", summe<PADSatz0100>(), PADSatz0100::GetLayout().m_anzahl, buchstaben<PADSatz0100>()},
                {"0200", summe<PADSatz0200>(), PADSatz0200::GetLayout().m_anzahl, buchstaben<PADSatz0200>()},
                {"0300", summe<PADSatz0300>(), PADSatz0300::GetLayout().m_anzahl, buchstaben<PADSatz0300>()},
                {"0310", summe<PADSatz0310>(), PADSatz0310::GetLayout().m_anzahl, buchstaben<PADSatz0310>()},
                {"0400", summe<PADSatz0400>(), PADSatz0400::GetLayout().m_anzahl, buchstaben<PADSatz0400>()},
                {"0410", summe<PADSatz0410>(), PADSatz0410::GetLayout().m_anzahl, buchstaben<PADSatz0410>()},
                {"0500", summe<PADSatz0500>(), PADSatz0500::GetLayout().m_anzahl, buchstaben<PADSatz0500>()},
                {"0600", summe<PADSatz0600>(), PADSatz0600::GetLayout().m_anzahl, buchstaben<PADSatz0600>()},
                {"0700", summe<PADSatz0700>(), PADSatz0700::GetLayout().m_anzahl, buchstaben<PADSatz0700>()},
                {"0800", summe<PADSatz0800>(), PADSatz0800::GetLayout().m_anzahl, buchstaben<PADSatz0800>()},
                {"0900", summe<PADSatz0900>(), PADSatz0900::GetLayout().m_anzahl, buchstaben<PADSatz0900>()},
                {"0990", summe<PADSatz0990>(), PADSatz0990::GetLayout().m_anzahl, buchstaben<PADSatz0990>()},
            };
            for (const Row& r : rows) {
                EXPECT_EQ(r.laenge, 113) << r.code << " " << version;
                EXPECT_EQ(r.letters, static_cast<std::size_t>(r.anzahl)) << r.code << " " << version;
            }
            // 15 header characters and 112 of fields end at record offset 126, which leaves offset
            // 127 uncovered.
            EXPECT_EQ(summe<PADSatz0320>(), 112);
            EXPECT_EQ(buchstaben<PADSatz0320>(), 10u);
            const char filler = strict ? 'X' : '-';
            // The third field of 0100 follows the strict setting: "AAXZ" when strict, "AA-Z"
            // otherwise.
            EXPECT_EQ(typen<PADSatz0100>(), std::string("AA") + filler + "Z");
            EXPECT_EQ(typen<PADSatz0200>(), "ANAAAA---Z"); // the unread fields take anything either way
            EXPECT_EQ(typen<PADSatz0700>(), "2AANNANANANANAAANZ");
        }
    }
}

TEST(PADSatz, TheVersionSwitchesBetweenPlainAndExtendedForm) {
    struct Case {
        const char* version;
        int felder0300;
        char kopf4, kontroll1;
    };
    // The value of the leading digits decides, not the text's length or padding: "000100" is 100
    // and "1     " is 1, both extended, while "ABCDEF" has no leading digits and counts as 0, like
    // "000000".
    const Case cases[] = {{"000000", 11, 'A', '-'},
                          {"000100", 15, 'N', 'N'},
                          {"ABCDEF", 11, 'A', '-'},
                          {"1     ", 15, 'N', 'N'}};
    for (const Case& c : cases) {
        SetPADSatzLayouts(c.version, false);
        EXPECT_EQ(PADSatz0300::GetLayout().m_anzahl, c.felder0300) << c.version;
        EXPECT_EQ(PADSatz0000::GetLayout().m_typen[4], c.kopf4) << c.version;
        EXPECT_EQ(PADSatz0990::GetLayout().m_typen[1], c.kontroll1) << c.version;
    }

    // In the plain form fields 11 and 12 of 0300 do not exist and field 9 is the filler.
    SetPADSatzLayouts("000000", false);
    // Eleven pieces for fields 0 to 10, 30+40+8+6+6+1+1+1+3+15+2 = 113 characters. The 15 blanks
    // begin at body offset 96 and are field 9; the last two are the line end.
    const std::string body = txt("Nr 1", 30) + txt("Name", 40) + "24121965" + "010315" + "310315" + "1" +
                             "0" + " " + "007" + txt("", 15) + "  ";
    auto s = MakePADSatz(300, 0, 1, nullptr, satz("012345", "R00001", "300", body).c_str());
    ASSERT_NE(s, nullptr);
    // An index past the layout's last field gives the text "-/-" instead of failing.
    EXPECT_EQ(s->GetFeld(11), "-/-");
    EXPECT_EQ(s->GetFeld(12), "-/-");
    EXPECT_EQ(s->GetFeld(9), std::string(15, ' '));
    EXPECT_EQ(s->m_satzart, 300);
    EXPECT_EQ(s->m_satzartText, "0300");
}

TEST(PADSatz, LineEndFieldsAndTheUncoveredLastCharacterOf0320) {
    SetPADSatzLayouts("000000", true);
    // These nine fields take 110 characters, so what is appended starts at record offset 15 + 110
    // = 125.
    const std::string vorn = txt("Text", 30) + "a" + "b" + "0001" + "00000002" + "00000003" + "0000000004" +
                             txt("Text", 27) + txt("", 21);
    struct Case {
        std::string ende; // record offsets 125 to 127
        bool ok;
    };
    // Only the first two characters form the line end field: two blanks or CR LF pass, a blank
    // with LF or two letters do not. The third character may be anything, as no field checks it.
    const Case cases[] = {{"  x", true}, {"\r\nZ", true}, {"   ", true}, {" \nx", false}, {"ab ", false}};
    for (const Case& c : cases) {
        auto s = MakePADSatz(320, 0, 1, nullptr, satz("012345", "R00001", "320", vorn + c.ende).c_str());
        int feld = -1;
        std::string inhalt;
        char typ = 0;
        EXPECT_EQ(s->CheckFelder(feld, inhalt, typ), c.ok) << c.ende;
        if (!c.ok) {
            EXPECT_EQ(typ, 'Z');
        }
    }
    // The number fields of 0320 are still checked.
    auto s = MakePADSatz(320, 0, 1, nullptr,
                         satz("012345", "R00001", "320", txt("Text", 30) + "ab" + "00x1").c_str());
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_FALSE(s->CheckFelder(feld, inhalt, typ));
    // Field indexes start at 0: 30 characters, "a" and "b" are fields 0 to 2, so "00x1" is field
    // 3.
    EXPECT_EQ(feld, 3);
    EXPECT_EQ(MakePADSatz(390, 0, 1, nullptr, nullptr), nullptr);
}

TEST(PADSatz, DateConversions) {
    struct Case {
        const char* ein;
        const char* aus;
    };
    // The first two rows lie on either side of the century change: 90 becomes 2090, 91 becomes
    // 1991.
    const Case kurz[] = {{"311290", "20901231"},
                         {"010191", "19910101"},
                         {"000000", "00000000"},
                         {"      ", "00000000"},
                         {"010302", "20020301"}};
    for (const Case& c : kurz)
        EXPECT_EQ(ConvertDatumTTMMJJ(c.ein), c.aus) << c.ein;
    const Case lang[] = {{"24121965", "19651224"}, {"00000000", "00000000"}, {"        ", "00000000"}};
    for (const Case& c : lang)
        EXPECT_EQ(ConvertDatumTTMMJJJJ(c.ein), c.aus) << c.ein;
}

TEST(PADSatz, NumberFieldValueAsTheReaderTakesIt) {
    EXPECT_EQ(PADZahl("0001234"), 1234);
    EXPECT_EQ(PADZahl("   1234"), 1234); // leading blanks skipped
    EXPECT_EQ(PADZahl("12 34"), 12);     // up to the first other character
    EXPECT_EQ(PADZahl("12-4"), 12);
    // \xB9 is the digit 9 with its high bit set. The 5 is written as \x35 because a plain 5 would
    // be taken into the hexadecimal escape before it.
    EXPECT_EQ(PADZahl(" \xB9\x35"), 0); // a byte above 127 is no digit, nor what follows it
    EXPECT_EQ(PADZahl(""), 0);
    EXPECT_EQ(PADZahl("     "), 0);
    EXPECT_EQ(PADZahl("X12"), 0);
    // 18 digits at most, after the blanks.
    EXPECT_EQ(PADZahl("  1234567890123456789"), 123456789012345678);
    EXPECT_EQ(PADZahl("999999999999999999"), 999999999999999999);
}

// The reading one character at a time, as the field's rule says it.
std::int64_t zahlZeichenweise(std::string_view feld) {
    std::size_t i = 0;
    while (i < feld.size() && feld[i] == ' ')
        ++i;
    std::int64_t wert = 0;
    // n counts digits only, so skipped blanks do not use up the limit; 18 digits always fit in 64
    // bits.
    for (std::size_t n = 0; i < feld.size() && n < 18 && feld[i] >= '0' && feld[i] <= '9'; ++i, ++n)
        wert = wert * 10 + (feld[i] - '0');
    return wert;
}

// Every field of up to eight characters over the bytes next to the digits (and the digits with
// the high bit set) reads as one character at a time would, and only its own characters: the
// field lies between digits that belong to no field.
TEST(PADSatz, NumberFieldReadAtOnceReadsAsCharacterByCharacter) {
    struct Alphabet {
        std::string_view zeichen;
        std::size_t bisLaenge;
    };
    // '/' and ':' are the direct neighbours of '0' and '9'. The longer fields use the smaller
    // alphabet to keep the number of combinations down: 8^6 = 262144 and 5^8 = 390625 at the
    // greatest lengths.
    const Alphabet alphabete[] = {{std::string_view("019/: \xB5\xFF", 8), 6}, {"09:/\xB0", 8}};
    for (const Alphabet& a : alphabete) {
        for (std::size_t laenge = 0; laenge <= a.bisLaenge; ++laenge) {
            // Eight sevens on each side make a read beyond the field visible: "19" would become
            // 197 or more.
            std::string puffer = "77777777" + std::string(laenge, ' ') + "77777777";
            std::vector<std::size_t> stelle(laenge, 0);
            for (;;) {
                for (std::size_t k = 0; k < laenge; ++k)
                    puffer[8 + k] = a.zeichen[stelle[k]];
                const std::string_view feld(puffer.data() + 8, laenge);
                ASSERT_EQ(PADZahl(feld), zahlZeichenweise(feld)) << '[' << feld << ']';
                std::size_t k = 0;
                // Counts like an odometer: a position that wraps goes back to 0 and carries into
                // the next. When all have wrapped, k equals laenge and the length is done; an
                // empty field is tested once and ends here at once.
                while (k < laenge && ++stelle[k] == a.zeichen.size())
                    stelle[k++] = 0;
                if (k == laenge)
                    break;
            }
        }
    }
    EXPECT_EQ(PADZahl("99999999"), 99999999);
    EXPECT_EQ(PADZahl("00000000"), 0);
    EXPECT_EQ(PADZahl("0001000"), 1000);
    EXPECT_EQ(PADZahl("1234"), 1234);
}

// The fields read all at once are those read one by one, whatever the body's length: whole, cut
// inside a field, empty, longer than the layout; and beyond a layout's last field.
TEST(PADSatz, FieldsReadTogetherAreTheFieldsReadOneByOne) {
    SetPADSatzLayouts("000000", false);
    std::string voll;
    // The repeating alphabet gives neighbouring characters different values, so a field shifted by
    // one would show. 120 characters exceed the 113 of a body.
    for (std::size_t i = 0; i < 120; ++i)
        voll += static_cast<char>('A' + i % 26);
    struct Case {
        int satzart;
        const CSatzLayout* layout;
    };
    // 0700 has 18 fields, so 15 stay inside its layout; 0100 has only 4, so asking for 15 goes
    // past its end.
    const Case cases[] = {{700, PADSatzLayout(700)}, {100, PADSatzLayout(100)}};
    for (const Case& c : cases) {
        for (std::size_t laenge = 0; laenge <= voll.size(); ++laenge) {
            PADSatzText x;
            x.m_satzart = c.satzart;
            x.m_layout = c.layout;
            // Only a view: voll must outlive x and stay unchanged while its fields are read.
            x.m_daten = std::string_view(voll).substr(0, laenge);
            const auto f15 = x.GetFelder<15>();
            for (std::size_t i = 0; i < f15.size(); ++i)
                ASSERT_EQ(f15[i], x.GetFeld(static_cast<int>(i))) << c.satzart << " " << laenge << " " << i;
            const auto f3 = x.GetFelder<3>();
            for (std::size_t i = 0; i < f3.size(); ++i)
                ASSERT_EQ(f3[i], x.GetFeld(static_cast<int>(i))) << c.satzart << " " << laenge << " " << i;
        }
    }
    // A whole service line's fields lie in its body where the layout puts them.
    PADSatzText x;
    x.m_satzart = 700;
    x.m_layout = PADSatzLayout(700);
    x.m_daten = std::string_view(voll).substr(0, 113);
    const auto f = x.GetFelder<15>();
    EXPECT_EQ(f[0], "ABCDEF");
    EXPECT_EQ(f[2], "HIJKLMN");
    EXPECT_EQ(f[14], voll.substr(98, 4));
    // Compares addresses: the field must be a view into the body, not equal text elsewhere. The
    // casts make the comparison and any failure message use pointers instead of characters.
    EXPECT_EQ(static_cast<const void*>(f[14].data()), static_cast<const void*>(x.m_daten.data() + 98));
}
