/*
 * Reads, checks, encodes and rearranges the pages of TIFF files, in two separate ways. Counting,
 * checking and decoding go through libtiff, which works on a byte buffer in memory. Editing goes
 * through a parser of its own: RawFile holds a file's bytes and directory offsets, a list of Pick
 * names the wanted pages in order, and Assembler copies them into a new file without decoding
 * their image data. A new page is first encoded by libtiff as a one-page TIFF in the target's byte
 * order and then picked like an old one. Problems with the content are thrown as TiffError.
 */
#include "platform/tiff_pages.h"

#include "platform/file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <tiffio.h>

namespace platform {

// Size of a pixel in memory, not in the file: a bilevel pixel takes a whole byte here and is
// packed to one bit by pack_row.
int bytes_per_pixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::bilevel:
    case PixelFormat::gray8:
    case PixelFormat::indexed8:
        return 1;
    case PixelFormat::rgb8:
        return 3;
    case PixelFormat::rgba8:
        return 4;
    }
    return 4;
}

namespace {

// 2^28 pixels; at four bytes per pixel the raster in tiff_read_page stays within 1 GiB.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// A page has depth 0, so directories down to depth 4 are copied and pointers found at that depth
// are dropped.
constexpr int kMaxSubIfdDepth = 4;

// Callers rely on this not returning: the code after a failed check uses the checked values
// without a further test.
[[noreturn]] void fail(const std::filesystem::path& file, std::string_view what) {
    throw TiffError(fmt::format("{}: {}", file.string(), what));
}

// ---- libtiff over a byte buffer, with its messages caught instead of printed ----

struct MemoryStream {
    // Borrowed from the creator of the handle; writing makes the string grow.
    std::string* data = nullptr;
    // May lie beyond the end after a seek: a read there gives 0 bytes, a write fills the gap.
    std::uint64_t pos = 0;
};

tmsize_t stream_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<MemoryStream*>(h);
    if (n < 0)
        return -1;
    if (s->pos >= s->data->size())
        return 0;
    // Near the end a read is cut to what is left: at position 90 of 100 bytes a request for 16
    // gives 10.
    const std::size_t k = static_cast<std::size_t>(
        std::min<std::uint64_t>(s->data->size() - s->pos, static_cast<std::uint64_t>(n)));
    std::memcpy(buf, s->data->data() + s->pos, k);
    s->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t stream_write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<MemoryStream*>(h);
    if (n < 0)
        return -1;
    try {
        const std::uint64_t end = s->pos + static_cast<std::uint64_t>(n);
        // The buffer grows but does not shrink, so going back to fill in an earlier offset keeps
        // what follows; resize fills a gap left by a seek with zeros.
        if (end > s->data->size())
            s->data->resize(static_cast<std::size_t>(end));
        std::memcpy(s->data->data() + s->pos, buf, static_cast<std::size_t>(n));
        s->pos = end;
        return n;
    } catch (const std::exception&) {
        return -1; // no exception may cross libtiff's C frames
    }
}

toff_t stream_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(s->pos);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(s->data->size());
    // toff_t is unsigned, so a step back arrives as a huge number; the cast to a signed type turns
    // it into a negative distance again. A target before the start is refused and the position
    // stays as it was.
    const std::int64_t target = base + static_cast<std::int64_t>(off);
    if (target < 0)
        return static_cast<toff_t>(-1);
    s->pos = static_cast<std::uint64_t>(target);
    return s->pos;
}

// Nothing to release: the string belongs to the caller and is still needed after the close.
int stream_close(thandle_t) {
    return 0;
}
toff_t stream_size(thandle_t h) {
    return static_cast<MemoryStream*>(h)->data->size();
}
// 0 says that mapping is not available, so libtiff uses the read and seek functions instead.
int stream_map(thandle_t, void**, toff_t*) {
    return 0;
}
void stream_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message, since later ones are often mere consequences of it. The result 1 tells
// libtiff that the message is dealt with, so its global handler does not print it.
int keep_first_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        // vsnprintf cuts a longer message at 511 characters and still terminates it.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, ap);
        *text = module && *module ? fmt::format("{}: {}", module, buf) : std::string(buf);
    }
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// One libtiff handle on a buffer; the buffer must outlive it. Not movable: libtiff keeps
// pointers to the stream and the message text.
class TiffHandle {
public:
    // The handlers are put into the options before opening, so that errors from reading the header
    // and the first directory are caught too. A failed open does not throw here: get() then gives
    // null and error() the reason, which the creator has to check.
    TiffHandle(std::string& data, const char* mode) {
        m_stream.data = &data;
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(opts, keep_first_error, &m_error);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, ignore_warning, nullptr);
        m_tif = TIFFClientOpenExt("memory", mode, &m_stream, stream_read, stream_write, stream_seek,
                                  stream_close, stream_size, stream_map, stream_unmap, opts);
        TIFFOpenOptionsFree(opts);
    }
    ~TiffHandle() {
        if (m_tif)
            TIFFClose(m_tif);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* get() const { return m_tif; }
    bool has_error() const { return !m_error.empty(); }
    // libtiff's first error message, or fallback when it gave none.
    std::string error(std::string_view fallback) const {
        return m_error.empty() ? std::string(fallback) : fmt::format("{} ({})", fallback, m_error);
    }
    // Ends the handle early, for a writer that needs the finished buffer. The null pointer keeps
    // the destructor from closing a second time.
    void close() {
        TIFFClose(m_tif);
        m_tif = nullptr;
    }

private:
    MemoryStream m_stream;
    std::string m_error;
    TIFF* m_tif = nullptr;
};

// Opens file for reading and moves to page index.
class OpenedPage {
public:
    // index counts from 0, the messages count pages from 1. After construction the page's
    // directory is the current one, so tags and pixels can be read at once.
    OpenedPage(const std::filesystem::path& file, int index)
        : m_bytes(read_file(file)), m_handle(m_bytes, "r") {
        if (!m_handle.get())
            fail(file, m_handle.error("not a readable TIFF file"));
        const auto count = TIFFNumberOfDirectories(m_handle.get());
        if (index < 0 || static_cast<std::uint64_t>(index) >= count)
            fail(file, fmt::format("no page {} (the file has {})", index + 1, count));
        if (!TIFFSetDirectory(m_handle.get(), static_cast<tdir_t>(index)))
            fail(file, m_handle.error(fmt::format("page {} cannot be read", index + 1)));
    }
    TIFF* tif() const { return m_handle.get(); }
    std::string error(std::string_view fallback) const { return m_handle.error(fallback); }

private:
    // Declared before m_handle, because members are built in this order and destroyed in reverse:
    // the handle reads from these bytes from its construction to its close.
    std::string m_bytes;
    TiffHandle m_handle;
};

// For tags with a single 16-bit value, as libtiff writes through the pointer according to the
// tag's type. def covers tags that are absent and have no default in libtiff.
std::uint16_t get_u16(TIFF* tif, ttag_t tag, std::uint16_t def) {
    std::uint16_t v = def;
    return TIFFGetFieldDefaulted(tif, tag, &v) ? v : def;
}

void read_dpi(TIFF* tif, double& x, double& y) {
    float fx = 0, fy = 0;
    const bool hx = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &fx);
    const bool hy = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &fy);
    const std::uint16_t unit = get_u16(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Resolutions per centimetre become dots per inch: 100 per centimetre gives 254. With a unit
    // that is neither of the two the numbers are mere proportions, and the result is 0, the same
    // as for a missing tag.
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    x = hx ? fx * factor : 0;
    y = hy ? fy * factor : 0;
}

// ---- encoding a new page into a one-page TIFF in memory ----

void check_page(const PageImage& p) {
    // The signs are tested before the cast to unsigned, and the product is formed in 64 bits, so
    // large sides cannot wrap round to a small pixel count.
    if (p.width <= 0 || p.height <= 0 || static_cast<std::uint64_t>(p.width) * p.height > kMaxPixels)
        throw TiffError(fmt::format("page of {} x {} pixels cannot be written", p.width, p.height));
    // pack_row reads by stride and row without checking again; an exact size keeps it inside the
    // buffer.
    if (p.pixels.size() != p.stride() * static_cast<std::size_t>(p.height))
        throw TiffError(fmt::format("page buffer holds {} bytes, {} x {} pixels need {}", p.pixels.size(),
                                    p.width, p.height, p.stride() * static_cast<std::size_t>(p.height)));
    // An 8-bit index reaches 256 colours, and set_palette fills arrays of just that size.
    if (p.format == PixelFormat::indexed8 && (p.palette.empty() || p.palette.size() > 256))
        throw TiffError(fmt::format("palette of {} entries cannot be written", p.palette.size()));
}

// Describes the page to libtiff before the first row is written. The order matters in two places:
// the predictor belongs to the LZW codec and is known once the compression is set, and the default
// strip size is computed from the width and sample layout.
void set_layout(TIFF* tif, const PageImage& p) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    switch (p.format) {
    case PixelFormat::bilevel:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // A set bit means black, which is how pack_row fills the bits.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // The whole page is one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
        break;
    case PixelFormat::gray8:
    case PixelFormat::indexed8:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     p.format == PixelFormat::gray8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        break;
    case PixelFormat::rgb8:
    case PixelFormat::rgba8:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        // Three samples for rgba8 as well: pack_row leaves the alpha byte out.
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    }
    if (p.format != PixelFormat::bilevel)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // Unknown resolutions leave the tags out, and read_dpi then gives 0 again for the page.
    if (p.x_dpi > 0 && p.y_dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.x_dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.y_dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
}

void set_palette(TIFF* tif, const PageImage& p) {
    std::array<std::uint16_t, 256> r{}, g{}, b{};
    for (std::size_t i = 0; i < p.palette.size(); ++i) {
        // Colour map entries have 16 bits. The factor 257 spreads a byte evenly over them: 0xFF
        // becomes 0xFFFF and 0x80 becomes 0x8080. Entries beyond the palette stay black.
        r[i] = static_cast<std::uint16_t>(((p.palette[i] >> 16) & 0xFF) * 257);
        g[i] = static_cast<std::uint16_t>(((p.palette[i] >> 8) & 0xFF) * 257);
        b[i] = static_cast<std::uint16_t>((p.palette[i] & 0xFF) * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
}

// One row as the file stores it.
void pack_row(const PageImage& p, int y, std::vector<std::uint8_t>& row) {
    const std::uint8_t* src = p.pixels.data() + static_cast<std::size_t>(y) * p.stride();
    const std::size_t w = static_cast<std::size_t>(p.width);
    if (p.format == PixelFormat::bilevel) {
        // Rounded up to whole bytes and zeroed, so padding bits are white: 10 pixels take 2 bytes,
        // and a black pixel at x = 9 sets 0x40 in the second.
        row.assign((w + 7) / 8, 0);
        for (std::size_t x = 0; x < w; ++x)
            if (src[x] < 128) // set bit = black in a min-is-white page
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    } else if (p.format == PixelFormat::rgba8) {
        row.resize(w * 3);
        for (std::size_t x = 0; x < w; ++x)
            std::memcpy(&row[x * 3], src + x * 4, 3);
    } else {
        row.assign(src, src + p.stride());
    }
}

// Returns a complete one-page TIFF. The byte order is chosen by the caller because Assembler later
// copies the encoded values without swapping bytes.
std::string encode_page(const PageImage& p, bool big_endian) {
    check_page(p);
    // Declared before the handle, which writes into it and, when an exception leaves the function,
    // still closes on it.
    std::string out;
    TiffHandle h(out, big_endian ? "wb" : "wl");
    TIFF* tif = h.get();
    if (!tif)
        throw TiffError(h.error("page cannot be encoded"));
    set_layout(tif, p);
    if (p.format == PixelFormat::indexed8)
        set_palette(tif, p);
    std::vector<std::uint8_t> row;
    for (int y = 0; y < p.height; ++y) {
        pack_row(p, y, row);
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw TiffError(h.error("page cannot be encoded"));
    }
    if (!TIFFWriteDirectory(tif))
        throw TiffError(h.error("page cannot be encoded"));
    // Closing lets libtiff finish its output, so it has to come before the buffer is handed out.
    h.close();
    return out;
}

// ---- the file's structure: directories, their entries and the data they point to ----

std::size_t type_size(std::uint16_t type) {
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// Offsets entries hold file positions, which change when the data moves; the byte counts tell how
// much to move and stay the same.
constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324,
                        kTileByteCounts = 325;
constexpr std::uint16_t kFreeOffsets = 288, kFreeByteCounts = 289, kJpegIfOffset = 513, kJpegIfLength = 514;
constexpr std::uint16_t kTypeShort = 3, kTypeLong = 4, kTypeIfd = 13;

// Tags whose value is the position of a further directory. Copying the number alone would leave it
// pointing into the old file, so copy_value copies the directory behind it.
bool is_ifd_pointer(std::uint16_t tag) {
    return tag == 330 /* SubIFDs */ || tag == 34665 /* Exif */ || tag == 34853 /* GPS */ ||
           tag == 40965 /* Interoperability */;
}

// A whole file in memory with its page directories located. Reads by offset go through u16 and
// u32, which check the bounds and apply the file's byte order.
struct RawFile {
    std::filesystem::path name;
    std::string bytes;
    bool big = false;
    std::vector<std::uint32_t> pages; // directory offsets in page order

    [[noreturn]] void damaged(std::string_view what) const {
        fail(name, fmt::format("damaged TIFF: {}", what));
    }
    void need(std::uint64_t off, std::uint64_t len) const {
        // Written as a subtraction because off + len could overflow. With 100 bytes, offset 96 and
        // length 8, 8 is more than the remaining 4 and the file is reported as damaged.
        if (off > bytes.size() || len > bytes.size() - off)
            damaged(fmt::format("{} bytes at offset {} lie beyond the end of the file", len, off));
    }
    std::uint16_t u16(std::uint64_t off) const {
        need(off, 2);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
        // The bytes 01 02 give 0x0102 in a big-endian file and 0x0201 in a little-endian one.
        return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                   : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::uint64_t off) const {
        need(off, 4);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
        return big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                   : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
                      p[0]);
    }
};

constexpr std::size_t kMaxPages = 65535;

// Takes over the bytes, settles the byte order, then follows the chain of page directories. What
// the entries point to is checked later, when a page is copied.
RawFile parse_raw(const std::filesystem::path& name, std::string bytes) {
    RawFile f{name, std::move(bytes), false, {}};
    if (f.bytes.size() < 8)
        fail(name, "not a TIFF file");
    // The order has to be known before the first number is read with u16 below.
    if (f.bytes.compare(0, 2, "MM") == 0)
        f.big = true;
    else if (f.bytes.compare(0, 2, "II") != 0)
        fail(name, "not a TIFF file");
    const std::uint16_t magic = f.u16(2);
    if (magic == 43)
        fail(name, "pages of a BigTIFF file cannot be edited");
    if (magic != 42)
        fail(name, "not a TIFF file");
    std::set<std::uint32_t> seen;
    // The chain ends at a link of 0 or at a directory already visited, so a chain that loops back
    // on itself ends too, with each of its pages listed once.
    for (std::uint32_t off = f.u32(4); off != 0 && seen.insert(off).second;) {
        if (f.pages.size() == kMaxPages)
            f.damaged("too many pages");
        const std::uint16_t n = f.u16(off);
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. With 10 entries
        // that makes 126 bytes, and the link lies 122 bytes after the start.
        f.need(off, 2 + 12ull * n + 4);
        f.pages.push_back(off);
        off = f.u32(off + 2 + 12ull * n);
    }
    if (f.pages.empty())
        f.damaged("no page");
    return f;
}

// One directory entry. It keeps the position of the value field instead of a value, because type
// and count decide whether that field holds the data itself or an offset to it.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value_pos = 0; // where the 4-byte value field lies in the source
};

// Builds a classic TIFF from directories of other files of the same byte order.
class Assembler {
public:
    // budget: the most bytes the new file may take; directories that point at the same data
    // again and again (or nest sub-directories without end) would otherwise grow it without bound.
    Assembler(bool big, std::uint64_t budget) : m_big(big), m_budget(budget) {
        // The explicit length is needed because the header contains a zero byte. The offset of the
        // first directory follows at position 4 and is filled in by the first add_page.
        m_out = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        m_link = 4;
        put32(0);
    }

    void add_page(const RawFile& src, std::uint32_t ifd) {
        // Values are copied as raw bytes, so a source in the other byte order would be misread in
        // the new file.
        if (src.big != m_big)
            fail(src.name, "byte order differs from the file being built");
        const std::uint32_t at = copy_ifd(src, ifd, 0);
        // Hooks the page into the chain: the previous link, or the header for the first page, gets
        // the new offset, and this page's own link field becomes the next one to fill.
        set32(m_link, at);
        m_link = m_next_pos;
    }

    // Moves the finished file out; nothing may be added afterwards.
    std::string take() { return std::move(m_out); }

private:
    // Directories and data blocks start at even offsets, as the TIFF format expects; one zero byte
    // fills the gap.
    void align() {
        if (m_out.size() & 1)
            m_out.push_back('\0');
    }
    // Gives the current end as an offset and enforces both limits on the way. That is why it is
    // also called after an append with its result ignored: growth beyond the budget or beyond
    // 32-bit offsets stops there.
    std::uint32_t position() const {
        if (m_out.size() > m_budget)
            throw TiffError("damaged TIFF: its directories point at the same data over and over");
        if (m_out.size() > 0xFFFFFFF0u)
            throw TiffError("the pages do not fit into one TIFF file");
        return static_cast<std::uint32_t>(m_out.size());
    }
    void put16(std::uint16_t v) {
        m_out.append(2, '\0');
        set16(m_out.size() - 2, v);
    }
    void put32(std::uint32_t v) {
        m_out.append(4, '\0');
        set32(m_out.size() - 4, v);
    }
    void set16(std::size_t at, std::uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        m_out[at] = static_cast<char>(m_big ? b[0] : b[1]);
        m_out[at + 1] = static_cast<char>(m_big ? b[1] : b[0]);
    }
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // 0x11223344 is written as 11 22 33 44 with shifts 24, 16, 8, 0, and as 44 33 22 11
            // with the shifts reversed.
            const int shift = m_big ? 24 - 8 * i : 8 * i;
            m_out[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    std::uint32_t append_block(const RawFile& src, std::uint64_t off, std::uint64_t len) {
        // The range is checked against the source before the output grows.
        src.need(off, len);
        align();
        const std::uint32_t at = position();
        m_out.append(src.bytes, static_cast<std::size_t>(off), static_cast<std::size_t>(len));
        position();
        return at;
    }
    // A list of numbers as the value of an entry: in the 4-byte field when it fits, else behind it.
    std::string long_values(const std::vector<std::uint32_t>& values) {
        std::string field(4, '\0');
        if (values.size() == 1) {
            // The output's end serves as scratch space: put32 writes the number in the right byte
            // order, the four bytes are taken out and the output is cut back to its former length.
            const std::size_t keep = m_out.size();
            put32(values[0]);
            field = m_out.substr(keep);
            m_out.resize(keep);
            return field;
        }
        // Several numbers are stored in the output, and the field gets the offset of the list.
        align();
        const std::uint32_t at = position();
        for (std::uint32_t v : values)
            put32(v);
        position();
        const std::size_t keep = m_out.size();
        put32(at);
        field = m_out.substr(keep);
        m_out.resize(keep);
        return field;
    }

    // Reads an entry's values as 32-bit numbers, whether they are stored as SHORT, LONG or IFD.
    static std::vector<std::uint32_t> numbers(const RawFile& src, const Entry& e) {
        if (e.type != kTypeShort && e.type != kTypeLong && e.type != kTypeIfd)
            src.damaged(fmt::format("tag {} holds no offsets", e.tag));
        const std::size_t size = type_size(e.type);
        const std::uint64_t len = size * std::uint64_t{e.count};
        // Up to 4 bytes lie in the value field itself: two SHORT values do, three need 6 bytes and
        // are found through an offset.
        const std::uint64_t base = len <= 4 ? e.value_pos : src.u32(e.value_pos);
        // Comes before the reserve, so that a count the file cannot hold is rejected instead of
        // claiming memory for it.
        src.need(base, len);
        std::vector<std::uint32_t> out;
        out.reserve(e.count);
        for (std::uint32_t i = 0; i < e.count; ++i)
            out.push_back(size == 2 ? src.u16(base + 2ull * i) : src.u32(base + 4ull * i));
        return out;
    }

    static const Entry* find(const std::vector<Entry>& entries, std::uint16_t tag) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; });
        return it == entries.end() ? nullptr : &*it;
    }

    // Copies the data blocks named by an offsets entry and its byte-counts entry.
    std::string copy_blocks(const RawFile& src, const Entry& offsets, const Entry* counts) {
        if (!counts)
            src.damaged(fmt::format("tag {} without its byte counts", offsets.tag));
        const std::vector<std::uint32_t> offs = numbers(src, offsets);
        const std::vector<std::uint32_t> lens = numbers(src, *counts);
        // The two lists are read in step below, one length for each offset.
        if (offs.size() != lens.size())
            src.damaged("strip or tile offsets and byte counts differ in number");
        // A block of length 0 has no data to copy and gets offset 0.
        std::vector<std::uint32_t> moved(offs.size(), 0);
        for (std::size_t i = 0; i < offs.size(); ++i)
            if (lens[i] != 0)
                moved[i] = append_block(src, offs[i], lens[i]);
        return long_values(moved);
    }

    // Gives the 4 bytes for the value field of the new entry and appends whatever they refer to.
    // keep is set to false when the entry has to be left out, and type receives the field type to
    // write, which differs from the source's where offsets are rewritten.
    std::string copy_value(const RawFile& src, const Entry& e, const std::vector<Entry>& entries, int depth,
                           bool& keep, std::uint16_t& type) {
        type = e.type;
        if (e.tag == kStripOffsets || e.tag == kTileOffsets) {
            type = kTypeLong; // new offsets may not fit a SHORT
            return copy_blocks(src, e,
                               find(entries, e.tag == kStripOffsets ? kStripByteCounts : kTileByteCounts));
        }
        if (e.tag == kJpegIfOffset && e.count == 1) {
            const Entry* len = find(entries, kJpegIfLength);
            type = kTypeLong;
            // Without a usable length the extent of the data is unknown, so the entry stays but
            // refers to nothing.
            if (!len || len->count != 1)
                return long_values({0});
            return long_values({append_block(src, numbers(src, e)[0], numbers(src, *len)[0])});
        }
        if (is_ifd_pointer(e.tag) && (e.type == kTypeLong || e.type == kTypeIfd)) {
            // Stops the recursion, which a directory pointing back at itself would otherwise keep
            // going.
            if (depth >= kMaxSubIfdDepth) {
                keep = false;
                return {};
            }
            std::vector<std::uint32_t> subs = numbers(src, e);
            // Each position is replaced by that of the copy; 0 names no directory and stays 0.
            for (std::uint32_t& s : subs)
                if (s != 0)
                    s = copy_ifd(src, s, depth + 1);
            return long_values(subs);
        }
        const std::uint64_t len = type_size(e.type) * std::uint64_t{e.count};
        // A short value is copied with its padding as it stands. This works without conversion
        // because source and output have the same byte order.
        if (len <= 4)
            return src.bytes.substr(e.value_pos, 4);
        return long_values({append_block(src, src.u32(e.value_pos), len)});
    }

    // Copies one directory with everything it points to; returns its new offset. m_next_pos is
    // left at its next-directory field, which stays 0 until another page follows.
    std::uint32_t copy_ifd(const RawFile& src, std::uint32_t off, int depth) {
        const std::uint16_t n = src.u16(off);
        // Covers the entries and the link in one check, before room for the entries is made.
        src.need(off, 2 + 12ull * n + 4);
        std::vector<Entry> entries(n);
        for (std::uint16_t i = 0; i < n; ++i) {
            const std::uint64_t p = off + 2ull + 12ull * i;
            // An entry is laid out as tag, type, count and value field, at 0, 2, 4 and 8 bytes
            // from its start.
            entries[i] = {src.u16(p), src.u16(p + 2), src.u32(p + 4), static_cast<std::uint32_t>(p + 8)};
            if (type_size(entries[i].type) == 0)
                src.damaged(
                    fmt::format("tag {} has the unknown field type {}", entries[i].tag, entries[i].type));
        }
        struct Out {
            std::uint16_t tag, type;
            std::uint32_t count;
            std::string value;
        };
        // The entries are gathered first because copying their values appends blocks and
        // sub-directories to the output, while a directory's own entries have to lie in one piece.
        std::vector<Out> kept;
        for (const Entry& e : entries) {
            if (e.tag == kFreeOffsets || e.tag == kFreeByteCounts)
                continue; // free space of the old file
            bool keep = true;
            std::uint16_t type = e.type;
            std::string value = copy_value(src, e, entries, depth, keep, type);
            if (keep)
                kept.push_back({e.tag, type, e.count, std::move(value)});
        }
        align();
        const std::uint32_t at = position();
        // The number of entries written, which is smaller than the source's when some were left
        // out.
        put16(static_cast<std::uint16_t>(kept.size()));
        for (const Out& o : kept) {
            put16(o.tag);
            put16(o.type);
            put32(o.count);
            m_out += o.value;
        }
        // Set after the recursion, so that a page's own link field replaces those its
        // sub-directories left here.
        m_next_pos = m_out.size();
        put32(0);
        position();
        return at;
    }

    bool m_big;
    std::uint64_t m_budget;
    std::string m_out;
    std::size_t m_link = 0;     // next-directory field of the last page added
    std::size_t m_next_pos = 0; // next-directory field of the directory copied last
};

// Names one page of a parsed file without owning it: the RawFile must stay alive and in place
// until write_picks is done.
struct Pick {
    const RawFile* file;
    std::uint32_t ifd;
};

// Builds the new file completely in memory and writes it as the last step, so a damaged source
// leaves the target untouched.
void write_picks(const std::filesystem::path& file, bool big, const std::vector<Pick>& picks) {
    std::set<const RawFile*> quellen;
    std::uint64_t eingabe = 0;
    for (const Pick& p : picks)
        if (quellen.insert(p.file).second)
            eingabe += p.file->bytes.size();
    Assembler a(big, 2 * eingabe + (std::uint64_t{1} << 20));
    for (const Pick& p : picks)
        a.add_page(*p.file, p.ifd);
    write_file_atomic(file, a.take());
}

RawFile load_raw(const std::filesystem::path& file) {
    return parse_raw(file, read_file(file));
}

// Parsing the encoded page gives it the same form as a loaded file, so that old and new pages can
// be mixed in one list of picks.
RawFile encode_raw(const PageImage& page, bool big) {
    return parse_raw("new page", encode_page(page, big));
}

// The picks point at f itself, so they must not outlive it.
std::vector<Pick> picks_of(const RawFile& f) {
    std::vector<Pick> out;
    for (std::uint32_t ifd : f.pages)
        out.push_back({&f, ifd});
    return out;
}

// limit is separate from the page count because inserting also accepts the position just behind
// the last page.
void check_index(const RawFile& f, int index, std::size_t limit) {
    if (index < 0 || static_cast<std::size_t>(index) >= limit)
        fail(f.name, fmt::format("no page {} (the file has {})", index + 1, f.pages.size()));
}

} // namespace

// Counts the directories libtiff can reach and leaves the image data alone; tiff_check_pages is
// the thorough check.
int tiff_page_count(const std::filesystem::path& file) {
    std::string bytes = read_file(file);
    TiffHandle h(bytes, "r");
    if (!h.get())
        fail(file, h.error("not a readable TIFF file"));
    return static_cast<int>(TIFFNumberOfDirectories(h.get()));
}

namespace {

// A strip or tile larger than this is checked for its bytes only, not decoded.
constexpr std::uint64_t kMaxCheckedStrile = std::uint64_t{64} << 20;

// Every strip or tile of the current directory lies inside the file and decodes without error.
void check_image_data(const std::filesystem::path& file, TiffHandle& h, int page, std::uint64_t size) {
    TIFF* tif = h.get();
    const bool tiled = TIFFIsTiled(tif) != 0;
    // A page holds either tiles or strips, and libtiff has separate functions for the two.
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (n == 0)
        fail(file, fmt::format("page {} has no image data", page));
    const tmsize_t piece = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (piece <= 0 || h.has_error())
        fail(file, h.error(fmt::format("page {} names no readable image size", page)));
    std::vector<std::uint8_t> buf;
    // The decoded size of one full piece. For a larger one the buffer stays empty, which is the
    // sign below to skip the decoding.
    if (static_cast<std::uint64_t>(piece) <= kMaxCheckedStrile)
        buf.resize(static_cast<std::size_t>(piece));
    for (std::uint32_t s = 0; s < n; ++s) {
        int err = 0;
        const std::uint64_t off = TIFFGetStrileOffsetWithErr(tif, s, &err);
        // After a failed offset the second call is skipped, so its error flag cannot hide the
        // first.
        const std::uint64_t len = err ? 0 : TIFFGetStrileByteCountWithErr(tif, s, &err);
        if (err || off > size || len > size - off)
            fail(file, h.error(fmt::format("page {} ends before its image data ({} {} of {})", page,
                                           tiled ? "tile" : "strip", s + 1, n)));
        if (buf.empty())
            continue;
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, s, buf.data(), piece)
                                   : TIFFReadEncodedStrip(tif, s, buf.data(), piece);
        // has_error is asked as well, because libtiff can report an error and still return data.
        if (got < 0 || h.has_error())
            fail(file, h.error(fmt::format("page {} cannot be read ({} {} of {})", page,
                                           tiled ? "tile" : "strip", s + 1, n)));
    }
}

// The current directory lies whole inside the file, its link to the next one included: libtiff
// takes a link it cannot read for the regular end of the chain.
bool directory_whole(TIFF* tif, const std::string& bytes) {
    const bool big = TIFFIsBigTIFF(tif) != 0;
    const bool msb = TIFFIsBigEndian(tif) != 0;
    const std::uint64_t off = TIFFCurrentDirOffset(tif);
    // BigTIFF widens the count and the link to 8 bytes and an entry to 20.
    const std::uint64_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12, link_size = big ? 8 : 4;
    if (off > bytes.size() || bytes.size() - off < count_size)
        return false;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < count_size; ++i) {
        // Takes the most significant byte first in either order: the little-endian bytes 05 00 are
        // read as 00, then 05, and give 5.
        const auto b = static_cast<std::uint8_t>(bytes[off + (msb ? i : count_size - 1 - i)]);
        n = n << 8 | b;
    }
    // Bounds n by a division first, so that the product in the next step cannot overflow, even
    // with a 64-bit count.
    if (n > (bytes.size() - off) / entry_size)
        return false;
    return bytes.size() - off >= count_size + n * entry_size + link_size;
}

} // namespace

// Walks through the pages in file order, throws at the first damage and otherwise returns their
// number.
int tiff_check_pages(const std::filesystem::path& file) {
    std::string bytes = read_file(file);
    TiffHandle h(bytes, "r");
    if (!h.get() || h.has_error())
        fail(file, h.error("not a readable TIFF file"));
    // Opening has already read the first directory, so the loop starts with page 1 as the current
    // one.
    int pages = 1;
    for (;; ++pages) {
        // Has to precede TIFFLastDirectory, whose answer is worth something once the link field is
        // known to lie inside the file.
        if (!directory_whole(h.get(), bytes))
            fail(file, fmt::format("the directory of page {} ends with the file", pages));
        check_image_data(file, h, pages, bytes.size());
        if (TIFFLastDirectory(h.get()))
            return pages;
        // libtiff ends a chain at a directory it cannot read as if the file ended there.
        if (!TIFFReadDirectory(h.get()) || h.has_error())
            fail(file, h.error(fmt::format("the directory of page {} cannot be read", pages + 1)));
    }
}

// Reads the tags alone, so it also works for pages whose compression or size rules out decoding.
PageInfo tiff_page_info(const std::filesystem::path& file, int index) {
    OpenedPage page(file, index);
    TIFF* tif = page.tif();
    PageInfo info;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The file's sizes are unsigned 32-bit numbers; larger ones are held at the int maximum
    // instead of turning negative.
    info.width = static_cast<int>(std::min<std::uint32_t>(w, INT32_MAX));
    info.height = static_cast<int>(std::min<std::uint32_t>(h, INT32_MAX));
    info.bits_per_sample = get_u16(tif, TIFFTAG_BITSPERSAMPLE, 1);
    info.samples_per_pixel = get_u16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    info.photometric = get_u16(tif, TIFFTAG_PHOTOMETRIC, 0);
    info.compression = get_u16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    info.tiled = TIFFIsTiled(tif) != 0;
    read_dpi(tif, info.x_dpi, info.y_dpi);
    return info;
}

// Lets libtiff convert the page to RGBA, whatever its compression and colour model, and then
// reduces grey pages to one byte per pixel.
PageImage tiff_read_page(const std::filesystem::path& file, int index) {
    OpenedPage page(file, index);
    TIFF* tif = page.tif();
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Checked before the raster is allocated, since the size is the file's own claim.
    if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxPixels)
        fail(file, fmt::format("page {} of {} x {} pixels cannot be shown", index + 1, w, h));
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why))
        fail(file, fmt::format("page {} cannot be decoded: {}", index + 1, why));
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    // The orientation puts the top row first in the raster, and the final 1 makes libtiff stop at
    // an error instead of returning a partly decoded page.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        fail(file, page.error(fmt::format("page {} cannot be decoded", index + 1)));

    PageImage img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    read_dpi(tif, img.x_dpi, img.y_dpi);
    const std::uint16_t photometric = get_u16(tif, TIFFTAG_PHOTOMETRIC, 0);
    const std::uint16_t bps = get_u16(tif, TIFFTAG_BITSPERSAMPLE, 1);
    const std::uint16_t spp = get_u16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    const bool grey =
        spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    if (grey) {
        // Grey pages of other depths, such as 4 or 16 bits, come out as gray8.
        img.format = bps == 1 ? PixelFormat::bilevel : PixelFormat::gray8;
        img.pixels.resize(raster.size());
        for (std::size_t i = 0; i < raster.size(); ++i) {
            // Red stands for the grey value, as the three channels are equal. libtiff has already
            // turned min-is-white pages round, so 0 is black in both cases.
            const auto v = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
            img.pixels[i] = img.format == PixelFormat::bilevel ? (v < 128 ? 0 : 255) : v;
        }
    } else {
        // Palette pages end up here too: the raster holds their colours, no longer their indexes.
        img.format = PixelFormat::rgba8;
        img.pixels.resize(raster.size() * 4);
        for (std::size_t i = 0; i < raster.size(); ++i) {
            img.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
            img.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
            img.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
            img.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
        }
    }
    return img;
}

void tiff_write_pages(const std::filesystem::path& file, const std::vector<PageImage>& pages) {
    if (pages.empty())
        fail(file, "a TIFF file needs at least one page");
    // A new file has no order to follow and takes the machine's own.
    const bool big = std::endian::native == std::endian::big;
    std::vector<RawFile> encoded;
    encoded.reserve(pages.size());
    for (const PageImage& p : pages)
        encoded.push_back(encode_raw(p, big));
    // Pointers are taken once the vector is complete, as a growing vector could move its elements.
    std::vector<Pick> picks;
    for (const RawFile& e : encoded)
        picks.push_back({&e, e.pages[0]});
    write_picks(file, big, picks);
}

void tiff_append_page(const std::filesystem::path& file, const PageImage& page) {
    std::error_code ec;
    // The first page creates the file.
    if (!std::filesystem::exists(file, ec)) {
        tiff_write_pages(file, {page});
        return;
    }
    const RawFile old = load_raw(file);
    // Encoded in the old file's byte order, which Assembler demands of its sources.
    const RawFile added = encode_raw(page, old.big);
    std::vector<Pick> picks = picks_of(old);
    picks.push_back({&added, added.pages[0]});
    write_picks(file, old.big, picks);
}

// The new page takes position index and the later ones move back by one; with index equal to the
// page count it is appended.
void tiff_insert_page(const std::filesystem::path& file, int index, const PageImage& page) {
    const RawFile old = load_raw(file);
    check_index(old, index, old.pages.size() + 1);
    const RawFile added = encode_raw(page, old.big);
    std::vector<Pick> picks = picks_of(old);
    picks.insert(picks.begin() + index, {&added, added.pages[0]});
    write_picks(file, old.big, picks);
}

void tiff_delete_page(const std::filesystem::path& file, int index) {
    const RawFile old = load_raw(file);
    check_index(old, index, old.pages.size());
    // A file without a directory would be refused as damaged by parse_raw.
    if (old.pages.size() == 1)
        fail(file, "the only page of a TIFF file cannot be removed");
    std::vector<Pick> picks = picks_of(old);
    // Leaving the page out of the list is enough: its data is not copied, so the new file does not
    // carry it along.
    picks.erase(picks.begin() + index);
    write_picks(file, old.big, picks);
}

void tiff_replace_page(const std::filesystem::path& file, int index, const PageImage& page) {
    const RawFile old = load_raw(file);
    check_index(old, index, old.pages.size());
    const RawFile added = encode_raw(page, old.big);
    std::vector<Pick> picks = picks_of(old);
    // The old page's directory and data stay behind in the same way, and the other pages keep
    // their positions.
    picks[static_cast<std::size_t>(index)] = {&added, added.pages[0]};
    write_picks(file, old.big, picks);
}

} // namespace platform
