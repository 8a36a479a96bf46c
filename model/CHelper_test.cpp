/*
 * Checks how amounts and dates are turned into and read from text by the one shared helper, and
 * how a byte buffer changes as it is filled, replaced and emptied. The buffer test is one running
 * sequence, so each step starts from the state the step before it left.
 */
#include "model/CByteBlock.h"
#include "model/CHelper.h"

#include <gtest/gtest.h>

TEST(CHelper, FormatCents) {
    const CHelper& h = CHelper::Instance();
    EXPECT_EQ(&h, &CHelper::Instance());
    EXPECT_EQ(h.FormatCents(123456), "1234,56");
    EXPECT_EQ(h.FormatCents(5), "0,05");
    EXPECT_EQ(h.FormatCents(0), "");
    // -1 means "no amount", so it gives an empty text and not "-0,01".
    EXPECT_EQ(h.FormatCents(-1), "");
    EXPECT_EQ(h.FormatCents(-250), "-2,50");
}

TEST(CHelper, IsDatumGueltig) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", false},
        {"17.12.2026", true},
        {"1.2.2026", true},
        {"29.02.2024", true},
        {"29.02.2023", false},
        {"31.04.2026", false},
        {"00.01.2026", false},
        {"01.13.2026", false},
        {"17.12.26", true},
        {"17.12.2026 13:45", true},
        {"17.12.2026 25:00", false},
        {"2026-12-17", false},
        {"17.12.2026x", false},
        {"17.12.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHelper::Instance().IsDatumGueltig(c.text), c.valid) << c.text;
}

TEST(CByteBuffer, AllocateReplacesAndReleaseEmpties) {
    CByteBuffer b;
    EXPECT_EQ(b.m_data, nullptr);
    b.Allocate(20);
    ASSERT_NE(b.m_data, nullptr);
    EXPECT_EQ(b.m_length, 20);
    b.m_data[19] = 0xAB;
    b.Allocate(4);
    EXPECT_EQ(b.m_length, 4);
    // Nothing has written to the new block yet, so its last byte must read zero.
    EXPECT_EQ(b.m_data[3], 0);
    b.Release();
    EXPECT_EQ(b.m_data, nullptr);
    EXPECT_EQ(b.m_length, 0);
    // A negative length leaves the buffer empty instead of failing.
    b.Allocate(-1);
    EXPECT_EQ(b.m_length, 0);

    const std::uint8_t bytes[3] = {1, 2, 3};
    CByteBlock view(bytes, 3);
    EXPECT_EQ(view.m_data[2], 3);
}
