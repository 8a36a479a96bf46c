// Any bytes as a delivery: recognition and decipherment must neither crash nor leave files behind.
#include "fuzz/fuzz_folder.h"
#include "model/CVDDSCrypt.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzz::eigener_ordner("vdds_fuzz");
    const auto delivery = dir / "RZ0001.001";
    const auto plain = dir / "plain";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // CVDDSCrypt is given the file's name.
    std::ofstream(delivery, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        CVDDSCrypt crypt(delivery.string());
        int schnittstelle = crypt.DetectEncrypted();
        if (schnittstelle < 0 || schnittstelle > 99) // two decimal digits at most
            __builtin_trap();
        crypt.DecryptFile(plain.string(), false);
        // Deciphering drops 2048 bytes: a delivery of 5000 bytes must leave 2952, one of 2048 or
        // fewer an empty file.
        std::int64_t expected = size > 2048 ? static_cast<std::int64_t>(size) - 2048 : 0;
        if (static_cast<std::int64_t>(std::filesystem::file_size(plain)) != expected)
            __builtin_trap();
    } catch (const platform::FileException&) {
    }
    // Outside the try, so that a rejected delivery is removed too; a missing plain file is no
    // error for remove.
    std::filesystem::remove(plain);
    std::filesystem::remove(delivery);
    return 0;
}
