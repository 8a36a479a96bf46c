#pragma once
// Recognises and deciphers deliveries enciphered by the VDDS scheme. Every delivery carries its
// own key; nothing of it is kept beyond the object.

#include <array>
#include <cstdint>
#include <string>

namespace platform {
class File;
}

class CVDDSCrypt {
public:
    static constexpr std::int64_t kKeyOffset = 2016;
    static constexpr std::int64_t kDataOffset = 2048;
    static constexpr int kBlock = 2048;

    explicit CVDDSCrypt(std::string path);
    virtual ~CVDDSCrypt();

    // Reads the 32 key bytes at offset 2016; true when all were read (missing bytes stay 0).
    bool ReadKey(platform::File& file);

    // XORs data in place with the scheme's keystream of key; enciphers and deciphers alike.
    static void CryptBlock(const unsigned char* key, int keyLength, unsigned char* data, int length);

    // Interface number (2 or 3) of the deciphered first record, 0 when the file is no delivery.
    int DetectEncrypted();

    // Deciphers the delivery. In place, the plain file takes the delivery's name and the delivery
    // moves to target (or "<path>_<time>_VDDSenc"); otherwise the plain file is target.
    // The plain file appears only when it is complete; on failure everything stays as it was.
    // Returns the plain file's path; throws platform::FileException.
    std::string DecryptFile(const std::string& target, bool replaceInPlace);

    const std::string& GetPfad() const { return m_pfad; }

private:
    std::string m_pfad;
    std::array<unsigned char, 32> m_key{};
};
