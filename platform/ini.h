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

// An INI file read and parsed once, for many lookups. The file is read in pieces and never held
// whole: of each value at most value_limit bytes are kept (the buffer a caller reads it into), so
// that a value of any length costs no more than that. Section and key names longer than 4096
// bytes never match a lookup. A missing or unreadable file reads as an empty document.
class IniDocument {
public:
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    IniDocument() = default; // no file: every lookup gives its default
    explicit IniDocument(const std::filesystem::path& file, std::size_t value_limit = kNoLimit);

    // As ini_get_string: the value (blanks and one pair of quotes removed) or def, cut to
    // buffer_size - 1 bytes when buffer_size > 0, and never longer than the document's value limit.
    std::string get_string(std::string_view section, std::string_view key, std::string_view def,
                           std::size_t buffer_size = 0) const;
    // As ini_get_int.
    int get_int(std::string_view section, std::string_view key, int def) const;
    // The value, or nullopt when section or key is missing.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    // As ini_get_keys and ini_get_sections.
    std::vector<std::string> keys(std::string_view section) const;
    std::vector<std::string> sections() const;

private:
    struct Value {
        std::string head;       // the first bytes of the trimmed value, as far as they can be asked for
        std::size_t length = 0; // length of the whole trimmed value
        char last = 0;          // its last byte (tells a closing quote)
    };
    struct Entry {
        std::string key;
        bool key_cut = false; // the name was longer than kept: never matches
        Value value;
    };
    struct Section {
        std::string name;
        bool name_cut = false;
        bool duplicate = false; // a later header of a name seen before: its keys are never found
        std::vector<Entry> entries;
    };
    class Parser;

    const Section* find_section(std::string_view name) const;
    std::string value_text(const Value& v) const;

    std::vector<Section> m_sections;
    std::size_t m_valueLimit = kNoLimit;
};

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
