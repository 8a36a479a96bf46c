#pragma once
// Single-byte code-page tables: DOS code pages to Windows-1252, Windows-1252 to and from UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class OemCodePage { cp437, cp850 };

// One byte for one byte; a byte without a counterpart becomes a fixed substitute (never 0x00).
char oem_to_ansi(char c, OemCodePage cp);
void oem_to_ansi_inplace(std::string& text, OemCodePage cp);
void oem_to_ansi_inplace(char* text, std::size_t n, OemCodePage cp);
// Whether oem_to_ansi_inplace leaves plain ASCII text as it is: a reader may then use such text
// in place of a converted copy.
bool oem_keeps_ascii(OemCodePage cp);

// Windows-1252 bytes to UTF-8 for display and comparison with literals of our sources.
std::string cp1252_to_utf8(std::string_view text);

// UTF-8 to Windows-1252; characters the code page lacks become '?'.
std::string utf8_to_cp1252(std::string_view text);

// True when the text is well-formed UTF-8 (no overlong form, surrogate or code point above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace platform
