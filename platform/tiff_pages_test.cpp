/*
 * Tests the multipage TIFF functions against files whose content is known pixel by pixel and byte
 * by byte. Fixture pages are written straight through libtiff from a formula for each sample, and
 * the same formula yields the colour a decoded page must show. For edits, a small directory parser
 * that uses neither libtiff nor the code under test lists the tags and strip or tile bytes before
 * and after, so that untouched pages can be compared exactly. Damaged inputs are made by
 * overwriting or cutting the bytes of a good file. Refused edits are checked by comparing the
 * whole file before and after. Each test works in a directory of its own, which is emptied before
 * it starts.
 */
#include "platform/tiff_pages.h"

#include "platform/file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tiffio.h>
#include <vector>

namespace fs = std::filesystem;
using platform::PageImage;
using platform::PixelFormat;
using platform::TiffError;

namespace {

// libtiff does not define this tag, so write_fixture_page has to register it before setting it. It
// shows that an edit also carries over entries whose meaning is unknown.
constexpr ttag_t kPrivateTag = 65000;

// ---- fixtures written with libtiff directly ----

struct FixturePage {
    // The first four values go into the directory tags, and photometric also chooses the sample
    // pattern. The exception is three-sample JPEG: the case says RGB so that the expected colours
    // are computed as RGB, while the page is stored as YCbCr.
    std::uint16_t compression;
    std::uint16_t photometric;
    std::uint16_t bps;
    std::uint16_t spp;
    bool tiled = false;
    int width = 64;
    int height = 48;
};

// Sample s of pixel (x, y) of page p, as the file stores it. Smooth enough for JPEG.
std::uint32_t stored_sample(const FixturePage& f, int x, int y, int p, int s) {
    // Blocks of 3 x 2 pixels alternate, and p shifts the phase, so neighbouring pages are inverses
    // of each other while pages 0 and 2 are alike.
    if (f.bps == 1)
        return ((x / 3 + y / 2 + p) & 1);
    // These are palette indexes, not colours, and stay in 0 to 3 because kPalette has four
    // entries.
    if (f.photometric == PHOTOMETRIC_PALETTE)
        return static_cast<std::uint32_t>((x / 8 + y / 8 + p) % 4);
    if (f.spp == 1) {
        // The largest value for the default size and three pages is 63 * 2 + 47 + 2 * 10 = 193. A
        // larger fixture or more pages could pass 255 and wrap when stored in 8 bits.
        const std::uint32_t v = static_cast<std::uint32_t>(x * 2 + y + p * 10); // below 256
        if (f.bps == 4)
            return v >> 4;
        // Multiplying by 257 repeats the byte in both halves: 193 becomes 49601, or 0xC1C1. Its
        // upper byte is 193 again, which is what expected_rgb relies on.
        if (f.bps == 16)
            return v * 257;
        return v;
    }
    // At 64 x 48 and three pages the channels reach at most 189, 188 and 140, so none wraps. Blue
    // depends on the page alone, which makes a mixed-up page visible in every pixel.
    const std::uint32_t rgb[3] = {static_cast<std::uint32_t>(x * 3), static_cast<std::uint32_t>(y * 4),
                                  static_cast<std::uint32_t>(100 + p * 20)};
    return rgb[s];
}

constexpr std::uint32_t kPalette[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// The colour a viewer must show for pixel (x, y) of page p, as 0xRRGGBB.
std::uint32_t expected_rgb(const FixturePage& f, int x, int y, int p) {
    auto grey = [](std::uint32_t v) { return v << 16 | v << 8 | v; };
    const std::uint32_t v = stored_sample(f, x, y, p, 0);
    if (f.photometric == PHOTOMETRIC_PALETTE)
        return kPalette[v];
    if (f.spp == 1) {
        // Widens each depth to 0 to 255: 1 bit by 255, 4 bits by 17 (11 becomes 187, or 0xBB), and
        // 16 bits by keeping the upper byte.
        std::uint32_t g = f.bps == 1 ? v * 255 : f.bps == 4 ? v * 17 : f.bps == 16 ? v >> 8 : v;
        // The stored value counts upwards from white here, so a stored bit of 0 must come out as
        // 255 and a stored 1 as 0.
        if (f.photometric == PHOTOMETRIC_MINISWHITE)
            g = 255 - g;
        return grey(g);
    }
    return v << 16 | stored_sample(f, x, y, p, 1) << 8 | stored_sample(f, x, y, p, 2);
}

// Writes page p through libtiff and finishes its directory. The compression has to be set before
// the JPEG and Group 3 options, because libtiff knows those tags only once the codec is chosen. A
// failed ASSERT leaves this function only, so write_fixture goes on to the next page and still
// closes the file.
void write_fixture_page(TIFF* tif, const FixturePage& f, int p) {
    // libtiff forgets registered fields with each new directory.
    static const TIFFFieldInfo private_field[] = {
        {kPrivateTag, -1, -1, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("PracticePrivate")}};
    // The two -1 values in the field mean a variable count, and the last 1 means that the count is
    // passed along, which is why TIFFSetField below takes 3 before the array.
    ASSERT_EQ(TIFFMergeFieldInfo(tif, private_field, 1), 0);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    // The two resolutions differ so that a reader that swaps x and y is caught.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ARTIST, "Praxis Muster, Seite");
    // Three LONG values take 12 bytes, too many for the 4-byte value field, so the entry holds an
    // offset to them. An edit has to move the data and adjust that offset. The middle value
    // differs from page to page.
    const std::uint32_t priv[3] = {7u, 70000u + static_cast<std::uint32_t>(p), 0xDEADBEEFu};
    TIFFSetField(tif, kPrivateTag, 3, priv);
    if (f.compression == COMPRESSION_JPEG && f.spp == 3) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        // Lets the rows be handed over as RGB; libtiff converts them to the YCbCr that the page
        // stores.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    }
    if (f.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bps entries from each array, 16 or 256 here, although the samples use
        // only the first four. Shorter arrays would be read past their end. The colour map is 16
        // bits per channel, hence the factor 257 below.
        std::vector<std::uint16_t> r(1u << f.bps), g(1u << f.bps), b(1u << f.bps);
        for (int i = 0; i < 4; ++i) {
            r[i] = static_cast<std::uint16_t>((kPalette[i] >> 16 & 0xFF) * 257);
            g[i] = static_cast<std::uint16_t>((kPalette[i] >> 8 & 0xFF) * 257);
            b[i] = static_cast<std::uint16_t>((kPalette[i] & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }

    // Packs rows [y0, y0 + rows) of columns [x0, x0 + cols) as the file stores them.
    auto pack = [&](int x0, int y0, int cols, int rows) {
        // Rows start on a byte boundary, so the bits are rounded up: 200 pixels of 1 bit need (200
        // + 7) / 8 = 25 bytes.
        const std::size_t row_bytes = (static_cast<std::size_t>(cols) * f.bps * f.spp + 7) / 8;
        std::vector<std::uint8_t> buf(row_bytes * rows, 0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                for (int s = 0; s < f.spp; ++s) {
                    const int gx = x0 + x, gy = y0 + y;
                    // Tiles at the right and bottom edge reach beyond the page and are filled with
                    // 0 there. A 40 pixel wide page needs three tiles across, and the last one
                    // covers columns 32 to 47.
                    const std::uint32_t v =
                        gx < f.width && gy < f.height ? stored_sample(f, gx, gy, p, s) : 0;
                    const std::size_t bit = (static_cast<std::size_t>(x) * f.spp + s) * f.bps;
                    std::uint8_t* row = buf.data() + row_bytes * y;
                    if (f.bps == 16) {
                        std::memcpy(row + bit / 8, &v, 2); // native order, libtiff swaps as needed
                    } else if (f.bps == 8) {
                        row[bit / 8] = static_cast<std::uint8_t>(v);
                    } else {
                        // The first pixel takes the highest bits of a byte. With 4 bits, pixel 0
                        // is shifted by 4 and pixel 1 by 0; with 1 bit, pixel 10 lands in byte 1,
                        // shifted by 8 - 1 - 2 = 5. The buffer starts zeroed, so OR is enough.
                        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - f.bps - bit % 8));
                    }
                }
        return buf;
    };
    if (f.tiled) {
        // TIFF requires tile sides that are multiples of 16.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        for (int ty = 0; ty < f.height; ty += 16)
            for (int tx = 0; tx < f.width; tx += 16) {
                auto buf = pack(tx, ty, 16, 16);
                ASSERT_GE(TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0), 0);
            }
    } else {
        // JPEG with libtiff's default 2 x 2 colour subsampling works in blocks of 16 rows, so a
        // strip must hold a multiple of 16. The other pages use 8 rows, which gives them several
        // strips and so a list of offsets rather than a single one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.compression == COMPRESSION_JPEG ? 16 : 8);
        for (int y = 0; y < f.height; ++y) {
            auto buf = pack(0, y, f.width, 1);
            ASSERT_GE(TIFFWriteScanline(tif, buf.data(), y, 0), 0);
        }
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
}

// The mode goes to TIFFOpen unchanged: "wl" and "wb" fix the byte order, "w8" makes a BigTIFF, and
// plain "w" uses the machine's order. A page's position in the list becomes the p of its sample
// pattern.
void write_fixture(const fs::path& file, const std::vector<FixturePage>& pages, const char* mode = "w") {
    TIFF* tif = TIFFOpen(file.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    for (std::size_t p = 0; p < pages.size(); ++p)
        write_fixture_page(tif, pages[p], static_cast<int>(p));
    TIFFClose(tif);
}

// ---- an independent look at the file's directories ----

struct RawTag {
    std::uint16_t type;
    std::uint32_t count;
    // Bytes are kept in file order without decoding, so equality also demands the same byte order.
    // If the value lay outside the entry, its old position is not recorded, as an edit may move
    // it.
    std::string bytes; // the value's bytes, wherever they lie
    bool operator==(const RawTag&) const = default;
};

struct RawPage {
    // Strip and tile byte counts stay in here, since an edit must not change them.
    std::map<std::uint16_t, RawTag> tags; // without the tags that hold offsets
    std::vector<std::string> blocks;      // strip or tile data in order
};

struct Reader {
    std::string b;
    bool big;
    // Reads n bytes, at most 4, as an unsigned number, highest byte first whichever order the file
    // has. For the little-endian bytes 2A 00 it takes 00 and then 2A, giving 42. A position past
    // the end makes at() throw, so a broken file ends the test instead of yielding garbage.
    std::uint32_t u(std::size_t off, int n) const {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const auto byte = static_cast<std::uint8_t>(b.at(off + (big ? i : n - 1 - i)));
            v = v << 8 | byte;
        }
        return v;
    }
};

// Walks the directory chain of a classic TIFF: the first offset lies at byte 4, and each directory
// is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next, 0 at the end. BigTIFF
// has wider fields and cannot be read this way. The limit of 100 pages stops a chain that loops.
std::vector<RawPage> raw_pages(const fs::path& file) {
    Reader r{platform::read_file(file), false};
    r.big = r.b.compare(0, 2, "MM") == 0;
    std::vector<RawPage> pages;
    for (std::uint32_t off = r.u(4, 4); off != 0 && pages.size() < 100;) {
        const std::uint32_t n = r.u(off, 2);
        RawPage page;
        std::vector<std::uint32_t> offs, lens;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t e = off + 2 + 12 * i;
            const auto tag = static_cast<std::uint16_t>(r.u(e, 2));
            const auto type = static_cast<std::uint16_t>(r.u(e + 2, 2));
            const std::uint32_t count = r.u(e + 4, 4);
            // Bytes per value by TIFF field type: 2 for the SHORT types, 8 for rationals and
            // DOUBLE, 4 for the LONG types and FLOAT, and 1 for everything else.
            const std::size_t size = type == 3 || type == 8                  ? 2
                                     : type == 5 || type == 10 || type == 12 ? 8
                                     : type == 4 || type == 9 || type == 11  ? 4
                                                                             : 1;
            const std::size_t len = size * count;
            // A value of up to 4 bytes sits in the entry itself; a longer one is found through the
            // offset stored there. Two SHORTs fit, three LONGs do not.
            const std::size_t at = len <= 4 ? e + 8 : r.u(e + 8, 4);
            // 273 and 324 are the strip and tile offsets, 279 and 325 their byte counts. Offsets
            // are used to fetch the blocks and then skipped, because they rightly change when a
            // file is rebuilt; the counts are recorded as a tag as well.
            if (tag == 273 || tag == 324 || tag == 279 || tag == 325) {
                std::vector<std::uint32_t>& list = tag == 273 || tag == 324 ? offs : lens;
                for (std::uint32_t k = 0; k < count; ++k)
                    list.push_back(r.u(at + size * k, static_cast<int>(size)));
                if (tag == 273 || tag == 324)
                    continue;
            }
            page.tags[tag] = {type, count, r.b.substr(at, len)};
        }
        // Offsets and counts are paired by position. at() throws when there are fewer counts than
        // offsets.
        for (std::size_t k = 0; k < offs.size(); ++k)
            page.blocks.push_back(r.b.substr(offs[k], lens.at(k)));
        pages.push_back(std::move(page));
        off = r.u(off + 2 + 12 * n, 4);
    }
    return pages;
}

// Builds an RGB page whose red and blue depend on the seed. Values above 255 wrap in the cast,
// which is harmless because tests compare with the stored pixels and the new page is saved without
// loss.
PageImage rgb_page(int w, int h, int seed) {
    PageImage p;
    p.width = w;
    p.height = h;
    p.format = PixelFormat::rgb8;
    p.x_dpi = p.y_dpi = 150;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.pixels.push_back(static_cast<std::uint8_t>(x * 11 + seed));
            p.pixels.push_back(static_cast<std::uint8_t>(y * 13));
            p.pixels.push_back(static_cast<std::uint8_t>((x ^ y) + seed));
        }
    return p;
}

// The colour of pixel i of a decoded page, as 0xRRGGBB.
std::uint32_t decoded_rgb(const PageImage& img, std::size_t i) {
    if (img.format == PixelFormat::rgba8)
        return std::uint32_t{img.pixels[i * 4]} << 16 | std::uint32_t{img.pixels[i * 4 + 1]} << 8 |
               img.pixels[i * 4 + 2];
    const std::uint32_t g = img.pixels[i];
    return g << 16 | g << 8 | g;
}

class TiffPages : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tiff_") + info->name();
        // Parameterised tests have names such as EveryPageDecodesToItsPixels/rgb_raw, and the
        // slash would otherwise open a further directory level.
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
        // Clears what an earlier run left behind, so that a stale file cannot stand in for one the
        // test should have made.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    fs::path m_dir;
};

// ---- reading every kind of page an attachment may come as ----

struct ReadCase {
    const char* name;
    FixturePage page;
    PixelFormat format;
    int tolerance; // largest difference of a colour channel (lossy compression)
};

// Cases that give only four or five values take the default 64 x 48 size and, with four, strips.
// Only the two JPEG cases allow a difference, since the other codecs are lossless.
const ReadCase kReadCases[] = {
    {"fax_g3_min_is_white", {COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1}, PixelFormat::bilevel, 0},
    {"fax_g4_min_is_white", {COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1}, PixelFormat::bilevel, 0},
    {"bilevel_raw_min_is_black", {COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 1, 1}, PixelFormat::bilevel, 0},
    {"bilevel_packbits", {COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 1, 1}, PixelFormat::bilevel, 0},
    {"gray4_packbits", {COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 4, 1}, PixelFormat::gray8, 0},
    {"gray8_lzw", {COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1}, PixelFormat::gray8, 0},
    {"gray8_deflate_tiled",
     {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, true},
     PixelFormat::gray8,
     0},
    {"gray16_deflate", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 16, 1}, PixelFormat::gray8, 0},
    {"gray8_jpeg", {COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1}, PixelFormat::gray8, 12},
    {"palette4_lzw", {COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 4, 1}, PixelFormat::rgba8, 0},
    {"palette8_packbits_tiled",
     {COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, 8, 1, true},
     PixelFormat::rgba8,
     0},
    {"rgb_raw", {COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3}, PixelFormat::rgba8, 0},
    {"rgb_lzw_tiled", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, true}, PixelFormat::rgba8, 0},
    {"rgb_deflate", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 3}, PixelFormat::rgba8, 0},
    {"rgb_jpeg_ycbcr", {COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3}, PixelFormat::rgba8, 16},
};

// GoogleTest calls this to show the parameter; without it a failure would list the struct's raw
// bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffRead : public TiffPages, public ::testing::WithParamInterface<std::tuple<ReadCase, const char*>> {};

TEST_P(TiffRead, EveryPageDecodesToItsPixels) {
    const auto& [c, mode] = GetParam();
    const fs::path file = m_dir / "in.tif";
    // The three pages share a format but not their samples, so decoding a neighbouring page by
    // mistake shows up as wrong pixels.
    write_fixture(file, {c.page, c.page, c.page}, mode);

    ASSERT_EQ(platform::tiff_page_count(file), 3);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const PageImage img = platform::tiff_read_page(file, p);
        ASSERT_EQ(img.format, c.format);
        ASSERT_EQ(img.width, c.page.width);
        ASSERT_EQ(img.height, c.page.height);
        // Fatal on purpose: the loops below index the buffer by width and height and would run
        // past the end of a shorter one.
        ASSERT_EQ(img.pixels.size(), img.stride() * img.height);
        EXPECT_DOUBLE_EQ(img.x_dpi, 200);
        EXPECT_DOUBLE_EQ(img.y_dpi, 100);
        int worst = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const std::uint32_t want = expected_rgb(c.page, x, y, p);
                const std::uint32_t got = decoded_rgb(img, static_cast<std::size_t>(y) * img.width + x);
                // Each channel is compared by itself as a signed number, since an unsigned
                // difference would wrap. Only the worst one is reported, which gives one failure
                // per page instead of thousands.
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(static_cast<int>((want >> shift) & 0xFF) -
                                                     static_cast<int>((got >> shift) & 0xFF)));
            }
        EXPECT_LE(worst, c.tolerance);
        if (img.format == PixelFormat::rgba8) {
            EXPECT_EQ(img.pixels[3], 255);
        }
        const platform::PageInfo info = platform::tiff_page_info(file, p);
        EXPECT_EQ(info.compression, c.page.compression);
        EXPECT_EQ(info.tiled, c.page.tiled);
    }
}

// Runs the 15 cases in both byte orders, 30 tests in all. Test names have to be unique and may
// hold only letters, digits and underscores, hence the suffix for the second order.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffRead,
                         ::testing::Combine(::testing::ValuesIn(kReadCases), ::testing::Values("wl", "wb")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::string(std::get<1>(info.param)) == "wb" ? "_big_endian" : "");
                         });

// ---- page edits: untouched pages stay bit for bit ----

const std::vector<FixturePage> kMixed = {
    {COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, false, 200, 100},
    {COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3, false, 64, 48},
    {COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 8, 1, true, 40, 40},
};

struct EditCase {
    const char* name;
    std::function<void(const fs::path&, const PageImage&)> edit;
    // For insert_middle, {0, -1, 1, 2} says that old page 0 stays first, the new page follows, and
    // old pages 1 and 2 move up by one.
    std::vector<int> layout; // page of the old file at each place, -1 for the new page
};

// Written for the three pages of kMixed, so index 3 is the place after the last page. The indexes
// and layouts have to be adapted if kMixed gets more or fewer pages.
const EditCase kEdits[] = {
    {"append", [](auto& f, auto& p) { platform::tiff_append_page(f, p); }, {0, 1, 2, -1}},
    {"insert_front", [](auto& f, auto& p) { platform::tiff_insert_page(f, 0, p); }, {-1, 0, 1, 2}},
    {"insert_middle", [](auto& f, auto& p) { platform::tiff_insert_page(f, 1, p); }, {0, -1, 1, 2}},
    {"insert_after_last", [](auto& f, auto& p) { platform::tiff_insert_page(f, 3, p); }, {0, 1, 2, -1}},
    {"delete_first", [](auto& f, auto&) { platform::tiff_delete_page(f, 0); }, {1, 2}},
    {"delete_middle", [](auto& f, auto&) { platform::tiff_delete_page(f, 1); }, {0, 2}},
    {"delete_last", [](auto& f, auto&) { platform::tiff_delete_page(f, 2); }, {0, 1}},
    {"replace_first", [](auto& f, auto& p) { platform::tiff_replace_page(f, 0, p); }, {-1, 1, 2}},
    {"replace_last", [](auto& f, auto& p) { platform::tiff_replace_page(f, 2, p); }, {0, 1, -1}},
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffEdit : public TiffPages, public ::testing::WithParamInterface<std::tuple<EditCase, const char*>> {};

// Records tags, blocks and decoded pixels before the edit and then checks every place of the
// result against the layout. Comparing decoded pixels as well proves that the moved offsets lead
// libtiff to the right data.
TEST_P(TiffEdit, UntouchedPagesKeepTagsAndDataAndTheNewPageReadsBack) {
    const auto& [c, mode] = GetParam();
    const fs::path file = m_dir / "att.tif";
    write_fixture(file, kMixed, mode);
    const std::vector<RawPage> before = raw_pages(file);
    std::vector<PageImage> decoded_before;
    for (int p = 0; p < 3; ++p)
        decoded_before.push_back(platform::tiff_read_page(file, p));
    const PageImage added = rgb_page(20, 10, 5);

    c.edit(file, added);

    const std::vector<RawPage> after = raw_pages(file);
    ASSERT_EQ(after.size(), c.layout.size());
    ASSERT_EQ(platform::tiff_page_count(file), static_cast<int>(c.layout.size()));
    // An edit must keep the file's own byte order, whatever the machine's order is.
    EXPECT_EQ(platform::read_file(file).compare(0, 2, std::string(mode) == "wb" ? "MM" : "II"), 0);
    for (std::size_t i = 0; i < c.layout.size(); ++i) {
        SCOPED_TRACE(i);
        const PageImage img = platform::tiff_read_page(file, static_cast<int>(i));
        if (c.layout[i] < 0) {
            EXPECT_EQ(img.width, 20);
            EXPECT_EQ(img.height, 10);
            // The page was added as rgb8 but is read back as rgba8, so the result has 4 bytes per
            // pixel while the source is indexed with 3.
            ASSERT_EQ(img.pixels.size(), 20u * 10u * 4u);
            for (std::size_t k = 0; k < 200; ++k)
                EXPECT_EQ(decoded_rgb(img, k), std::uint32_t{added.pixels[k * 3]} << 16 |
                                                   std::uint32_t{added.pixels[k * 3 + 1]} << 8 |
                                                   added.pixels[k * 3 + 2]);
            EXPECT_DOUBLE_EQ(img.x_dpi, 150);
            continue;
        }
        const RawPage& old = before[static_cast<std::size_t>(c.layout[i])];
        // Makes sure that the parser found both tags in the old file; otherwise the comparison
        // below could pass with them missing on both sides.
        EXPECT_TRUE(old.tags.count(kPrivateTag) && old.tags.count(TIFFTAG_ARTIST));
        EXPECT_EQ(after[i].tags, old.tags);
        EXPECT_EQ(after[i].blocks, old.blocks);
        EXPECT_EQ(img.pixels, decoded_before[static_cast<std::size_t>(c.layout[i])].pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, TiffEdit,
                         ::testing::Combine(::testing::ValuesIn(kEdits), ::testing::Values("wl", "wb")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::string(std::get<1>(info.param)) == "wb" ? "_big_endian" : "");
                         });

// With N for a new page of the given width, the file goes from 0 1 2 to 0 1 2 N8, then 0 N9 1 2
// N8, then 0 N9 2 N8, and ends as 0 N9 2 N7. Page 0 is copied four times, so a small change in
// each rebuild would add up and be seen.
TEST_F(TiffPages, SuccessiveEditsKeepTheFirstPageBitExact) {
    const fs::path file = m_dir / "att.tif";
    write_fixture(file, kMixed);
    const RawPage first = raw_pages(file)[0];
    platform::tiff_append_page(file, rgb_page(8, 8, 1));
    platform::tiff_insert_page(file, 1, rgb_page(9, 9, 2));
    platform::tiff_delete_page(file, 2);
    platform::tiff_replace_page(file, 3, rgb_page(7, 7, 3));
    const std::vector<RawPage> after = raw_pages(file);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].tags, first.tags);
    EXPECT_EQ(after[0].blocks, first.blocks);
    EXPECT_EQ(platform::tiff_read_page(file, 1).width, 9);
    EXPECT_EQ(platform::tiff_read_page(file, 3).width, 7);
}

// ---- new files from pixel buffers ----

TEST_F(TiffPages, WrittenPagesReadBackInTheirFormat) {
    const fs::path file = m_dir / "new.tif";
    auto make = [](PixelFormat f, int w, int h) {
        PageImage p;
        p.width = w;
        p.height = h;
        p.format = f;
        p.x_dpi = 300;
        p.y_dpi = 300;
        // The format and width are set before this loop because stride() depends on both. Bilevel
        // gets only 0 and 255, and indexed8 only the indexes 0 to 2 that its palette covers.
        for (std::size_t i = 0; i < p.stride() * static_cast<std::size_t>(h); ++i)
            p.pixels.push_back(f == PixelFormat::bilevel    ? (i % 3 ? 255 : 0)
                               : f == PixelFormat::indexed8 ? static_cast<std::uint8_t>(i % 3)
                                                            : static_cast<std::uint8_t>(i * 7));
        if (f == PixelFormat::indexed8)
            p.palette = {0x102030, 0xA0B0C0, 0xFFFFFF};
        return p;
    };
    // The bilevel page is 33 pixels wide, so its packed rows end in a byte of which only one bit
    // is used.
    const std::vector<PageImage> pages = {
        make(PixelFormat::bilevel, 33, 17), make(PixelFormat::gray8, 30, 20),
        make(PixelFormat::indexed8, 25, 5), make(PixelFormat::rgb8, 16, 9), make(PixelFormat::rgba8, 11, 6)};
    platform::tiff_write_pages(file, pages);
    ASSERT_EQ(platform::tiff_page_count(file), 5);

    const int compression[] = {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_LZW, COMPRESSION_LZW,
                               COMPRESSION_LZW};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const PageImage& want = pages[static_cast<std::size_t>(i)];
        const PageImage got = platform::tiff_read_page(file, i);
        EXPECT_EQ(platform::tiff_page_info(file, i).compression, compression[i]);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_DOUBLE_EQ(got.x_dpi, 300);
        const std::size_t n = static_cast<std::size_t>(want.width) * want.height;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t rgb = 0;
            switch (want.format) {
            case PixelFormat::bilevel:
            case PixelFormat::gray8:
                // Repeats the grey byte in all three channels: 7 becomes 0x070707, and 255 becomes
                // 0xFFFFFF.
                rgb = want.pixels[k] * 0x010101u;
                break;
            case PixelFormat::indexed8:
                rgb = want.palette[want.pixels[k]];
                break;
            case PixelFormat::rgb8:
            case PixelFormat::rgba8: {
                // The step is 3 or 4 bytes. The alpha of the rgba8 page is left out of the
                // comparison because writing drops it.
                const std::size_t b = k * static_cast<std::size_t>(platform::bytes_per_pixel(want.format));
                rgb = std::uint32_t{want.pixels[b]} << 16 | std::uint32_t{want.pixels[b + 1]} << 8 |
                      want.pixels[b + 2];
                break;
            }
            }
            ASSERT_EQ(decoded_rgb(got, k), rgb) << "pixel " << k;
        }
    }
    EXPECT_EQ(platform::tiff_read_page(file, 0).format, PixelFormat::bilevel);
    EXPECT_EQ(platform::tiff_read_page(file, 1).format, PixelFormat::gray8);
}

TEST_F(TiffPages, AppendToAMissingFileCreatesIt) {
    const fs::path file = m_dir / "scan.tif";
    platform::tiff_append_page(file, rgb_page(5, 4, 0));
    platform::tiff_append_page(file, rgb_page(6, 4, 0));
    ASSERT_EQ(platform::tiff_page_count(file), 2);
    EXPECT_EQ(platform::tiff_read_page(file, 1).width, 6);
}

// ---- refusals: a clear error, and the file stays as it was ----

TEST_F(TiffPages, RefusedEditsLeaveTheFileUnchanged) {
    const fs::path file = m_dir / "att.tif";
    write_fixture(file, kMixed);
    const fs::path single = m_dir / "single.tif";
    write_fixture(single, {kMixed[0]});
    const PageImage page = rgb_page(4, 4, 0);
    PageImage short_buffer = page;
    // Leaves 47 of the 48 bytes that a 4 x 4 RGB page needs.
    short_buffer.pixels.pop_back();
    PageImage no_palette = page;
    no_palette.format = PixelFormat::indexed8;
    // 16 bytes are the right size for 4 x 4 indexes, so the empty palette is the only thing wrong
    // with this page.
    no_palette.pixels.resize(16);

    // The file has three pages, so inserting at 3 would still be valid and 4 is the first index
    // out of range; for deleting and replacing it is 3.
    const struct {
        const char* name;
        const fs::path& file;
        std::function<void()> edit;
    } cases[] = {
        {"insert before the first", file, [&] { platform::tiff_insert_page(file, -1, page); }},
        {"insert past the end", file, [&] { platform::tiff_insert_page(file, 4, page); }},
        {"delete missing page", file, [&] { platform::tiff_delete_page(file, 3); }},
        {"replace missing page", file, [&] { platform::tiff_replace_page(file, 3, page); }},
        {"delete the only page", single, [&] { platform::tiff_delete_page(single, 0); }},
        {"buffer too short", file, [&] { platform::tiff_append_page(file, short_buffer); }},
        {"palette missing", file, [&] { platform::tiff_replace_page(file, 0, no_palette); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = platform::read_file(c.file);
        EXPECT_THROW(c.edit(), TiffError);
        // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
        EXPECT_TRUE(platform::read_file(c.file) == before);
    }
    EXPECT_THROW((void)platform::tiff_read_page(file, 3), TiffError);
    EXPECT_THROW((void)platform::tiff_read_page(file, -1), TiffError);
    EXPECT_THROW(platform::tiff_write_pages(m_dir / "empty.tif", {}), TiffError);
    // The empty list must be refused without leaving a file behind.
    EXPECT_FALSE(fs::exists(m_dir / "empty.tif"));
}

TEST_F(TiffPages, DamagedOrForeignFilesAreRefused) {
    const fs::path good = m_dir / "good.tif";
    write_fixture(good, kMixed);
    const std::string bytes = platform::read_file(good);

    const fs::path text = m_dir / "text.tif";
    platform::write_file_atomic(text, "Dies ist keine Bilddatei.\r\n");
    const fs::path truncated = m_dir / "truncated.tif";
    platform::write_file_atomic(truncated, bytes.substr(0, bytes.size() / 2));
    // The first strip of the first page pointing past the end of the file.
    std::string bad_strip = bytes;
    {
        Reader r{bytes, false};
        const std::uint32_t ifd = r.u(4, 4);
        for (std::uint32_t i = 0; i < r.u(ifd, 2); ++i) {
            const std::size_t e = ifd + 2 + 12 * i;
            if (r.u(e, 2) == 273) {
                // A single offset lies in the entry, several lie in a list elsewhere. The first
                // page has 100 rows in strips of 8, so 13 offsets, and the entry points to their
                // list.
                const std::size_t at = r.u(e + 4, 4) == 1 ? e + 8 : r.u(e + 8, 4);
                // Four equal bytes read as 0x7F7F7F7F in either byte order, about 2.1 billion and
                // far beyond the file's end.
                std::memset(&bad_strip[at], 0x7F, 4);
            }
        }
    }
    const fs::path strip = m_dir / "strip.tif";
    platform::write_file_atomic(strip, bad_strip);

    for (const fs::path& f : {text, truncated, strip}) {
        SCOPED_TRACE(f.filename().string());
        const std::string before = platform::read_file(f);
        // Page 1 is the one removed, yet the damage in page 0 must stop the edit, because the
        // pages that stay have to be copied.
        EXPECT_THROW(platform::tiff_delete_page(f, 1), TiffError);
        EXPECT_THROW(platform::tiff_append_page(f, rgb_page(3, 3, 0)), TiffError);
        EXPECT_TRUE(platform::read_file(f) == before);
    }
    EXPECT_THROW((void)platform::tiff_page_count(text), TiffError);
    EXPECT_THROW((void)platform::tiff_read_page(strip, 0), TiffError);
    // A missing file is a file error, not a TIFF error, so callers can tell the two apart.
    EXPECT_THROW((void)platform::tiff_page_count(m_dir / "missing.tif"), platform::FileException);
}

// The page count follows only the chain of directories, so it cannot notice damaged strips and
// takes a broken link for the end. Each case pairs the count it reports with the demand that the
// full check throws.
TEST_F(TiffPages, TheCheckSeesWhatThePageCountCannot) {
    // Five LZW pages whose strips are noise, so that no strip decodes from a few stray bytes.
    std::vector<PageImage> pages;
    for (int p = 0; p < 5; ++p) {
        PageImage img;
        img.width = 40 + p;
        img.height = 30;
        img.format = PixelFormat::gray8;
        img.pixels.resize(img.stride() * 30);
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = static_cast<std::uint8_t>((i * 7919 + p * 31) % 251);
        pages.push_back(img);
    }
    const fs::path good = m_dir / "good.tif";
    platform::tiff_write_pages(good, pages);
    // tiff_write_pages uses the machine's byte order, so the parser has to follow it.
    const Reader r{platform::read_file(good), std::endian::native == std::endian::big};
    std::vector<std::uint32_t> dirs;
    // The link to the next directory comes after the 2-byte count and the 12-byte entries. Keeping
    // the start of each directory lets the cases below damage one chosen page.
    for (std::uint32_t off = r.u(4, 4); off != 0; off = r.u(off + 2 + 12 * r.u(off, 2), 4))
        dirs.push_back(off);
    ASSERT_EQ(dirs.size(), 5u);
    // The value field of a tag of directory d, where its single value (or its list) lies.
    auto value_of = [&](std::uint32_t d, std::uint32_t tag) -> std::size_t {
        for (std::uint32_t i = 0; i < r.u(d, 2); ++i)
            if (r.u(d + 2 + 12 * i, 2) == tag)
                return r.u(d + 2 + 12 * i + 4, 4) == 1 ? d + 2 + 12 * i + 8 : r.u(d + 2 + 12 * i + 8, 4);
        ADD_FAILURE() << "no tag " << tag;
        return 0;
    };

    std::string broken_chain = r.b; // an entry count no directory has
    broken_chain[dirs[3]] = '\xff';
    broken_chain[dirs[3] + 1] = '\xff';
    std::string long_strip = r.b; // page 2's strip said to be longer than the file
    // The count becomes 32639 if it is stored as a SHORT and about 2.1 billion as a LONG. The
    // pixels of all five pages together are only 6300 bytes.
    std::memset(&long_strip[value_of(dirs[1], 279)], 0x7F, 4);
    std::string noise = r.b; // page 3's strip overwritten
    const std::size_t strip = r.u(value_of(dirs[2], 273), 4);
    // LZW data begins with 9-bit codes, and bits that are all set read as 511, a code the table
    // does not hold at that point. The directory stays intact, so the page is still counted.
    std::memset(&noise[strip], 0xFF, 16);
    const struct {
        const char* name;
        std::string bytes;
        // -1 leaves the count unchecked, as for the file cut at 60 percent, where only the full
        // check matters.
        int counted; // what libtiff's page count says
    } cases[] = {
        {"a broken link of the directory chain", broken_chain, 3},
        {"cut at 60 %", r.b.substr(0, r.b.size() * 6 / 10), -1},
        // libtiff takes a link it cannot read for the end of the chain (its count stops even earlier).
        {"cut in the link after page 3", r.b.substr(0, dirs[2] + 2 + 12 * r.u(dirs[2], 2) + 2), 2},
        {"a strip longer than the file", long_strip, 5},
        {"a strip that does not decode", noise, 5},
    };
    EXPECT_EQ(platform::tiff_check_pages(good), 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = m_dir / "damaged.tif";
        platform::write_file_atomic(f, c.bytes);
        if (c.counted > 0) {
            EXPECT_EQ(platform::tiff_page_count(f), c.counted);
        }
        EXPECT_THROW((void)platform::tiff_check_pages(f), TiffError);
    }
}

TEST_F(TiffPages, BigTiffIsReadButNotEdited) {
    const fs::path file = m_dir / "big.tif";
    // Both pages are of kinds that classic files can be edited with, and deleting one of two is
    // allowed, so the refusal below comes from the BigTIFF format.
    write_fixture(file, {kMixed[0], kMixed[2]}, "w8");
    ASSERT_EQ(platform::tiff_page_count(file), 2);
    EXPECT_EQ(platform::tiff_read_page(file, 1).width, 40);
    const std::string before = platform::read_file(file);
    EXPECT_THROW(platform::tiff_delete_page(file, 0), TiffError);
    EXPECT_TRUE(platform::read_file(file) == before);
}

} // namespace

namespace {

// A little-endian classic TIFF built by hand: one 64 x 64 grey page whose SubIFDs entry names one
// sub-directory 2000 times, each naming the page's 4096-byte strip again.
std::string fan_out_tiff() {
    std::string b;
    auto u16 = [&b](std::uint16_t v) { b.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // Positions are worked out before anything is appended: the strip at 8, the list of 2000
    // offsets at 4104, the sub-directory at 12104 and the page's directory at 12134. The appends
    // below must keep exactly this order and these sizes, or the offsets point to the wrong place.
    const std::uint32_t strip = 8, subs = strip + 4096, sub = subs + 2000 * 4, main = sub + 2 + 12 * 2 + 4;
    b = "II*";
    b.push_back('\0');
    u32(main);
    b.append(4096, '\x80');
    for (int i = 0; i < 2000; ++i)
        u32(sub);
    u16(2); // the sub-directory: its strip is the page's
    entry(273, 4, 1, strip);
    entry(279, 4, 1, 4096);
    u32(0);
    // The number of entries that follow, in ascending tag order as TIFF demands. It has to change
    // along with them, and so does the 2 above, which is also part of the sum for main.
    u16(9);
    entry(256, 3, 1, 64);
    entry(257, 3, 1, 64);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, 1, strip);
    entry(278, 3, 1, 64);
    entry(279, 4, 1, 4096);
    entry(330, 4, 2000, subs);
    u32(0);
    return b;
}

} // namespace

// The file has about 12 KB, but copying the strip anew for each of the 2000 references would write
// about 8 MB. The page count of 1 shows that libtiff accepts the file, so the refusal comes from
// the edit and not from an unreadable header.
TEST_F(TiffPages, DirectoriesThatNameTheSameDataOverAndOverAreRefused) {
    const fs::path file = m_dir / "fan.tif";
    platform::write_file_atomic(file, fan_out_tiff());
    ASSERT_EQ(platform::tiff_page_count(file), 1);
    const std::string before = platform::read_file(file);
    EXPECT_THROW(platform::tiff_append_page(file, rgb_page(2, 2, 0)), TiffError);
    EXPECT_TRUE(platform::read_file(file) == before);
}
