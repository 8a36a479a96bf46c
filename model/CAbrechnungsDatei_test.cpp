/*
 * Checks the shared billing-file routines through TestDatei, a minimal kind that answers the pure
 * operations and inherits the rest. Tests set its public members directly or open a scratch file
 * of a chosen size, then compare results, error codes and full error texts. The file tests work in
 * separate folders that are emptied first, so they depend neither on each other nor on an earlier
 * run. Amount conversions are tested at and just beyond their limits.
 */
#include "model/CAbrechnungsDatei.h"
#include "model/CQuzException.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The smallest kind: every pure operation answered, everything else from the base.
class TestDatei : public CAbrechnungsDatei {
public:
    // The virtual call reaches TestDatei's own InitMembers, because the base part is already
    // built. Without it the record length would stay 0 and CheckDateiLaenge would raise.
    explicit TestDatei(int* destroyed = nullptr) : m_destroyed(destroyed) { InitMembers(); }
    ~TestDatei() override {
        // The counter belongs to the test and must outlive the object; without one nothing is
        // counted.
        if (m_destroyed)
            ++*m_destroyed;
    }
    std::string GetFormatName() override { return "TEST"; }
    bool IsVersionSupported() override { return true; }
    bool CheckAll(bool) override { return true; }
    bool CheckGesamtbetrag(std::int32_t&) override { return true; }
    bool LoadAll() override { return true; }
    int GetMinderungsStatistik(CZiffernChecks*, std::string& out, COstabschlagTabelle*) override {
        out.clear();
        return 2;
    }
    int GetKundenNr() override { return 0; }
    int GetStapelNr() override { return 0; }
    const char* GetSollSchnittstelle() override { return "[]"; }
    // Needs no return statement because the helper is declared noreturn. It also gives the tests a
    // public way to that protected helper.
    const char* GetSollVersion() override { RaiseKeineSollVersion(); }
    CRechnung* GetRechnung(int) override { return nullptr; }
    CSatz* GetSatz(int) override { return nullptr; }
    // With 256 bytes a record, the accepted remainders are 0, 1 and 254.
    void InitMembers() override { m_satzLaenge = 256; }
    int PrepareFile() override { return 1; }
    const char* ReadSatz(int) override { return nullptr; }

    void Open(const fs::path& p) {
        // Assigning drops a file opened before. The record length is not checked here; a test
        // calls CheckDateiLaenge itself.
        m_pFile = std::make_unique<platform::File>(p, platform::File::Mode::read);
    }

private:
    int* m_destroyed;
};

fs::path scratch(const char* name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    // Emptied before use rather than after, so the files of a failed run remain for inspection.
    // Each test needs its own name, or one would delete another's files.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

fs::path file_of_size(const fs::path& dir, std::size_t n) {
    // The size is part of the name, which is why the tests below expect "f2570" and "f300".
    fs::path p = dir / ("f" + std::to_string(n));
    // The temporary stream is closed at the end of this statement, so the file has its full size
    // before anyone opens it.
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
    return p;
}

} // namespace

TEST(FormatBetrag, FormatsAmountsWithSeparators) {
    struct Case {
        std::int32_t cents;
        char thousands;
        const char* text;
    } cases[] = {
        {123456, '.', "1.234,56"},
        {99999, '.', "999,99"},
        {123456, '\0', "1234,56"},
        {-12345, '.', "-123,45"},
        {0, '.', "0,00"},
        {100000, '.', "1.000,00"},
        {123456789, '.', "1.234.567,89"}, // a separator between every group
        {-50, '.', "-0,50"},              // the sign of amounts under one unit stays
        {-5, '\0', "-0,05"},
        {-99, '.', "-0,99"},
        {-123456, '.', "-1234,56"}, // negative amounts keep the plain form
        {INT_MAX, '.', "21.474.836,47"},
        {INT_MIN, '.', "-21474836,48"},
    };
    // INT_MIN is widened to 64 bits by the call, so its magnitude 2147483648 is still exact.
    for (const auto& c : cases)
        EXPECT_EQ(FormatBetrag(',', c.thousands, c.cents), c.text) << c.cents;
}

TEST(FormatBetrag, TotalTextUsesTheFilesTotal) {
    TestDatei d;
    // 1234567 cents split into 12345 units and 67 cents.
    d.m_gesamtbetrag = 1234567;
    EXPECT_EQ(d.GetGesamtbetragText(',', '.'), "12.345,67");
}

TEST(BetragAus64, RangeCheckedBeforeNarrowing) {
    // Both limits pass, and the next value beyond each one raises.
    EXPECT_EQ(BetragAus64(2147483647LL), INT_MAX);
    EXPECT_EQ(BetragAus64(-2147483648LL), INT_MIN);
    EXPECT_THROW(BetragAus64(2147483648LL), CQuzException);
    EXPECT_THROW(BetragAus64(-2147483649LL), CQuzException);
}

TEST(CentAusDezimal, LeadingNumberTimesHundredRounded) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t cents;
    };
    // A text without a leading number counts as 0, not as a failure, and whatever follows the
    // number is ignored. "12.345" gives 1234.5 and rounds to 1235. "1e17" is finite, but times 100
    // it is 1e19 and exceeds 64 bits.
    const Case cases[] = {
        {"123.45", true, 12345}, {"0.1", true, 10},  {"12.345", true, 1235}, {"-0.01", true, -1},
        {" 7.5CHF", true, 750},  {"", true, 0},      {"abc", true, 0},       {"1e3", true, 100000},
        {"1e999", false, 0},     {"1e17", false, 0}, {"-1e17", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a call that reports success without writing the result is
        // noticed.
        std::int64_t cents = -99;
        EXPECT_EQ(CentAusDezimal(c.text, cents), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(cents, c.cents) << c.text;
        }
    }
}

TEST(CheckDateiLaenge, AcceptsWholeRecordsATrailingByteAndAMissingLineEnd) {
    fs::path dir = scratch("dateilaenge");
    struct Case {
        std::size_t size;
        // 2558 leaves 254, a last record lacking two bytes; 2561 leaves 1, a trailing byte. Both
        // count as 10 records, and an empty file is accepted with none.
        int records;
    } cases[] = {{2560, 10}, {2558, 10}, {2561, 10}, {0, 0}, {256, 1}};
    for (const auto& c : cases) {
        TestDatei d;
        d.Open(file_of_size(dir, c.size));
        d.CheckDateiLaenge();
        EXPECT_EQ(d.m_saetze, c.records) << c.size;
    }
}

TEST(CheckDateiLaenge, RefusesOtherLengthsWithTheRemainder) {
    fs::path dir = scratch("dateilaenge_bad");
    TestDatei d;
    // 2570 = 10 * 256 + 10, and 10 is not among the accepted remainders.
    d.Open(file_of_size(dir, 2570));
    try {
        d.CheckDateiLaenge();
        // Reached only if nothing was raised; without it the test would pass silently in that
        // case.
        FAIL() << "2570 bytes accepted";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, "Dateilänge von " + (dir / "f2570").string() +
                                " kein Vielfaches der Satzlänge ! [2570 mod 256=10]");
    }
}

TEST(IsEuro, ClassifiesCurrencyTexts) {
    TestDatei d;
    // Makes a currency mandatory, so that the blank text further down raises instead of returning
    // false.
    d.m_waehrungPflicht = 1;
    EXPECT_TRUE(d.IsEuro("  eur "));
    EXPECT_FALSE(d.IsEuro("DEM"));
    EXPECT_FALSE(d.IsEuro("dm"));
    try {
        // CHF is a known currency code of the class, yet this classification refuses it. The
        // message shows the text without its trailing space.
        d.IsEuro("CHF ");
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
        EXPECT_EQ(e.m_text, "Währungsbezeichnung 'CHF' unbekannt!");
    }
    try {
        // Blanks are trimmed to an empty text, and m_euroDefault is still false here.
        d.IsEuro("  ");
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
        EXPECT_EQ(e.m_text, "In der Abrechnungsdatei ist keine Währung angegeben!");
    }
    // The same empty text now gives true. Once the requirement is dropped it gives false, although
    // the default is still set, which fixes the order of the two checks.
    d.m_euroDefault = true;
    EXPECT_TRUE(d.IsEuro(""));
    d.m_waehrungPflicht = 0;
    EXPECT_FALSE(d.IsEuro(""));
}

TEST(CAbrechnungsDatei, BaseAnswersOfTheVirtualOperations) {
    TestDatei d;
    // GetTyp returns this member, unlike the constant answers around it.
    d.m_typ = "CZ";
    EXPECT_EQ(d.GetVertragsNr(), "000000");
    EXPECT_EQ(d.GetStapelNrText(), "-1");
    EXPECT_EQ(d.GetRechnungsAnzahlText(), "-1");
    EXPECT_EQ(d.GetEanParty(), "-1");
    EXPECT_EQ(d.GetTyp(), "CZ");
    EXPECT_EQ(d.GetAnlagenAnzahl(0), -1);
    EXPECT_EQ(d.GetZusatzAnzahl(), -1);
    EXPECT_EQ(d.GetSchnittstelle(), nullptr);
    EXPECT_EQ(d.GetDatumText(), nullptr);
    EXPECT_EQ(d.ExportRechnungAnlagen(0, "x"), 0);
    EXPECT_EQ(d.ErweiterungsHook(1, 2, 3, nullptr, nullptr, nullptr), -12345);
    // Values just outside the enum's 0 to 2 on both sides, and one far away.
    for (int code : {3, -1, 99}) {
        d.m_waehrung = code;
        EXPECT_EQ(d.GetWaehrungText(), "???");
    }
    d.m_waehrung = WAEHRUNG_CHF;
    EXPECT_EQ(d.GetWaehrungText(), "CHF");
    try {
        d.CalcHash();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
        EXPECT_EQ(e.m_text, "CalcHash-Fehler: Hashfunktion für diesen Dateityp nicht implementiert!");
    }
    // Raised by RaiseKeineSollVersion, through the override in TestDatei.
    EXPECT_THROW(d.GetSollVersion(), CQuzException);
}

TEST(CAbrechnungsDatei, SizeAndPathWithAndWithoutAnOpenedFile) {
    // m_pFile is still null here, which must give -1 and empty names instead of a crash.
    TestDatei none;
    EXPECT_EQ(none.GetDateiGroesse(), -1);
    EXPECT_EQ(none.GetDateiPfad(), "");
    EXPECT_EQ(none.GetDateiName(false), "");

    fs::path dir = scratch("groesse");
    TestDatei d;
    // 300 is no multiple of the record length; size and path are reported without that check.
    d.Open(file_of_size(dir, 300));
    EXPECT_EQ(d.GetDateiGroesse(), 300);
    EXPECT_EQ(d.GetDateiPfad(), (dir / "f300").string());
    EXPECT_EQ(d.GetDateiName(false), "f300");
}

TEST(CAbrechnungsDatei, DeletedThroughTheBaseWithItsKind) {
    int destroyed = 0;
    // Held by its base type, so reset deletes through a base pointer. The counter reaches 1 only
    // because the base destructor is virtual.
    std::unique_ptr<CAbrechnungsDatei> d = std::make_unique<TestDatei>(&destroyed);
    d.reset();
    EXPECT_EQ(destroyed, 1);
}
