/*
 * Checks the cipher against fixed bytes, then detection and deciphering against real files in
 * scratch directories. Most deliveries are built by enciphering a generated plain text with a
 * known key, so the result can be compared byte for byte with that text. The file tests also count
 * directory entries, which shows that no temporary file stays behind after success or failure.
 */
#include "model/CVDDSCrypt.h"

#include "platform/file.h"
#include "tests/fixtures/vdds_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace fs = std::filesystem;

namespace {

fs::path scratch(const char* name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    // Leftovers of an earlier run would spoil the entry counts, so the directory starts empty;
    // each test passes its own name.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::array<unsigned char, 32> test_key() {
    std::array<unsigned char, 32> k{};
    // The bytes run from 1 to 32, so the first is not zero and a loaded key is recognised as
    // loaded.
    std::iota(k.begin(), k.end(), 1);
    return k;
}

// A plain DDS-RZ-like file: 256-byte records, the first one a header of record type 0010.
std::string plain_dds(std::size_t size, const char* schnittstelle = "03") {
    std::string data(size, ' ');
    // The pattern repeats every 26 bytes, which does not divide 2048, so neighbouring blocks
    // differ and a swapped or repeated block would be noticed.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('A' + i % 26);
    // Customer number and interface in bytes 0-9, the record type at bytes 22-25.
    std::string kopf = std::string("12345600") + schnittstelle + "000000000000" + "0010";
    data.replace(0, kopf.size(), kopf);
    return data;
}

// Enciphers plain text as a delivery: 2016 bytes of header area, the key, 2048-byte blocks.
std::string encipher(const std::string& plain, const std::array<unsigned char, 32>& key) {
    // The length is passed along because the key array has no terminating zero.
    return fixtures::vdds_lieferung(plain,
                                    std::string(reinterpret_cast<const char*>(key.data()), key.size()));
}

void write(const fs::path& p, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tested code opens it.
    std::ofstream(p, std::ios::binary) << data;
}

} // namespace

TEST(CVDDSCrypt, KeystreamKeepsTheScheduleIndex) {
    // Reference values from an independent model of the scheme; plain RC4 with the same
    // key would start 0xeb 0x9f for "Key".
    auto key = test_key();
    // XOR with zeros leaves the bare keystream in data.
    unsigned char data[16] = {};
    CVDDSCrypt::CryptBlock(key.data(), 32, data, 16);
    const unsigned char expected[16] = {0x23, 0x56, 0xed, 0x09, 0xc3, 0xa7, 0x6d, 0xce,
                                        0xa9, 0x09, 0x41, 0xd4, 0xcc, 0xa5, 0x77, 0x4d};
    EXPECT_EQ(std::memcmp(data, expected, 16), 0);

    // A key of 3 bytes makes the schedule wrap around the key, which the 32-byte key does evenly.
    unsigned char k3[] = {'K', 'e', 'y'};
    unsigned char d3[2] = {};
    CVDDSCrypt::CryptBlock(k3, 3, d3, 2);
    EXPECT_EQ(d3[0], 0x17);
    EXPECT_EQ(d3[1], 0xd7);
}

TEST(CVDDSCrypt, DetectsDeliveriesByTheirFirstRecord) {
    fs::path d = scratch("vdds_detect");
    auto key = test_key();
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    } cases[] = {
        {"interface 03", encipher(plain_dds(5000, "03"), key), 3},
        {"interface 02", encipher(plain_dds(5000, "02"), key), 2},
        {"just long enough", encipher(plain_dds(513), key), 3},
        {"too short", encipher(plain_dds(512), key), 0},
        {"plain file", plain_dds(5000), 0},
        {"wrong key",
         [&] {
             // Enciphered with one key but carrying another: byte 5 is 0x46 in the key used and
             // 0x06 in the key stored at 2016, so the first record comes out garbled.
             auto other = key;
             other[5] ^= 0x40;
             std::string s = encipher(plain_dds(5000), other);
             s.replace(2016, 32, reinterpret_cast<const char*>(key.data()), 32);
             return s;
         }(),
         0},
        {"no digits",
         encipher(
             [] {
                 // The record type stays right; only the check for ten leading digits can refuse
                 // this one.
                 std::string p = plain_dds(3000);
                 p[3] = 'x';
                 return p;
             }(),
             key),
         0},
    };
    for (const auto& c : cases) {
        // One name serves all cases and is overwritten each time, so only the content can make the
        // difference.
        fs::path p = d / "RZ0001.001";
        write(p, c.bytes);
        // A new object per case is needed, because a loaded key would be kept for the next file.
        EXPECT_EQ(CVDDSCrypt(p.string()).DetectEncrypted(), c.expected) << c.name;
    }
    EXPECT_THROW(CVDDSCrypt((d / "fehlt").string()).DetectEncrypted(), platform::FileException);
}

TEST(CVDDSCrypt, DecipherInPlaceKeepsTheDeliveryAside) {
    fs::path d = scratch("vdds_inplace");
    // Three full blocks and a rest of 100 bytes cover both the restart of the keystream and a
    // short last block.
    std::string plain = plain_dds(2048 * 3 + 100);
    std::string delivery = encipher(plain, test_key());
    fs::path p = d / "RZ0001.001";
    write(p, delivery);

    CVDDSCrypt crypt(p.string());
    EXPECT_EQ(crypt.DecryptFile("", true), p.string());
    EXPECT_EQ(platform::read_file(p), plain);
    fs::path aside = crypt.GetPfad();
    EXPECT_EQ(aside.parent_path(), d);
    EXPECT_TRUE(aside.filename().string().starts_with("RZ0001.001_"));
    EXPECT_TRUE(aside.filename().string().ends_with("_VDDSenc"));
    // The 14 extra characters are the time, which goes between the two underscores.
    EXPECT_EQ(aside.filename().string().size(), std::string("RZ0001.001__VDDSenc").size() + 14);
    EXPECT_EQ(platform::read_file(aside), delivery);
    // Just the plain file and the delivery moved aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 2);
}

TEST(CVDDSCrypt, DecipherToATargetAndShortDeliveries) {
    fs::path d = scratch("vdds_target");
    write(d / "in", encipher(plain_dds(700), test_key()));
    EXPECT_EQ(CVDDSCrypt((d / "in").string()).DecryptFile((d / "out").string(), false), (d / "out").string());
    EXPECT_EQ(platform::read_file(d / "out"), plain_dds(700));

    write(d / "kurz", std::string(1000, 'x')); // no data after the header area
    // The first read at offset 2048 returns nothing, so the loop ends at once and an empty file is
    // moved to the target without an error.
    CVDDSCrypt(((d / "kurz").string())).DecryptFile((d / "leer").string(), false);
    EXPECT_EQ(fs::file_size(d / "leer"), 0u);
}

TEST(CVDDSCrypt, FailureLeavesTheDeliveryUntouched) {
    fs::path d = scratch("vdds_fail");
    std::string delivery = encipher(plain_dds(5000), test_key());
    fs::path p = d / "RZ0001.001";
    write(p, delivery);
    write(d / "besetzt", "schon da"); // the place for the delivery is taken

    CVDDSCrypt crypt(p.string());
    // Deciphering itself succeeds here; the failure comes from moving the delivery aside, before
    // its name has been given up.
    EXPECT_THROW(crypt.DecryptFile((d / "besetzt").string(), true), platform::FileException);
    EXPECT_EQ(platform::read_file(p), delivery);
    EXPECT_EQ(platform::read_file(d / "besetzt"), "schon da");
    EXPECT_EQ(crypt.GetPfad(), p.string());
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 2); // no temporary left

    // The temporary file is created beside the target, so the missing directory already fails
    // there.
    EXPECT_THROW(CVDDSCrypt(p.string()).DecryptFile((d / "nodir" / "x").string(), false),
                 platform::FileException);
    EXPECT_EQ(platform::read_file(p), delivery);
}
