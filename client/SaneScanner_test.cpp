/*
 * Runs the scanner layer against SANE's virtual "test" devices and checks its number tables
 * without any device. The fixture sets up the test backend before a test body opens a SaneSession
 * and then a ScannerDevice. Settings go in through apply(), and the tests read the options back by
 * name or scan a page to see what arrived. Options outside the profile, such as the bit depth or
 * the test picture, are set by name after apply(). The two table tests call free functions and
 * need neither fixture nor session.
 */
#include "client/SaneScanner.h"

#include "model/test_support.h"
#include "tests/fixtures/sane_test_backend.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace scanning;

namespace {

// Keys the scratch location to the running test, so two tests of this fixture do not ask for the
// same one.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class SaneScanner : public ::testing::Test {
protected:
    // The backend is a member, so it is built before the test body and destroyed after the body's
    // session and device are gone.
    SaneScanner() : m_backend(test_support::scratch("sane_" + testName())) {}
    fixtures::SaneTestBackend m_backend;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Small settings so the virtual device delivers a page of a few thousand pixels.
ScanSettings small(int dpi = 10) {
    // Fields not set here keep their defaults: inches, page size 1, brightness 225 and contrast
    // 200. At 10 dpi the 200 mm area gives about 200 / 25.4 * 10 = 78.7 pixels a side.
    ScanSettings s;
    s.xResolution = dpi;
    s.yResolution = dpi;
    s.pixelType = 1;
    return s;
}

} // namespace

TEST_F(SaneScanner, ListsAndOpensTheTestDevices) {
    SaneSession session;
    ASSERT_TRUE(session.ok());
    const auto devices = list_devices();
    ASSERT_FALSE(devices.empty());
    // Later tests open "test:0" by name; this also pins it as the device an empty name leads to.
    EXPECT_EQ(devices.front().name, "test:0");

    // No name: the first device; a name: that one; an unknown name: SANE's refusal.
    ScannerDevice first("");
    ASSERT_TRUE(first.is_open()) << first.error();
    EXPECT_EQ(first.info().name, "test:0");
    EXPECT_EQ(first.info().vendor, devices.front().vendor);
    EXPECT_FALSE(first.info().model.empty());
    ScannerDevice second("test:1");
    ASSERT_TRUE(second.is_open()) << second.error();
    EXPECT_EQ(second.info().name, "test:1");
    ScannerDevice missing("test:99");
    EXPECT_FALSE(missing.is_open());
    // A refused open has to leave both a status number and a text, since the constructor itself
    // returns nothing to check.
    EXPECT_NE(missing.error_code(), 0);
    EXPECT_FALSE(missing.error().empty());
}

TEST_F(SaneScanner, MapsTheSettingsToTheDeviceOptionsClampedOrSkipped) {
    struct Case {
        const char* name;
        ScanSettings settings;
        const char* resolution; // the device has one resolution for both directions, 1..1200 dpi
        const char* mode;       // it offers "Gray" and "Color" only
        const char* brx;        // its scan area is at most 200 mm wide and high
        const char* bry;
    };
    // Starts from the default settings and changes just what a case is about, so the other
    // expected columns stay those of the defaults.
    auto with = [](auto change) {
        ScanSettings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"defaults: colour, 120 dpi, A4 clamped to the area", ScanSettings{}, "120", "Color", "200", "200"},
        {"resolution 150 is sent as 150", with([](ScanSettings& s) { s.xResolution = 150; }), "150", "Color",
         "200", "200"},
        {"resolution above the range is clamped", with([](ScanSettings& s) { s.xResolution = 5000; }), "1200",
         "Color", "200", "200"},
        {"resolution below the range is clamped", with([](ScanSettings& s) { s.xResolution = 0; }), "1",
         "Color", "200", "200"},
        {"grey", with([](ScanSettings& s) { s.pixelType = 1; }), "120", "Gray", "200", "200"},
        {"black and white falls back to grey without line art",
         with([](ScanSettings& s) { s.pixelType = 0; }), "120", "Gray", "200", "200"},
        {"dots per centimetre become dots per inch", with([](ScanSettings& s) {
             // 50 dots per centimetre * 2.54 = 127 dots per inch. The unit has to be converted
             // before the value meets the device's range.
             s.units = 1;
             s.xResolution = 50;
         }),
         "127", "Color", "200", "200"},
        {"A6 fits the area", with([](ScanSettings& s) { s.supportedSizes = 13; }), "120", "Color", "105",
         "148"},
        {"A5 is clamped in height only", with([](ScanSettings& s) { s.supportedSizes = 5; }), "120", "Color",
         "148", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Session and device are made anew for each case, so options set by one case are not
        // carried in an open device to the next. The device is declared second and is therefore
        // closed before its session ends.
        SaneSession session;
        ScannerDevice dev("test:0");
        ASSERT_TRUE(dev.is_open());
        const ApplyReport report = dev.apply(c.settings);
        // Reads the value back from the device instead of trusting the report, so a value that was
        // only reported as set would fail here.
        EXPECT_EQ(dev.option_value("resolution"), c.resolution);
        EXPECT_EQ(dev.option_value("mode"), c.mode);
        EXPECT_EQ(dev.option_value("tl-x"), "0");
        // A4 is 210 by 297 mm, so both edges stop at 200. A5 is 148 by 210 mm, so only the height
        // is cut, and A6 with 105 by 148 mm passes unchanged.
        EXPECT_EQ(dev.option_value("br-x"), c.brx);
        EXPECT_EQ(dev.option_value("br-y"), c.bry);
        // The virtual device has neither brightness nor contrast nor a second resolution.
        EXPECT_TRUE(contains(report.skipped, "BRIGHTNESS"));
        EXPECT_TRUE(contains(report.skipped, "CONTRAST"));
        EXPECT_TRUE(contains(report.skipped, "YRESOLUTION"));
        // The single "resolution" option takes the X value. The Y setting has no option of its own
        // and is the one reported as skipped.
        EXPECT_FALSE(contains(report.skipped, "XRESOLUTION"));
        EXPECT_FALSE(contains(report.skipped, "PIXELTYPE"));
    }
}

TEST_F(SaneScanner, LeavesTheDeviceAloneForSettingsWithoutAMeaning) {
    SaneSession session;
    ScannerDevice dev("test:0");
    ASSERT_TRUE(dev.is_open());
    // Taken before apply() and compared afterwards, so the test does not depend on which defaults
    // the device starts with.
    const auto brx = dev.option_value("br-x");
    const auto res = dev.option_value("resolution");
    ScanSettings s;
    s.units = 5;          // pixels: no length, so no resolution in dots per inch
    s.supportedSizes = 0; // no page size
    const ApplyReport report = dev.apply(s);
    EXPECT_EQ(dev.option_value("br-x"), brx);
    EXPECT_EQ(dev.option_value("resolution"), res);
    // Unit 5 makes both the resolution and the unit itself unusable, so each has to appear in the
    // skipped list under its own name.
    for (const char* setting : {"XRESOLUTION", "UNITS", "SUPPORTEDSIZES"})
        EXPECT_TRUE(contains(report.skipped, setting)) << setting;
}

TEST_F(SaneScanner, ConvertsWhatTheDeviceDeliversToEightBitPages) {
    struct Case {
        const char* name;
        int pixelType;
        const char* depth;
        const char* picture;
        int channels;
        int expectedFirstSample; // -1: not a single colour
    };
    // In one-bit grey a set bit means black, the reverse of the 8-bit scale where 0 is black. Both
    // one-bit pictures are tested because a missing inversion would swap 0 and 255. The 16-bit
    // case has to come down to one byte per sample.
    const Case cases[] = {
        {"grey 8 bit, white", 1, "8", "Solid white", 1, 255},
        {"grey 8 bit, black", 1, "8", "Solid black", 1, 0},
        {"grey 1 bit: a set bit is black", 1, "1", "Solid black", 1, 0},
        {"grey 1 bit, white", 1, "1", "Solid white", 1, 255},
        {"grey 16 bit, white", 1, "16", "Solid white", 1, 255},
        {"colour 8 bit", 2, "8", "Color pattern", 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaneSession session;
        ScannerDevice dev("test:0");
        ASSERT_TRUE(dev.is_open());
        ScanSettings s = small();
        s.pixelType = c.pixelType;
        (void)dev.apply(s);
        // Set after apply(), because apply() sets the colour mode and a mode change may alter
        // which options are active.
        ASSERT_TRUE(dev.set_option("depth", c.depth));
        ASSERT_TRUE(dev.set_option("test-picture", c.picture));
        std::atomic<bool> cancel{false};
        const ScanResult r = dev.scan(cancel);
        ASSERT_EQ(r.status, ScanStatus::ok) << r.message;
        EXPECT_EQ(r.device.name, "test:0");
        EXPECT_EQ(r.image.channels, c.channels);
        // 200 mm at 10 dpi: 78 or 79 pixels each way, as the device rounds.
        EXPECT_NEAR(r.image.width, 79, 1);
        EXPECT_NEAR(r.image.height, 79, 1);
        EXPECT_EQ(r.image.dpi, 10);
        // Rows are packed without padding, so the buffer is exactly width * height * channels: a
        // grey page of 79 by 79 has 6241 bytes, the same page in colour 18723.
        ASSERT_EQ(r.image.pixels.size(), std::size_t(r.image.width * r.image.height * r.image.channels));
        if (c.expectedFirstSample >= 0) {
            // Checks the whole page and not just its first sample, so a wrong row end or leftover
            // padding bits would show as a stray value.
            EXPECT_TRUE(std::all_of(r.image.pixels.begin(), r.image.pixels.end(),
                                    [&](std::uint8_t v) { return v == c.expectedFirstSample; }));
        } else {
            const auto [lo, hi] = std::minmax_element(r.image.pixels.begin(), r.image.pixels.end());
            EXPECT_LT(*lo, *hi); // a pattern, not one colour
        }
    }
}

TEST_F(SaneScanner, ThreePassColourBuildsOnePage) {
    SaneSession session;
    ScannerDevice dev("test:0");
    ASSERT_TRUE(dev.is_open());
    ScanSettings s = small();
    s.pixelType = 2;
    (void)dev.apply(s);
    // Each colour then comes as a frame of its own, and scan() has to interleave the three into
    // one RGB page.
    ASSERT_TRUE(dev.set_option("three-pass", "yes"));
    ASSERT_TRUE(dev.set_option("test-picture", "Solid white"));
    std::atomic<bool> cancel{false};
    const ScanResult r = dev.scan(cancel);
    ASSERT_EQ(r.status, ScanStatus::ok) << r.message;
    EXPECT_EQ(r.image.channels, 3);
    // White needs 255 in all three channels, so a pass that was dropped or written to the wrong
    // place would leave other values behind.
    EXPECT_TRUE(
        std::all_of(r.image.pixels.begin(), r.image.pixels.end(), [](std::uint8_t v) { return v == 255; }));
}

TEST_F(SaneScanner, ReportsADeviceFailureWithSanesCode) {
    SaneSession session;
    ScannerDevice dev("test:0");
    ASSERT_TRUE(dev.is_open());
    (void)dev.apply(small());
    // The test device's feeder holds ten sheets: the eleventh start fails at once. (A failure in
    // the middle of a page would have SANE stop the device's reader thread asynchronously, which
    // can leave that thread's malloc lock taken and hang the test.)
    ASSERT_TRUE(dev.set_option("source", "Automatic Document Feeder"));
    std::atomic<bool> cancel{false};
    // The same open device is used for all ten sheets, which also shows that a finished scan
    // leaves it ready for the next start.
    for (int blatt = 1; blatt <= 10; ++blatt)
        ASSERT_EQ(dev.scan(cancel).status, ScanStatus::ok) << "sheet " << blatt;
    const ScanResult r = dev.scan(cancel);
    EXPECT_EQ(r.status, ScanStatus::failed);
    // The number has to be SANE's own "out of documents" status, because the caller shows it to
    // the user.
    EXPECT_EQ(r.code, int(SANE_STATUS_NO_DOCS));
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.image.empty());
}

TEST(SaneScannerTables, PageSizesAndUnits) {
    EXPECT_EQ(page_size_mm(1), (std::pair{210.0, 297.0}));
    EXPECT_EQ(page_size_mm(11), (std::pair{297.0, 420.0}));
    EXPECT_FALSE(page_size_mm(0));
    EXPECT_FALSE(page_size_mm(8)); // not a size of the TWAIN 1.x table
    EXPECT_EQ(dots_per_inch(150, 0), 150.0);
    // 100 per centimetre * 2.54 = 254 per inch. Below, 2 per point * 72 points = 144.
    EXPECT_EQ(dots_per_inch(100, 1), 254.0);
    EXPECT_EQ(dots_per_inch(2, 3), 144.0);
    EXPECT_FALSE(dots_per_inch(100, 5));
    EXPECT_FALSE(dots_per_inch(100, -1));
}

TEST(SaneScannerTables, ValuesAreClampedToWhatAnOptionAllows) {
    using K = NumberConstraint::Kind;
    struct Case {
        double v;
        NumberConstraint c;
        double expected;
    };
    // With a range the step counts from the minimum: 151 lies 4.04 steps of 25 above 50, so it
    // becomes 50 + 4 * 25 = 150. 1190 lies 45.6 steps up and rounds to 1200, but when the maximum
    // is 1190 that step is out of reach and 1175 remains. 112.5 is equally far from 75 and 150,
    // and the first list entry wins.
    const Case cases[] = {
        {5000, {K::range, 1, 1200, 1, {}}, 1200},
        {0, {K::range, 1, 1200, 1, {}}, 1},
        {150, {K::range, 1, 1200, 1, {}}, 150},
        {151, {K::range, 50, 1200, 25, {}}, 150},   // onto the step
        {1190, {K::range, 50, 1200, 25, {}}, 1200}, // the nearest step
        {1190, {K::range, 50, 1190, 25, {}}, 1175}, // a maximum off the step: the step below it
        {225, {K::range, -100, 100, 0, {}}, 100},
        {-2000, {K::range, -100, 100, 0, {}}, -100},
        {120, {K::list, 0, 0, 0, {75, 150, 300, 600}}, 150},
        {112.5, {K::list, 0, 0, 0, {75, 150}}, 75},
        {9999, {K::list, 0, 0, 0, {75, 150, 300, 600}}, 600},
        {42.5, {K::none, 0, 0, 0, {}}, 42.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constrain_number(c.v, c.c), c.expected) << c.v;
}
