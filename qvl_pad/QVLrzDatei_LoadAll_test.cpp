/*
 * Writes small billing files from an editable description, opens them with QVLrzDatei and compares
 * what LoadAll leaves in the invoices, records and file total with values worked out by hand. A
 * test shapes a Datei, the helpers of QVLLoad put it on disk and open a reader over it, and the
 * assertions read that reader's tables. Faulty files take the same path, with error code and text
 * compared. Data record i is file record i + 1, because the header record comes first; record
 * indexes in the messages count data records.
 */
#include "qvl_pad/QVLrzDatei.h"

#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::qvl::Datei;
using fixtures::qvl::Leistung;
using fixtures::qvl::Rechnung;
using fixtures::qvl::satz;
using fixtures::qvl::txt;

namespace {

class QVLLoad : public ::testing::Test {
protected:
    // The load looks up fee groups in a table shared by the process. A group left behind by
    // another test could refuse a service value here, so the table is emptied on both sides of a
    // test.
    void SetUp() override { GetZiffernChecks().Clear(); }
    void TearDown() override { GetZiffernChecks().Clear(); }

    std::unique_ptr<QVLrzDatei> oeffne(const Datei& d) { return oeffne(d.bytes()); }
    std::unique_ptr<QVLrzDatei> oeffne(const std::string& bytes) {
        // The directory carries the name of the running test, so two tests do not write to the
        // same file. A second call within one test uses the same path again.
        fs::path dir = scratch(std::string("qvl_load_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write_file(dir / "M12345.001", bytes);
        // The last argument leaves noPrepare unset, so the constructor already checks the control
        // and header records. A fault in those raises here and not in LoadAll.
        return std::make_unique<QVLrzDatei>((dir / "M12345.001").string(), 1, false, 0, 0);
    }
    // A load that returns false is recorded as a failure but the reader still comes back; an
    // exception from LoadAll passes through to the test.
    std::unique_ptr<QVLrzDatei> lade(const Datei& d) {
        auto datei = oeffne(d);
        EXPECT_TRUE(datei->LoadAll());
        return datei;
    }
    // The load fails with this error.
    void scheitert(const Datei& d, std::int32_t code, const std::string& text) {
        // Opening stands outside the try, so an error raised by the constructor cannot pass for
        // the expected load error.
        auto datei = oeffne(d);
        try {
            datei->LoadAll();
            ADD_FAILURE() << "loaded: " << text;
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, code);
            EXPECT_EQ(e.m_text, text);
        }
    }
};

// With leistungen 0 the invoice has no service record. A service left at its defaults counts in
// these tests as code 0101 with 10000 cents.
Rechnung rechnung(const char* sys, int leistungen = 1) {
    Rechnung r;
    r.sys = sys;
    r.leistungen.assign(static_cast<std::size_t>(leistungen), Leistung{});
    return r;
}

// The reducing 1.3 invoice of the examples: 6a 25 %, a service of 10000 cents.
Rechnung mindernd(const char* marker6a, const char* ostmind) {
    // Percentages are in hundredths, so "2500" is 25 %. The markers decide what is applied: "M" in
    // marker6a asks for the 6a reduction and "M" in ostmind for the Ost reduction, while a blank
    // leaves the amounts alone even though the percentage is filled in.
    Rechnung r = rechnung("R00001");
    r.kennz6a = 1;
    r.prozent6a = "2500";
    r.marker6a = marker6a;
    r.ostmind = ostmind;
    return r;
}

// CheckAll of a loaded file fails its field check with text.
void feldpruefung_scheitert(QVLrzDatei& datei, const std::string& text) {
    // The same fault is asked for twice: without raise CheckAll reports it by its result, with
    // raise by the exception that carries record, field and content.
    EXPECT_FALSE(datei.CheckAll(false));
    try {
        datei.CheckAll(true);
        ADD_FAILURE() << "no exception";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -77);
        EXPECT_EQ(e.m_text, text);
    }
}

} // namespace

// Two invoices lie back to back in the data records: the first takes 0 to 5, the second 6 to 11.
// Running numbers start again at 1 in each invoice. The second declares -500 although its two
// services add up to 20000; without a reduction the load keeps the declared amount and does not
// compare it with the services.
TEST_F(QVLLoad, InvoicesRecordsAndRunningNumbers) {
    Datei d;
    Rechnung a = rechnung("R00001", 1);
    a.mit0100 = true;
    Rechnung b = rechnung("R00002", 2);
    b.total = -500;
    b.f7 = 100;
    b.f9 = -200;
    d.rechnungen = {a, b};
    auto datei = lade(d);

    // The references below dereference these pointers, so a missing invoice has to end the test
    // here. An index past the last invoice gives null.
    ASSERT_NE(datei->GetRechnung(0), nullptr);
    ASSERT_NE(datei->GetRechnung(1), nullptr);
    EXPECT_EQ(datei->GetRechnung(2), nullptr);
    const CRechnung& r0 = *datei->GetRechnung(0);
    EXPECT_EQ(r0.m_index, 0);
    EXPECT_EQ(r0.m_nummer, 1);
    EXPECT_EQ(r0.m_ersterSatz, 0);
    EXPECT_EQ(r0.m_anzahlSaetze, 6); // 0100 0200 0201 0300 0700 0900
    EXPECT_EQ(r0.m_sysRechNr, "R00001");
    EXPECT_EQ(r0.m_text, "Pat-1");
    EXPECT_EQ(r0.m_betrag, 10000);
    EXPECT_EQ(r0.m_betrag5, 10000);
    EXPECT_EQ(r0.m_waehrung, WAEHRUNG_EUR);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(r0.GetSatz(i), nullptr);
        EXPECT_EQ(r0.GetSatz(i)->m_laufendeNr, i + 1);
        EXPECT_EQ(r0.GetSatz(i)->m_satzIndex, i);
    }
    EXPECT_EQ(r0.GetSatz(0)->m_satzart, 100);
    EXPECT_EQ(r0.FindSatz(900)->m_satzIndex, 5);

    const CRechnung& r1 = *datei->GetRechnung(1);
    EXPECT_EQ(r1.m_ersterSatz, 6);
    EXPECT_EQ(r1.m_anzahlSaetze, 6); // 0200 0201 0300 0700 0700 0900
    EXPECT_EQ(r1.m_betrag, -500);
    EXPECT_EQ(r1.m_betrag2, 100);
    EXPECT_EQ(r1.m_betrag3, -200);
    EXPECT_EQ(r1.m_betrag5, 20000); // field 1 plus field 5
    EXPECT_EQ(r1.m_betrag4, -1);
    EXPECT_EQ(r1.GetSatz(5)->m_laufendeNr, 6);
    EXPECT_EQ(datei->GetSatz(11)->m_satzart, 900);
    EXPECT_EQ(datei->m_gesamtbetrag, 9500); // as declared: nothing reduced

    // A loaded file is not loaded again.
    datei->GetRechnung(0)->m_betrag = 1;
    // A second build would overwrite the 1 just written into the first invoice or append further
    // invoices; neither may happen.
    EXPECT_FALSE(datei->LoadAll());
    EXPECT_EQ(datei->GetRechnung(0)->m_betrag, 1);
    EXPECT_EQ(datei->GetRechnung(2), nullptr);
}

// Each case shapes a file that the constructor still accepts and that LoadAll must refuse. bau
// edits the description before the bytes are made; patch edits the finished bytes, for faults the
// description cannot express.
TEST_F(QVLLoad, StructuralFaults) {
    struct Case {
        const char* name;
        std::function<void(Datei&)> bau;
        std::int32_t code;
        std::string text;
        std::function<void(std::string&)> patch = [](std::string&) {};
    };
    const Case cases[] = {
        {"second 0200 before the 0900",
         [](Datei& d) {
             // The first invoice is still open when the 0200 of R00002 arrives. The message
             // therefore names R00001, the invoice that lacks its closing record, and not the one
             // just starting.
             Rechnung a = rechnung("R00001", 0);
             a.mit0900 = false;
             d.rechnungen = {a, rechnung("R00002")};
         },
         -1, "Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"R00001\")"},
        {"last invoice without 0900",
         [](Datei& d) {
             // Here no further 0200 reveals the open invoice, so the end of the data has to. The
             // message says that it is the last invoice.
             d.rechnungen = {rechnung("R00001"), rechnung("R00002")};
             d.rechnungen[1].mit0900 = false;
         },
         -1, "Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer \"R00002\")"},
        {"no invoice at all", [](Datei& d) { d.deklRechnungen = 1; }, -1,
         "Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer \"\")"},
        {"one invoice more than declared",
         [](Datei& d) {
             // The invoice count of the control record is compared during the load, not on
             // opening, which is why this file gets as far as LoadAll.
             d.rechnungen = {rechnung("R00001"), rechnung("R00002")};
             d.deklRechnungen = 1;
         },
         -87, "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: 2; in Zusammenfassung deklariert: 1!"},
        {"record of another invoice",
         [](Datei& d) {
             // The extra record follows the service, so the order is 0200, 0201, 0300, 0700, 0400,
             // 0900 and the 0400 is data record 4.
             d.rechnungen = {rechnung("R00001")};
             d.rechnungen[0].zusatz = {{"400", txt("Text", 50)}};
         },
         -1,
         "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"R00009\" statt \"R00001\") bei "
         "Satzindex: 4",
         [](std::string& b) { b.replace(5 * 128 + 6, 6, "R00009"); }},
        {"unknown record type",
         [](Datei& d) {
             d.rechnungen = {rechnung("R00001")};
             d.rechnungen[0].zusatz = {{"123", "Text"}};
         },
         -1, "Nichtimplemetierte Satzart (123 ?) bei Satzindex: 4"},
        {"OSTMIND_FLAG differs",
         [](Datei& d) {
             // The 6a marker may differ between invoices, but the Ost flag must be the same
             // throughout the file; the second invoice does not carry the "M" of the first.
             d.rechnungen = {mindernd("M", "M"), rechnung("R00002")};
         },
         -1,
         "Die Rechnungen in der Datei haben unterschiedliche Werte im Feld 19 OSTMIND_FLAG im Datensatz "
         "300 "},
        {"service value outside the group's range",
         [](Datei& d) {
             // The range 50 to 150 applies to the value field of the service, not to its amount:
             // 200 lies above it. The message counts invoices from 1.
             d.rechnungen = {rechnung("R00001"), rechnung("R00002")};
             d.rechnungen[1].gruppe = "Zahnarzt";
             d.rechnungen[1].leistungen[0].wert = 200;
         },
         -1,
         "Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein Währungsproblem vor! "
         "Rechnung 2, Ziffer 0101"},
        // A sign in a number field never flips an amount.
        {"signed amount field",
         [](Datei& d) {
             Rechnung r = mindernd("M", " ");
             std::string body = d.body0700(r.leistungen[0]);
             // Body offset 29 is record offset 44, where the seven digits of field 6 start; their
             // sign has its own place just before, at 43. The replacement is seven characters long
             // too, so the later fields stay where they are.
             body.replace(29, 7, "-000100");
             r.leistungen[0].body = body;
             d.rechnungen = {r};
         },
         -1, "Ungültiger Zahlenwert in Satzart 0700, Feld 6: \"-000100\" bei Satzindex: 3"},
        {"signed 6a percentage",
         [](Datei& d) {
             Rechnung r = mindernd("M", " ");
             // Four characters, as wide as "2500", so the fields behind it do not move. The
             // percentage sits in the 0300, data record 2.
             r.prozent6a = "-250";
             d.rechnungen = {r};
         },
         -1, "Ungültiger Zahlenwert in Satzart 0300, Feld 7: \"-250\" bei Satzindex: 2"},
    };
    // Added once for all cases. The name is padded to 40 characters because the load compares it
    // with the whole field, blanks included.
    GetZiffernChecks().AddGruppe(txt("Zahnarzt", 40), "0101=50-150");
    for (const Case& c : cases) {
        Datei d;
        c.bau(d);
        std::string bytes = d.bytes();
        c.patch(bytes);
        // The bytes are opened after the patch and outside the try, so a fault that the
        // constructor finds would not count as the expected one.
        auto datei = oeffne(bytes);
        try {
            datei->LoadAll();
            ADD_FAILURE() << c.name;
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, c.code) << c.name;
            EXPECT_EQ(e.m_text, c.text) << c.name;
        }
    }
}

// Before an invoice is open the load expects the number "-". A first record of type 300 thus fails
// in the comparison of invoice numbers, and its own number R00001 is the one reported as wrong.
TEST_F(QVLLoad, FirstRecordThatStartsNoInvoice) {
    Datei d;
    d.rechnungen = {rechnung("R00001")};
    std::string bytes = d.bytes();
    bytes.replace(128 + 12, 3, "300"); // the 0200 becomes a 0300
    auto datei = oeffne(bytes);
    try {
        datei->LoadAll();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_text, "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"R00001\" statt "
                            "\"-\") bei Satzindex: 0");
    }
}

TEST_F(QVLLoad, RecordTypeWithoutLayoutFailsTheLoadAsTypedError) {
    Datei d;
    d.rechnungen = {rechnung("R00001")};
    // Type 390 gets past the check that refuses an unknown type such as 123 and fails later, when
    // a field is read without a layout. A caller of LoadAll therefore has to expect
    // CSatzLayoutException beside CQuzException.
    d.rechnungen[0].zusatz = {{"390", "00010000"}};
    auto datei = oeffne(d);
    try {
        datei->LoadAll();
        FAIL();
    } catch (const CSatzLayoutException& e) {
        EXPECT_STREQ(e.what(), "\"0390\"");
    }
    // What was built stays with the file and goes with it.
    EXPECT_NE(datei->GetRechnung(0), nullptr);
}

// The first invoice carries 1000 and passes since its group is not found; the second must then be
// checked against 500 to 600. The group in force has to change with the 0200 of each invoice.
TEST_F(QVLLoad, FeeValueCheckFollowsTheGroupOfEvery0200) {
    // The group's name is compared with all 40 characters of the field, trailing blanks included.
    GetZiffernChecks().AddGruppe("Zahnarzt", "0101=50-150");
    GetZiffernChecks().AddGruppe(txt("Labor", 40), "0101=500-600");
    Datei d;
    d.rechnungen = {rechnung("R00001"), rechnung("R00002")};
    d.rechnungen[0].gruppe = "Zahnarzt"; // no group of that 40-character name: no check
    d.rechnungen[0].leistungen[0].wert = 1000;
    d.rechnungen[1].gruppe = "Labor";
    d.rechnungen[1].leistungen[0].wert = 550;
    lade(d);
    // 1000 lies above 600. The first invoice holds the same value and still passes, so the error
    // names invoice 2.
    d.rechnungen[1].leistungen[0].wert = 1000;
    scheitert(d, -1,
              "Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein Währungsproblem vor! "
              "Rechnung "
              "2, Ziffer 0101");
}

// One service is loaded per case, and its two amounts are read back from the rebuilt record. The
// unchanged parts are compared as well, because a rebuild writes the whole body and could shift or
// lose a field.
TEST_F(QVLLoad, ServiceLineReductions) {
    struct Case {
        const char* name;
        const char* marker6a;
        const char* ostmind;
        const char* prozent6a;
        const char* schluessel;
        Leistung l;
        std::string feld6;  // sign and amount as rebuilt (record offsets 43 to 50)
        std::string feld10; // sign and second amount (offsets 59 to 66)
    };
    // ost is in hundredths of a percent: 1000 stands for 10 %. An amount may be negative; in the
    // record its sign is kept apart from the digits.
    auto l = [](std::int64_t betrag, std::int64_t ost = 0, const char* ziffer = "0101", const char* art = " ",
                std::int64_t betrag2 = 0) {
        Leistung x;
        x.betrag = betrag;
        x.ostProzent = ost;
        x.ziffer = ziffer;
        x.art = art;
        x.betrag2 = betrag2;
        return x;
    };
    // 6a comes first, then Ost on its result: 10000 less 25 % is 7500, less 10 % is 6750. Where 6a
    // is skipped, Ost starts from 10000 and gives 9000. The second amount follows Ost alone: 2000
    // becomes 1800 even with 6a active, and even where groups 40 and 41 keep the first amount from
    // Ost. 150 less 33 % is 100.5 and must come out as 100, not 101.
    const Case cases[] = {
        {"6a only", "M", " ", "2500", "01", l(10000), " 0007500", " 0000000"},
        {"6a then Ost", "M", "M", "2500", "01", l(10000, 1000), " 0006750", " 0000000"},
        {"code J skips 6a", "M", "M", "2500", "01", l(10000, 1000, "J"), " 0009000", " 0000000"},
        {"code j skips 6a", "M", "M", "2500", "01", l(10000, 1000, "j"), " 0009000", " 0000000"},
        {"kind L skips 6a", "M", "M", "2500", "01", l(10000, 1000, "0101", "L"), " 0009000", " 0000000"},
        {"group 40 keeps codes 110 to 191 from Ost", "M", "M", "2500", "40", l(10000, 1000, "150", " ", 2000),
         " 0007500", " 0001800"},
        {"group 41 likewise", "M", "M", "2500", "41", l(10000, 1000, "191"), " 0007500", " 0000000"},
        {"group 40 reduces other codes", "M", "M", "2500", "40", l(10000, 1000, "192"), " 0006750",
         " 0000000"},
        {"negative amount keeps its sign", "M", " ", "2500", "01", l(-10000), "-0007500", " 0000000"},
        {"150 by 33 % rounds to 100", "M", " ", "3300", "01", l(150), " 0000100", " 0000000"},
        {"Ost without percentage", " ", "M", "2500", "01", l(10000, 0, "0101", " ", 2000), " 0010000",
         " 0002000"},
        {"second amount by Ost only", " ", "M", "2500", "01", l(10000, 1000, "0101", " ", -2000), " 0009000",
         "-0001800"},
    };
    for (const Case& c : cases) {
        Datei d;
        Rechnung r = mindernd(c.marker6a, c.ostmind);
        r.prozent6a = c.prozent6a;
        r.schluessel = c.schluessel;
        r.leistungen = {c.l};
        d.rechnungen = {r};
        auto datei = lade(d);
        // Without a 0100 the service follows 0200, 0201 and 0300, which makes it data record 3.
        const CSatz* s = datei->GetSatz(3);
        ASSERT_EQ(s->m_satzart, 700) << c.name;
        // m_daten holds the body without its 15-character header. Blanks stand in for the header
        // so that the offsets below are those of the full record.
        const std::string satzText = std::string(15, ' ') + s->m_daten;
        EXPECT_EQ(s->m_daten.size(), 113u) << c.name;
        EXPECT_EQ(satzText.substr(43, 8), c.feld6) << c.name;
        EXPECT_EQ(satzText.substr(59, 8), c.feld10) << c.name;
        // Everything else stands as it was read.
        const std::string original = fixtures::qvl::satz("012345", "R00001", "700", d.body0700(c.l));
        // The kept parts are offsets 15 to 42, 51 to 58 and 67 to 118, around the two rebuilt
        // amounts. The nine places from 119 to 127 must be blank, which fills the record to 128.
        EXPECT_EQ(satzText.substr(15, 28), original.substr(15, 28)) << c.name;
        EXPECT_EQ(satzText.substr(51, 8), original.substr(51, 8)) << c.name;
        EXPECT_EQ(satzText.substr(67, 8 + 40 + 4), original.substr(67, 52)) << c.name;
        EXPECT_EQ(satzText.substr(119), std::string(9, ' ')) << c.name;
    }
}

// The rebuild writes the percentage anew. 29 is a telling value: taken through a double as 0.29,
// multiplied by 100 and cut off, it would come back as 28.
TEST_F(QVLLoad, OstPercentageIsWrittenBackAsRead) {
    for (std::int64_t ost : {29, 500}) {
        Datei d;
        Rechnung r = mindernd(" ", "M");
        r.leistungen[0].ostProzent = ost;
        d.rechnungen = {r};
        auto datei = lade(d);
        EXPECT_EQ(datei->GetSatz(3)->GetFeld(14), fixtures::qvl::num(ost, 4));
    }
}

// Both percentages are filled in, 25 % for 6a and 10 % for Ost, but both markers are blank. The
// records must then equal the file byte for byte after their headers.
TEST_F(QVLLoad, WithoutReductionTheRecordsStayAsRead) {
    Datei d;
    Rechnung r = mindernd(" ", " ");
    r.leistungen[0].ostProzent = 1000;
    d.rechnungen = {r};
    auto datei = lade(d);
    const std::string bytes = d.bytes();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(datei->GetSatz(i)->m_daten, bytes.substr(static_cast<std::size_t>(i + 1) * 128 + 15, 113))
            << i;
    EXPECT_EQ(datei->GetRechnung(0)->m_betrag, 10000);
}

// The 0900 gets sums of the reduced services in place of those it was read with, while fields 7, 9
// and 10 keep their values. The second sum, 1800, enters neither the invoice amount 4389 nor
// m_betrag5, which is 4050 + 250 = 4300.
TEST_F(QVLLoad, TotalsRecordIsRebuiltWithTheReducedSums) {
    Datei d;
    Rechnung r = mindernd("M", "M");
    Leistung a; // 10000: 6a 7500, Ost 10 % 6750; second amount 2000 -> 1800; third 300
    a.ostProzent = 1000;
    a.betrag2 = 2000;
    a.betrag3 = 300;
    Leistung b; // -4000: 6a -3000, Ost -2700; third -50
    b.betrag = -4000;
    b.ostProzent = 1000;
    b.betrag3 = -50;
    r.leistungen = {a, b};
    r.f7 = 111;
    r.f9 = -22;
    r.f10 = 42;
    d.rechnungen = {r, rechnung("R00002")};
    // 10 % of 6a turns this invoice's 10000 into 9000. Its Ost flag has to match the first
    // invoice, but with no Ost percentage in the service it changes nothing.
    d.rechnungen[1].marker6a = "M";
    d.rechnungen[1].kennz6a = 1;
    d.rechnungen[1].prozent6a = "1000";
    d.rechnungen[1].ostmind = "M";
    auto datei = lade(d);

    const CRechnung& r0 = *datei->GetRechnung(0);
    // 6750 - 2700 = 4050 reduced; third 250; amount 111 - 22 + 250 + 4050.
    EXPECT_EQ(datei->GetSatz(5)->m_daten,
              " 00004050 00001800 00000250 00000111-0000002200042 00004389" + std::string(54, ' '));
    EXPECT_EQ(r0.m_betrag, 4389);
    EXPECT_EQ(r0.m_betrag5, 4300);
    EXPECT_EQ(r0.m_betrag2, 111);
    EXPECT_EQ(r0.m_betrag3, -22);
    EXPECT_EQ(datei->GetRechnung(1)->m_betrag, 9000);
    EXPECT_EQ(datei->m_gesamtbetrag, 4389 + 9000);
    std::int32_t summe = 0;
    // The load replaced the file total by the sum of the reduced invoices, so the check compares
    // 13389 with 13389.
    EXPECT_TRUE(datei->CheckGesamtbetrag(summe));
    EXPECT_EQ(summe, 13389);
}

TEST_F(QVLLoad, NegativeRecomputedTotal) {
    Datei d;
    Rechnung r = mindernd("M", " ");
    r.leistungen[0].betrag = -20000;
    d.rechnungen = {r};
    auto datei = lade(d);
    const std::string& body = datei->GetSatz(4)->m_daten;
    // Field 1 takes body places 0 to 8 and field 12 places 50 to 58, each a sign followed by eight
    // digits. -20000 less 25 % is -15000 in both.
    EXPECT_EQ(body.substr(0, 9), "-00015000");
    EXPECT_EQ(body.substr(50, 9), "-00015000");
    EXPECT_EQ(datei->GetRechnung(0)->m_betrag, -15000);
    EXPECT_EQ(datei->m_gesamtbetrag, -15000);
}

TEST_F(QVLLoad, FileTotalFollowsEveryReducedInvoice) {
    // Only the first invoice asks for the 6a reduction; the last one does not.
    Datei d;
    d.rechnungen = {mindernd("M", " "), rechnung("R00002")};
    auto datei = lade(d);
    EXPECT_EQ(datei->GetRechnung(0)->m_betrag, 7500);
    EXPECT_EQ(datei->GetRechnung(1)->m_betrag, 10000);
    // 7500 + 10000. A total that followed the last invoice's marker would stay as declared, and
    // one that summed the reduced invoices alone would be 7500.
    EXPECT_EQ(datei->m_gesamtbetrag, 17500);
    std::int32_t summe = 0;
    EXPECT_TRUE(datei->CheckGesamtbetrag(summe));
}

TEST_F(QVLLoad, InvoiceTotalLimit) {
    Datei d;
    d.rechnungen = {rechnung("R00001")};
    d.rechnungen[0].total = 99999999; // the largest the field holds, below the limit
    auto datei = lade(d);
    EXPECT_EQ(datei->GetRechnung(0)->m_betrag, 99999999);
    d.rechnungen[0].total = -99999999;
    // The negative end of the field is accepted in the same way.
    EXPECT_EQ(lade(d)->GetRechnung(0)->m_betrag, -99999999);
}

TEST_F(QVLLoad, RebuiltValuesThatDoNotFitTheirFieldsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Rechnung&)> bau;
        std::string text;
    };
    // A 0900 body whose read values are all 0 but field 7.
    auto summen = [](std::int64_t f7) {
        return " 00000000 00000000 00000000 " + fixtures::qvl::num(f7, 8) + " 00000000" + "00000" +
               " 00000000";
    };
    const Case cases[] = {
        {"third amounts above eight digits",
         [](Rechnung& r) {
             // 11 x 9999999 = 109999989 has nine digits. The invoice amount would not fit either,
             // but field 5 is reported because it is refused first. Eleven services from record 3
             // on put the 0900 at 14.
             Leistung l;
             l.betrag3 = 9999999;
             r.leistungen.assign(11, l);
         },
         "Der neu berechnete Wert 109999989 passt nicht in Feld 5 der Satzart 0900 (8 Stellen) bei "
         "Satzindex: 14"},
        // 430 x 9999999 lies 5032274 above 2^32: a 32-bit sum would wrap into a value that fits.
        {"third amounts beyond 32 bits",
         [](Rechnung& r) {
             Leistung l;
             // Zero amounts leave the third sum as the one large value. The 430 services take
             // records 3 to 432, hence 433 for the 0900.
             l.betrag = 0;
             l.betrag3 = 9999999;
             r.leistungen.assign(430, l);
         },
         "Der neu berechnete Wert 4299999570 passt nicht in Feld 5 der Satzart 0900 (8 Stellen) bei "
         "Satzindex: "
         "433"},
        {"recomputed invoice amount above eight digits", [&](Rechnung& r) { r.body0900 = summen(99999999); },
         "Der neu berechnete Wert 100007499 passt nicht in Feld 12 der Satzart 0900 (8 Stellen) bei "
         "Satzindex: 4"},
    };
    for (const Case& c : cases) {
        Datei d;
        Rechnung r = mindernd("M", " ");
        // Set before bau so that a case can put its own body in place. In the last case field 7
        // fits with 99999999, and adding the reduced service of 7500 gives 100007499, one digit
        // too many.
        r.body0900 = summen(0);
        c.bau(r);
        r.total = 0;
        d.rechnungen = {r};
        SCOPED_TRACE(c.name);
        scheitert(d, -1, c.text);
    }
}

// Opening a file sets the record layouts for the whole process, so this loop also shows that each
// version replaces the layouts of the one before.
TEST_F(QVLLoad, EveryVersionLoadsAndChecks) {
    for (const char* version : {"1.0", "1.1", "1.2", "1.3"}) {
        Datei d;
        d.version = version;
        d.rechnungen = {rechnung("R00001", 2), rechnung("R00002")};
        d.rechnungen[1].mit0100 = true;
        // For 1.0 the 6a percentage is given as "x"; neither the load nor CheckAll may stumble
        // over it in that version.
        d.rechnungen[0].prozent6a = std::string(version) == "1.0" ? "x" : "2500";
        auto datei = lade(d);
        EXPECT_EQ(datei->m_version, version);
        EXPECT_EQ(datei->GetRechnung(1)->m_anzahlSaetze, 6) << version;
        EXPECT_EQ(datei->GetRechnung(0)->m_text, "Pat-1") << version;
        EXPECT_EQ(datei->m_gesamtbetrag, 30000) << version;
        EXPECT_TRUE(datei->CheckAll(true)) << version;
    }
}

TEST_F(QVLLoad, FullCheckOfFieldsAndTotal) {
    Datei d;
    d.rechnungen = {rechnung("R00001")};
    std::string bytes = d.bytes();
    // File record 2 is the 0201, data record 1, and the patch lies 40 characters into its body.
    // The load does not object to the letter; CheckAll finds it.
    bytes.replace(2 * 128 + 15 + 40, 5, "12a45"); // 0201 field 1, a number
    auto datei = oeffne(bytes);
    ASSERT_TRUE(datei->LoadAll());
    feldpruefung_scheitert(*datei,
                           "Feldprüfung gescheitert: 1;201/5/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[12a45]");

    d.deklGesamt = 123456789;
    // The file is built again from the description, without the patched letter, so the field check
    // passes and CheckAll reaches the total. The sum is delivered even though the comparison
    // fails, and the message shows cents as euros: 10000 is 100,00.
    auto falsch = lade(d);
    std::int32_t summe = 0;
    EXPECT_FALSE(falsch->CheckGesamtbetrag(summe));
    EXPECT_EQ(summe, 10000);
    try {
        falsch->CheckAll(true);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -105);
        EXPECT_EQ(e.m_text, "Prüfsumme (Gesamtbetrag) FALSCH!: Kontrollsatz: 1.234.567,89 / Summe: 100,00");
    }
}

TEST_F(QVLLoad, ReducedServiceLinesAreCheckedAsRebuilt) {
    // The load checks a reduced line's fields as it rebuilt them: a field it keeps that fails is
    // reported with its record and content, the amounts it writes anew pass.
    Datei d;
    Rechnung r = mindernd("M", "M");
    Leistung l;
    l.ostProzent = 1000;
    r.leistungen.assign(3, l);
    d.deklGesamt = 3 * 6750; // 10000 less 25 %, less 10 %
    d.rechnungen = {r};
    auto gut = lade(d);
    EXPECT_EQ(gut->GetSatz(3)->m_daten.substr(29, 7), "0006750");
    EXPECT_TRUE(gut->CheckAll(true));

    // The middle service is data record 4, after 0200, 0201, 0300 and the first service. lade
    // still expects the load to succeed: the bad date comes to light in CheckAll.
    d.rechnungen[0].leistungen[1].datum = "2015x301";
    feldpruefung_scheitert(*lade(d),
                           "Feldprüfung gescheitert: 4;700/4/D (Satzindex;Satzart/Feld/Typ)    Inhalt:[2015x301]");
}

TEST_F(QVLLoad, RecordsBeyondTheFirstReadBlock) {
    // 810 records of 128 bytes: more than one block of the reader.
    Datei d;
    d.rechnungen = {rechnung("R00001", 400), rechnung("R00002", 400)};
    // Distinct texts make neighbouring records differ; with equal services a record read from the
    // wrong place would go unnoticed.
    for (std::size_t i = 0; i < 400; ++i)
        d.rechnungen[1].leistungen[i].text = "Leistung " + std::to_string(i);
    const std::string bytes = d.bytes();
    auto datei = lade(d);
    // Each invoice has 404 records: 400 services and four others. m_saetze also counts the header
    // and control records, so data indexes end at 807. Index 511 is file record 512, and its
    // neighbours are read as well.
    ASSERT_EQ(datei->m_saetze, 810);
    for (int i : {0, 510, 511, 512, 600, 807})
        EXPECT_EQ(datei->GetSatz(i)->m_daten, bytes.substr(static_cast<std::size_t>(i + 1) * 128 + 15, 113))
            << i;
    EXPECT_EQ(datei->GetRechnung(1)->m_ersterSatz, 404);
    EXPECT_EQ(datei->m_gesamtbetrag, 800 * 10000);
    EXPECT_TRUE(datei->CheckAll(true));
}
