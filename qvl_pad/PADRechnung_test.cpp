/*
 * Loads small PAD files built in memory and compares the converted QVL records, the invoice
 * amounts and the error texts with expected values. Each test starts from beispiel() or a variant
 * of it, alters a few fields and hands the result to lade(), which writes the file to disk, loads
 * it through CPADDatei and returns a Geladen with the file and the outcome. Records are then read
 * by their position in the conversion, so a test first asserts the outcome and often the list of
 * record types. The expected amounts rest on the fixture's defaults, above all a service amount of
 * 10000 cents dated 2015-03-01.
 */
#include "qvl_pad/PADRechnung.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "qvl_pad/CPADDatei.h"
#include "qvl_pad/QVLrzDatei.h"
#include "tests/fixtures/pad_file.h"

#include <gtest/gtest.h>

#include <fmt/printf.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::pad::Datei;
using fixtures::pad::Leistung;
using fixtures::pad::Rechnung;
using fixtures::pad::txt;

namespace {

// Keeps what a load needs alive. The file receives a bare pointer to the Ost table, so ost is
// declared before datei: members are destroyed in reverse order and the table outlives the file.
// Holding the table by unique_ptr also keeps its address unchanged when a Geladen is moved.
struct Geladen {
    std::unique_ptr<COstabschlagTabelle> ost = std::make_unique<COstabschlagTabelle>();
    std::unique_ptr<CPADDatei> datei;
    // Stays "ok" unless the load raised a CQuzException; then it holds the code, a blank and the
    // text.
    std::string fehler = "ok";

    // The cast relies on the file having been loaded as a PAD file, whose invoices are PADRechnung
    // objects. at() raises for an index the load did not reach.
    PADRechnung& rechnung(int i = 0) {
        return static_cast<PADRechnung&>(*datei->m_pRechnungen.at(static_cast<std::size_t>(i)));
    }
    // The record types in the order built. Comparing the whole list pins the order and the number
    // of records, and so the indices passed to feld().
    std::vector<int> typen(int i = 0) {
        std::vector<int> t;
        for (int k = 0; k < rechnung(i).GetQVLAnzahl(); ++k)
            t.push_back(rechnung(i).GetQVLSatz(k)->m_satzart);
        return t;
    }
    // satz is the position among the converted records, not a type number. It must exist, since
    // GetQVLSatz returns null past the end and the result is dereferenced here.
    std::string feld(int satz, int feld, int i = 0) { return rechnung(i).GetQVLSatz(satz)->GetFeld(feld); }
};

// The Ost text pairs a start date with a percentage: "20050101=10" reduces by 10 % from 2005 on.
// The defaults leave both reductions at zero, so amounts come through unchanged.
Geladen lade(const Datei& d, const char* ost = "19000101=0", double prozent6a = 0.0) {
    // Emptied first, so that a load does not depend on what loads before it left there.
    GetZiffernChecks().Clear();
    Geladen g;
    g.ost->Parse(ost);
    // Naming the directory after the running test keeps tests out of each other's files. There is
    // no current test outside a test body, so lade() can only be called from within one.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path dir = scratch("padrechnung_" + name);
    write_file(dir / "PV012345.DAT", d.bytes());
    g.datei = std::make_unique<CPADDatei>((dir / "PV012345.DAT").string(), 1, false, false, g.ost.get(),
                                          prozent6a, 0, 0);
    // Only CQuzException becomes part of the result; another exception leaves lade() and fails the
    // test. The file object is kept after a refused load.
    try {
        g.datei->LoadAll();
    } catch (const CQuzException& e) {
        g.fehler = std::to_string(e.m_code) + " " + e.m_text;
    }
    return g;
}

// The default version "000100" has a digit other than zero and so selects the extended form, which
// has fields for sex and currency; "000000" selects the plain form. The invoice has one service
// with a time, one text record and totals: 10000 + 500 + 200 - 50 = 10650.
Datei beispiel(const std::string& version = "000100") {
    Datei d;
    d.version = version;
    Rechnung r;
    Leistung l;
    // A time on the service makes the conversion add a time line after it.
    l.zeit = "0930";
    l.betrag2 = 1000;
    l.betrag3 = 500;
    r.leistungen = {l};
    // A whole record body: 50 + 50 + 11 + 2 = 113 characters, the field widths of the 0400 layout.
    r.zusatz = {{"400", txt("Hinweis", 50) + txt("zweiter Text", 50) + txt("", 11) + "  "}};
    r.f7 = 200;
    // Negative on purpose: the converted totals carry the sign in a field of its own ("-") and the
    // amount without it ("00000050").
    r.f9 = -50;
    d.rechnungen = {r};
    return d;
}

} // namespace

TEST(PADRechnung, ConvertsAnInvoiceFieldByFieldIntoTheQVLLayout) {
    Geladen g = lade(beispiel());
    ASSERT_EQ(g.fehler, "ok");
    // These positions are the satz numbers of the table below: 3 is the service, 4 its time line,
    // 5 the text record and 6 the totals. There is no 250 because the patient is the recipient.
    EXPECT_EQ(g.typen(), (std::vector<int>{200, 201, 300, 700, 700, 400, 900}));
    PADRechnung& r = g.rechnung();
    // Every converted record fills its QVL 1.1 layout and passes its strict field check.
    QVLrzDatei::SetSatzLayouts("1.1", true);
    for (int k = 0; k < r.GetQVLAnzahl(); ++k) {
        const CSatz* s = r.GetQVLSatz(k);
        EXPECT_EQ(s->m_daten.size(), 113u) << s->m_satzart;
        // A time line carries a blank in its factor field by the format's own definition.
        if (s->m_satzart == 700 && s->GetFeld(1) == "T")
            continue;
        // CheckFelder reports the field it stopped at through these three variables, which the
        // failure message prints.
        int feld = 0;
        std::string inhalt;
        char typ = 0;
        EXPECT_TRUE(s->CheckFelder(feld, inhalt, typ))
            << s->m_satzart << " field " << feld << " [" << inhalt << "]";
    }
    // satz is the position in the list of types above, feld the index within that record.
    struct Feld {
        int satz, feld;
        std::string wert;
    };
    // In the service record, fields 6, 10 and 12 are the three amounts 10000, 1000 and 500. The
    // totals repeat them with eight digits. Field 10 there, "00007", counts the converted records
    // including the time line and the totals themselves, and field 12 is the final amount.
    const Feld felder[] = {
        {0, 0, "H"},
        {0, 1, txt("Muster", 40)},
        {0, 2, txt("Hans", 40)},
        {0, 3, txt("Berlin", 15)},
        {0, 4, "19651224"}, // the patient is the recipient
        {1, 0, txt("Zusatz", 40)},
        {1, 1, "12345"},
        {1, 2, txt("Berlin", 35)},
        {1, 3, "D  "},
        {2, 0, "ABCD"},
        {2, 1, "01"},
        {2, 2, "X"},
        {2, 3, "20150301"},
        {2, 4, "20150331"},
        {2, 5, "1"},
        {2, 6, "0"},
        {2, 7, "0000"},
        {2, 8, "007"},
        {3, 0, "20150301"},
        {3, 2, "0101   "},
        {3, 3, "0001"},
        {3, 4, "01000000"},
        {3, 5, " "},
        {3, 6, "0010000"},
        {3, 8, "0000100"},
        {3, 10, "0001000"},
        {3, 12, "0000500"},
        {3, 13, txt("Leistung", 40)},
        {3, 14, "0000"},
        {4, 0, "20150301"},
        {4, 1, "T"},
        {4, 3, "0000"},
        {4, 4, "0000000 "},
        {4, 6, "0000000"},
        {4, 8, " 000000"},
        {4, 13, txt("Uhrzeit: 09:30 Uhr", 40)},
        {5, 0, txt("Hinweis", 50)},
        {5, 1, txt("zweiter Text", 50)},
        {6, 0, " "},
        {6, 1, "00010000"},
        {6, 3, "00001000"},
        {6, 5, "00000500"},
        {6, 7, "00000200"},
        {6, 8, "-"},
        {6, 9, "00000050"},
        {6, 10, "00007"},
        {6, 11, " "},
        {6, 12, "00010650"},
    };
    for (const Feld& f : felder)
        EXPECT_EQ(g.feld(f.satz, f.feld), f.wert) << f.satz << "/" << f.feld;
    // 10000 + 500 + 200 - 50. The 1000 of field 10 has its own total but is not part of the
    // invoice amount.
    EXPECT_EQ(r.m_betrag, 10650);
    EXPECT_EQ(r.m_betrag2, 200);
    EXPECT_EQ(r.m_betrag3, -50);
    // 10000 + 500, before the 200 and the -50 of the totals record are applied.
    EXPECT_EQ(r.m_betrag5, 10500);
    // Equal to the invoice amount because the file has a single invoice.
    EXPECT_EQ(g.datei->m_gesamtbetrag, 10650);
    EXPECT_EQ(r.FindQVLSatz(900), r.GetQVLSatz(6));
    EXPECT_EQ(r.GetQVLSatz(7), nullptr);
}

// A patient who differs from the recipient gets a 0250 record between 0201 and 0300. The birth
// date then moves from field 4 of the 0200 record, which becomes zeros, to field 4 of the new one.
TEST(PADRechnung, PatientOtherThanTheRecipientGetsARecordOfItsOwn) {
    struct Case {
        const char* version;
        const char* patient;
        const char* geschlecht;
        bool eigener;
        const char* s;
    };
    // The name is compared by its parts after splitting at commas. In "Muster,,Eva" the empty
    // piece is skipped, so Eva is the second part and differs from Hans; "Bern" as a third part
    // changes nothing.
    const Case cases[] = {
        {"000100", "Muster, Eva", "w", true, "F"},
        {"000100", "Muster, Hans, Bern", "m", false, ""}, // first two parts decide
        {"000100", "Muster,,Eva", "m", true, "M"},
        {"000000", "Muster, Eva", "w", true, " "}, // the plain form has no sex field
    };
    for (const Case& c : cases) {
        Datei d = beispiel(c.version);
        d.rechnungen[0].patient = c.patient;
        d.rechnungen[0].geschlecht = c.geschlecht;
        Geladen g = lade(d);
        ASSERT_EQ(g.fehler, "ok") << c.patient;
        // Position 2 tells the cases apart: 0300 stands there unless a 0250 record pushes it back
        // by one.
        EXPECT_EQ(g.typen()[2], c.eigener ? 250 : 300) << c.patient;
        EXPECT_EQ(g.feld(0, 4), c.eigener ? "00000000" : "19651224") << c.patient;
        if (c.eigener) {
            EXPECT_EQ(g.feld(2, 0), c.s) << c.patient;
            EXPECT_EQ(g.feld(2, 1), txt("Muster", 40));
            EXPECT_EQ(g.feld(2, 2), txt("Eva", 40));
            EXPECT_EQ(g.feld(2, 4), "19651224");
        }
    }
}

namespace {

// The example file with one invoice marked for the 6a reduction, of the group key gruppe, without
// additional records or totals besides its service line: the code ziffer, the amount betrag.
Datei eine_leistung_6a(const char* gruppe, const char* ziffer, std::int64_t betrag) {
    Datei d = beispiel();
    Rechnung& r = d.rechnungen[0];
    // The mark makes the load apply the 6a percentage to this invoice; the percentage passed to
    // lade() has no effect on amounts without it.
    r.kennz6a = 1;
    r.gruppe = gruppe;
    r.zusatz.clear();
    // With both at zero, the invoice amount is just the reduced field-6 amount plus the field-12
    // amount.
    r.f7 = r.f9 = 0;
    // A blank time makes no time line, so the service is record 3 and the totals follow it
    // directly.
    r.leistungen[0].zeit = "    ";
    r.leistungen[0].ziffer = ziffer;
    r.leistungen[0].betrag = betrag;
    return d;
}

} // namespace

// Shows which of the two reductions, 25 % for 6a and 10 % for Ost, reaches which amount, and that
// they are applied one after the other: 10000 becomes 7500 and then 6750, not the 6500 that a
// single cut of 35 % would give.
TEST(PADRechnung, ReductionsOfAServiceLine) {
    struct Case {
        const char* name;
        const char* art;
        const char* ziffer;
        const char* gruppe;
        std::int64_t betrag;
        std::int64_t a; // converted field-6 amount, signed
    };
    // Codes J and j and kind L skip the 6a step and give 9000. Group 40 or 41 with an exempt code
    // skips the Ost step and gives 7500; code 192 lies just outside that range and gets both. The
    // negative amount checks rounding: -333 less 10 % is -299.7, which becomes -300.
    const Case cases[] = {
        {"6a then Ost", " ", "0101", "01", 10000, 6750},
        {"code J", " ", "J", "01", 10000, 9000},
        {"code j", " ", "j", "01", 10000, 9000},
        {"kind L", "L", "0101", "01", 10000, 9000},
        {"group 40, code 150", " ", "150", "40", 10000, 7500},
        {"group 41, code 110", " ", "110", "41", 10000, 7500},
        {"group 40, code 192", " ", "192", "40", 10000, 6750},
        {"negative amount", "L", "0101", "01", -333, -300},
    };
    for (const Case& c : cases) {
        Datei d = eine_leistung_6a(c.gruppe, c.ziffer, c.betrag);
        Leistung& l = d.rechnungen[0].leistungen[0];
        l.art = c.art;
        l.betrag2 = 1000;
        l.betrag3 = 300;
        // The service date in 2015 lies after the start date of the table entry, so its 10 %
        // applies.
        Geladen g = lade(d, "20050101=10", 25.0);
        ASSERT_EQ(g.fehler, "ok") << c.name;
        EXPECT_EQ(g.feld(3, 5), c.a < 0 ? "-" : " ") << c.name;
        // The amount field holds the magnitude only; the sign is in field 5, checked just before.
        EXPECT_EQ(std::stoll(g.feld(3, 6)), c.a < 0 ? -c.a : c.a) << c.name;
        EXPECT_EQ(g.feld(3, 10), "0000900") << c.name; // Ost only, always
        EXPECT_EQ(g.feld(3, 12), "0000300") << c.name; // never reduced
        EXPECT_EQ(g.feld(3, 14), "1000") << c.name;    // also where the group kept A
        EXPECT_EQ(g.feld(2, 7), "2500") << c.name;     // the 6a number
        // The sum takes in field 6 and field 12. The 900 of field 10 stays out.
        EXPECT_EQ(g.rechnung().m_betrag, c.a + 300) << c.name;
    }
}

// The Ost exemption takes both the invoice's group key and the service code: a code of the
// exempt range is reduced under any other group, and group 40 or 41 exempts no other code.
TEST(PADRechnung, OstExemptionNeedsTheGroupAndTheCode) {
    struct Case {
        const char* gruppe;
        const char* ziffer;
        std::int64_t a; // converted field-6 amount of 10000 after the 6a reduction of 25 %
    };
    // 110 and 191 are the ends of the exempt range and still exempt, while 109 is reduced. "0150"
    // counts as 150, so leading zeros do not matter. The group key has to match in full: "4 "
    // exempts nothing.
    const Case cases[] = {
        {"01", "150", 6750}, {"42", "110", 6750}, {"4 ", "150", 6750},  {"40", "110", 7500},
        {"41", "191", 7500}, {"41", "109", 6750}, {"40", "0150", 7500}, {"40", "", 6750},
    };
    for (const Case& c : cases) {
        Datei d = eine_leistung_6a(c.gruppe, c.ziffer, 10000);
        Geladen g = lade(d, "20050101=10", 25.0);
        ASSERT_EQ(g.fehler, "ok") << c.gruppe << "/" << c.ziffer;
        EXPECT_EQ(std::stoll(g.feld(3, 6)), c.a) << c.gruppe << "/" << c.ziffer;
        // With a single service the running sum equals its reduced amount, which shows that the
        // sum is built after the reductions.
        EXPECT_EQ(g.rechnung().m_summeA, c.a) << c.gruppe << "/" << c.ziffer;
    }
}

TEST(PADRechnung, TimeLinesFollowTheirService) {
    Datei d = beispiel();
    Rechnung& r = d.rechnungen[0];
    r.zusatz.clear();
    Leistung ohneCode;
    ohneCode.ziffer = "";
    Leistung mitZeit;
    mitZeit.zeit = "1415";
    Leistung zweite;
    // The braces copy the example's service, with its time 0930, before the vector is overwritten,
    // so reading r.leistungen[0] here is sound.
    r.leistungen = {r.leistungen[0], ohneCode, zweite, mitZeit};
    Geladen g = lade(d);
    ASSERT_EQ(g.fehler, "ok");
    // The first time waits past the service without a code; the totals record ends the second.
    EXPECT_EQ(g.typen(), (std::vector<int>{200, 201, 300, 700, 700, 700, 700, 700, 700, 900}));
    // Position 4 is the service without a code, so the time line of the first service comes at 5.
    // The next service is 6, the one at 14:15 is 7 and its time line is 8.
    EXPECT_EQ(g.feld(5, 13), txt("Uhrzeit: 09:30 Uhr", 40));
    EXPECT_EQ(g.feld(5, 1), "T");
    EXPECT_EQ(g.feld(6, 1), " ");
    EXPECT_EQ(g.feld(8, 13), txt("Uhrzeit: 14:15 Uhr", 40));
    // Three head records, four services, two time lines and the totals make ten.
    EXPECT_EQ(g.feld(9, 10), "00010");

    // A time on the last record of an invoice has nothing to follow: it is dropped.
    Datei ende = beispiel();
    ende.rechnungen[0].zusatz.clear();
    // Without the totals, the service with the time is the invoice's last record.
    ende.rechnungen[0].mit0900 = false;
    Rechnung zweiteRechnung;
    // A different system number makes this a second invoice rather than more records of the first.
    zweiteRechnung.sys = "R00002";
    zweiteRechnung.leistungen = {Leistung{}};
    ende.rechnungen.push_back(zweiteRechnung);
    Geladen g3 = lade(ende);
    ASSERT_EQ(g3.fehler, "ok");
    EXPECT_EQ(g3.typen(0), (std::vector<int>{200, 201, 300, 700}));

    // Two services and the totals after the head records: the totals are record 6.
    Datei zwei = beispiel();
    zwei.rechnungen[0].zusatz.clear();
    zwei.rechnungen[0].leistungen = {Leistung{}, Leistung{}};
    Geladen g2 = lade(zwei);
    ASSERT_EQ(g2.fehler, "ok");
    EXPECT_EQ(g2.feld(5, 10), "00006");
}

// Only a service with a code carries its time: the time of a line without a code makes no time
// line, neither after the next service nor before a record of another type.
TEST(PADRechnung, ATimeWithoutACodeIsNotKept) {
    struct Case {
        const char* name;
        // Four blanks stand for a service without a time.
        std::vector<std::pair<const char*, const char*>> leistungen; // code and time of each service
        std::vector<int> typen;
    };
    // In the first two cases the time 1100 sits on the line without a code, and the number of 700
    // records equals the number of services. The last case has the same time on a line with a code
    // and gets one more.
    const Case cases[] = {
        {"before a service",
         {{"0101", "    "}, {"", "1100"}, {"0101", "    "}},
         {200, 201, 300, 700, 700, 700, 900}},
        {"before the totals", {{"0101", "    "}, {"", "1100"}}, {200, 201, 300, 700, 700, 900}},
        {"with a code",
         {{"0101", "    "}, {"0102", "1100"}, {"0101", "    "}},
         {200, 201, 300, 700, 700, 700, 700, 900}},
    };
    for (const Case& c : cases) {
        Datei d = beispiel();
        Rechnung& r = d.rechnungen[0];
        r.zusatz.clear();
        r.leistungen.clear();
        for (const auto& [code, zeit] : c.leistungen) {
            Leistung l;
            l.ziffer = code;
            l.zeit = zeit;
            r.leistungen.push_back(l);
        }
        Geladen g = lade(d);
        ASSERT_EQ(g.fehler, "ok") << c.name;
        EXPECT_EQ(g.typen(), c.typen) << c.name;
    }
}

// The outputs start with values no case expects, so a part that is not found must be overwritten
// with an empty text or 0 to pass.
TEST(PADRechnung, SplitNamenAndSplitNummer) {
    struct Namen {
        const char* text;
        const char *t1, *t2, *t3;
    };
    // At most three parts come out: the fourth piece of "a,b,c,d" is dropped, and a leading comma
    // does not leave the first part empty.
    const Namen namen[] = {
        {"Muster, Hans, Berlin", "Muster", "Hans", "Berlin"},
        {"Muster,,Hans", "Muster", "Hans", ""},
        {",Muster", "Muster", "", ""},
        {"Muster Hans", "Muster Hans", "", ""},
        {"a,b,c,d", "a", "b", "c"},
    };
    for (const Namen& n : namen) {
        std::string t1 = "x", t2 = "x", t3 = "x";
        PADRechnung::SplitNamen(n.text, t1, t2, t3);
        EXPECT_EQ(t1, n.t1) << n.text;
        EXPECT_EQ(t2, n.t2) << n.text;
        EXPECT_EQ(t3, n.t3) << n.text;
    }
    struct Nummer {
        const char* text;
        const char* prefix;
        int nummer;
        const char* rest;
    };
    // Only the last five digits of a run count, so 1234567 yields 34567 and a run of 30 digits
    // cannot overflow the int. In "  AB -- 42" the leading blanks and the blanks and hyphens
    // before the number are cut from the prefix.
    const Nummer nummern[] = {
        {"D-12345 Berlin", "D", 12345, "Berlin"},
        {"1234567 X", "", 34567, "X"},
        {"123456789012345678901234567890 Y", "", 67890, "Y"}, // 30 digits: the last five
        {"7 Tage", "", 7, "Tage"},                            // a single digit: the rest follows it
        {"Ohne Ziffern", "", 0, "Ohne Ziffern"},
        {"  AB -- 42", "AB", 42, ""},
        {"", "", 0, ""},
    };
    for (const Nummer& n : nummern) {
        std::string prefix = "x", rest = "x";
        int nummer = -1;
        PADRechnung::SplitNummer(n.text, prefix, nummer, rest);
        EXPECT_EQ(prefix, n.prefix) << n.text;
        EXPECT_EQ(nummer, n.nummer) << n.text;
        EXPECT_EQ(rest, n.rest) << n.text;
    }
    // Half of -1001 is -500.5, and rounding half up goes towards positive infinity, so -500 and
    // not -501. The second line rounds 299.7 to 300.
    EXPECT_EQ(PADRechnung::ApplyMinderung(-1001, 50), -500);
    EXPECT_EQ(PADRechnung::ApplyMinderung(333, 10), 300);
}

TEST(PADRechnung, RefusedInvoices) {
    // The placeholder takes the currency of the file, not that of the invoice.
    const std::string waehrung =
        "-1 Die Währung mindestens einer Rechnung weicht von der Währung der Datei (%s) "
        "ab.\nDaher ist eine Verarbeitung durch tarnovel nicht möglich!\n(Nummer der "
        "Rechnung: 1)";
    // aendern alters a fresh example; ergebnis is the complete outcome, so code and wording are
    // both compared. The last two members have defaults, and only rows about percentages set them.
    struct Case {
        const char* name;
        std::function<void(Datei&)> aendern;
        std::string ergebnis;
        double prozent6a = 0.0;
        const char* ost = "19000101=0";
    };
    // Rows expecting "ok" mark the near side of a check. A kind H service with amount 0 is refused
    // as unvalued although its other two amounts are set, and the mark "x" in its field 7 makes it
    // acceptable. Eleven services of 9999999 give 109999989, above the limit of 99999999. In the
    // next row the sum fits, but 10000 + 500 + 99999999 - 50 = 100010449 does not. A percentage of
    // exactly 100 is already outside the range.
    const Case cases[] = {
        {"DEM invoice in a euro file", [](Datei& d) { d.rechnungen[0].waehrung = "DEM"; },
         fmt::sprintf(waehrung, "EUR")},
        {"EUR invoice in a DM file",
         [](Datei& d) {
             d.waehrung = "DEM";
             d.rechnungen[0].waehrung = "EUR";
         },
         fmt::sprintf(waehrung, "DEM")},
        {"blank invoice currency", [](Datei&) {}, "ok"},
        {"lower-case euro", [](Datei& d) { d.rechnungen[0].waehrung = "eur"; }, "ok"},
        {"unknown invoice currency", [](Datei& d) { d.rechnungen[0].waehrung = "XYZ"; },
         "34 Währungsbezeichnung 'XYZ' unbekannt!"},
        // The plain form has no currency field, whatever its version text reads.
        {"plain form, version of letters", [](Datei& d) { d.version = "ABCDEF"; }, "ok"},
        {"no 0300", [](Datei& d) { d.rechnungen[0].mit0300 = false; },
         "-1 Der Rechnung 1 fehlt der Datensatz der Satzart 300!"},
        {"unvalued service",
         [](Datei& d) {
             d.rechnungen[0].leistungen[0].art = "H";
             d.rechnungen[0].leistungen[0].betrag = 0;
         },
         "-1 Die Leistungen dieser Datei sind nicht bewertet,\ndaher ist eine Verarbeitung durch tarnovel "
         "nicht "
         "möglich!\n(Rechnung: 1, Satz: 2)"},
        {"service of kind H with a mark",
         [](Datei& d) {
             d.rechnungen[0].leistungen[0].art = "H";
             d.rechnungen[0].leistungen[0].betrag = 0;
             d.rechnungen[0].leistungen[0].feld7 = "x";
         },
         "ok"},
        {"base sum beyond eight digits",
         [](Datei& d) { d.rechnungen[0].leistungen.assign(11, Leistung{.betrag = 9999999}); },
         "-1 Der Wert 109999989 passt nicht in ein Feld von 8 Stellen! (Rechnung: 1)"},
        {"amount beyond eight digits", [](Datei& d) { d.rechnungen[0].f7 = 99999999; },
         "-1 Der Wert 100010449 passt nicht in ein Feld von 8 Stellen! (Rechnung: 1)"},
        {"6a percentage of 100", [](Datei& d) { d.rechnungen[0].kennz6a = 1; },
         "-1 Der Minderungssatz 100% liegt nicht im Bereich von 0 bis unter 100! (Rechnung: 1)", 100.0},
        {"negative 6a percentage", [](Datei& d) { d.rechnungen[0].kennz6a = 1; },
         "-1 Der Minderungssatz -5% liegt nicht im Bereich von 0 bis unter 100! (Rechnung: 1)", -5.0},
        {"Ost percentage of 100", [](Datei&) {},
         "-1 Der Minderungssatz 100% liegt nicht im Bereich von 0 bis unter 100! (Rechnung: 1)", 0.0,
         "20050101=100"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one alteration cannot leak into the next.
        Datei d = beispiel();
        c.aendern(d);
        Geladen g = lade(d, c.ost, c.prozent6a);
        EXPECT_EQ(g.fehler, c.ergebnis) << c.name;
    }
}
