/*
 * Loads a one-invoice file, optionally altered by the test, and compares the text and the class 0
 * to 4 that GetMinderungsStatistik gives for it. The helper statistik supplies the fee ranges and
 * the Ost reduction table, so a service's date and unit value decide where it is counted. Before
 * 2007 a value is held against both the full and the reduced range; from 2007 on, a value below
 * the full range counts as reduced.
 */
#include "qvl_pad/QVLrzDatei.h"

#include "model/COstabschlagTabelle.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <fmt/printf.h>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::qvl::Datei;
using fixtures::qvl::Leistung;
using fixtures::qvl::Rechnung;

namespace {

struct Ergebnis {
    int klasse;
    std::string text;
};

// Loads a file of one invoice (group key "01") with these services and takes its statistics.
Ergebnis statistik(const std::vector<Leistung>& leistungen, const std::function<void(Datei&)>& bau = {}) {
    // The load has its own check of service values against the shared groups. Emptying them keeps
    // it out of the way; the ranges for the statistics are passed in separately below.
    GetZiffernChecks().Clear();
    Datei d;
    Rechnung r;
    r.leistungen = leistungen;
    d.rechnungen = {r};
    // bau runs once the invoice is in place, so it can edit d.rechnungen[0] or append further
    // invoices.
    if (bau)
        bau(d);
    fs::path dir = scratch(std::string("qvl_statistik_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    write_file(dir / "M12345.001", d.bytes());
    QVLrzDatei datei((dir / "M12345.001").string(), 1, false, 0, 0);
    EXPECT_TRUE(datei.LoadAll());

    CZiffernChecks gruppen;
    gruppen.AddGruppe("01", "0101=100-200;J=100-200");
    COstabschlagTabelle minderung;
    // No reduction from 1900 and 10 % from 2005. For a service of June 2005 or later the range 100
    // to 200 has the reduced counterpart 90 to 180.
    minderung.Parse("19000101=0;20050101=10");
    Ergebnis e;
    e.klasse = datei.GetMinderungsStatistik(&gruppen, e.text, &minderung);
    return e;
}

// The labels and widths are spelled out here, so a change to the statistics text has to be made in
// both places. The last five counts add up to geprueft in these tests.
std::string text(int leistungen, int geprueft, int u06, int g06, int u07, int g07, int unklar) {
    return fmt::sprintf("Anzahl Leistungen                : %5d\n  davon auf Minderung ueberprueft: %5d\n"
                        "    ungemindert06                  : %5d\n    gemindert06                    : %5d\n"
                        "    ungemindert07                  : %5d\n    gemindert07                    : %5d\n"
                        "    Minderung nicht feststellbar : %5d\n",
                        leistungen, geprueft, u06, g06, u07, g07, unklar);
}

// A service of that year whose unit value is wert (count 1, factor 1).
Leistung leistung(const char* jahr, std::int64_t wert) {
    Leistung l;
    l.datum = std::string(jahr) + "0601";
    l.betrag = wert;
    return l;
}

} // namespace

TEST(QVLrzDateiStatistik, ClassifiesTheServices) {
    struct Case {
        const char* name;
        std::vector<Leistung> leistungen;
        int klasse;
        std::string text;
    };
    // Range ends belong to the range: 200 and 100 count as within. A value in both ranges, such as
    // 150 in 2006, counts as unreduced, while 95 fits the reduced range alone and 85 neither. One
    // reduced service from 2007 on settles class 4 whatever the older ones say; mixed or
    // undeterminable services give 2.
    const Case cases[] = {
        {"no services", {}, 2, text(0, 0, 0, 0, 0, 0, 0)},
        {"one from 2008 below its range decides",
         {leistung("2008", 50), leistung("2006", 150)},
         4,
         text(2, 2, 1, 0, 0, 1, 0)},
        {"before 2007, all unreduced",
         {leistung("2006", 150), leistung("2005", 200)},
         1,
         text(2, 2, 2, 0, 0, 0, 0)},
        // 10 % from 2005 on: 95 lies in 90 to 180.
        {"before 2007, all reduced", {leistung("2006", 95)}, 0, text(1, 1, 0, 1, 0, 0, 0)},
        {"before 2007, both", {leistung("2006", 95), leistung("2006", 150)}, 2, text(2, 2, 1, 1, 0, 0, 0)},
        {"before 2007, not determinable", {leistung("2006", 85)}, 2, text(1, 1, 0, 0, 0, 0, 1)},
        {"from 2007, all within",
         {leistung("2007", 150), leistung("2012", 100)},
         3,
         text(2, 2, 0, 0, 2, 0, 0)},
        {"from 2007, above", {leistung("2009", 201)}, 2, text(1, 1, 0, 0, 0, 0, 1)},
        {"code without range",
         {[] {
             // The group has no range for 0999, so the service is counted but not among the
             // checked ones.
             Leistung l = leistung("2006", 150);
             l.ziffer = "0999";
             return l;
         }()},
         2,
         text(1, 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        Ergebnis e = statistik(c.leistungen);
        EXPECT_EQ(e.klasse, c.klasse) << c.name;
        EXPECT_EQ(e.text, c.text) << c.name;
    }
}

// The unit value is the amount divided by count and factor, the factor being stored in millionths:
// 375 over 2500000 is 150. A zero count or factor is taken as 1, which avoids a division by zero.
// With 6a, 7500 / 0.75 = 10000 is used first; over a count of 100 that is 100 instead of 75.
TEST(QVLrzDateiStatistik, UnitValueFromCountFactorAnd6a) {
    struct Case {
        const char* name;
        Leistung l;
        bool mit6a;
        int klasse;               // 1: unreduced 2006 value, 2: outside (not determinable)
        std::int64_t kennz6a = 1; // 0300 field 6 of an invoice with 6a
    };
    auto l = [](std::int64_t betrag, std::int64_t anzahl, std::int64_t faktor, const char* ziffer = "0101",
                const char* art = " ") {
        Leistung x = leistung("2006", betrag);
        x.anzahl = anzahl;
        x.faktor = faktor;
        x.ziffer = ziffer;
        x.art = art;
        return x;
    };
    const Case cases[] = {
        {"count and factor 0 count as 1", l(150, 0, 0), false, 1},
        {"count 3", l(450, 3, 1000000), false, 1},
        {"factor 2.5", l(375, 1, 2500000), false, 1},
        {"count 0 with factor 2.5", l(375, 0, 2500000), false, 1},
        {"7500 over count 100 is 75 without 6a", l(7500, 100, 1000000), false, 2},
        // With 25 % 6a the amount counts as 10000: a unit value of 100.
        {"6a takes the amount back", l(7500, 100, 1000000), true, 1},
        {"code J keeps its amount", l(7500, 100, 1000000, "J"), true, 2},
        {"kind L keeps its amount", l(7500, 100, 1000000, "0101", "L"), true, 2},
        // Field 7 alone is no 6a: 75 stays below the range (reduced from 2007), where taken back
        // to 100 it would lie within it.
        {"field 6 of 0 is no 6a",
         [&] {
             Leistung x = l(75, 1, 1000000);
             x.datum = "20080601";
             return x;
         }(),
         true, 4, 0},
    };
    for (const Case& c : cases) {
        // Field 6 and the percentage are set together, but the marker that makes the load reduce
        // amounts is not touched. The statistics must take the 6a back from these two fields.
        Ergebnis e = statistik({c.l}, [&](Datei& d) {
            if (c.mit6a) {
                d.rechnungen[0].kennz6a = c.kennz6a;
                d.rechnungen[0].prozent6a = "2500";
            }
        });
        EXPECT_EQ(e.klasse, c.klasse) << c.name << "\n" << e.text;
    }
}

TEST(QVLrzDateiStatistik, InvoicesWithoutGroupOr0300CountButAreNotChecked) {
    // The second invoice has no 0300 record: no group, no 6a, and no crash.
    Ergebnis e = statistik({leistung("2006", 150)}, [](Datei& d) {
        Rechnung ohne;
        ohne.sys = "R00002";
        ohne.mit0300 = false;
        // If it were checked, the 2008 value of 50 would give class 4. It counts in the total of 3
        // only, since its invoice has no group key.
        ohne.leistungen = {leistung("2008", 50), leistung("2006", 150)};
        d.rechnungen.push_back(ohne);
    });
    EXPECT_EQ(e.text, text(3, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(e.klasse, 2); // a service from 2007 on, none within its range

    // The key "02" matches no group, so both services stay unchecked although their values would
    // fit the range of "01".
    Ergebnis fremd = statistik({leistung("2006", 150), leistung("2008", 150)},
                               [](Datei& d) { d.rechnungen[0].schluessel = "02"; });
    EXPECT_EQ(fremd.text, text(2, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(fremd.klasse, 2);
}

TEST(QVLrzDateiStatistik, TinyFactorStaysAboveEveryRange) {
    // 9999999 cents over a factor of one millionth is far beyond any 32-bit value.
    Leistung l = leistung("2008", 9999999);
    // The unit value becomes 9999999000000. Cut to 32 bits it could land within or below the range
    // and give class 3 or 4; it has to stay above, which is not determinable.
    l.faktor = 1;
    Ergebnis e = statistik({l});
    EXPECT_EQ(e.text, text(1, 1, 0, 0, 0, 0, 1));
    EXPECT_EQ(e.klasse, 2);
}
