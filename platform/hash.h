#pragma once
// FNV-1a over bytes: a stable 64-bit fingerprint, the same in every process and run (file and
// socket names, fingerprints of records). Not a secret and not collision-proof.

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::uint64_t kFnv1aOffset = 14695981039346656037ull;

inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = kFnv1aOffset) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace platform
