/*
 * Checks how a CHZ batch is parsed, from a written file to the values the object hands out. Each
 * CCHZDatei test writes an INI text into its own scratch directory and constructs the object,
 * which reads the file at once. The test then looks at the stored values or at the exception's
 * code and text. The last test calls the date conversion directly, without a file.
 */
#include "model/CCHZDatei.h"

#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "model/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

struct Wert {
    const char* key;
    const char* value;
};

// Places the values between two other sections. The KuNr=999 in the section behind them must not
// win over the one in "Allgemein". Value lines end in CR LF and the others in LF, so a stray CR
// must not reach a value.
std::string chz(const std::vector<Wert>& werte) {
    std::string s = "[Praxis]\nName=Praxis am See\n\n[Allgemein]\n";
    for (const Wert& w : werte)
        s += std::string(w.key) + "=" + w.value + "\r\n";
    return s + "[Rechnungen]\nKuNr=999\n";
}

// Keeps the order in which the values are read; the missing-value test pairs entry i with message
// i.
const std::vector<Wert> kVoll = {
    {"KuNr", "42"}, {"StapelNr", "17"}, {"Datum", "18.08.2015"}, {"AnzRech", "3"}, {"TotalNetto", "123.45"}};

} // namespace

TEST(CCHZDatei, ReadsTheMandatoryValues) {
    fs::path d = scratch("chz_read");
    write_file(d / "a.CHZ", chz(kVoll));
    CCHZDatei datei((d / "a.CHZ").string(), true, false);
    EXPECT_EQ(datei.m_kundenNr, 42);
    EXPECT_EQ(datei.GetStapelNr(), 17);
    EXPECT_EQ(datei.m_datum, "20150818");
    EXPECT_EQ(*datei.GetDatumText(), "20150818");
    EXPECT_EQ(datei.m_rechnungen, 3);
    // Amounts are held in cents: 123.45 becomes 12345.
    EXPECT_EQ(datei.m_gesamtbetrag, 12345);
    // The contract number is the customer number padded with zeros to six digits.
    EXPECT_EQ(datei.GetVertragsNr(), "000042");
    EXPECT_EQ(datei.GetStapelNrText(), "17");
    EXPECT_EQ(datei.GetRechnungsAnzahlText(), "3");
    EXPECT_EQ(datei.GetEanParty(), "-1");
    EXPECT_EQ(datei.GetFormatName(), "CHZ");
    EXPECT_EQ(datei.GetTyp(), "CZ");
    EXPECT_EQ(datei.m_dateiTyp, DATEITYP_CHZ);
    EXPECT_EQ(datei.GetWaehrungText(), "CHF");
    EXPECT_EQ(*datei.GetSchnittstelle(), "00");
    EXPECT_STREQ(datei.GetSollSchnittstelle(), "[]");
    EXPECT_EQ(*datei.GetKennung1(), "");
    EXPECT_EQ(datei.GetTeilnehmerName(), nullptr);
    EXPECT_EQ(datei.GetSatz(0), nullptr);
    EXPECT_TRUE(datei.LoadAll());
    EXPECT_EQ(datei.GetDateiPfad(), (d / "a.CHZ").string());
    EXPECT_EQ(datei.m_waehrungPflicht, 1);
    EXPECT_THROW(datei.GetSollVersion(), CQuzException);
}

// Odd values are converted, not rejected: a total or count without digits gives 0. Only a total
// outside the 32-bit range raises.
TEST(CCHZDatei, ValuesAsWritten) {
    fs::path d = scratch("chz_values");
    struct Case {
        const char* total;
        std::int32_t cents;
        const char* datum;
        const char* stored;
    };
    // Dates are stored as year, month, day: "5" gives year 0005, month 00, day 05. The unpadded
    // month in "1.2.2003" is stored as 00.
    const Case cases[] = {
        {"123.45", 12345, "18.08.2015", "20150818"}, {"0.1", 10, "", "00000000"},
        {"abc", 0, " 01.02.2003 ", "20030201"},      {"", 0, "5", "00050005"},
        {"-12.5", -1250, "1.2.2003", "20030001"},
    };
    for (const Case& c : cases) {
        write_file(d / "a.CHZ", chz({{"KuNr", "1"},
                                     {"StapelNr", "2"},
                                     {"Datum", c.datum},
                                     {"AnzRech", "x"},
                                     {"TotalNetto", c.total}}));
        CCHZDatei datei((d / "a.CHZ").string(), true, false);
        EXPECT_EQ(datei.m_gesamtbetrag, c.cents) << c.total;
        EXPECT_EQ(datei.m_datum, c.stored) << c.datum;
        EXPECT_EQ(datei.m_rechnungen, 0);
    }
    // 99999999999 in cents does not fit the 32-bit total, so construction must raise.
    write_file(d / "a.CHZ", chz({{"KuNr", "1"},
                                 {"StapelNr", "2"},
                                 {"Datum", ""},
                                 {"AnzRech", "1"},
                                 {"TotalNetto", "99999999999"}}));
    EXPECT_THROW(CCHZDatei((d / "a.CHZ").string(), true, false), CQuzException);
}

TEST(CCHZDatei, MissingValueRaises34InReadingOrder) {
    fs::path d = scratch("chz_missing");
    const char* texte[] = {
        "Fehler in Abrechnungsdatei: Pflichtfeld KuNr fehlt!",
        "Fehler in Abrechnungsdatei: Pflichtfeld StapelNr fehlt!",
        "Fehler in Abrechnungsdatei: Pflichtfeld Datum fehlt!",
        "Fehler in Abrechnungsdatei: Pflichtfeld AnzRech fehlt!",
        "Fehler in Abrechnungsdatei: Pflichtfeld Total fehlt!",
    };
    // Leaves out one value per round, so the message must name exactly that one.
    for (std::size_t weg = 0; weg < kVoll.size(); ++weg) {
        std::vector<Wert> werte = kVoll;
        werte.erase(werte.begin() + static_cast<std::ptrdiff_t>(weg));
        write_file(d / "a.CHZ", chz(werte));
        try {
            CCHZDatei((d / "a.CHZ").string(), true, false);
            FAIL() << texte[weg];
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, 34);
            EXPECT_EQ(e.m_text, texte[weg]);
        }
    }
    // Cut off in the middle of the batch: the values after the cut are missing; the file stays.
    std::string ganz = chz(kVoll);
    // Keeps only "Stape" of the second key. KuNr before it is still complete, so StapelNr is the
    // first value reported missing.
    std::string kurz = ganz.substr(0, ganz.find("StapelNr") + 5);
    write_file(d / "cut.CHZ", kurz);
    try {
        CCHZDatei((d / "cut.CHZ").string(), true, false);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_text, texte[1]);
    }
    EXPECT_EQ(read_file(d / "cut.CHZ"), kurz);
}

TEST(CCHZDatei, UnopenableFileRaisesTheFileText) {
    fs::path d = scratch("chz_unopenable");
    try {
        CCHZDatei((d / "missing.CHZ").string(), true, false);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        // rfind with position 0 tests for a prefix; the rest of the text varies with the path.
        EXPECT_EQ(e.m_text.rfind("Dateizugriffsfehler [", 0), 0u);
        EXPECT_NE(e.m_text.find((d / "missing.CHZ").string()), std::string::npos);
    }
}

// Blanks, tabs and CR around the date are dropped; parts that are not numbers become zeros.
TEST(ConvertDatum, DayMonthYear) {
    const std::pair<const char*, const char*> cases[] = {
        {"18.08.2015", "20150818"},     {"", "00000000"},           {"   ", "00000000"},
        {"\t01.12.1999\r", "19991201"}, {"xx.yy.zzzz", "00000000"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(ConvertDatum(in), out) << in;
}
