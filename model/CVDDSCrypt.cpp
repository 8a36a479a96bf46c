/*
 * Recognises an enciphered delivery by trial and turns it into a plain file. The key is read from
 * the delivery itself, then the data behind it is deciphered in blocks of 2048 bytes, with the
 * keystream starting anew at each block. The trial deciphers just the first block and looks for a
 * plausible header record; the full run writes a temporary file and changes names only at the end.
 * Both load the key on first use and keep it in the object beside the path, which follows the
 * delivery when it is moved aside.
 */
#include "model/CVDDSCrypt.h"

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/text.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

CVDDSCrypt::CVDDSCrypt(std::string path) : m_pfad(std::move(path)) {}

CVDDSCrypt::~CVDDSCrypt() {
    m_key.fill(0);
}

bool CVDDSCrypt::ReadKey(platform::File& file) {
    // Clearing first keeps an earlier key out of a short read: a file of 2020 bytes yields 4 key
    // bytes and 28 zeros.
    m_key.fill(0);
    std::size_t n = file.read_at(kKeyOffset, m_key.data(), m_key.size());
    file.seek(kKeyOffset + static_cast<std::int64_t>(n));
    return n == m_key.size();
}

void CVDDSCrypt::CryptBlock(const unsigned char* key, int keyLength, unsigned char* data, int length) {
    // The state is rebuilt at each call, so data must start at a block boundary; keyLength must be
    // above 0 because the schedule takes i modulo it.
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // Unlike RC4 the generator keeps j from the key schedule.
    unsigned i = 0;
    for (int k = 0; k < length; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

int CVDDSCrypt::DetectEncrypted() {
    platform::File file(m_pfad, platform::File::Mode::read);
    // A zero first byte stands for a key not loaded yet; a key that really begins with zero is
    // merely read again.
    if (m_key[0] == 0)
        ReadKey(file);
    unsigned char block[kBlock];
    std::size_t n = file.read_at(kDataOffset, block, sizeof block);
    file.close();
    // At least 513 data bytes are required, which also covers the offsets up to 25 used below.
    if (n <= 512)
        return 0;
    CryptBlock(m_key.data(), static_cast<int>(m_key.size()), block, static_cast<int>(n));
    std::string_view satzart(reinterpret_cast<const char*>(block) + 23, 3);
    if (satzart != "010" && satzart != "100")
        return 0;
    for (int k = 0; k < 10; ++k)
        if (block[k] < '0' || block[k] > '9')
            return 0;
    return (block[8] - '0') * 10 + (block[9] - '0');
}

namespace {

// A new, exclusively created file beside target for the plain text.
platform::File temp_beside(const fs::path& target, fs::path& tempPath) {
    // The name ends in a number from 0 to 100. Only a taken name leads to another attempt; a
    // missing directory, for example, is reported at once.
    for (int attempt = 0;; ++attempt) {
        tempPath = target;
        tempPath += ".vdds" + std::to_string(::getpid()) + "_" + std::to_string(attempt) + ".tmp";
        try {
            return platform::File(tempPath, platform::File::Mode::create_exclusive);
        } catch (const platform::FileException& e) {
            if (e.m_lOsError != EEXIST || attempt >= 100)
                throw;
        }
    }
}

void throw_move_error(const std::error_code& ec, const fs::path& path) {
    int err = ec.value() ? ec.value() : EIO;
    throw platform::FileException(platform::cause_from_errno(err), err, path.string());
}

} // namespace

std::string CVDDSCrypt::DecryptFile(const std::string& target, bool replaceInPlace) {
    const fs::path delivery = m_pfad;
    const fs::path plain = replaceInPlace ? delivery : fs::path(target);

    // Decipher completely into a temporary file first, so that a failure never leaves a
    // truncated batch under the name the practice software and the send job look for.
    fs::path tempPath;
    {
        platform::File in(delivery, platform::File::Mode::read);
        platform::File out = temp_beside(plain, tempPath);
        try {
            if (m_key[0] == 0)
                ReadKey(in);
            std::vector<unsigned char> block(kBlock);
            for (std::int64_t pos = kDataOffset;;) {
                // Each block but the last has to come back whole, since pos advances by n and the
                // keystream restarts with the next read.
                std::size_t n = in.read_at(pos, block.data(), block.size());
                if (n == 0)
                    break;
                CryptBlock(m_key.data(), static_cast<int>(m_key.size()), block.data(), static_cast<int>(n));
                out.write(block.data(), n);
                pos += static_cast<std::int64_t>(n);
            }
            // Inside the try, so that a failed sync also removes the temporary file.
            out.sync();
        } catch (...) {
            out.close();
            ::unlink(tempPath.c_str());
            throw;
        }
    }

    std::error_code ec;
    if (!replaceInPlace) {
        if (!platform::move_file(tempPath, plain, true, ec)) {
            ::unlink(tempPath.c_str());
            throw_move_error(ec, plain);
        }
        return plain.string();
    }

    fs::path aside = target.empty()
                         ? fs::path(m_pfad + "_" + platform::local_time_text("%Y%m%d%H%M%S") + "_VDDSenc")
                         : fs::path(target);
    // The delivery must give up its name before the plain file can take it. If the aside name is
    // taken, the run ends here with the delivery still in place.
    if (!platform::move_file(delivery, aside, false, ec)) {
        ::unlink(tempPath.c_str());
        throw_move_error(ec, aside);
    }
    if (!platform::move_file(tempPath, plain, false, ec)) {
        std::error_code back;
        ::unlink(tempPath.c_str());
        // The delivery goes back under its name; where that fails too, the error names the place
        // it could not return to, so that the user finds it under the name it was moved aside to.
        if (!platform::move_file(aside, delivery, false, back))
            throw_move_error(back, delivery);
        throw_move_error(ec, plain);
    }
    // Changed only after both moves succeeded; the loaded key still fits, as the delivery was just
    // renamed.
    m_pfad = aside.string();
    return plain.string();
}
