#include "model/CRechnung.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

struct Satz : CSatzTyp<Satz> {
    // The type is passed as a hexadecimal code; the record stores it as the decimal number its
    // digits spell, so 0x0300 is found as 300.
    Satz(int index, std::int32_t typ) : CSatzTyp(index, index + 1, typ, nullptr) {}
};

int g_rechnungenZerstoert = 0;

struct TestRechnung : CRechnung {
    using CRechnung::CRechnung;
    ~TestRechnung() override { ++g_rechnungenZerstoert; }
};

} // namespace

TEST(CRechnung, StartValues) {
    CRechnung r(2, 3, 10, "000123", 51, CSatzPosition{}, 2, nullptr);
    EXPECT_EQ(r.m_index, 2);
    EXPECT_EQ(r.m_nummer, 3);
    EXPECT_EQ(r.m_ersterSatz, 10);
    EXPECT_EQ(r.m_sysRechNr, "000123");
    EXPECT_EQ(r.m_kennzWert, 51);
    EXPECT_EQ(r.m_waehrung, 2);
    EXPECT_EQ(r.m_anzahlSaetze, 0);
    EXPECT_EQ(r.m_betrag, -1);
    EXPECT_EQ(r.m_betrag2, 0);
    EXPECT_EQ(r.m_betrag3, 0);
    EXPECT_EQ(r.m_betrag4, -1);
    EXPECT_EQ(r.m_betrag5, -1);
    EXPECT_EQ(r.m_anlagen, 0);
    EXPECT_EQ(r.m_zaehler, 0);
    EXPECT_EQ(r.m_text, "");
    // The single byte 0xFC must come through unchanged, with no conversion to another encoding.
    EXPECT_EQ(CRechnung(0, 1, 0, "", 0, {}, 0, nullptr, "M\xFCller").m_text, "M\xFCller");
}

TEST(CRechnung, RecordsOfTheInvoice) {
    CSatzTabelle tabelle;
    tabelle.push_back(std::make_unique<Satz>(0, 0x0000));
    // The invoice starts at slot 1 while the table holds only slot 0, so its first record does not
    // exist yet.
    CRechnung r(0, 1, 1, "000001", 0, CSatzPosition{&tabelle, 1}, 1, nullptr);
    // The reader adds the invoice's records after the invoice exists: the slot must survive the growth.
    for (std::int32_t typ : {0x0100, 0x0200, 0x0300, 0x0300, 0x0100})
        tabelle.push_back(std::make_unique<Satz>(static_cast<int>(tabelle.size()), typ));
    r.m_anzahlSaetze = 4; // the last 0100 opens the next invoice

    EXPECT_EQ(r.GetSatz(-1), nullptr);
    EXPECT_EQ(r.GetSatz(0), tabelle[1].get());
    EXPECT_EQ(r.GetSatz(3), tabelle[4].get());
    EXPECT_EQ(r.GetSatz(4), nullptr);
    EXPECT_EQ(r.FindSatz(300), tabelle[3].get()); // the first of its type
    EXPECT_EQ(r.FindSatz(200), tabelle[2].get());
    EXPECT_EQ(r.FindSatz(0), nullptr); // the record before the invoice does not belong to it

    r.m_anzahlSaetze = 10; // a count beyond the table finds nothing there
    // Record 6 would be slot 7, but the table ends at slot 5. Here the table's size is the limit
    // and not the invoice's count.
    EXPECT_EQ(r.GetSatz(6), nullptr);
}

TEST(CRechnung, AmountText) {
    CRechnung r(0, 1, 0, "", 0, {}, 1, nullptr);
    r.m_betrag = 123456;
    EXPECT_EQ(r.GetBetragText(',', '.'), "1.234,56");
    // A zero character as the separator leaves the thousands ungrouped.
    EXPECT_EQ(r.GetBetragText('.', '\0'), "1234.56");
    // 999 units have no thousands, so the given separator must not appear.
    r.m_betrag = 99999;
    EXPECT_EQ(r.GetBetragText(',', '\''), "999,99");
}

TEST(CRechnung, InvoicesAreDestroyedThroughTheBase) {
    static_assert(std::has_virtual_destructor_v<CRechnung>);
    // Starts the count afresh, so a repeated run in the same process still ends at 2.
    g_rechnungenZerstoert = 0;
    {
        CRechnungTabelle tabelle;
        tabelle.push_back(std::make_unique<TestRechnung>(0, 1, 0, "", 0, CSatzPosition{}, 0, nullptr));
        tabelle.push_back(std::make_unique<TestRechnung>(1, 2, 0, "", 0, CSatzPosition{}, 0, nullptr));
    }
    // The table holds base pointers, so the derived destructor runs only because the base one is
    // virtual.
    EXPECT_EQ(g_rechnungenZerstoert, 2);
}
