#pragma once
// A folder of this fuzz process alone. libFuzzer's -jobs and -workers run several processes of one
// target at once; a folder they shared would let one process delete or overwrite the files another
// is reading, and the harness would report that as a finding. The product's private temporary
// directory moves into the folder too, so that its work directories are the process's own as well.
// The folder goes when the process ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

inline const std::filesystem::path& eigener_ordner(const char* ziel) {
    static const std::filesystem::path ordner = [ziel] {
        auto d = std::filesystem::absolute("build-fuzz/work") /
                 (std::string(ziel) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(d); // what a process of the same id left behind
        std::filesystem::create_directories(d);
        // The private temporary directory must lie in a folder only its owner may write to.
        std::filesystem::permissions(d, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
        return d;
    }();
    // Registered once the folder's name stands, so that it runs before the name is destroyed.
    static const bool aufraeumen = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ordner, ec);
        });
        return true;
    }();
    (void)aufraeumen;
    return ordner;
}

} // namespace fuzz
