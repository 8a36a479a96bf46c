/*
 * These tests pin the record layouts at the version boundaries, the version gate, the record
 * factory and the functions that read a body without a record object. The tests on DDSrzLayoutFuer
 * and the gate work on plain return values. The others depend on layouts shared by all objects of
 * a record class, so each of them calls SetDDSrzLayouts before it reads a field or a layout, and
 * must not count on what an earlier test left behind.
 */
#include "dds/DDSrzSatz.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Every version boundary of the layout table, and values just beside them.
const double kVersionen[] = {1.0,  1.01, 1.02, 1.03, 1.04, 1.05, 1.12, 1.13, 1.24,
                             1.25, 1.26, 1.98, 1.99, 2.0,  2.09, 2.1,  2.19, 2.2,
                             2.29, 2.3,  2.49, 2.5,  2.59, 2.6,  2.7,  2.8,  3.5};

// The three types whose layouts end before the body does.
bool ist_kurz(std::int32_t satzart) {
    // These numbers are decimal, as in kDDSrzSatzarten. The fields of these types cover 214 of the
    // 224 positions, so the last 10 belong to no field.
    return satzart == 111 || satzart == 121 || satzart == 122;
}

} // namespace

TEST(DDSrzSatz, EveryLayoutOfEveryVersionAddsUpToItsBody) {
    for (double v : kVersionen) {
        for (std::int32_t satzart : kDDSrzSatzarten) {
            SCOPED_TRACE(testing::Message() << "version " << v << " type " << satzart);
            DDSrzLayout l = DDSrzLayoutFuer(satzart, v);
            ASSERT_FALSE(l.laengen.empty());
            EXPECT_LE(l.laengen.size(), 31u);
            int summe = std::accumulate(l.laengen.begin(), l.laengen.end(), 0);
            EXPECT_EQ(summe, ist_kurz(satzart) ? 214 : 224);
            // One letter per field; only the letters of the record engine.
            ASSERT_GE(l.typen.size(), l.laengen.size());
            for (std::size_t i = 0; i < l.laengen.size(); ++i)
                EXPECT_NE(std::string_view("ANDX-").find(l.typen[i]), std::string_view::npos)
                    << "field " << i;
        }
    }
    EXPECT_TRUE(DDSrzLayoutFuer(999, 2.7).laengen.empty());
}

TEST(DDSrzSatz, VersionGate) {
    struct Case {
        const char* text;
        bool strict;
        bool ok;
    };
    // Below 1.02 only the exact values 1.0 and 1.01 pass, hence 1.005 and 1.015 fail although they
    // lie between accepted versions. A text without a leading number reads as 0 and fails like
    // 0.9. "1,01" passes because it reads as 1, not as 1.01, and "0,99" reads as 0.
    const Case cases[] = {
        {"1.0", false, true},
        {"1.01", false, true},
        {"1.02", false, true},
        {"1.005", false, false},
        {"1.015", false, false},
        {"0.9", false, false},
        {"", false, false},
        {"abcd", false, false},
        {"2.7", true, true},
        {"2.8", false, true},
        {"2.8", true, false},
        {" 1.5", false, true},
        {"1.5x", false, true},
        // The point is the decimal separator whatever the locale: "1,5" reads as 1.
        {"1,5", false, true},
        {"1,01", false, true},
        {"0,99", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDDSrzVersionZulaessig(DDSrzVersionWert(c.text), c.strict), c.ok)
            << c.text << " " << c.strict;
}

TEST(DDSrzSatz, VersionDecidesTheLayouts) {
    struct Case {
        double v;
        int felder0010, felder0200, felder0300, felder0850;
        char fuellerKontrolle; // letter of control-record field 14
        char leistung12;       // letter of 0300 field 12
    };
    // The layouts do not grow steadily with the version. Field 12 of type 0300 is 'N' up to 1.24,
    // 'A' at 1.25 and 1.26, 'N' again from 1.99 and 'A' from 2.5, and type 0200 goes from 23
    // fields down to 21 and back. A single "from version x on" comparison therefore cannot replace
    // the version ranges.
    const Case cases[] = {
        {1.0, 11, 17, 23, 4, 'X', 'N'},  {1.12, 11, 23, 25, 4, 'X', 'N'}, {1.13, 11, 23, 25, 4, '-', 'N'},
        {1.24, 11, 23, 25, 4, '-', 'N'}, {1.25, 11, 21, 25, 4, '-', 'A'}, {1.26, 11, 23, 27, 4, '-', 'A'},
        {1.99, 11, 22, 27, 4, '-', 'N'}, {2.0, 11, 22, 27, 4, 'X', 'N'},  {2.1, 11, 23, 26, 4, 'X', 'N'},
        {2.2, 12, 21, 27, 4, 'X', 'N'},  {2.3, 12, 21, 27, 5, 'X', 'N'},  {2.5, 12, 21, 27, 5, 'X', 'A'},
        {2.6, 13, 21, 28, 5, 'X', 'A'},  {2.7, 13, 21, 28, 5, 'X', 'A'},  {2.8, 13, 21, 28, 5, '-', 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // Each pass overwrites the layouts of the pass before, so this also shows that nothing of
        // an older version survives a switch.
        SetDDSrzLayouts(c.v);
        EXPECT_EQ(DDSrzSatz0010::GetLayout().m_anzahl, c.felder0010);
        EXPECT_EQ(DDSrzSatz0200::GetLayout().m_anzahl, c.felder0200);
        EXPECT_EQ(DDSrzSatz0300::GetLayout().m_anzahl, c.felder0300);
        EXPECT_EQ(DDSrzSatz0850::GetLayout().m_anzahl, c.felder0850);
        EXPECT_EQ(DDSrzSatz0000::GetLayout().m_typen[14], c.fuellerKontrolle);
        EXPECT_EQ(DDSrzSatz0300::GetLayout().m_typen[12], c.leistung12);
    }
}

TEST(DDSrzSatz, ShortLayoutsLeaveTheirTailUnchecked) {
    SetDDSrzLayouts(2.7);
    DDSrzSatz0121 satz(3, 2, nullptr);
    // The body has its full 224 characters, but the '#' signs stand only in the 10 positions
    // behind the last field. Field 18 is the last one, so asking for field 19 gives the "-/-" of a
    // field that does not exist.
    satz.m_daten = std::string(214, ' ') + "##########";
    int feld = -1;
    std::string inhalt;
    char typ = 0;
    EXPECT_TRUE(satz.CheckFelder(feld, inhalt, typ));
    EXPECT_EQ(satz.GetFeld(19), "-/-");
    EXPECT_EQ(satz.GetFeld(18).size(), 18u);
    // The same body fails where a field covers it.
    DDSrzSatz0200 rechnung(4, 3, nullptr);
    // 58 + 10 + 156 makes 224 characters. The ten characters from position 58 on are field 8, a
    // numeric field, and the 'x' in it breaks the check, which must hand back the field number,
    // the whole content and the type letter.
    rechnung.m_daten = std::string(58, ' ') + "12345x7890" + std::string(156, ' ');
    EXPECT_FALSE(rechnung.CheckFelder(feld, inhalt, typ));
    EXPECT_EQ(feld, 8);
    EXPECT_EQ(inhalt, "12345x7890");
    EXPECT_EQ(typ, 'N');
}

TEST(DDSrzSatz, FactoryKnowsExactlyTheTwentyEightTypes) {
    SetDDSrzLayouts(2.7);
    for (std::int32_t satzart : kDDSrzSatzarten) {
        auto satz = ErzeugeDDSrzSatz(satzart, 7, 3, nullptr);
        ASSERT_NE(satz, nullptr) << satzart;
        // The class is instantiated with hexadecimal digits, 0x0100 (256) for type 0100, while the
        // factory and m_satzart use the decimal number 100. This line guards that conversion.
        EXPECT_EQ(satz->m_satzart, satzart);
        EXPECT_EQ(satz->m_satzIndex, 7);
        EXPECT_EQ(satz->m_laufendeNr, 3);
    }
    for (std::int32_t fremd : {1, 102, 400, 2828, 9999, -1, 10000})
        EXPECT_EQ(ErzeugeDDSrzSatz(fremd, 0, 0, nullptr), nullptr) << fremd;
}

TEST(DDSrzSatz, FieldsOfABodyWithoutRecordObject) {
    SetDDSrzLayouts(2.7);
    for (std::int32_t satzart : kDDSrzSatzarten) {
        auto satz = ErzeugeDDSrzSatz(satzart, 0, 1, nullptr);
        ASSERT_NE(satz, nullptr);
        // A body with a different character at each position, so that every field is told apart.
        std::string daten(224, ' ');
        // The characters run from '!' to 'z' and start again at position 90, so a field read one
        // position too early or too late shows up as different text.
        for (std::size_t k = 0; k < daten.size(); ++k)
            daten[k] = static_cast<char>('!' + k % 90);
        satz->m_daten = daten;
        // The range starts at -1 and goes up to kMaxFelder, so both ways of reading must also
        // agree on field numbers outside the layout.
        for (int i = -1; i <= CSatzLayout::kMaxFelder; ++i)
            EXPECT_EQ(DDSrzFeld(satzart, daten, i, nullptr), satz->GetFeld(i)) << satzart << " " << i;
        int feld[2] = {-1, -1};
        std::string inhalt[2];
        char typ[2] = {0, 0};
        EXPECT_EQ(CheckDDSrzFelder(satzart, daten, nullptr, feld[0], inhalt[0], typ[0]),
                  satz->CheckFelder(feld[1], inhalt[1], typ[1]));
        EXPECT_EQ(feld[0], feld[1]);
        EXPECT_EQ(inhalt[0], inhalt[1]);
        EXPECT_EQ(typ[0], typ[1]);
    }
    // The addresses are compared, not the contents: the lookup has to return the class's own
    // layout, since a copy would miss the next SetDDSrzLayouts.
    EXPECT_EQ(DDSrzSatzLayout(300), &DDSrzSatz0300::Layout());
    EXPECT_EQ(DDSrzSatzLayout(860), &DDSrzSatz0860::Layout());
    // 0 is a real record type, so it must not be taken to mean "no type".
    EXPECT_EQ(DDSrzSatzLayout(0), &DDSrzSatz0000::Layout());
    for (std::int32_t fremd : {1, 102, 400, 2828, 9999, -1, 10000}) {
        EXPECT_EQ(DDSrzSatzLayout(fremd), nullptr) << fremd;
        EXPECT_EQ(DDSrzFeld(fremd, "abc", 0, nullptr), CSatz::kKeinFeld);
    }
}
