#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"

#include "dds/dds_test_support.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/tiff_pages.h"
#include "tests/fixtures/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::DdsDatei;
using fixtures::DdsRechnung;

namespace {

constexpr const char* kSplitter = "/usr/bin/tiffsplit";

// A TIFF of n pages; page p is (10 + p) pixels wide, so that a page tells where it came from.
std::string tiff(int n, const fs::path& scratchDir) {
    std::vector<platform::PageImage> pages;
    for (int p = 0; p < n; ++p) {
        platform::PageImage img;
        img.width = 10 + p;
        img.height = 4;
        img.format = platform::PixelFormat::gray8;
        img.pixels.assign(static_cast<std::size_t>(img.width) * 4, static_cast<std::uint8_t>(p * 30));
        pages.push_back(img);
    }
    const fs::path f = scratchDir / "gen.tif";
    platform::tiff_write_pages(f, pages);
    std::string bytes = read_file(f);
    fs::remove(f);
    return bytes;
}

std::string ini(const std::string& nummer, const std::string& index) {
    return "[RZRECHNUNG]\r\nRechnungsnummer=" + nummer + "\r\nRechnungsindex=" + index + "\r\n";
}

std::set<std::string> namen(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir))
        s.insert(e.path().filename().string());
    return s;
}

// The page widths of the single-page files, in the order given.
std::vector<int> breiten(const fs::path& dir, const std::vector<std::string>& dateien) {
    std::vector<int> w;
    for (const std::string& d : dateien) {
        EXPECT_EQ(platform::tiff_page_count(dir / d), 1) << d;
        w.push_back(platform::tiff_read_page(dir / d, 0).width);
    }
    return w;
}

struct Export02 : ::testing::Test {
    void SetUp() override {
        d = scratch(std::string("dds_export02_") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        temp = std::make_unique<PrivateTemp>(d / "run");
        ziel = d / "druck";
        fs::create_directories(ziel);
        lade(tiff(2, d), tiff(3, d));
    }
    // An invoice with two attachments of these bytes.
    void lade(const std::string& anlage0, const std::string& anlage1) {
        datei.reset();
        DdsDatei f;
        f.iface = "02";
        f.rechnungen = {DdsRechnung{"R000000001", 100}, DdsRechnung{"R000000002", 200}};
        const std::string c = fixtures::dds_container("00123456", "02", f.bytes(),
                                                      {{"scan1.tif", anlage0},
                                                       {"scan2.tif", anlage1},
                                                       {"scan1.ini", ini("R000000001", "0")},
                                                       {"scan2.ini", ini("R000000001", "0")}});
        write_file(d / "~M123456.234.DDSRZ10", c);
        datei = std::make_unique<DDSrz2Datei>((d / "~M123456.234.DDSRZ10").string(), 1, 0, 0);
        ASSERT_TRUE(datei->LoadAll());
        ASSERT_EQ(datei->GetDDSRechnung(0)->m_anzahlAnlagen, 2);
        datei->m_splitTiffPath = kSplitter;
    }
    fs::path d, ziel;
    std::unique_ptr<PrivateTemp> temp;
    std::unique_ptr<DDSrz2Datei> datei;
};

TEST_F(Export02, TwoAttachmentsBecomeFiveSinglePages) {
    platform::ScriptedPrompts prompts;
    EXPECT_EQ(datei->ExportRechnungAnlagen(0, ziel.string()), 5);
    EXPECT_EQ(namen(ziel), (std::set<std::string>{"x0000001.tif", "x0000002.tif", "x0000101.tif",
                                                  "x0000102.tif", "x0000103.tif", "lfclog.txt"}));
    EXPECT_EQ(breiten(ziel, {"x0000001.tif", "x0000002.tif", "x0000101.tif", "x0000102.tif", "x0000103.tif"}),
              (std::vector<int>{10, 11, 10, 11, 12}));
    EXPECT_TRUE(prompts.texts().empty());
}

TEST_F(Export02, NoFileOfTheFolderIsReplacedOrRemoved) {
    // Every name the export writes or removes, held by a file of the user's: that file stays byte
    // for byte. The name of a finished page or of the log fails the export with the rename
    // message and leaves the folder as it was; the names of the steps between (the attachment,
    // the splitter's copy and its page files) never reach the folder.
    const std::set<std::string> ergebnis = {"x0000001.tif", "x0000002.tif", "x0000101.tif",
                                            "x0000102.tif", "x0000103.tif", "lfclog.txt"};
    const char* belegte[] = {"A0000000.tif",         "A0000100.tif",         "x0000000.tif", "x0000100.tif",
                             "x0000000_Pageaaa.tif", "x0000100_Pageaac.tif", "x0000001.tif", "x0000002.tif",
                             "x0000101.tif",         "x0000102.tif",         "x0000103.tif", "lfclog.txt"};
    const std::string eigen("Datei des Anwenders\0\xff\r\n", 23);
    for (const std::string name : belegte) {
        SCOPED_TRACE(name);
        fs::remove_all(ziel);
        fs::create_directories(ziel);
        write_file(ziel / name, eigen);
        platform::ScriptedPrompts prompts;
        const bool ausgabe = ergebnis.count(name) != 0;
        EXPECT_EQ(datei->ExportRechnungAnlagen(0, ziel.string()), ausgabe ? -1 : 5);
        EXPECT_EQ(read_file(ziel / name), eigen);
        if (ausgabe) {
            EXPECT_EQ(prompts.texts(),
                      std::vector<std::string>{"MoveFile ging schief Fehlercode: 17 Datei: " +
                                               (ziel / name).string()});
            EXPECT_EQ(namen(ziel), std::set<std::string>{name});
        } else {
            EXPECT_TRUE(prompts.texts().empty());
            std::set<std::string> erwartet = ergebnis;
            erwartet.insert(name);
            EXPECT_EQ(namen(ziel), erwartet);
            EXPECT_EQ(breiten(ziel, {"x0000001.tif", "x0000002.tif", "x0000101.tif", "x0000102.tif",
                                     "x0000103.tif"}),
                      (std::vector<int>{10, 11, 10, 11, 12}));
        }
    }
}

// The page directories of a TIFF in Intel byte order, in chain order.
std::vector<std::uint32_t> verzeichnisse(const std::string& t) {
    auto u16 = [&](std::size_t p) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(t[p]) |
                                          static_cast<unsigned char>(t[p + 1]) << 8);
    };
    auto u32 = [&](std::size_t p) { return u16(p) | u16(p + 2) << 16; };
    std::vector<std::uint32_t> v;
    for (std::uint32_t off = u32(4); off != 0; off = u32(off + 2 + 12 * u16(off)))
        v.push_back(off);
    return v;
}

TEST_F(Export02, ADamagedImageIsRefused) {
    // Five pages, but the splitter and libtiff's page count both stop at a broken link of the
    // directory chain or at the file's cut end, and would see three whole pages.
    std::string fuenf = tiff(5, d);
    ASSERT_EQ(fuenf.substr(0, 2), "II");
    const std::vector<std::uint32_t> dirs = verzeichnisse(fuenf);
    ASSERT_EQ(dirs.size(), 5u);
    std::string kaputt = fuenf;
    kaputt[dirs[3]] = '\xff'; // an entry count no directory has
    kaputt[dirs[3] + 1] = '\xff';
    const struct {
        const char* name;
        std::string anlage;
    } cases[] = {
        {"4th page directory damaged", kaputt},
        {"cut at 60 %", fuenf.substr(0, fuenf.size() * 6 / 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lade(c.anlage, tiff(3, d));
        fs::remove_all(ziel);
        fs::create_directories(ziel);
        write_file(ziel / "A0000000.tif", "des Anwenders");
        platform::ScriptedPrompts prompts;
        EXPECT_EQ(datei->ExportRechnungAnlagen(0, ziel.string()), -1);
        // No page of it is exported; the log tells why, the user's file stays.
        EXPECT_FALSE(fs::exists(ziel / "x0000001.tif"));
        EXPECT_FALSE(fs::exists(ziel / "x0000101.tif"));
        EXPECT_NE(read_file(ziel / "lfclog.txt").find("Failure"), std::string::npos);
        EXPECT_EQ(read_file(ziel / "A0000000.tif"), "des Anwenders");
        EXPECT_TRUE(prompts.texts().empty());
    }
}

TEST_F(Export02, SplitterRunsThatLosePagesFail) {
    // Each run ends the export with -1 and leaves the attachment and its copy for a look.
    struct Case {
        const char* name;
        std::string skript; // body of a shell script called as the splitter: $1 copy, $2 page prefix
    } cases[] = {
        {"exit status", "exit 1\n"},
        {"Failure in its log, exit 0",
         "/usr/bin/tiffsplit \"$1\" \"$2\"\necho 'TIFF Failure: bad strip'\nexit 0\n"},
        {"a page missing, exit 0", "/usr/bin/tiffsplit \"$1\" \"$2\"\nrm -f \"$2\"aab.tif\nexit 0\n"},
        {"no page written of two, exit 0", "exit 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ziel);
        fs::create_directories(ziel);
        const fs::path werkzeug = d / "splitter.sh";
        write_file(werkzeug, "#!/bin/sh\n" + c.skript);
        ::chmod(werkzeug.c_str(), 0700);
        datei->m_splitTiffPath = werkzeug.string();
        platform::ScriptedPrompts prompts;
        EXPECT_EQ(datei->ExportRechnungAnlagen(0, ziel.string()), -1);
        EXPECT_TRUE(fs::exists(ziel / "A0000000.tif"));
        EXPECT_TRUE(fs::exists(ziel / "x0000000.tif"));
        EXPECT_FALSE(fs::exists(ziel / "x0000001.tif"));
        EXPECT_TRUE(prompts.texts().empty());
    }
}

TEST_F(Export02, FailuresOfTheSplitRun) {
    platform::ScriptedPrompts prompts;
    // No tool, or one named without a full path: it is not started.
    for (const std::string& werkzeug : {std::string(), std::string("tiffsplit")}) {
        SCOPED_TRACE(werkzeug);
        fs::remove_all(ziel);
        fs::create_directories(ziel);
        datei->m_splitTiffPath = werkzeug;
        const CQuzException e = ddstest::fange([&] { datei->ExportRechnungAnlagen(0, ziel.string()); });
        EXPECT_EQ(e.m_code, -139);
        // The command line names the splitter's files in the export's private work folder.
        const std::string anfang = "Fehler bei Start von: \"" + werkzeug + " /";
        const std::string ende = "/x0000000_Page\" (-1412584499) (Rechnung-Nr.1)";
        EXPECT_EQ(e.m_text.substr(0, anfang.size()), anfang) << e.m_text;
        EXPECT_NE(e.m_text.find("/x0000000.tif "), std::string::npos) << e.m_text;
        EXPECT_EQ(e.m_text.substr(e.m_text.size() - std::min(e.m_text.size(), ende.size())), ende);
        EXPECT_EQ(e.m_text.find(ziel.string()), std::string::npos) << e.m_text;
    }

    // An invoice the file lacks: 0, nothing touched.
    fs::remove_all(ziel);
    fs::create_directories(ziel);
    datei->m_splitTiffPath = kSplitter;
    EXPECT_EQ(datei->ExportRechnungAnlagen(2, ziel.string()), 0);
    EXPECT_EQ(datei->ExportRechnungAnlagen(-1, ziel.string()), 0);
    EXPECT_TRUE(fs::is_empty(ziel));
}

TEST_F(Export02, GivingUpOnAHangingSplitterEndsIt) {
    const fs::path werkzeug = d / "haengt.sh";
    write_file(werkzeug, "#!/bin/sh\necho $$ > \"$(dirname \"$1\")/pid\"\nexec sleep 30\n");
    ::chmod(werkzeug.c_str(), 0700);
    datei->m_splitTiffPath = werkzeug.string();
    const auto vorher = DDSrzDatei::s_splitWarteZeit;
    DDSrzDatei::s_splitWarteZeit = std::chrono::milliseconds(200);
    platform::ScriptedPrompts prompts({platform::PromptAnswer::yes, platform::PromptAnswer::no});
    const CQuzException e = ddstest::fange([&] { datei->ExportRechnungAnlagen(0, ziel.string()); });
    DDSrzDatei::s_splitWarteZeit = vorher;
    EXPECT_EQ(e.m_code, -138);
    ASSERT_EQ(prompts.shown().size(), 2u); // asked twice: Yes waited on, No gave up
    EXPECT_EQ(prompts.shown()[0].text, "Zeitüberschreitung beim Warten auf den Druckvorgang "
                                       "(MultiTiffExtract)! Soll weiter gewartet werden?");
    EXPECT_EQ(prompts.shown()[0].caption, "Warnung/Timeout");
    const int pid = std::stoi(read_file(ziel / "pid"));
    EXPECT_NE(::kill(pid, 0), 0); // the splitter no longer runs
}

TEST(Export, AnAttachmentThatWasNotExtractedIsNeverSplit) {
    // Scanned attachments outside any container: nothing can be taken out.
    const fs::path d = scratch("dds_export_ohne");
    PrivateTemp temp(d / "run");
    const fs::path ziel = d / "druck";
    fs::create_directories(ziel);
    DdsDatei f;
    f.iface = "02";
    f.rechnungen = {DdsRechnung{"R000000001", 100}};
    write_file(d / "RZ0001.001", f.bytes());
    DDSrz2Datei datei((d / "RZ0001.001").string(), 1, 0, 0);
    ASSERT_TRUE(datei.LoadAll());
    datei.ResetAnlagen();
    const std::string bild = datei.GetAnlagenDir() + "00000000.tif";
    write_file(bild, tiff(1, d));
    write_file(datei.GetAnlagenDir() + "00000000.ini", ini("R000000001", "0"));
    ASSERT_NE(datei.AddAnlageDatei(bild), nullptr);
    datei.m_splitTiffPath = kSplitter;
    const std::string alt = tiff(2, d);
    write_file(ziel / "A0000000.tif", alt); // a leftover of an earlier run, or the user's

    const CQuzException e = ddstest::fange([&] { datei.ExportRechnungAnlagen(0, ziel.string()); });
    EXPECT_EQ(e.m_code, -605);
    EXPECT_EQ(e.m_text,
              "Fehler bei Extraktion der Anlagedateien! \"" + (ziel / "A0000000.tif").string() + "\"");
    EXPECT_EQ(namen(ziel), std::set<std::string>{"A0000000.tif"});
    EXPECT_EQ(read_file(ziel / "A0000000.tif"), alt);
}

TEST(Export, Interface03NumbersFromTheReferenceCountDown) {
    const fs::path d = scratch("dds_export03");
    PrivateTemp temp(d / "run");
    const fs::path ziel = d / "druck";
    fs::create_directories(ziel);
    DdsDatei f = ddstest::batch03(); // invoice 1 references a.tif, then b.tif
    const std::string c = fixtures::dds_container(
        "00123456", "03", f.bytes(), {{"a.tif", tiff(1, d)}, {"b.tif", tiff(2, d)}, {"C.PDF", "%PDF"}});
    write_file(d / "~M123456.234.DDSRZ10", c);
    DDSrz3Datei datei((d / "~M123456.234.DDSRZ10").string(), 1, 0);
    ASSERT_TRUE(datei.LoadAll());
    datei.m_splitTiffPath = kSplitter;
    platform::ScriptedPrompts prompts;
    EXPECT_EQ(datei.ExportRechnungAnlagen(0, ziel.string()), 3);
    // a.tif (the first reference) gets number 2, b.tif number 1.
    EXPECT_EQ(namen(ziel),
              (std::set<std::string>{"x0000201.tif", "x0000101.tif", "x0000102.tif", "lfclog.txt"}));
    EXPECT_EQ(breiten(ziel, {"x0000201.tif", "x0000101.tif", "x0000102.tif"}),
              (std::vector<int>{10, 10, 11}));
}

} // namespace
