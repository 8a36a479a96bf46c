// Any bytes as a multipage TIFF attachment: counting, describing and decoding a page, and the
// page edits, must raise nothing but their own errors and never grow a file without bound.
#include "fuzz/fuzz_folder.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/tiff_pages.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path datei() {
    static const std::filesystem::path p = fuzz::eigener_ordner("tiff_pages_fuzz") / "seiten.tif";
    return p;
}

platform::PageImage kleine_seite() {
    platform::PageImage p;
    p.width = 3;
    p.height = 2;
    p.format = platform::PixelFormat::bilevel;
    p.pixels = {0, 255, 0, 255, 0, 255};
    return p;
}

// Decodes a page only when it is small: the fuzzer's memory limit is not the subject here.
void lese_klein(const std::filesystem::path& f, int seite) {
    const platform::PageInfo info = platform::tiff_page_info(f, seite);
    if (std::int64_t{info.width} * info.height <= 1 << 20)
        (void)platform::tiff_read_page(f, seite);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path f = datei();
    platform::write_file_atomic(f, bytes);
    try {
        if (platform::tiff_page_count(f) >= 1)
            lese_klein(f, 0);
    } catch (const platform::TiffError&) {
    }
    // An edit never makes a file much larger than the pages it holds.
    auto pruefe = [&] {
        if (platform::read_file(f).size() > 2 * size + (1u << 21))
            __builtin_trap();
    };
    try {
        platform::tiff_append_page(f, kleine_seite());
        pruefe();
        platform::tiff_delete_page(f, 0);
        pruefe();
        platform::tiff_replace_page(f, 0, kleine_seite());
        pruefe();
        lese_klein(f, 0);
    } catch (const platform::TiffError&) {
    }
    return 0;
}
