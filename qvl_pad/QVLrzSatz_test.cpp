/*
 * Checks how the format version decides the field layouts of the record types, and how record
 * objects, the factory and the digit parser behave on good and bad input. Layouts belong to the
 * class and not to an object, so a test that depends on one sets it first, and a record made
 * earlier is read by whichever layout was set last. The helpers turn the layouts of different
 * record types into plain lengths and letters, so that one loop can compare them all.
 */
#include "qvl_pad/QVLrzSatz.h"

#include "model/CQuzException.h"
#include "qvl_pad/QVLrzDatei.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

// Lengths and letters of a class's layout, the lengths ending at the first 0.
template <class Satz> std::vector<int> laengen() {
    std::vector<int> out;
    for (int l : Satz::GetLayout().m_laengen) {
        if (l == 0)
            break;
        out.push_back(l);
    }
    return out;
}
// The letters are read as zero-terminated text, so the size of the result is the number of letters
// before the first zero byte.
template <class Satz> std::string typen() {
    return std::string(Satz::GetLayout().m_typen.data());
}

// Holds functions and not copied layouts: the table is built once before the version loop, and
// each call must read the layout in force at that moment.
struct LayoutSumme {
    const char* name;
    std::vector<int> (*laengen)();
    std::string (*typen)();
};

template <class Satz> LayoutSumme eintrag(const char* name) {
    return {name, &laengen<Satz>, &typen<Satz>};
}

} // namespace

TEST(QVLrzSatz, EveryLayoutOfEveryVersionFillsTheBodyWithOneLetterPerField) {
    // 0390 is left out because it has no layout to add up.
    const LayoutSumme alle[] = {
        eintrag<QVLrzSatz0000>("0000"), eintrag<QVLrzSatz0100>("0100"), eintrag<QVLrzSatz0200>("0200"),
        eintrag<QVLrzSatz0201>("0201"), eintrag<QVLrzSatz0250>("0250"), eintrag<QVLrzSatz0251>("0251"),
        eintrag<QVLrzSatz0300>("0300"), eintrag<QVLrzSatz0400>("0400"), eintrag<QVLrzSatz0410>("0410"),
        eintrag<QVLrzSatz0500>("0500"), eintrag<QVLrzSatz0600>("0600"), eintrag<QVLrzSatz0700>("0700"),
        eintrag<QVLrzSatz0800>("0800"), eintrag<QVLrzSatz0900>("0900"), eintrag<QVLrzSatz0990>("0990"),
    };
    for (const char* version : {"1.0", "1.1", "1.2", "1.3", "1.4"}) {
        QVLrzDatei::SetSatzLayouts(version, false);
        // Being not strict does not change the filler by itself: 1.0 to 1.3 keep 'X' here, and
        // only the version above 1.3 gets '-'.
        const char filler = std::string(version) == "1.4" ? '-' : 'X';
        for (const LayoutSumme& l : alle) {
            std::vector<int> len = l.laengen();
            std::string t = l.typen();
            // The body is the 128-byte record less its 15-character header, so the field lengths
            // must add up to 113.
            EXPECT_EQ(std::accumulate(len.begin(), len.end(), 0), 113) << l.name << " " << version;
            EXPECT_EQ(t.size(), len.size()) << l.name << " " << version;
            EXPECT_EQ(t.back(), filler) << l.name << " " << version;
        }
    }
}

TEST(QVLrzSatz, VersionsChooseTheirLayouts) {
    struct Case {
        const char* version;
        bool strict;
        int felder0000, felder0300, felder0700, felder0990;
        char filler;
    };
    // The counts include the filler. A version between two generations takes the older one: 1.15
    // gives 0700 the 16 fields of 1.1, while 1.05 stays at the 15 of 1.0. A trailing blank in
    // "1.30 " passes even the strict check, but 1.31 and 2 are accepted only when not strict.
    const Case cases[] = {
        {"1.0", true, 6, 11, 15, 7, 'X'},   {"1.05", true, 6, 11, 15, 7, 'X'},
        {"1.1", true, 6, 11, 16, 7, 'X'},   {"1.15", true, 6, 11, 16, 7, 'X'},
        {"1.2", true, 7, 15, 16, 7, 'X'},   {"1.3", true, 7, 17, 16, 9, 'X'},
        {"1.30 ", true, 7, 17, 16, 9, 'X'}, {"1.31", false, 7, 17, 16, 9, '-'},
        {"2", false, 7, 17, 16, 9, '-'},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(QVLrzDatei::SetSatzLayouts(c.version, c.strict)) << c.version;
        EXPECT_EQ(QVLrzSatz0000::GetLayout().m_anzahl, c.felder0000) << c.version;
        EXPECT_EQ(QVLrzSatz0300::GetLayout().m_anzahl, c.felder0300) << c.version;
        EXPECT_EQ(QVLrzSatz0700::GetLayout().m_anzahl, c.felder0700) << c.version;
        EXPECT_EQ(QVLrzSatz0990::GetLayout().m_anzahl, c.felder0990) << c.version;
        EXPECT_EQ(typen<QVLrzSatz0700>().back(), c.filler) << c.version;
    }
}

TEST(QVLrzSatz, UnsupportedVersionsAreRefusedAndKeepTheLayouts) {
    QVLrzDatei::SetSatzLayouts("1.1", true);
    for (const char* version : {"1.31", "0.9", "V1.3", "", "abc"}) {
        try {
            // Strictness is what refuses 1.31 here, since the same text is accepted when not
            // strict.
            QVLrzDatei::SetSatzLayouts(version, true);
            ADD_FAILURE() << version;
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, -10);
            EXPECT_EQ(e.m_text, std::string("Nicht unterstützte Dateiversion: ") + version);
        }
        // A switch to 1.2 or 1.3 would show as 15 or 17 fields.
        EXPECT_EQ(QVLrzSatz0300::GetLayout().m_anzahl, 11) << version; // still 1.1
    }
}

TEST(QVLrzSatz, FieldsByVersion) {
    // A 0300 body of 113 characters whose positions are easy to tell apart.
    std::string body;
    // The character at offset n is the last digit of n, so a field that starts at the wrong place
    // differs from the expected text.
    for (int i = 0; i < 113; ++i)
        body += static_cast<char>('0' + i % 10);

    QVLrzDatei::SetSatzLayouts("1.2", true);
    QVLrzSatz0300 s1(0, 1, nullptr);
    s1.m_daten = body;
    // Under 1.2 the 15 fields are numbered 0 to 14, and the last runs from 66 to the end of the
    // body (66 + 47 = 113). Field 15 does not exist and gives the text "-/-" instead of an
    // exception.
    EXPECT_EQ(s1.GetFeld(14), body.substr(66, 47)); // the filler
    EXPECT_EQ(s1.GetFeld(15), "-/-");
    EXPECT_EQ(s1.GetFeld(7), body.substr(25, 4));
    EXPECT_EQ(s1.m_satzart, 300);
    EXPECT_EQ(s1.m_satzartText, "0300");

    QVLrzDatei::SetSatzLayouts("1.0", true);
    // The same object now follows the 1.0 layout, whose 11 fields end before number 14.
    EXPECT_EQ(s1.GetFeld(14), "-/-");
    EXPECT_EQ(s1.GetFeld(7), body.substr(25, 1));
    EXPECT_EQ(s1.GetFeld(9), body.substr(29, 10));
    QVLrzSatz0700 s7(0, 1, nullptr);
    s7.m_daten = body;
    EXPECT_EQ(s7.GetFeld(14), body.substr(100, 13));

    QVLrzDatei::SetSatzLayouts("1.3", true);
    EXPECT_EQ(s1.GetFeld(14), body.substr(66, 1));
    EXPECT_EQ(s1.GetFeld(15), body.substr(67, 1));
    EXPECT_EQ(s7.GetFeld(14), body.substr(100, 4));
    // With only 50 characters left, field 13 reaches beyond the body and gives the error text. Its
    // umlaut is the single byte E4, because field texts are not UTF-8.
    s7.m_daten = body.substr(0, 50);
    EXPECT_EQ(s7.GetFeld(13), "^^^Feldl\xE4ngen oder -zeichenfehler ^^^}");
}

TEST(QVLrzSatz, ProvisionalControlRecordGivesTheVersionField) {
    SetQVLKontrollsatzVorlaeufig();
    // After the 15 header characters, the version starts at body offset 14 (6 + 1 + 3 + 4), which
    // is record offset 29.
    std::string satz = std::string(15, 'k') + "000010KTXTANSIV1.3" + std::string(95, ' ');
    auto s = MakeQVLrzSatz(990, -1, 0, nullptr, satz.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetFeld(1), "V1.3"); // record offsets 29 to 32
    EXPECT_EQ(s->m_daten.size(), 113u);
}

TEST(QVLrzSatz, TypeWithoutLayoutIsRefusedWithItsQuotedCode) {
    QVLrzDatei::SetSatzLayouts("1.3", true);
    QVLrzSatz0390 s(0, 1, nullptr);
    // The body has its full length, so the refusal can come only from the missing layout.
    s.m_daten = std::string(113, '0');
    try {
        (void)s.GetFeld(0);
        FAIL();
    } catch (const CSatzLayoutException& e) {
        EXPECT_STREQ(e.what(), "\"0390\"");
    }
    int feld = 0;
    std::string inhalt;
    char typ = 0;
    EXPECT_THROW((void)s.CheckFelder(feld, inhalt, typ), CSatzLayoutException);
}

TEST(QVLrzSatz, FactoryKnowsTheSixteenTypes) {
    const int bekannt[] = {0, 100, 200, 201, 250, 251, 300, 390, 400, 410, 500, 600, 700, 800, 900, 990};
    for (int t : bekannt) {
        auto s = MakeQVLrzSatz(t, 3, 2, nullptr, nullptr);
        ASSERT_NE(s, nullptr) << t;
        EXPECT_EQ(s->m_satzart, t);
        EXPECT_EQ(s->m_satzIndex, 3);
        EXPECT_EQ(s->m_laufendeNr, 2);
        EXPECT_EQ(s->m_daten, "[NULL]");
    }
    for (int t : {1, 10, 99, 202, 350, 1000, -1})
        EXPECT_EQ(MakeQVLrzSatz(t, 0, 1, nullptr, nullptr), nullptr) << t;
}

TEST(QVLrzSatz, NumberFieldsForArithmeticAreDigitsOnly) {
    struct Case {
        const char* feld;
        bool ok;
        std::int64_t wert;
    };
    // Only leading blanks are skipped, so an inner or trailing blank fails. The length limit
    // counts leading zeros too: the last text has 19 digits and is refused although its value is
    // 1.
    const Case cases[] = {
        {"0012345", true, 12345},
        {"  12345", true, 12345},
        {"       ", true, 0},
        {"", true, 0},
        {"-000123", false, 0},
        {"+000123", false, 0},
        {"00#0123", false, 0},
        {"12 45", false, 0},
        {"1234 ", false, 0},
        {"00000000012", true, 12},
        {"99999999999", true, 99999999999},
        {"0000000000000000001", false, 0},
    };
    for (const Case& c : cases) {
        // The start value is one that no case expects, so a success that leaves it unset is
        // noticed.
        std::int64_t wert = -7;
        EXPECT_EQ(digits_value(c.feld, wert), c.ok) << c.feld;
        if (c.ok) {
            EXPECT_EQ(wert, c.wert) << c.feld;
        }
    }
}
