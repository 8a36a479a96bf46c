/*
 * Feeds settings texts to the table and checks which percentage a date gets. The cases fix the
 * rules a change could easily break: strict date comparison, table order over date order, the
 * entry limit and the lifetime of the positive flag.
 */
#include "model/COstabschlagTabelle.h"

#include <gtest/gtest.h>

TEST(COstabschlagTabelle, DefaultTextGivesNoReduction) {
    COstabschlagTabelle t;
    t.Parse("19000101=0");
    EXPECT_EQ(t.m_anzahl, 1);
    EXPECT_EQ(t.Lookup("20150818"), 0.0);
    EXPECT_FALSE(t.m_positiv);
}

TEST(COstabschlagTabelle, LastQualifyingEntryInTableOrderWins) {
    COstabschlagTabelle up;
    up.Parse("19000101=0;20070101=10");
    EXPECT_EQ(up.Lookup("20070101"), 0.0); // a key equal to the date does not apply yet
    EXPECT_EQ(up.Lookup("20070102"), 10.0);
    EXPECT_TRUE(up.m_positiv);

    COstabschlagTabelle down;
    down.Parse("20070101=10;19000101=0");
    // Both keys lie before 2008, so the later entry with 0 hides the 10 percent of the first.
    EXPECT_EQ(down.Lookup("20080101"), 0.0);
}

TEST(COstabschlagTabelle, SpecialKeysPartsAndLimits) {
    COstabschlagTabelle t;
    t.Parse("00000000=50;ohne;20000101=2.5");
    EXPECT_EQ(t.m_anzahl, 2);               // the part without '=' is skipped
    EXPECT_EQ(t.Lookup("20200101"), 2.5);   // decimal point whatever the locale
    EXPECT_EQ(t.Lookup("19991231"), 0.0);   // "00000000" never applies
    EXPECT_EQ(t.Lookup("2000010299"), 2.5); // only the first eight characters count
    EXPECT_EQ(std::string(t.m_eintraege[1].key), "20000101");

    COstabschlagTabelle voll;
    // The keys repeat after ten entries, which shows that duplicates are accepted and take up room
    // like others.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(voll.Add("2001010" + std::to_string(i % 10), 1.0));
    EXPECT_FALSE(voll.Add("20200101", 1.0));
    EXPECT_EQ(voll.m_anzahl, 20);
    voll.Clear();
    EXPECT_EQ(voll.m_anzahl, 0);
    EXPECT_FALSE(voll.m_positiv);
    EXPECT_EQ(voll.Lookup("20200101"), 0.0);
}

TEST(COstabschlagTabelle, ParseKeepsThePositiveFlagUntilCleared) {
    COstabschlagTabelle t;
    t.Parse("20000101=5");
    t.Parse("19000101=0");
    // The second text holds only a zero percentage, so the flag can only come from the first.
    EXPECT_TRUE(t.m_positiv);
    EXPECT_EQ(t.m_anzahl, 1);
}
