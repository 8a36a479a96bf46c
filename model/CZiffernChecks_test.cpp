#include "model/CZiffernChecks.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"

#include <gtest/gtest.h>

TEST(CZiffernChecks, GroupsAndRangeChecks) {
    CZiffernChecks t;
    ASSERT_TRUE(t.AddGruppe("A", "0101=100-200;0102=50-60"));
    ASSERT_TRUE(t.AddGruppe("B", "0201=1-2"));
    const CZiffernGruppe* a = t.FindGruppe("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_anzahl, 2);
    EXPECT_EQ(t.FindGruppe("a"), nullptr); // names are case-sensitive
    EXPECT_EQ(t.FindGruppe("C"), nullptr);

    struct Case {
        const char* code;
        int wert;
        bool ok;
    } cases[] = {
        {" 0101 ", 150, true}, {"0101", 201, false}, {"0101", 100, true}, {"0101", 99, false},
        {"0102", 60, true},    {"0102", 61, false},  {"9999", -5, true}, // a code without entry passes
    };
    for (const auto& c : cases)
        EXPECT_EQ(a->Check(c.code, c.wert), c.ok) << c.code << " " << c.wert;

    CZiffernGruppe leer;
    EXPECT_TRUE(leer.Check("0101", 1000)); // a group without entries accepts everything
}

TEST(CZiffernChecks, RangeTextParts) {
    CZiffernGruppe g;
    EXPECT_TRUE(g.Parse(";0101;  0102 =5-9;"));
    ASSERT_EQ(g.m_anzahl, 1); // the part without '=' and the empty parts are skipped
    EXPECT_EQ(g.m_eintraege[0].code, "0102");
    EXPECT_EQ(g.m_eintraege[0].min, 5);
    EXPECT_EQ(g.m_eintraege[0].max, 9);

    EXPECT_FALSE(g.Parse("0103=1-2;0101=10")); // '=' without '-'
    EXPECT_EQ(g.m_anzahl, 0);                  // a refused text leaves no entries
    EXPECT_TRUE(g.Check("0103", 99));
}

TEST(CZiffernChecks, RefusedGroupLeavesNothingBehind) {
    CZiffernChecks t;
    ASSERT_TRUE(t.AddGruppe("A", "0101=1-2"));
    EXPECT_FALSE(t.AddGruppe("X", "0301=1-2;0302=5"));
    EXPECT_EQ(t.m_anzahl, 1);
    EXPECT_EQ(t.FindGruppe("X"), nullptr);
    // The slot the refused group would have taken carries none of its entries into the next one.
    ASSERT_TRUE(t.AddGruppe("Y", "0401=1-2"));
    const CZiffernGruppe* y = t.FindGruppe("Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->m_anzahl, 1);
    EXPECT_TRUE(y->Check("0301", 100));
    // A refused replacement keeps the group as it was.
    EXPECT_FALSE(t.AddGruppe("A", "0101=7"));
    EXPECT_FALSE(t.FindGruppe("A")->Check("0101", 3));
}

TEST(CZiffernChecks, ReductionClasses) {
    CZiffernGruppe g;
    ASSERT_TRUE(g.Parse("0101=100-200"));
    struct Case {
        const char* code;
        int wert;
        int jahr;
        int ergebnis;
    } cases[] = {
        {"0101", 190, 2006, 0}, {"0101", 95, 2006, 1}, // 90-180 with 10 %
        {"0101", 85, 2006, 3},  {"0101", 185, 2006, 0}, {"0101", 201, 2006, 3}, {"0101", 95, 2007, 5},
        {"0101", 150, 2007, 4}, {"0101", 201, 2007, 3}, {"0102", 150, 2006, 2}, {"0102", 150, 2007, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.CheckMinderung(c.code, c.wert, 10.0, c.jahr), c.ergebnis) << c.wert << " " << c.jahr;
    EXPECT_EQ(CZiffernGruppe().CheckMinderung("0101", 150, 10.0, 2006), 2);
}

TEST(CZiffernChecks, Capacity) {
    CZiffernChecks t;
    for (int i = 0; i < CZiffernChecks::kMaxGruppen; ++i)
        ASSERT_TRUE(t.AddGruppe("G" + std::to_string(i), "1=1-2"));
    EXPECT_FALSE(t.AddGruppe("G30", "1=1-2"));
    EXPECT_EQ(t.m_anzahl, 30);
    EXPECT_TRUE(t.AddGruppe("G3", "1=5-6")); // a known name is replaced even in a full table
    EXPECT_TRUE(t.FindGruppe("G3")->Check("1", 5));

    CZiffernGruppe g;
    for (int i = 0; i < CZiffernGruppe::kMaxEintraege; ++i)
        ASSERT_TRUE(g.Add(std::to_string(i), 0, 1));
    EXPECT_FALSE(g.Add("30", 0, 1));
    EXPECT_EQ(g.m_anzahl, 30);
}

TEST(CZiffernChecks, LoadingTheSettingsAgainReplacesTheGroups) {
    TestHives hives("ziffern_reload");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "Checks", "A;;B;C;D"));
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "A", "0101=100-200"));
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "B", "0201=1-2"));
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "D", "0401=3")); // refused
    // C has no value: nothing to add.

    CZiffernChecks t;
    EXPECT_EQ(t.LoadFromProfile(app), 1);
    EXPECT_EQ(t.m_anzahl, 2);
    EXPECT_FALSE(t.FindGruppe("A")->Check("0101", 300));

    // The send dialog loads at every opening: new values win and nothing piles up.
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "A", "0101=100-400"));
    EXPECT_TRUE(app.WriteProfileString("Ziffern", "Checks", "A"));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(t.LoadFromProfile(app), 0);
    EXPECT_EQ(t.m_anzahl, 1);
    EXPECT_TRUE(t.FindGruppe("A")->Check("0101", 300));
    EXPECT_EQ(t.FindGruppe("B"), nullptr);
}
