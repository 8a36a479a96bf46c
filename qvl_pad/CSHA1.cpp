/*
 * Computes SHA-1 digests incrementally, with a portable compression function and one built on the
 * x86 SHA extensions. The engine is fixed at construction, and compress() dispatches each call on
 * it. Update hands bytes to Take, which fills the 64-byte buffer, compresses whole blocks directly
 * from the caller's data and keeps the tail. Final sends padding and length through the same Take,
 * so the last block needs no code of its own. m_count drives both the buffer position and the
 * encoded length; after Final a Reset must come before the next message.
 */
#include "qvl_pad/CSHA1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TRNVL_SHA1_X86 1
#endif

namespace {

constexpr std::uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// n must lie between 1 and 31, because a shift by 32 is undefined for a 32-bit word. The rounds
// use 1, 5 and 30.
inline std::uint32_t rol(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t load_be(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The 80 rounds over a 16-word window of the message schedule; the five working variables
// rotate through the arguments instead of being moved.
template <int I> inline std::uint32_t schedule(std::uint32_t (&w)[16]) {
    // Indexes are taken modulo 16, so I + 13, I + 8 and I + 2 mean I-3, I-14 and I-8 in some
    // order. Round 16 mixes w[13], w[8], w[2] and w[0] and stores into w[0], whose old value is no
    // longer needed. This holds only if the rounds run in ascending order, once each.
    if constexpr (I < 16)
        return w[I];
    else
        return w[I & 15] = rol(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
}

template <int I>
inline void round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                  std::uint32_t (&w)[16]) {
    std::uint32_t f, k;
    if constexpr (I < 20) {
        // Bitwise choice without a NOT: where b is 1 the result is c, where b is 0 it is d.
        f = d ^ (b & (c ^ d));
        k = 0x5A827999u;
    } else if constexpr (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
    } else if constexpr (I < 60) {
        // Bitwise majority of b, c and d.
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDCu;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
    }
    // Only e and b change. The caller then shifts the roles by one, so this e becomes the next
    // round's a.
    e += rol(a, 5) + f + k + schedule<I>(w);
    b = rol(b, 30);
}

template <int I>
inline void five(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                 std::uint32_t (&w)[16]) {
    round<I>(a, b, c, d, e, w);
    round<I + 1>(e, a, b, c, d, w);
    round<I + 2>(d, e, a, b, c, w);
    round<I + 3>(c, d, e, a, b, w);
    round<I + 4>(b, c, d, e, a, w);
}

// G runs from 0 to 15, giving start rounds 0, 5, ... 75. The comma fold evaluates left to right,
// which the schedule window relies on.
template <int... G>
inline void all_rounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                       std::uint32_t& e, std::uint32_t (&w)[16], std::integer_sequence<int, G...>) {
    (five<G * 5>(a, b, c, d, e, w), ...);
}

void compress_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be(data + 4 * i);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        all_rounds(a, b, c, d, e, w, std::make_integer_sequence<int, 16>{});
        // The working variables are added to the chaining value, not stored over it; the next
        // block starts from these sums.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef TRNVL_SHA1_X86

// Enables the instructions for the marked functions alone, so the rest can run on processors
// without them. Such a function may be entered only after detect_shani() has returned true.
#define TRNVL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds G*4 .. G*4+3 with the SHA extensions. w holds the last four schedule groups;
// prev is the ABCD of four rounds before, from which the next E is derived.
template <int G>
TRNVL_SHA_TARGET inline __attribute__((always_inline)) void sha_group(__m128i& abcd, __m128i& prev,
                                                                      const __m128i& e0, __m128i (&w)[4]) {
    // Groups 0 to 3 use the message words as loaded. From group 4 on, the oldest group is
    // replaced: G = 4 turns w[0], words 0 to 3, into words 16 to 19.
    if constexpr (G >= 4)
        w[G % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]), w[(G + 3) % 4]);
    // The first group adds the chaining E directly. Later ones get E from the A of four rounds
    // earlier, rotated by 30, which sha1nexte adds to the message words.
    __m128i e;
    if constexpr (G == 0)
        e = _mm_add_epi32(e0, w[0]);
    else
        e = _mm_sha1nexte_epu32(prev, w[G % 4]);
    // Must be saved before the rounds overwrite abcd, as the next group derives its E from it.
    prev = abcd;
    // G / 5 selects the round function and constant: group 4 (rounds 16 to 19) gives 0, group 5
    // (rounds 20 to 23) gives 1.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

template <int... G>
TRNVL_SHA_TARGET inline __attribute__((always_inline)) void sha_rounds(__m128i& abcd, __m128i& prev,
                                                                       const __m128i& e0, __m128i (&w)[4],
                                                                       std::integer_sequence<int, G...>) {
    (sha_group<G>(abcd, prev, e0, w), ...);
}

TRNVL_SHA_TARGET void compress_shani(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    // Big-endian message words, word 0 in the highest lane, as the instructions expect.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, putting state[0] in the highest one; the same shuffle undoes
    // this before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), swap);
        __m128i prev = abcd;
        sha_rounds(abcd, prev, e0, w, std::make_integer_sequence<int, 20>{});
        // prev holds the ABCD from before the last four rounds. Its A rotated by 30 is the final
        // E, and sha1nexte adds the saved E in the same step.
        e0 = _mm_sha1nexte_epu32(prev, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

bool detect_shani() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Both bits are kept now because the leaf 7 query overwrites c.
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

#else

bool detect_shani() {
    return false;
}

#endif

void compress(CSHA1::Engine engine, std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
#ifdef TRNVL_SHA1_X86
    if (engine == CSHA1::Engine::shaNi) {
        compress_shani(state, data, blocks);
        return;
    }
#else
    (void)engine;
#endif
    compress_portable(state, data, blocks);
}

} // namespace

bool CSHA1::HasShaNi() {
    // The processor is queried once, on the first call; later calls reuse the result.
    static const bool has = detect_shani();
    return has;
}

CSHA1::CSHA1() : CSHA1(Engine::shaNi) {}

CSHA1::CSHA1(Engine engine)
    : m_engine(engine == Engine::shaNi && HasShaNi() ? Engine::shaNi : Engine::portable) {
    Reset();
}

CSHA1::~CSHA1() = default;

void CSHA1::Reset() {
    std::memcpy(m_state, kInit, sizeof m_state);
    m_count[0] = m_count[1] = 0;
    std::memset(m_block, 0, sizeof m_block);
}

void CSHA1::Update(const CByteBlock& block) {
    // Null data and zero or negative lengths leave the state alone. The test must precede the
    // cast, which would turn -1 into a huge size.
    if (!block.m_data || block.m_length <= 0)
        return;
    Take(block.m_data, static_cast<std::size_t>(block.m_length));
}

void CSHA1::Take(const std::uint8_t* data, std::size_t length) {
    // Bytes waiting in m_block. The low word suffices, since 2^32 bits are a whole number of
    // blocks: after 70 bytes it gives 560 >> 3 = 70, and 70 & 63 = 6.
    std::size_t used = (m_count[0] >> 3) & 63;
    std::uint64_t bits = (std::uint64_t{m_count[1]} << 32 | m_count[0]) + std::uint64_t{length} * 8;
    m_count[0] = static_cast<std::uint32_t>(bits);
    m_count[1] = static_cast<std::uint32_t>(bits >> 32);

    if (used > 0) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and 6 go on below.
        std::size_t n = std::min(length, 64 - used);
        std::memcpy(m_block + used, data, n);
        data += n;
        length -= n;
        used += n;
        // Without this return the final copy would run with a block still unfinished and the count
        // would no longer match the buffer's content.
        if (used < 64)
            return;
        compress(m_engine, m_state, m_block, 1);
    }
    // Whole blocks straight from the caller's data.
    if (std::size_t blocks = length / 64) {
        compress(m_engine, m_state, data, blocks);
        data += blocks * 64;
        length -= blocks * 64;
    }
    // Fewer than 64 bytes remain and m_block is free here, so the tail starts at its beginning.
    std::memcpy(m_block, data, length);
}

std::uint32_t CSHA1::Final(CByteBuffer& out) {
    out.Allocate(20);
    if (out.m_length != 20 || !out.m_data)
        return 1;
    // The length is encoded before padding, because Take also counts the padding bytes into
    // m_count.
    std::uint8_t laenge[8];
    for (int i = 0; i < 8; ++i)
        laenge[i] = static_cast<std::uint8_t>((i < 4 ? m_count[1] : m_count[0]) >> (8 * (3 - i % 4)));
    // 0x80, zeros up to 56 bytes modulo 64, then the 64-bit bit count.
    std::size_t used = (m_count[0] >> 3) & 63;
    std::uint8_t pad[128] = {0x80};
    // With 55 bytes waiting one padding byte is enough; with 56 the length no longer fits, so 64
    // are added and a further block results.
    std::size_t padLength = (used < 56 ? 56 : 120) - used;
    Take(pad, padLength);
    // These 8 bytes end exactly on a block boundary, so Take compresses and m_state holds the
    // digest.
    Take(laenge, 8);
    for (int i = 0; i < 5; ++i) {
        out.m_data[4 * i] = static_cast<std::uint8_t>(m_state[i] >> 24);
        out.m_data[4 * i + 1] = static_cast<std::uint8_t>(m_state[i] >> 16);
        out.m_data[4 * i + 2] = static_cast<std::uint8_t>(m_state[i] >> 8);
        out.m_data[4 * i + 3] = static_cast<std::uint8_t>(m_state[i]);
    }
    std::memset(m_state, 0, sizeof m_state);
    m_count[0] = m_count[1] = 0;
    std::memset(m_block, 0, sizeof m_block);
    return 0;
}
