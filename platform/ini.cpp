#include "platform/ini.h"

#include "platform/file.h"
#include "platform/number.h"

#include <cerrno>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return trim_right(s);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// One line of the file: its text and its own line end ("\r\n", "\n", or none on a last line).
struct Line {
    std::string text;
    std::string eol;
};

std::vector<Line> split_lines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        std::size_t nl = content.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({std::string(content), ""});
            break;
        }
        std::size_t end = nl > 0 && content[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back(
            {std::string(content.substr(0, end)), std::string(content.substr(end, nl + 1 - end))});
        content.remove_prefix(nl + 1);
    }
    return lines;
}

// The line end that new lines get: the file's first one; CRLF for a file without any.
std::string line_end_style(std::string_view content) {
    std::size_t nl = content.find('\n');
    return nl != std::string_view::npos && nl > 0 && content[nl - 1] == '\r' ? "\r\n"
           : nl != std::string_view::npos                                    ? "\n"
                                                                             : "\r\n";
}

struct Parsed {
    enum class Kind { section, key, other } kind = Kind::other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed
};

Parsed classify(std::string_view text) {
    std::string_view t = trim(text);
    if (t.starts_with('[')) {
        std::size_t close = t.find(']');
        return {Parsed::Kind::section,
                trim(t.substr(1, close == std::string_view::npos ? t.npos : close - 1)),
                {}};
    }
    if (t.starts_with(';'))
        return {};
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return {};
    return {Parsed::Kind::key, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

bool is_section(const Line& line, std::string_view name) {
    Parsed p = classify(line.text);
    return p.kind == Parsed::Kind::section && iequals(p.name, name);
}

bool is_key(const Line& line, std::string_view name) {
    Parsed p = classify(line.text);
    return p.kind == Parsed::Kind::key && iequals(p.name, name);
}

// End (exclusive) of the section whose header is at `header`: the next header or the file end.
std::size_t section_end(const std::vector<Line>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && classify(lines[i].text).kind != Parsed::Kind::section)
        ++i;
    return i;
}

std::optional<std::size_t> find_section(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_section(lines[i], section))
            return i;
    return std::nullopt;
}

// The file's content; nullopt when it is missing or cannot be read.
std::optional<std::string> read_content(const fs::path& file) {
    try {
        return read_file(file);
    } catch (const FileException&) {
        return std::nullopt;
    }
}

// The raw (trimmed) value of the first matching key in the first matching section.
std::optional<std::string> find_value(const fs::path& file, std::string_view section, std::string_view key) {
    auto content = read_content(file);
    if (!content)
        return std::nullopt;
    std::vector<Line> lines = split_lines(*content);
    auto header = find_section(lines, trim(section));
    if (!header)
        return std::nullopt;
    std::size_t end = section_end(lines, *header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        Parsed p = classify(lines[i].text);
        if (p.kind == Parsed::Kind::key && iequals(p.name, trim(key)))
            return std::string(p.value);
    }
    return std::nullopt;
}

std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Section and key names that could not be read back as written are refused.
bool valid_name(std::string_view name, bool key) {
    std::string_view t = trim(name);
    if (t.empty() || t.find_first_of(std::string_view("\r\n\0=]", 5)) != std::string_view::npos)
        return false;
    // A key line starting like a section or a comment would read as one.
    return !key || (t.front() != '[' && t.front() != ';');
}

struct Loaded {
    bool ok = false; // false: exists but cannot be read
    bool exists = false;
    std::string content;
};

Loaded load_for_rewrite(const fs::path& file) {
    Loaded out;
    try {
        File f(file, File::Mode::read);
        char buf[65536];
        for (std::size_t n; (n = f.read(buf, sizeof buf)) > 0;)
            out.content.append(buf, n);
        out.exists = true;
    } catch (const FileException& e) {
        if (e.m_lOsError != ENOENT)
            return out;
    }
    out.ok = true;
    return out;
}

std::string join(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

bool store(const fs::path& file, const Loaded& before, const std::vector<Line>& lines) {
    std::string content = join(lines);
    if (before.exists && content == before.content)
        return true;
    try {
        write_file_atomic(file, content);
    } catch (const FileException&) {
        return false;
    }
    return true;
}

// Appends a line after `after` (or at the end), giving a last line without line end one first.
void insert_line(std::vector<Line>& lines, std::size_t at, std::string text, const std::string& eol) {
    // A bare CR at the end of that line is part of its text; a LF alone after it would make the
    // two one line end and change what the line reads as (a "[S" + CR becoming a header).
    if (at > 0 && lines[at - 1].eol.empty())
        lines[at - 1].eol = lines[at - 1].text.ends_with('\r') ? "\r\n" : eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

bool is_blank_line(const Line& line) {
    return trim(line.text).empty();
}

} // namespace

std::string ini_get_string(const fs::path& file, std::string_view section, std::string_view key,
                           std::string_view def, std::size_t buffer_size) {
    auto raw = find_value(file, section, key);
    std::string value = raw ? unquote(std::move(*raw)) : std::string(trim_right(def));
    if (buffer_size > 0 && value.size() > buffer_size - 1)
        value.resize(buffer_size - 1);
    return value;
}

int ini_get_int(const fs::path& file, std::string_view section, std::string_view key, int def) {
    auto raw = find_value(file, section, key);
    return raw ? atoi_c(unquote(std::move(*raw))) : def;
}

std::vector<std::string> ini_get_keys(const fs::path& file, std::string_view section) {
    std::vector<std::string> keys;
    auto content = read_content(file);
    if (!content)
        return keys;
    std::vector<Line> lines = split_lines(*content);
    auto header = find_section(lines, trim(section));
    if (!header)
        return keys;
    std::size_t end = section_end(lines, *header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        Parsed p = classify(lines[i].text);
        if (p.kind == Parsed::Kind::key)
            keys.emplace_back(p.name);
    }
    return keys;
}

std::vector<std::string> ini_get_sections(const fs::path& file) {
    std::vector<std::string> sections;
    auto content = read_content(file);
    if (!content)
        return sections;
    for (const Line& line : split_lines(*content)) {
        Parsed p = classify(line.text);
        if (p.kind == Parsed::Kind::section)
            sections.emplace_back(p.name);
    }
    return sections;
}

bool ini_write_string(const fs::path& file, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value) {
    if (!valid_name(section, false) || !valid_name(key, true))
        return false;
    section = trim(section);
    key = trim(key);
    Loaded before = load_for_rewrite(file);
    if (!before.ok)
        return false;
    std::vector<Line> lines = split_lines(before.content);
    const std::string eol = line_end_style(before.content);

    std::string text;
    if (value) {
        text.assign(value->data(), value->size());
        for (char& c : text)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
    }

    auto header = find_section(lines, section);
    if (!header) {
        if (!value)
            return true; // nothing to delete
        insert_line(lines, lines.size(), "[" + std::string(section) + "]", eol);
        insert_line(lines, lines.size(), std::string(key) + "=" + text, eol);
        return store(file, before, lines);
    }

    std::size_t end = section_end(lines, *header);
    if (!value) {
        // Every occurrence goes, so that a later duplicate does not surface as the value.
        std::size_t removed = 0;
        for (std::size_t i = end; i-- > *header + 1;)
            if (is_key(lines[i], key)) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                ++removed;
            }
        return removed == 0 || store(file, before, lines);
    }
    for (std::size_t i = *header + 1; i < end; ++i) {
        if (!is_key(lines[i], key))
            continue;
        // Keep the line up to the value as it was: indentation, key spelling, blanks around '='.
        std::string& line = lines[i].text;
        std::size_t pos = line.find('=') + 1;
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        line = line.substr(0, pos) + text;
        return store(file, before, lines);
    }
    std::size_t at = end;
    while (at > *header + 1 && is_blank_line(lines[at - 1]))
        --at;
    insert_line(lines, at, std::string(key) + "=" + text, eol);
    return store(file, before, lines);
}

bool ini_delete_section(const fs::path& file, std::string_view section) {
    if (!valid_name(section, false))
        return false;
    section = trim(section);
    Loaded before = load_for_rewrite(file);
    if (!before.ok)
        return false;
    std::vector<Line> lines = split_lines(before.content);
    std::vector<Line> kept;
    bool removed = false;
    for (std::size_t i = 0; i < lines.size();) {
        if (is_section(lines[i], section)) {
            i = section_end(lines, i);
            removed = true;
        } else {
            kept.push_back(std::move(lines[i++]));
        }
    }
    return !removed || store(file, before, kept);
}

} // namespace platform
