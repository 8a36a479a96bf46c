/*
 * Checks the attachment limit, the keyword match on its own, and the lab-cost split on an invoice
 * loaded from a generated file. The first two need no file. The third writes service groups at
 * fixed offsets into record bodies, loads them through DDSrz3Datei and compares the resulting
 * items, including their order.
 */
#include "dds/DDSrz3Datei.h"
#include "dds/DDSrzRechnung.h"

#include "model/CQuzException.h"
#include "model/test_support.h"
#include "tests/fixtures/dds_file.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::DdsDatei;
using fixtures::DdsSatz;

namespace {

// Both lists are written in the normalised form, lower case without blanks or punctuation, because
// the match leaves keywords as they are.
const std::vector<std::string> kFremd = {"fremdlabor", "dentallabor", "labkostengewe"};
const std::vector<std::string> kEigen = {"eigenlabor", "praxislabor", "labkostenpraxis"};

// One service group of an 0500 record: text, amount in cents and the marker.
void gruppe(std::string& body, int g, const std::string& text, long long cents, char marker = ' ') {
    // A group takes 46 characters (29 + 1 + 7 + 1 + 8): text at 0, amount at 30, marker at 37.
    // Group 2 therefore starts at 92 and has its amount at 122. The first group of an 0510 record
    // has the same offsets, so the helper serves both types.
    fixtures::dds_setze(body, 46 * g, fixtures::dds_pad(text, 29));
    fixtures::dds_setze(body, 46 * g + 30, fixtures::dds_num(cents, 7));
    fixtures::dds_setze(body, 46 * g + 37, std::string(1, marker));
}

} // namespace

TEST(DDSrzRechnung, AtMostTwentyFiveAttachments) {
    DDSrzRechnung r(0, 1, 0, "R000000001", 0, {}, 1, nullptr);
    CAnlage anlagen[26];
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(r.AddAnlage(&anlagen[i]), i + 1);
    // The refused call must leave the count at 25 and the last entry in place, which is checked
    // after the catch.
    try {
        r.AddAnlage(&anlagen[25]);
        ADD_FAILURE() << "26th attachment taken";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, "Rechnung R000000001 enthält mehr als 25 Anlagen!");
    }
    EXPECT_EQ(r.m_anzahlAnlagen, 25);
    EXPECT_EQ(r.m_pAnlagen[24], &anlagen[24]);
    r.ResetAnlagen();
    EXPECT_EQ(r.m_anzahlAnlagen, 0);
    // Filling up again shows that the reset frees all 25 places.
    for (int i = 0; i < 25; ++i)
        r.AddAnlage(&anlagen[i]);
    EXPECT_EQ(r.m_anzahlAnlagen, 25);
}

TEST(DDSrzRechnung, KeywordMatch) {
    struct Case {
        const char* text;
        char kategorie;
        std::vector<std::string> fremd, eigen;
        bool treffer;
        char danach;
    };
    const Case cases[] = {
        {"Dental-Labor / Fremd", 'A', kFremd, kEigen, true, 'F'},
        {"Praxislabor", 'A', kFremd, kEigen, true, 'E'},
        {"Fremdlabor und Eigenlabor", 'A', kFremd, kEigen, true, 'F'},
        {"Fremdlabor", 'E', kFremd, kEigen, false, 'E'},
        {"Eigenlabor", 'F', kFremd, kEigen, false, 'F'},
        {"Zahnersatz", 'A', kFremd, kEigen, false, 'A'},
        {"Fremdlabor", 'X', kFremd, kEigen, false, 'X'},
        {"Fremdlabor", 'A', {"Fremdlabor"}, {}, false, 'A'}, // keywords are compared in lower case only
        {"", 'A', {""}, {}, true, 'F'},                      // an empty keyword matches every text
        {"-/-", 'E', {}, {""}, true, 'E'},
    };
    for (const Case& c : cases) {
        // The category is passed by reference and overwritten on a hit, so each case works on a
        // copy; on a miss it has to keep its old value.
        char k = c.kategorie;
        EXPECT_EQ(DDSrzRechnung::MatchLaborKeyword(c.text, k, c.fremd, c.eigen), c.treffer) << c.text;
        EXPECT_EQ(k, c.danach) << c.text;
    }
}

TEST(DDSrzRechnung, LabCostsOfAnInvoice) {
    fs::path d = scratch("dds_labor");
    PrivateTemp temp(d / "run");
    DdsDatei f;
    std::string b500;
    gruppe(b500, 0, "Dental-Labor / Fremd", 1500);
    gruppe(b500, 1, "Praxislabor", 250);
    // Carries a keyword from both lists, so it counts as 'F' under 'A' but as 'E' when only the
    // own-lab list is consulted.
    gruppe(b500, 2, "Fremdlabor Eigenlabor", 100);
    gruppe(b500, 3, "Fremdlabor", 999, '-'); // an empty group whatever its text
    std::string geflaggt;
    gruppe(geflaggt, 0, "Fremdlabor", 777);
    std::string b510;
    gruppe(b510, 0, "Eigenlabor", 0); // no amount, no item
    std::string b510b;
    gruppe(b510b, 0, "Labkostenpraxis", 42);
    // The second record is flagged, so its 777 must not turn up in any expected list.
    f.rechnungen[0].saetze = {DdsSatz("0500", b500), DdsSatz("0500", geflaggt, "50"), DdsSatz("0510", b510),
                              DdsSatz("0510", b510b)};
    write_file(d / "RZ0001.001", f.bytes());
    DDSrz3Datei datei((d / "RZ0001.001").string(), 1, 0);
    ASSERT_TRUE(datei.LoadAll());
    DDSrzRechnung* r = datei.GetDDSRechnung(0);
    struct Case {
        char kategorie;
        std::vector<LabItem> items;
    };
    // Items come in record order, then group order: 1500, 250 and 100 from the first 0500 record,
    // then 42 from the last 0510. 'Q' consults neither list and gives nothing.
    const Case cases[] = {
        {'A', {{1500, 'F'}, {250, 'E'}, {100, 'F'}, {42, 'E'}}},
        {'F', {{1500, 'F'}, {100, 'F'}}},
        {'E', {{250, 'E'}, {100, 'E'}, {42, 'E'}}},
        {'Q', {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r->ClassifyLaborkosten(c.kategorie, kFremd, kEigen), c.items) << c.kategorie;
    // Positions beyond the 0510 layout read "-/-", which only an empty keyword matches; they hold no amount.
    EXPECT_EQ(r->ClassifyLaborkosten('A', {""}, {}).size(), 4u);
}
