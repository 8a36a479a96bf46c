// Any bytes as a CHZ batch: the reader either takes the five values or raises its error, and
// the file-kind sniffing of the same bytes answers with a known code.
#include "fuzz/fuzz_folder.h"
#include "model/CCHZDatei.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/dir.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

void write(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    // Plainly rewritten: a synced, atomic write would make each run slow.
    platform::File out(p, platform::File::Mode::create);
    out.write(data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::eigener_ordner("chz_fuzz");
    const auto batch = dir / "batch.CHZ";
    write(batch, data, size);
    try {
        CCHZDatei datei(batch.string(), true, false);
        if (datei.m_datum.empty() || datei.GetVertragsNr().size() < 6)
            __builtin_trap();
    } catch (const CQuzException& e) {
        if (e.m_code != 34 && e.m_code != -1)
            __builtin_trap();
    }
    ConvertDatum(std::string(reinterpret_cast<const char*>(data), size));

    const auto other = dir / "RZ0001.001";
    write(other, data, size);
    switch (GetDateiTyp(other.string())) {
    case 0:
    case DATEITYP_DDS02:
    case DATEITYP_DDS03:
    case DATEITYP_DDS02_ANLAGE:
    case DATEITYP_DDS03_ANLAGE:
    case DATEITYP_QVL:
    case DATEITYP_PAD:
    case DATEITYP_PAD_CRLF:
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
