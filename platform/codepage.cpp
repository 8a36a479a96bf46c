#include "platform/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned char kSubstitute = '?';

// Windows-1252 0x80-0x9F. The five bytes the code page leaves undefined stand for the C1
// control characters of the same value, as Windows converts them, so every byte round-trips.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t cp1252_to_unicode(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
}

// The Windows-1252 byte for a code point, or -1 when the code page lacks it.
constexpr int unicode_to_cp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp)
            return 0x80 + i;
    return -1;
}

// Upper halves of the DOS code pages as Unicode; the lower halves are ASCII.
constexpr char16_t kCp437High[128] = {
    // 0x80
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    // 0x90
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    // 0xA0
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    // 0xC0
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    // 0xD0
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    // 0xF0
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

constexpr char16_t kCp850High[128] = {
    // 0x80
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    // 0x90
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00F8,
    0x00A3,
    0x00D8,
    0x00D7,
    0x0192,
    // 0xA0
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x00AE,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x00C1,
    0x00C2,
    0x00C0,
    0x00A9,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x00A2,
    0x00A5,
    0x2510,
    // 0xC0
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x00E3,
    0x00C3,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x00A4,
    // 0xD0
    0x00F0,
    0x00D0,
    0x00CA,
    0x00CB,
    0x00C8,
    0x0131,
    0x00CD,
    0x00CE,
    0x00CF,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x00A6,
    0x00CC,
    0x2580,
    // 0xE0
    0x00D3,
    0x00DF,
    0x00D4,
    0x00D2,
    0x00F5,
    0x00D5,
    0x00B5,
    0x00FE,
    0x00DE,
    0x00DA,
    0x00DB,
    0x00D9,
    0x00FD,
    0x00DD,
    0x00AF,
    0x00B4,
    // 0xF0
    0x00AD,
    0x00B1,
    0x2017,
    0x00BE,
    0x00B6,
    0x00A7,
    0x00F7,
    0x00B8,
    0x00B0,
    0x00A8,
    0x00B7,
    0x00B9,
    0x00B3,
    0x00B2,
    0x25A0,
    0x00A0,
};

using ByteTable = std::array<unsigned char, 256>;

constexpr ByteTable make_oem_table(const char16_t (&high)[128]) {
    ByteTable t{};
    for (int b = 0; b < 0x80; ++b)
        t[b] = static_cast<unsigned char>(b);
    for (int i = 0; i < 128; ++i) {
        int m = unicode_to_cp1252(high[i]);
        t[0x80 + i] = m < 0 ? kSubstitute : static_cast<unsigned char>(m);
    }
    return t;
}

constexpr ByteTable kCp437ToAnsi = make_oem_table(kCp437High);
constexpr ByteTable kCp850ToAnsi = make_oem_table(kCp850High);

static_assert(kCp437ToAnsi[0x81] == 0xFC && kCp437ToAnsi[0xE1] == 0xDF && kCp437ToAnsi[0xB3] == '?');
static_assert(kCp850ToAnsi[0x9E] == 0xD7 && kCp850ToAnsi[0xD5] == '?');

const ByteTable& table_for(OemCodePage cp) {
    return cp == OemCodePage::cp850 ? kCp850ToAnsi : kCp437ToAnsi;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 character at s[i]; returns -1 for an ill-formed sequence. len receives the
// bytes consumed: the whole character, or the maximal ill-formed prefix (at least one byte), so
// that one bad sequence becomes one substitute.
long decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80)
        return b;
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // bounds of the second byte, excluding overlongs and surrogates
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return -1;
        auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
            return -1;
        cp = (cp << 6) | (c & 0x3F);
        len = static_cast<std::size_t>(k) + 1;
    }
    return static_cast<long>(cp);
}

} // namespace

char oem_to_ansi(char c, OemCodePage cp) {
    return static_cast<char>(table_for(cp)[static_cast<unsigned char>(c)]);
}

void oem_to_ansi_inplace(std::string& text, OemCodePage cp) {
    oem_to_ansi_inplace(text.data(), text.size(), cp);
}

namespace {

// Whether the table keeps the lower half (ASCII) as it is.
bool unten_gleich(OemCodePage cp) {
    const ByteTable& t = table_for(cp);
    for (unsigned c = 0; c < 0x80; ++c)
        if (t[c] != c)
            return false;
    return true;
}

// Whether the table of cp keeps the lower half (ASCII) as it is; asked once per table.
bool keeps_ascii(OemCodePage cp) {
    static const bool untenGleich437 = unten_gleich(OemCodePage::cp437);
    static const bool untenGleich850 = unten_gleich(OemCodePage::cp850);
    return cp == OemCodePage::cp437 ? untenGleich437 : untenGleich850;
}

// The length of the leading plain ASCII of text: 32 bytes at a time, then eight, then one.
std::size_t ascii_prefix(const char* text, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t block[4];
        std::memcpy(block, text + i, sizeof block);
        if ((block[0] | block[1] | block[2] | block[3]) & 0x8080808080808080ULL)
            break;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t block;
        std::memcpy(&block, text + i, sizeof block);
        if (block & 0x8080808080808080ULL)
            break;
    }
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

bool oem_keeps_ascii(OemCodePage cp) {
    return keeps_ascii(cp);
}

void oem_to_ansi_inplace(char* text, std::size_t n, OemCodePage cp) {
    const ByteTable& t = table_for(cp);
    // Records are mostly plain ASCII, which a table that keeps the lower half as it is leaves
    // unchanged: such text is passed over.
    std::size_t i = keeps_ascii(cp) ? ascii_prefix(text, n) : 0;
    for (; i < n; ++i)
        text[i] = static_cast<char>(t[static_cast<unsigned char>(text[i])]);
}

std::string cp1252_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text)
        append_utf8(out, cp1252_to_unicode(static_cast<unsigned char>(c)));
    return out;
}

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        long cp = decode_utf8(text, i, len);
        int b = cp < 0 ? -1 : unicode_to_cp1252(static_cast<char32_t>(cp));
        out.push_back(b < 0 ? static_cast<char>(kSubstitute) : static_cast<char>(b));
        i += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        if (decode_utf8(text, i, len) < 0)
            return false;
        i += len;
    }
    return true;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        long cp = decode_utf8(text, i, len);
        if (cp < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

} // namespace platform
