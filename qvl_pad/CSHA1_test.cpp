/*
 * Runs the same tests on both SHA-1 engines, comparing digests with published vectors and with
 * OpenSSL. The helper digest() feeds a message in chosen pieces through Update and Final, so that
 * results can be compared across different splits. The fixture skips the hardware engine where the
 * processor lacks it. The last test drives one object by hand to cover ignored input and reuse
 * after Reset.
 */
#include "qvl_pad/CSHA1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const std::uint8_t* d, std::size_t n) {
    static const char* z = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += z[d[i] >> 4];
        s += z[d[i] & 15];
    }
    return s;
}

// Digest of data given in pieces of the listed lengths (the rest in one more piece).
std::string digest(CSHA1::Engine engine, const std::vector<std::uint8_t>& data,
                   std::vector<std::size_t> pieces = {}) {
    CSHA1 sha(engine);
    std::size_t pos = 0;
    for (std::size_t n : pieces) {
        sha.Update(CByteBlock(data.data() + pos, static_cast<std::int32_t>(n)));
        pos += n;
    }
    // The remainder is passed even when it is empty, so an empty message still goes through Update
    // once.
    sha.Update(CByteBlock(data.data() + pos, static_cast<std::int32_t>(data.size() - pos)));
    CByteBuffer out;
    EXPECT_EQ(sha.Final(out), 0u);
    EXPECT_EQ(out.m_length, 20);
    return hex(out.m_data, 20);
}

std::string reference(const std::vector<std::uint8_t>& data) {
    std::uint8_t md[20];
    SHA1(data.data(), data.size(), md);
    return hex(md, 20);
}

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

class CSHA1Test : public testing::TestWithParam<CSHA1::Engine> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (GetParam() == CSHA1::Engine::shaNi && !CSHA1::HasShaNi())
            GTEST_SKIP() << "no SHA extensions on this processor";
        // The constructor may fall back to portable without an error; this check keeps a run from
        // testing the wrong engine.
        ASSERT_EQ(CSHA1(GetParam()).GetEngine(), GetParam());
    }
};

} // namespace

TEST_P(CSHA1Test, StandardVectors) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest(GetParam(), bytes(c.text)), c.digest) << c.text.size();
    // The same bytes in blocks of one byte and an empty block or two.
    EXPECT_EQ(digest(GetParam(), bytes("abc"), {1, 0, 1, 1}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 999 pieces of 1001 bytes make 999999, and the last byte arrives as the remainder. As 1001 is
    // 41 modulo 64, the pieces start at changing buffer positions.
    EXPECT_EQ(digest(GetParam(), bytes(std::string(1000000, 'a')), std::vector<std::size_t>(999, 1001)),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(CSHA1Test, EveryShortLengthAgainstOpenSSL) {
    std::mt19937 rng(4711);
    // The range crosses the points where padding needs another block, such as 55 to 56 and 119 to
    // 120 bytes.
    for (std::size_t n = 0; n <= 200; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        // For n above 0, first is below n and second below what is left, so the third piece has at
        // least one byte. Either of the first two may be empty.
        std::size_t first = n ? rng() % n : 0;
        std::size_t second = n - first ? rng() % (n - first) : 0;
        std::string want = reference(data);
        EXPECT_EQ(digest(GetParam(), data), want) << n;
        EXPECT_EQ(digest(GetParam(), data, {first, second}), want)
            << n << " in pieces " << first << "+" << second;
    }
}

TEST_P(CSHA1Test, LargeInputsInRandomPiecesAgainstOpenSSL) {
    std::mt19937 rng(815);
    // The sizes leave 0, 13 and 7 bytes after the last whole block.
    for (std::size_t n : {std::size_t{65536}, std::size_t{1} << 20 | 13, std::size_t{3} * 1000 * 1000 + 7}) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        std::vector<std::size_t> pieces;
        for (std::size_t pos = 0; pos < n;) {
            // Capped at what is left, so the pieces add up to exactly n and digest() ends with an
            // empty remainder. A piece of length 0 is possible and only costs another turn.
            std::size_t piece = std::min<std::size_t>(rng() % 200000, n - pos);
            pieces.push_back(piece);
            pos += piece;
        }
        EXPECT_EQ(digest(GetParam(), data, pieces), reference(data)) << n;
    }
}

TEST_P(CSHA1Test, FinalClearsAndResetStartsAgain) {
    CSHA1 sha(GetParam());
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    CByteBuffer out;
    out.Allocate(64); // an old buffer content is replaced by the digest
    // Only this call contributes bytes; the three after it must leave the digest of "abc"
    // unchanged.
    sha.Update(CByteBlock(abc, 3));
    sha.Update(CByteBlock());           // no data
    sha.Update(CByteBlock(nullptr, 5)); // no data either, whatever the length says
    sha.Update(CByteBlock(abc, -1));
    ASSERT_EQ(sha.Final(out), 0u);
    ASSERT_EQ(out.m_length, 20);
    EXPECT_EQ(hex(out.m_data, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Final leaves a zeroed state, so the empty-message digest below appears only if Reset
    // restores the initial hash value.
    sha.Reset();
    ASSERT_EQ(sha.Final(out), 0u);
    EXPECT_EQ(hex(out.m_data, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

INSTANTIATE_TEST_SUITE_P(Engines, CSHA1Test, testing::Values(CSHA1::Engine::portable, CSHA1::Engine::shaNi),
                         [](const testing::TestParamInfo<CSHA1::Engine>& info) {
                             // Supplies readable test name suffixes in place of the parameter's
                             // index.
                             return info.param == CSHA1::Engine::shaNi ? std::string("ShaNi")
                                                                       : std::string("Portable");
                         });
