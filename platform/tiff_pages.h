#pragma once
// Multipage TIFF files on libtiff: page count, one page decoded into a plain pixel buffer, a new
// file from pixel buffers, and page edits (append, insert, delete, replace).
//
// Reading takes whatever libtiff decodes: bilevel (CCITT G3/G4, uncompressed), grayscale,
// palette, RGB, CMYK and YCbCr pages; no, LZW, Deflate, PackBits and JPEG compression; strips or
// tiles; either byte order; classic TIFF and BigTIFF.
//
// Edits rebuild the file page by page. A page that is not touched keeps its directory exactly:
// every entry (also private tags unknown here) with the same tag, type, count and value bytes,
// in the same order, and its strips or tiles byte for byte; only the entries that hold file
// offsets (strip and tile offsets, sub-directories, Exif, GPS and old-JPEG data) get the offsets
// of the new file, and the free-space list of the old file is left out. The new file keeps the
// byte order of the old one and is written to a temporary name beside the target and renamed
// into place, so a failure leaves the old file whole. Page edits need a classic TIFF (not
// BigTIFF); a BigTIFF is read but refused for editing.
//
// Pages are numbered from 0 here. Nothing here is thread-safe across calls on the same file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A file that is no TIFF, is damaged, names a page it lacks, or cannot be encoded. The text says
// which file and what went wrong (libtiff's own message where it gave one). A file that cannot be
// read or written at all raises platform::FileException (file.h) instead.
class TiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PixelFormat {
    bilevel,  // 1 byte per pixel, 0 black, 255 white (any value below 128 counts as black when written)
    gray8,    // 1 byte per pixel, 0 black
    indexed8, // 1 byte per pixel, an index into palette
    rgb8,     // 3 bytes per pixel: red, green, blue
    rgba8,    // 4 bytes per pixel: red, green, blue, alpha (alpha is dropped when written)
};

// Bytes per pixel of a format.
int bytes_per_pixel(PixelFormat format);

// One page as pixels, rows from top to bottom without padding.
struct PageImage {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::rgba8;
    std::vector<std::uint8_t> pixels;   // height * stride() bytes
    std::vector<std::uint32_t> palette; // indexed8 only: 0xRRGGBB per entry, at most 256
    double x_dpi = 0;                   // dots per inch; 0 when the file names no resolution
    double y_dpi = 0;

    std::size_t stride() const { return static_cast<std::size_t>(width) * bytes_per_pixel(format); }
};

// What a page holds, read from its directory without decoding it.
struct PageInfo {
    int width = 0;
    int height = 0;
    int bits_per_sample = 0;
    int samples_per_pixel = 0;
    int photometric = 0; // libtiff's PHOTOMETRIC_* value
    int compression = 0; // libtiff's COMPRESSION_* value
    bool tiled = false;
    double x_dpi = 0;
    double y_dpi = 0;
};

// Number of pages of a TIFF file. Throws TiffError, FileException.
[[nodiscard]] int tiff_page_count(const std::filesystem::path& file);

// Number of pages of a TIFF file whose every page can be read whole: the directory chain up to
// its regular end, each directory, and each strip or tile inside the file and decodable. Unlike
// tiff_page_count, which stops quietly where a damaged chain breaks off, it throws TiffError
// naming the first fault (libtiff's own message where it gave one); FileException.
[[nodiscard]] int tiff_check_pages(const std::filesystem::path& file);

// Directory data of page index. Throws TiffError (also for a page the file lacks), FileException.
[[nodiscard]] PageInfo tiff_page_info(const std::filesystem::path& file, int index);

// Decodes page index: a single-sample page of 1 bit comes back as bilevel, other single-sample
// grey pages as gray8, every other page (palette, RGB, CMYK, YCbCr) as rgba8, turned upright
// by its orientation tag. Throws TiffError (also for a page the file lacks or an image of more
// than 2^28 pixels), FileException.
[[nodiscard]] PageImage tiff_read_page(const std::filesystem::path& file, int index);

// Writes a new file of these pages (replacing one of the same name), in the machine's byte
// order. Each page is encoded by its format: bilevel as 1 bit CCITT G4, gray8, indexed8 and
// rgb8 / rgba8 (as RGB) with LZW. Throws TiffError for an empty list or a page whose buffer does
// not match its size; FileException when the file cannot be written.
void tiff_write_pages(const std::filesystem::path& file, const std::vector<PageImage>& pages);

// Adds a page after the last one; a missing file is created with this page alone.
// Throws TiffError, FileException.
void tiff_append_page(const std::filesystem::path& file, const PageImage& page);

// Inserts a page so that it becomes page index (0 .. page count; page count appends).
// Throws TiffError (index out of range), FileException.
void tiff_insert_page(const std::filesystem::path& file, int index, const PageImage& page);

// Removes page index. Removing the only page is refused (TiffError): a TIFF file needs a page;
// the caller deletes the file instead. Throws TiffError, FileException.
void tiff_delete_page(const std::filesystem::path& file, int index);

// Puts a new page in place of page index. Throws TiffError, FileException.
void tiff_replace_page(const std::filesystem::path& file, int index, const PageImage& page);

} // namespace platform
