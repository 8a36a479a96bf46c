#pragma once
// SHA-1 message digest (FIPS 180-1) over a sequence of byte blocks.

#include "model/CByteBlock.h"

#include <cstddef>
#include <cstdint>

class CSHA1 {
public:
    // The compression function behind the digest. Both give the same digest; the SHA extensions
    // of x86 processors are several times faster than the portable code.
    enum class Engine { portable, shaNi };

    // Starts reset, with the fastest engine this processor offers.
    CSHA1();
    // Starts reset with the given engine; shaNi falls back to portable where the processor lacks it.
    explicit CSHA1(Engine engine);
    virtual ~CSHA1();

    // Initial hash value, nothing taken in.
    void Reset();
    // Takes the block's bytes in as the next part of the message; any length, also 0.
    void Update(const CByteBlock& block);
    // Pads, writes the 20-byte digest into out and clears the state (Reset before the next message).
    // Returns 1, with the state untouched, when out cannot provide 20 bytes; else 0.
    std::uint32_t Final(CByteBuffer& out);

    Engine GetEngine() const { return m_engine; }
    // True when this processor has the SHA extensions with SSSE3 and SSE4.1.
    static bool HasShaNi();

private:
    void Take(const std::uint8_t* data, std::size_t length);

    std::uint32_t m_state[5]; // chaining value H0..H4
    std::uint32_t m_count[2]; // message bits so far: low, high word
    std::uint8_t m_block[64]; // the part of the message not yet compressed
    Engine m_engine;
};
