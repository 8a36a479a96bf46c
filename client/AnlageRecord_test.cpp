#include "client/AnlageRecord.h"

#include "client/AbrInhaltListe.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Fixture with a folder named after the running test, so that tests do not see each other's files.
// Nothing is removed afterwards: the files of a failed test can still be looked at.
class AnlageSeitendatei : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / (std::string("anlage_") + info->name());
        // Files left by an earlier run would satisfy the exists checks below, so the folder is
        // emptied before it is built anew.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work");
        // The trailing slash is required of an attachment directory, and the tests append file
        // names directly to this string.
        m_work = (m_dir / "work").string() + "/";
    }
    // An INI of the given text in the test folder.
    std::string ini(const std::string& name, const std::string& text) {
        const std::string p = (m_dir / name).string();
        platform::write_file_atomic(p, text);
        return p;
    }
    fs::path m_dir;
    std::string m_work;
};

// A row with just the two values that the INI names; the rest keeps its defaults.
abrinhalt::RechnungRow row(const std::string& nr, int index) {
    abrinhalt::RechnungRow r;
    r.m_rechnungsNr = nr;
    r.m_index = index;
    return r;
}

// Builds the expected time stamps independently of ParseLaborDatum. Month and year are shifted to
// what std::tm counts: 5, 3, 2015 becomes tm_mon 2 and tm_year 115. With tm_isdst at -1, mktime
// itself finds out whether summer time applies on that day; a fixed 0 would be an hour off in
// summer.
std::int64_t local_midnight(int d, int m, int y) {
    std::tm tm{};
    tm.tm_mday = d;
    tm.tm_mon = m - 1;
    tm.tm_year = y - 1900;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(AnlageSeitendatei, IniTextLineByLine) {
    // 3600 + 120 + 3 seconds after midnight, which must appear as 01:02:03 in Erstellungsdatum.
    const std::int64_t created = local_midnight(7, 1, 2025) + 3600 + 2 * 60 + 3;
    AnlageRecord partner;
    partner.m_bildPfad = "x.tif";
    partner.m_beleg = 1;
    partner.m_partner = 1;
    partner.m_laborVertragsNr = "123456";
    partner.m_laborRechnungsNr = "L-77";
    partner.m_laborRechnungsDatum = local_midnight(5, 3, 2015);
    // The partner flag stays 1 in this copy. The text still has to say Partnerabrechnung=0,
    // because partner billing without a customer number is not written.
    AnlageRecord ohneVertrag = partner;
    ohneVertrag.m_laborVertragsNr.clear();
    AnlageRecord beleg;
    beleg.m_beleg = 1;
    beleg.m_betrag = 12345;
    AnlageRecord fuenf = partner;
    // Five cents shows that the cents are padded to two digits: 0,05 and not 0,5.
    fuenf.m_betrag = 5;

    const std::string kopf = "[GENERAL]\r\nErsteller=trnvl_cl\r\nErstellungsdatum=07.01.2025 01:02:03\r\n\r\n"
                             "[RZRECHNUNG]\r\n";
    // The amount is left out here because it differs between the cases. Rechnungsnummer in this
    // section is the lab's own number; the key of the same name under RZRECHNUNG carries the
    // invoice's number, 4711.
    const std::string partnerDaten = "Partnerabrechnung=1\r\ntarnovel-Kundennummer=123456\r\n"
                                     "Rechnungsnummer=L-77\r\nRechnungsdatum=05.03.2015\r\n";
    // The two amount keys treat zero differently: Laborbetrag is dropped for an amount of 0,
    // whereas Rechnungsbetrag is written as 0,00 EUR whenever the partner block is.
    const struct {
        const char* name;
        AnlageRecord record;
        std::string text;
    } faelle[] = {
        {"receipt with amount, no partner", beleg,
         kopf + "Beleg=1\r\nRechnungsnummer=4711\r\nRechnungsindex=3\r\nLaborbetrag=123,45 EUR\r\n\r\n"
                "[DATA]\r\nPartnerabrechnung=0\r\n"},
        {"partner with amount 0", partner,
         kopf + "Beleg=1\r\nRechnungsnummer=4711\r\nRechnungsindex=3\r\n\r\n[DATA]\r\n" + partnerDaten +
             "Rechnungsbetrag=0,00 EUR\r\n"},
        {"five cents", fuenf,
         kopf +
             "Beleg=1\r\nRechnungsnummer=4711\r\nRechnungsindex=3\r\nLaborbetrag=0,05 EUR\r\n\r\n[DATA]\r\n" +
             partnerDaten + "Rechnungsbetrag=0,05 EUR\r\n"},
        {"partner without contract number", ohneVertrag,
         kopf +
             "Beleg=1\r\nRechnungsnummer=4711\r\nRechnungsindex=3\r\n\r\n[DATA]\r\nPartnerabrechnung=0\r\n"},
        {"no receipt", AnlageRecord{},
         kopf +
             "Beleg=0\r\nRechnungsnummer=4711\r\nRechnungsindex=3\r\n\r\n[DATA]\r\nPartnerabrechnung=0\r\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(AttachmentIniText(row("4711", 3), f.record, created), f.text);
    }
}

TEST_F(AnlageSeitendatei, WrittenPartnerDataReadsBack) {
    AnlageRecord r;
    r.m_bildPfad = m_work + "00030001.tif";
    r.m_beleg = 1;
    r.m_partner = 1;
    r.m_betrag = 5;
    r.m_laborVertragsNr = "654321";
    // CR and LF each turn into one space, hence the two spaces expected below.
    r.m_laborRechnungsNr = "Zürich 7\r\nBeleg=0"; // a line break must not become a key of its own
    r.m_laborRechnungsDatum = local_midnight(28, 2, 2024);
    r.m_patient = "Muster, Anna";
    r.m_laborArt = "F";

    const std::string path = WriteAttachmentIni(row("0815", 3), r, m_work);
    EXPECT_EQ(path, m_work + "00030001.ini");
    // The literal in this source is UTF-8 but the file must hold the single byte FC for the
    // umlaut. The escape ends there because the following r is no hexadecimal digit.
    EXPECT_NE(platform::read_file(path).find("Rechnungsnummer=Z\xFCrich 7  Beleg=0\r\n"), std::string::npos);

    AnlageRecord back;
    // Both presets differ from what was written: the amount must be replaced by the 5 from the
    // file, the patient must survive because the INI does not carry it.
    back.m_patient = "bleibt";
    back.m_betrag = 99;
    ASSERT_TRUE(ReadAttachmentIniEigen(back, path));
    EXPECT_EQ(back.m_beleg, 1);
    EXPECT_EQ(back.m_partner, 1);
    EXPECT_EQ(back.m_betrag, 5);
    EXPECT_EQ(back.m_laborVertragsNr, "654321");
    EXPECT_EQ(back.m_laborRechnungsNr, "Zürich 7  Beleg=0");
    // Equal only because the date written was a midnight; the file keeps the day without a time.
    EXPECT_EQ(back.m_laborRechnungsDatum, r.m_laborRechnungsDatum);
    EXPECT_EQ(back.m_patient, "bleibt");
    EXPECT_EQ(AttachmentIniCreator(path), "trnvl_cl");
}

TEST_F(AnlageSeitendatei, ReadersTakeTheDecisionOrLeaveTheRecord) {
    // Every field checked below starts with a value that is not its default, so clearing a field
    // and leaving it alone can be told apart.
    AnlageRecord vorher;
    vorher.m_beleg = 1;
    vorher.m_partner = 1;
    vorher.m_betrag = 777;
    vorher.m_laborVertragsNr = "111111";
    vorher.m_laborRechnungsDatum = 5;
    vorher.m_patient = "Patient";

    // Partner data is present although Beleg is 0: the reader must not take it over.
    const std::string keinBeleg =
        ini("kein.ini", "[GENERAL]\r\nErsteller=trnvl_cl\r\n[RZRECHNUNG]\r\nBeleg=0\r\n"
                        "[DATA]\r\nPartnerabrechnung=1\r\ntarnovel-Kundennummer=9\r\n");
    const std::string fremd =
        ini("fremd.ini", "[GENERAL]\r\nErsteller=Praxisprogramm\r\n[RZRECHNUNG]\r\nBeleg=1\r\n");
    // Differs from the program's own creator text in case alone, so it proves that the comparison
    // is exact.
    const std::string gross =
        ini("gross.ini", "[GENERAL]\r\nErsteller=TRNVL_CL\r\n[RZRECHNUNG]\r\nBeleg=1\r\n");
    // Lacks the customer number and the lab's invoice number, which then read as "-1". The date
    // has no leading zeros, so its digits are not at the expected positions.
    const std::string krumm =
        ini("krumm.ini", "[GENERAL]\r\nErsteller=trnvl_cl\r\n[RZRECHNUNG]\r\nBeleg=1\r\n[DATA]\r\n"
                         "Partnerabrechnung=1\r\nRechnungsbetrag= 1,2x EUR\r\nRechnungsdatum=5.3.2015\r\n");
    const std::string fehlt = (m_dir / "fehlt.ini").string();
    const std::string ordner = (m_dir / "ordner.ini").string();
    // A directory under an INI name exists but cannot be read as a file, which must count as not
    // opened.
    fs::create_directories(ordner);

    {
        AnlageRecord r = vorher;
        ASSERT_TRUE(ReadAttachmentIniEigen(r, keinBeleg));
        EXPECT_EQ(r.m_beleg, 0);
        EXPECT_EQ(r.m_partner, 0);
        EXPECT_EQ(r.m_laborVertragsNr, "");
        EXPECT_EQ(r.m_laborRechnungsDatum, 0);
        EXPECT_EQ(r.m_betrag, 777); // amount and patient stay as they were
        EXPECT_EQ(r.m_patient, "Patient");
    }
    {
        AnlageRecord r = vorher;
        ASSERT_TRUE(ReadAttachmentIniEigen(r, krumm));
        EXPECT_EQ(r.m_betrag, 12); // "12x" read up to the first other character
        EXPECT_EQ(r.m_laborRechnungsDatum, -1);
        EXPECT_EQ(r.m_laborVertragsNr, "-1");
        EXPECT_EQ(r.m_laborRechnungsNr, "-1");
    }
    // Two refusals for the creator and two for a file that cannot be opened. Comparing whole
    // records catches a change in any field.
    for (const std::string& p : {fremd, gross, fehlt, ordner}) {
        SCOPED_TRACE(p);
        AnlageRecord r = vorher;
        EXPECT_FALSE(ReadAttachmentIniGeliefert(r, p));
        EXPECT_EQ(r, vorher);
    }
    // One record goes through both failing reads, so the comparison must come before the
    // successful read further down, which changes it.
    AnlageRecord r = vorher;
    EXPECT_FALSE(ReadAttachmentIniEigen(r, fehlt));
    EXPECT_FALSE(ReadAttachmentIniEigen(r, ordner));
    EXPECT_EQ(r, vorher);
    EXPECT_TRUE(ReadAttachmentIniEigen(r, fremd)); // the own-scan reader asks no creator
    EXPECT_EQ(AttachmentIniCreator(fremd), "Praxisprogramm");
    EXPECT_EQ(AttachmentIniCreator(fehlt), "");
}

TEST_F(AnlageSeitendatei, LabDateByPosition) {
    EXPECT_EQ(ParseLaborDatum("05.03.2015"), local_midnight(5, 3, 2015));
    EXPECT_EQ(ParseLaborDatum("31.12.2037"), local_midnight(31, 12, 2037));
    // 31.02.2015 matters most: mktime would quietly turn it into 3 March, so the parser has to
    // notice the shift. In "5.3.2015" the first two characters are "5.", which is no day.
    for (const char* t : {"5.3.2015", "-1", "", "31.02.2015", "00.01.2015", "01.13.2015", "ab.cd.efgh"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ParseLaborDatum(t), -1);
    }
}

TEST_F(AnlageSeitendatei, SideIniLiesBesideOwnImagesAndInTheWorkFolderForDeliveredOnes) {
    AnlageRecord r;
    r.m_beleg = 1;
    const fs::path praxis = m_dir / "praxis";
    fs::create_directories(praxis);
    // The first image lies in the work directory and keeps its path apart from the extension; the
    // second lies elsewhere and gives only its base name.
    const struct {
        std::string bild, ini;
    } faelle[] = {
        {m_work + "00000000.tif", m_work + "00000000.ini"},
        {(praxis / "beleg7.tif").string(), m_work + "beleg7.ini"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.bild);
        r.m_bildPfad = f.bild;
        EXPECT_EQ(WriteAttachmentIni(row("1", 0), r, m_work), f.ini);
        EXPECT_TRUE(fs::exists(f.ini));
    }
    EXPECT_TRUE(fs::is_empty(praxis)); // nothing written beside a delivered image
}

TEST_F(AnlageSeitendatei, NoImageNoFileAndAFailedWriteIsTold) {
    platform::ScriptedPrompts prompts;
    const fs::path cwd = fs::current_path();
    // A path wrongly built from an empty image name would be relative, "ini" or ".ini". Making the
    // test folder current puts such a file where the checks find it.
    fs::current_path(m_dir);
    AnlageRecord ohneBild;
    ohneBild.m_beleg = 1;
    EXPECT_EQ(WriteAttachmentIni(row("1", 0), ohneBild, m_work), "");
    EXPECT_FALSE(fs::exists(m_dir / "ini"));
    EXPECT_FALSE(fs::exists(m_dir / ".ini"));
    // The current directory belongs to the whole process, so later tests would inherit it. The
    // checks above use EXPECT, which goes on after a failure, so this line is still reached.
    fs::current_path(cwd);
    EXPECT_TRUE(prompts.texts().empty());

    AnlageRecord r;
    // The folder "fehlt" is never created, which makes the write fail.
    r.m_bildPfad = m_work + "fehlt/00000000.tif";
    EXPECT_EQ(WriteAttachmentIni(row("1", 0), r, m_work + "fehlt/"), "");
    // ASSERT, because the element is accessed right after.
    ASSERT_EQ(prompts.shown().size(), 1u);
    const std::string kopf = "Fehler beim Schreiben von " + m_work + "fehlt/00000000.ini\nFehler: ";
    EXPECT_EQ(prompts.shown()[0].text.substr(0, kopf.size()), kopf);
    EXPECT_GT(prompts.shown()[0].text.size(), kopf.size()); // the system's reason follows
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
}

// For "/d/tmp.dir" the extension is dropped, so the copy goes to /d/tmp and not into TmpDir
// itself. With the closing separator the last name is empty and TmpDir is used as it stands.
TEST(AnlageArbeitskopie, WorkingCopyUnderTmpDir) {
    EXPECT_EQ(WorkingCopyPath("", "/a/00030001.tif"), std::nullopt);
    EXPECT_EQ(WorkingCopyPath("/d/tmp", "/a/00030001.tif"), "/d/tmp/00030001.tmp");
    EXPECT_EQ(WorkingCopyPath("/d/tmp.dir", "/a/00030001.tif"), "/d/tmp/00030001.tmp");
    EXPECT_EQ(WorkingCopyPath("/d/tmp/", "/a/beleg.tif"), "/d/tmp/beleg.tmp");
}

} // namespace
