// Any bytes as a delivery: recognition and decipherment must neither crash nor leave files behind.
#include "model/CVDDSCrypt.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        // A folder of the fuzz build's own, apart from the private directory other runs clean up.
        auto d = std::filesystem::absolute("build-fuzz/work/vdds");
        std::filesystem::create_directories(d);
        return d;
    }();
    const auto delivery = dir / "RZ0001.001";
    const auto plain = dir / "plain";
    std::ofstream(delivery, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        CVDDSCrypt crypt(delivery.string());
        int schnittstelle = crypt.DetectEncrypted();
        if (schnittstelle < 0 || schnittstelle > 99) // two decimal digits at most
            __builtin_trap();
        crypt.DecryptFile(plain.string(), false);
        std::int64_t expected = size > 2048 ? static_cast<std::int64_t>(size) - 2048 : 0;
        if (static_cast<std::int64_t>(std::filesystem::file_size(plain)) != expected)
            __builtin_trap();
    } catch (const platform::FileException&) {
    }
    std::filesystem::remove(plain);
    std::filesystem::remove(delivery);
    return 0;
}
