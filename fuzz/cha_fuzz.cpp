// Any bytes as a CHA invoice: the reader must neither crash nor call a file good without a valid
// sender EAN, and must say why it refused one.
#include "fuzz/fuzz_folder.h"
#include "model/CCHAXmlDatei.h"
#include "platform/dir.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::eigener_ordner("cha_fuzz");
    const auto path = dir / "invoice.xml";
    {
        // Plainly rewritten: a synced, atomic write would make each run slow.
        platform::File out(path, platform::File::Mode::create);
        out.write(data, size);
    }

    CCHAXmlDatei invoice(path.string(), true);
    if (invoice.m_ok &&
        (!IsGueltigeEan(invoice.m_ean) || !invoice.m_fehler.empty() || !invoice.m_pfad.empty()))
        __builtin_trap();
    if (!invoice.m_ok && invoice.m_fehler.empty())
        __builtin_trap();
    if (!invoice.m_betragGelesen && invoice.m_betrag != -1)
        __builtin_trap();
    bool quick = invoice.IsCHAXml(false);
    if (quick != CCHAXmlDatei::IsCHAXmlKopf(std::string_view(reinterpret_cast<const char*>(data), size)))
        __builtin_trap();
    return 0;
}
