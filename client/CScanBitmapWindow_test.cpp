/*
 * Checks the page functions on small hand-made pixel arrays, then drives the scan window against
 * SANE's test device. The fixture gives a test its own scratch folder, profile and working copy,
 * and bild() picks the picture of the next scan. Results are read back from the TIFF on disk as
 * well as from the window, so that a page shown but not written is noticed. ScriptedPrompts takes
 * the place of the message boxes, and the tests compare the texts it recorded. The scans go
 * through the window's own event loop, which is how a timer can cancel one while AppendPage is
 * still waiting.
 */
#include "client/CScanBitmapWindow.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/test_support.h"
#include "platform/prompt.h"
#include "tests/fixtures/sane_test_backend.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sane/sane.h>

#include <fmt/printf.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using platform::PageImage;
using platform::PixelFormat;

namespace {

// Takes the name from the running test, so this works just while a test runs; the fixture's
// constructor counts as part of it. The name keeps the scratch folders and profiles of different
// tests apart.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The size of the pixel vector is not checked against width, height and format: the caller must
// pass the bytes of the whole page. The resolution keeps PageImage's defaults.
PageImage seite(int w, int h, PixelFormat f, std::vector<std::uint8_t> pixels) {
    PageImage p;
    p.width = w;
    p.height = h;
    p.format = f;
    p.pixels = std::move(pixels);
    return p;
}

// A set forgets order and repetition: the comparison tells which values occur, not where.
std::set<std::uint8_t> werte(const PageImage& p) {
    return {p.pixels.begin(), p.pixels.end()};
}

// A scan window on SANE's test device, a private profile and a working copy in a scratch folder.
class ScanWindow : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so m_dir exists before the backend and
    // the window need it. They go in reverse order: the window, whose destructor waits for a
    // running scan, ends while its backend is still there.
    ScanWindow()
        : m_dir(test_support::scratch("scanwin_" + testName())), m_backend(m_dir / "sane"),
          m_hives("scanwin_hives_" + testName()) {
        m_window.SetTempFile((m_dir / "arbeit.tmp").string());
        // Pages count from 1. With page 1 set, LoadCurrentPage asks for a real page even before
        // anything was scanned, which the test of the missing working copy relies on.
        m_window.SetCurrentPage(1);
        // Small pages: 10 dpi over the device's 200 x 200 mm area, grey, no reduction.
        m_window.SetXResolution(10);
        // 200 mm are 7.87 inches, so 10 dpi gives about 79 pixels.
        m_window.SetYResolution(10);
        m_window.SetPixelType(1);
        // The window starts with a colour resolution of 4. 0 lies outside 1 to 24 and switches the
        // reduction off, so the grey values in the file are those the device delivered.
        m_window.SetColorResolution(0);
        // The zoom test compares its factors with the viewport that follows from this size.
        m_window.resize(400, 300);
    }

    // The picture the next scan delivers ("Solid black", "Solid white", "Grid", "Color pattern").
    void bild(const char* picture, std::vector<std::pair<std::string, std::string>> more = {}) {
        // The list replaces the options of the call before, so delays set for one scan do not
        // reach the next. The picture stays chosen for later scans until bild() is called again.
        more.insert(more.begin(), {"test-picture", picture});
        m_window.SetDeviceOptions(std::move(more));
    }

    fs::path datei() const { return m_dir / "arbeit.tmp"; }
    // Counted from the file, not asked of the window, so a test can hold the two against each
    // other.
    int seiten() const { return platform::tiff_page_count(datei()); }
    // The grey value of the first pixel of a page of the working copy.
    int erstesPixel(int page) const { return platform::tiff_read_page(datei(), page - 1).pixels.at(0); }

    fs::path m_dir;
    fixtures::SaneTestBackend m_backend;
    TestHives m_hives;
    CClientApp m_app;
    CScanBitmapWindow m_window;
};

} // namespace

// Grey levels lie evenly between 0 and 255. Two bits give steps of 85: 10 becomes 0, 100 becomes
// 85, 140 becomes 170 and 250 becomes 255. Twelve bits of colour are four per channel in steps of
// 17: 10 becomes 17, 200 becomes 204 and 90 becomes 85.
TEST(ScanBild, ColourReduction) {
    struct Case {
        const char* name;
        PageImage in;
        int bits;
        PixelFormat format;
        std::set<std::uint8_t> values;
    };
    const PageImage grau = seite(4, 1, PixelFormat::gray8, {10, 100, 140, 250});
    const PageImage farbe = seite(2, 1, PixelFormat::rgb8, {10, 200, 90, 250, 40, 130});
    const Case cases[] = {
        {"0 skips", grau, 0, PixelFormat::gray8, {10, 100, 140, 250}},
        {"32 skips", grau, 32, PixelFormat::gray8, {10, 100, 140, 250}},
        {"24 keeps colour", farbe, 24, PixelFormat::rgb8, {10, 200, 90, 250, 40, 130}},
        {"1 is black and white", grau, 1, PixelFormat::bilevel, {0, 255}},
        {"1 on colour", farbe, 1, PixelFormat::bilevel, {255, 0}},
        {"2 bits of grey: four levels", grau, 2, PixelFormat::gray8, {0, 85, 170, 255}},
        {"8 bits of grey change nothing", grau, 8, PixelFormat::gray8, {10, 100, 140, 250}},
        {"4 bits of colour: two levels a channel", farbe, 4, PixelFormat::rgb8, {0, 255}},
        {"12 bits of colour: sixteen levels a channel",
         farbe,
         12,
         PixelFormat::rgb8,
         {17, 204, 85, 255, 34, 136}},
    };
    // The copy keeps the shared input pages unchanged for the following cases. The size check
    // catches a change of format that leaves the buffer at its old length; a bilevel page holds
    // one byte a pixel here, 0 or 255.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageImage p = c.in;
        scanbild::ReduceColours(p, c.bits);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(werte(p), c.values);
        EXPECT_EQ(p.pixels.size(), p.stride() * std::size_t(p.height));
    }
}

TEST(ScanBild, MedianRemovesSpecksAndKeepsEdges) {
    // A white page with one black speck and a black left column of three pixels' height.
    PageImage p = seite(5, 3, PixelFormat::gray8, std::vector<std::uint8_t>(15, 255));
    // Index 7 is row 1, column 2 of the five columns.
    p.pixels[7] = 0; // the speck in the middle
    // Columns 0 and 1 both become black. Around the speck that makes four black pixels (three from
    // column 1 and the speck itself) against five white ones, so the fifth of the nine sorted
    // values is 255. At index 0 the repeated edge leaves nothing but black.
    for (int y = 0; y < 3; ++y)
        p.pixels[std::size_t(y) * 5] = p.pixels[std::size_t(y) * 5 + 1] = 0;
    scanbild::MedianFilter(p);
    EXPECT_EQ(p.pixels[7], 255);
    EXPECT_EQ(p.pixels[0], 0);
    EXPECT_EQ(p.pixels[5], 0);
    EXPECT_EQ(p.pixels[4], 255);
}

TEST(ScanBild, RotationByQuarterTurns) {
    // 3 x 2:  1 2 3
    //         4 5 6
    PageImage p = seite(3, 2, PixelFormat::gray8, {1, 2, 3, 4, 5, 6});
    // Different resolutions for the two axes show whether they change places along with width and
    // height.
    p.x_dpi = 100;
    p.y_dpi = 200;
    struct Case {
        int turns;
        int w, h;
        std::vector<std::uint8_t> pixels;
    };
    const Case cases[] = {
        {1, 2, 3, {4, 1, 5, 2, 6, 3}},  // clockwise
        {-1, 2, 3, {3, 6, 2, 5, 1, 4}}, // counter-clockwise
        {3, 2, 3, {3, 6, 2, 5, 1, 4}},  {2, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    // Turns count modulo four: 3 gives the same as -1, and 4 gives the page back. A width of 2
    // marks the odd turns, where x_dpi must become the former 200.
    for (const Case& c : cases) {
        const PageImage r = scanbild::Rotate(p, c.turns);
        EXPECT_EQ(r.width, c.w) << c.turns;
        EXPECT_EQ(r.height, c.h) << c.turns;
        EXPECT_EQ(r.pixels, c.pixels) << c.turns;
        EXPECT_EQ(r.x_dpi, c.w == 2 ? 200 : 100) << c.turns;
    }
    // Three bytes a pixel move together.
    const PageImage rgb = seite(2, 1, PixelFormat::rgb8, {1, 2, 3, 4, 5, 6});
    // A row of two pixels turned once is a column of two, so the bytes keep their order; turned
    // twice the pixels swap, but the three bytes within each stay in order.
    EXPECT_EQ(scanbild::Rotate(rgb, 1).pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(scanbild::Rotate(rgb, 2).pixels, (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
}

// The order of the palette is left open: the colours are looked up through the pixel's index. Red,
// blue, red must give two entries, with the first and third pixel sharing one. Entries are written
// as 0xRRGGBB.
TEST(ScanBild, EightBitsAndPalettes) {
    const PageImage farbe = seite(3, 1, PixelFormat::rgb8, {255, 0, 0, 0, 0, 255, 255, 0, 0});
    const PageImage acht = scanbild::EightBit(farbe);
    ASSERT_EQ(acht.format, PixelFormat::indexed8);
    ASSERT_EQ(acht.palette.size(), 2u);
    EXPECT_EQ(acht.pixels[0], acht.pixels[2]);
    EXPECT_EQ(acht.palette[acht.pixels[0]], 0xFF0000u);
    EXPECT_EQ(acht.palette[acht.pixels[1]], 0x0000FFu);
    const PageImage grau = seite(2, 1, PixelFormat::gray8, {3, 4});
    EXPECT_EQ(scanbild::EightBit(grau).format, PixelFormat::gray8);
    // More than 256 colours still give one byte a pixel.
    PageImage viele = seite(300, 1, PixelFormat::rgb8, {});
    // The first byte wraps after 255, but the second then differs: 0 gives (0, 0, 0) and 256 gives
    // (0, 128, 4). So there really are 300 colours for at most 256 entries.
    for (int i = 0; i < 300; ++i)
        viele.pixels.insert(viele.pixels.end(), {std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(i % 7)});
    const PageImage v = scanbild::EightBit(viele);
    EXPECT_EQ(v.format, PixelFormat::indexed8);
    EXPECT_EQ(v.pixels.size(), 300u);
    EXPECT_LE(v.palette.size(), 256u);
    // Display keeps the colours of a palette page.
    const QImage img = scanbild::ToQImage(acht);
    EXPECT_EQ(img.pixel(1, 0), qRgb(0, 0, 255));
}

TEST_F(ScanWindow, ScansAppendsInsertsAndReportsTheDevice) {
    // Recorded prompts double as the explanation when an assertion on the scan fails.
    platform::ScriptedPrompts prompts;
    bild("Solid black");
    m_window.ScanFirstPage(true);
    ASSERT_TRUE(m_window.IsLoaded()) << ::testing::PrintToString(prompts.texts());
    EXPECT_EQ(seiten(), 1);
    EXPECT_EQ(m_window.GetCurrentPage(), 1);
    EXPECT_EQ(m_window.GetPageCount(), 1);

    bild("Solid white");
    m_window.AppendPage(true);
    EXPECT_EQ(seiten(), 2);
    EXPECT_EQ(m_window.GetPageCount(), 2);
    EXPECT_EQ(m_window.GetCurrentPage(), 2); // the new page is shown
    EXPECT_EQ(m_window.GetImage().pixelColor(0, 0).red(), 255);

    // Inserted at the current page: black, white(new), white.
    m_window.InsertPage();
    // The insertion happened with page 2 current, so the new page takes number 2 and the old one
    // moves to 3. Page 1 still being black shows that nothing went in front of it.
    EXPECT_EQ(seiten(), 3);
    EXPECT_EQ(erstesPixel(1), 0);
    EXPECT_EQ(erstesPixel(2), 255);
    EXPECT_EQ(erstesPixel(3), 255);
    EXPECT_TRUE(prompts.texts().empty()) << ::testing::PrintToString(prompts.texts());

    // The device that scanned goes to the profile.
    EXPECT_EQ(m_app.GetProfileString("Scanner", "TwnSourceName"), "test:0");
    EXPECT_EQ(m_app.GetProfileString("Scanner", "TwnManufacturer"), m_window.GetLastSource().vendor);
    EXPECT_EQ(m_app.GetProfileString("Scanner", "TwnProductFamily"), m_window.GetLastSource().model);
    // Without this, the two comparisons above would also hold between empty strings.
    EXPECT_FALSE(m_window.GetLastSource().vendor.empty());
}

TEST_F(ScanWindow, ScansFromTheChosenDeviceAndRemembersIt) {
    // The returned number is an index into the labels: 1 picks the second device, test:1.
    m_window.m_chooseSource = [](const std::vector<std::string>& labels) {
        EXPECT_EQ(labels.size(), 2u);
        return 1;
    };
    ASSERT_TRUE(m_window.SelectSource());
    EXPECT_EQ(m_window.GetDevice(), "test:1");
    m_window.ScanFirstPage(true);
    EXPECT_EQ(m_app.GetProfileString("Scanner", "TwnSourceName"), "test:1");

    // A later window without a choice takes the profile's device while SANE lists it.
    CScanBitmapWindow neu;
    // A file of its own keeps this scan away from the fixture's working copy. No device is set, so
    // the name must come from the profile that the scan before wrote.
    neu.SetTempFile((m_dir / "zwei.tmp").string());
    neu.SetXResolution(10);
    neu.SetPixelType(1);
    neu.ScanFirstPage(true);
    EXPECT_EQ(neu.GetLastSource().name, "test:1");

    // A cancelled choice must leave the device chosen earlier in place.
    m_window.m_chooseSource = [](const std::vector<std::string>&) { return -1; };
    EXPECT_FALSE(m_window.SelectSource());
    EXPECT_EQ(m_window.GetDevice(), "test:1");
}

TEST_F(ScanWindow, DeletingAPageKeepsTheRightOneCurrent) {
    // The first picture starts the working copy, as no image is loaded yet; the other two are
    // appended.
    for (const char* p : {"Solid black", "Solid white", "Grid"}) {
        bild(p);
        if (m_window.IsLoaded())
            m_window.AppendPage(true);
        else
            m_window.ScanFirstPage(true);
    }
    ASSERT_EQ(seiten(), 3);
    // What the grid's first pixel holds is up to the device, so it is noted here and compared
    // later instead of being written down as a number.
    const int grid = erstesPixel(3);

    // Page 1 of three: page 1 stays current and is the former page 2.
    m_window.SetCurrentPage(1);
    ASSERT_TRUE(m_window.DeleteCurrentPage());
    // Deleting changes the file and the current page number; loading afterwards brings the image
    // and the page count in line with it.
    ASSERT_TRUE(m_window.LoadCurrentPage());
    EXPECT_EQ(m_window.GetCurrentPage(), 1);
    EXPECT_EQ(m_window.GetPageCount(), 2);
    EXPECT_EQ(erstesPixel(1), 255);

    // Add a page again, then delete page 3 of three: page 2 becomes current.
    bild("Solid black");
    m_window.AppendPage(true);
    ASSERT_EQ(m_window.GetCurrentPage(), 3);
    // The file now holds white, grid, black. Page 3 has no successor, so the number falls back to
    // 2, which is the grid.
    ASSERT_TRUE(m_window.DeleteCurrentPage());
    ASSERT_TRUE(m_window.LoadCurrentPage());
    EXPECT_EQ(m_window.GetCurrentPage(), 2);
    EXPECT_EQ(m_window.GetPageCount(), 2);
    EXPECT_EQ(erstesPixel(2), grid);

    m_window.DeleteTempFile();
    EXPECT_FALSE(m_window.IsLoaded());
    EXPECT_EQ(m_window.GetCurrentPage(), 0);
    EXPECT_FALSE(fs::exists(datei()));
}

TEST_F(ScanWindow, ACancelledScanIsSilentAndChangesNothing) {
    bild("Solid black");
    m_window.ScanFirstPage(true);
    ASSERT_EQ(seiten(), 1);
    // The whole file is kept as bytes, so that even a rewrite with the same pages would be
    // noticed.
    const std::string vorher = test_support::read_file(datei());

    platform::ScriptedPrompts prompts;
    // At 150 dpi a grey row has about 1181 bytes. Read 16 at a time that takes some 74 reads with
    // a delay for each, so the scan is still running when the timer fires.
    m_window.SetXResolution(150);
    bild("Solid white", {{"read-limit", "yes"},
                         {"read-limit-size", "16"},
                         {"read-delay", "yes"},
                         {"read-delay-duration", "200000"}});
    bool lief = false;
    // AppendPage does not return before the scan has ended, so the cancel must come from inside
    // its event loop. The flag proves that a scan had really started.
    m_window.m_onScanRunning = [&] {
        lief = true;
        QTimer::singleShot(200, &m_window, [&] { m_window.CancelScan(); });
    };
    m_window.AppendPage(true);
    EXPECT_TRUE(lief);
    EXPECT_TRUE(prompts.texts().empty()) << ::testing::PrintToString(prompts.texts());
    EXPECT_EQ(test_support::read_file(datei()), vorher);
    EXPECT_EQ(m_window.GetCurrentPage(), 1);
}

TEST_F(ScanWindow, AFailedScanIsToldOnlyWhenAsked) {
    // A device SANE cannot open fails before any page is read.
    m_window.SetDevice("test:99");
    {
        // The inner scope ends this recorder before the second one starts, so the later list holds
        // just the message of the second scan.
        platform::ScriptedPrompts prompts;
        m_window.ScanFirstPage(false);
        EXPECT_TRUE(prompts.texts().empty());
    }
    platform::ScriptedPrompts prompts;
    m_window.ScanFirstPage(true);
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{fmt::sprintf(
                  "Der Scan-Vorgang ist leider fehlgeschlagen.(Fehler %d)\n", int(SANE_STATUS_INVAL))});
    EXPECT_EQ(prompts.shown().at(0).icon, platform::PromptIcon::error);
    EXPECT_FALSE(m_window.IsLoaded());
    EXPECT_FALSE(fs::exists(datei()));
}

TEST_F(ScanWindow, AFailedScanProgramIsToldByWhatWentWrong) {
    // Not the SANE error number of every failure alike: the text names the missing program.
    const fs::path fehlt = m_dir / "kein_scan_programm";
    // This setting is shared by the whole process, not held by the window.
    scanning::s_scanProgram = fehlt.string();
    platform::ScriptedPrompts prompts;
    m_window.SetDevice("test:0");
    m_window.ScanFirstPage(true);
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
    // wrong path would then reach the tests that follow.
    scanning::s_scanProgram.clear();
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_NE(prompts.texts()[0].find(fehlt.string()), std::string::npos) << prompts.texts()[0];
    EXPECT_EQ(prompts.texts()[0].find("(Fehler"), std::string::npos) << prompts.texts()[0];
    EXPECT_EQ(prompts.shown().at(0).icon, platform::PromptIcon::error);
    EXPECT_FALSE(m_window.IsLoaded());
    EXPECT_FALSE(fs::exists(datei()));
}

TEST_F(ScanWindow, PostProcessingGoesIntoTheWorkingCopy) {
    struct Case {
        int colourResolution;
        bool median;
        int bitsPerSample;
    };
    // 0 and 32 lie outside the range and keep 8 bits, 1 gives a bilevel page with or without the
    // median, and 4 gives sixteen grey levels, still stored with 8 bits.
    for (const Case& c :
         {Case{0, false, 8}, Case{32, false, 8}, Case{1, false, 1}, Case{1, true, 1}, Case{4, true, 8}}) {
        SCOPED_TRACE(c.colourResolution);
        // DeleteTempFile does nothing without an image, so the file is removed here in any case.
        // Its existence after the scan then belongs to this pass.
        fs::remove(datei());
        m_window.DeleteTempFile();
        m_window.SetColorResolution(c.colourResolution);
        m_window.SetMedianFilter(c.median);
        bild("Grid");
        m_window.ScanFirstPage(true);
        ASSERT_TRUE(fs::exists(datei()));
        EXPECT_EQ(platform::tiff_page_info(datei(), 0).bits_per_sample, c.bitsPerSample);
    }
}

TEST_F(ScanWindow, RotatesTheCurrentPageInTheWorkingCopy) {
    m_window.SetXResolution(20);
    m_window.SetSupportedSizes(13); // A6: taller than wide
    bild("Grid");
    m_window.ScanFirstPage(true);
    const platform::PageInfo vorher = platform::tiff_page_info(datei(), 0);
    // On a square page the swap of width and height would not show.
    ASSERT_GT(vorher.height, vorher.width);
    const PageImage original = platform::tiff_read_page(datei(), 0);
    ASSERT_TRUE(m_window.RotatePage(45000));
    const PageImage rechts = platform::tiff_read_page(datei(), 0);
    EXPECT_EQ(rechts.width, vorher.height);
    // The expected pixels come from Rotate, which has its own test above with written-out numbers.
    EXPECT_EQ(rechts.pixels, scanbild::Rotate(original, 1).pixels);
    ASSERT_TRUE(m_window.RotatePage(-45000));
    // Turning back must restore the exact bytes, so saving the page twice may lose nothing.
    EXPECT_EQ(platform::tiff_read_page(datei(), 0).pixels, original.pixels);
    EXPECT_EQ(m_window.GetImage().width(), vorher.width);
}

TEST_F(ScanWindow, ZoomStaysBetweenOneAndSixteenHundredPercent) {
    bild("Grid");
    m_window.ScanFirstPage(true);
    m_window.FitPage();
    const int fit = m_window.GetZoomPercent();
    // 79 pixels in a window of about 400 x 300: fit by height.
    EXPECT_NEAR(fit, 100.0 * m_window.maximumViewportSize().height() / m_window.GetImage().height(), 1.0);
    m_window.ZoomIn();
    EXPECT_GT(m_window.GetZoomPercent(), fit);
    // Far more steps than needed in both directions: the factor must stop at the limit and stay
    // there.
    for (int i = 0; i < 60; ++i)
        m_window.ZoomIn();
    EXPECT_EQ(m_window.GetZoomPercent(), 1600);
    for (int i = 0; i < 80; ++i)
        m_window.ZoomOut();
    EXPECT_EQ(m_window.GetZoomPercent(), 1);
    m_window.FitWidth();
    // The page is square and the window wider than high. Fitted to the width, the page is taller
    // than the view, so a vertical scroll bar takes some of the width and the factor stays below
    // the plain quotient.
    EXPECT_LT(m_window.GetZoomPercent(),
              100.0 * m_window.maximumViewportSize().width() / m_window.GetImage().width());
    EXPECT_GT(m_window.GetZoomPercent(), fit);
}

TEST_F(ScanWindow, AMissingWorkingCopyIsTold) {
    platform::ScriptedPrompts prompts;
    EXPECT_FALSE(m_window.LoadCurrentPage());
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{"Die temporäre Datei \"" + datei().string() +
                                                        "\" konnte nicht geladen werden."});
    EXPECT_EQ(m_window.GetPageCount(), 0);
    EXPECT_FALSE(m_window.IsLoaded());
}

TEST_F(ScanWindow, WithoutAnyScannerSourceChoiceAndScanTellSo) {
    // A SANE configuration that names no backend at all.
    const fs::path leer = m_dir / "keine";
    // The empty dll.conf gives SANE a configuration directory without backends, in place of the
    // one the fixture prepared.
    fs::create_directories(leer);
    test_support::write_file(leer / "dll.conf", "");
    test_support::ScopedEnv env("SANE_CONFIG_DIR", leer.string());
    platform::ScriptedPrompts prompts;
    bool gefragt = false;
    m_window.m_chooseSource = [&](const std::vector<std::string>&) {
        gefragt = true;
        return 0;
    };
    EXPECT_FALSE(m_window.SelectSource());
    EXPECT_FALSE(gefragt);
    m_window.ScanFirstPage(true);
    // The order matters: first the message of the source choice, which must come without asking,
    // then that of the scan.
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{
                                   "Fehler bei der Auswahl des Scanners  aufgetreten.",
                                   fmt::sprintf("Der Scan-Vorgang ist leider fehlgeschlagen.(Fehler %d)\n",
                                                int(SANE_STATUS_INVAL))}));
    EXPECT_FALSE(m_window.IsLoaded());
}
