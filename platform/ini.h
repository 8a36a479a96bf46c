#pragma once
// INI files with the semantics of the Windows profile-file functions.
// Sections and keys compare case-insensitively (ASCII); bytes are passed through unchanged.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value of key in section, or def when either is missing. Blanks around the value are removed,
// and one pair of matching quotes around it. With a buffer size n > 0 the result is cut to n-1 bytes.
std::string ini_get_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                           std::string_view def, std::size_t buffer_size = 0);

// Leading decimal number of the value (with sign), def when the key is missing, 0 when it has no digits.
int ini_get_int(const std::filesystem::path& file, std::string_view section, std::string_view key, int def);

// Names of the keys of a section, in file order; empty when the section is missing.
std::vector<std::string> ini_get_keys(const std::filesystem::path& file, std::string_view section);

// Names of all sections, in file order.
std::vector<std::string> ini_get_sections(const std::filesystem::path& file);

// Writes key=value into section, creating file and section as needed and keeping every other
// line as it was. A missing value deletes the key; CR, LF and NUL in the value become blanks.
// The file is replaced atomically. Returns false when the file cannot be read or written.
[[nodiscard]] bool ini_write_string(const std::filesystem::path& file, std::string_view section,
                                    std::string_view key, std::optional<std::string_view> value);

// Deletes a whole section. Returns false when the file cannot be written.
[[nodiscard]] bool ini_delete_section(const std::filesystem::path& file, std::string_view section);

} // namespace platform
