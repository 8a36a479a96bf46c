#include "platform/codepage.h"

#include <gtest/gtest.h>

using platform::OemCodePage;

TEST(CodePage, OemBytesToWindows1252) {
    struct Case {
        OemCodePage cp;
        unsigned char oem;
        unsigned char ansi;
    };
    const Case cases[] = {
        // German letters sit at the same places in both DOS pages.
        {OemCodePage::cp437, 0x81, 0xFC},
        {OemCodePage::cp437, 0x84, 0xE4},
        {OemCodePage::cp437, 0x94, 0xF6},
        {OemCodePage::cp437, 0x8E, 0xC4},
        {OemCodePage::cp437, 0x99, 0xD6},
        {OemCodePage::cp437, 0x9A, 0xDC},
        {OemCodePage::cp437, 0xE1, 0xDF},
        {OemCodePage::cp850, 0x81, 0xFC},
        {OemCodePage::cp850, 0x84, 0xE4},
        {OemCodePage::cp850, 0x94, 0xF6},
        {OemCodePage::cp850, 0x8E, 0xC4},
        {OemCodePage::cp850, 0x99, 0xD6},
        {OemCodePage::cp850, 0x9A, 0xDC},
        {OemCodePage::cp850, 0xE1, 0xDF},
        // Where the pages differ.
        {OemCodePage::cp437, 0x9B, 0xA2},
        {OemCodePage::cp850, 0x9B, 0xF8}, // ¢ / ø
        {OemCodePage::cp437, 0xB5, '?'},
        {OemCodePage::cp850, 0xB5, 0xC1}, // ╡ / Á
        {OemCodePage::cp437, 0xE6, 0xB5},
        {OemCodePage::cp850, 0xD5, '?'}, // µ / dotless i
        {OemCodePage::cp437, 0x9F, 0x83},
        {OemCodePage::cp850, 0x9E, 0xD7}, // ƒ / ×
        // No counterpart: box drawing, Greek, peseta.
        {OemCodePage::cp437, 0xB3, '?'},
        {OemCodePage::cp437, 0xC4, '?'},
        {OemCodePage::cp437, 0xE0, '?'},
        {OemCodePage::cp437, 0x9E, '?'},
        {OemCodePage::cp850, 0xB3, '?'},
        // ASCII and the no-break space.
        {OemCodePage::cp437, 0x00, 0x00},
        {OemCodePage::cp437, 'A', 'A'},
        {OemCodePage::cp850, 0x7F, 0x7F},
        {OemCodePage::cp437, 0xFF, 0xA0},
        {OemCodePage::cp850, 0xFF, 0xA0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<unsigned char>(platform::oem_to_ansi(static_cast<char>(c.oem), c.cp)), c.ansi)
            << "cp" << (c.cp == OemCodePage::cp437 ? 437 : 850) << " byte " << int(c.oem);
}

TEST(CodePage, EveryOemByteGivesOneNonZeroByte) {
    for (OemCodePage cp : {OemCodePage::cp437, OemCodePage::cp850}) {
        std::string all;
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
        std::string converted = all;
        platform::oem_to_ansi_inplace(converted, cp);
        ASSERT_EQ(converted.size(), 256u);
        for (int b = 1; b < 256; ++b) {
            EXPECT_NE(converted[b], '\0') << b;
            EXPECT_EQ(converted[b], platform::oem_to_ansi(static_cast<char>(b), cp)) << b;
        }
        EXPECT_EQ(converted.substr(0, 128), all.substr(0, 128));
    }
}

TEST(CodePage, PlainAsciiStaysAsItIs) {
    // Readers use plain text in place of a converted copy where the table keeps it.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii += static_cast<char>(c);
    for (const auto cp : {platform::OemCodePage::cp437, platform::OemCodePage::cp850}) {
        ASSERT_TRUE(platform::oem_keeps_ascii(cp));
        std::string text = ascii;
        platform::oem_to_ansi_inplace(text, cp);
        EXPECT_EQ(text, ascii);
    }
}

TEST(CodePage, OemTextWithOneCharacterAboveAsciiAnywhere) {
    // Plain ASCII is passed over in blocks: a character to convert is found wherever it stands,
    // in a whole block or in the bytes after the last one.
    for (const auto cp : {platform::OemCodePage::cp437, platform::OemCodePage::cp850})
        for (std::size_t pos = 0; pos < 70; ++pos) {
            std::string text(70, 'a');
            text[pos] = '\x81';
            platform::oem_to_ansi_inplace(text, cp);
            EXPECT_EQ(text, std::string(pos, 'a') + "\xFC" + std::string(69 - pos, 'a')) << pos;
        }
}

TEST(CodePage, Windows1252ToUtf8) {
    struct Case {
        const char* cp1252;
        const char* utf8;
    };
    const Case cases[] = {
        {"Gr\xFC\xDF"
         "e",
         "Grüße"},
        {"\x80 12.50", "€ 12.50"},
        {"\x84Zitat\x93", "„Zitat“"},
        {"\x85\x96\x97\x99", "…–—™"},
        {"\x8A\x9A\x8E\x9E\x9F", "ŠšŽžŸ"},
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"\xA0\xFF", "\u00A0ÿ"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::cp1252_to_utf8(c.cp1252), c.utf8) << c.utf8;
        EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
    }
    EXPECT_EQ(platform::cp1252_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, AllBytesRoundTripThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string utf8 = platform::cp1252_to_utf8(all);
    EXPECT_EQ(platform::utf8_to_cp1252(utf8), all);
}

TEST(CodePage, Utf8WithoutCounterpartOrInvalidBecomesQuestionMark) {
    struct Case {
        std::string utf8;
        std::string cp1252;
    };
    const Case cases[] = {
        {"α=1", "?=1"},
        {"ı", "?"},
        {"x😀y", "x?y"},
        {"\u0080", "?"}, // a C1 control Windows-1252 has no byte for
        {"a\xFF"
         "b",
         "a?b"},       // never valid in UTF-8
        {"\xC3", "?"}, // cut short at the end
        {"\xE2\x82"
         "A",
         "?A"},                       // one substitute for one broken sequence
        {"\xC0\x80", "??"},           // overlong NUL
        {"\xED\xA0\x80", "???"},      // encoded surrogate
        {"\xF4\x90\x80\x80", "????"}, // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << c.cp1252;
}

TEST(CodePage, Utf8ValidityAndRepair) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired; // ill-formed sequences as U+FFFD
    };
    const Case cases[] = {
        {"", true, ""},
        {"ungültig 😀 €", true, "ungültig 😀 €"},
        {"ung\xFCltig", false, "ung\uFFFDltig"},       // Windows-1252 "ü"
        {"\xE2\x82", false, "\uFFFD"},                 // cut short
        {"\xC0\x80!", false, "\uFFFD\uFFFD!"},         // overlong NUL
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::is_valid_utf8(c.text), c.valid) << c.repaired;
        EXPECT_EQ(platform::valid_utf8(c.text), c.repaired);
    }
}
