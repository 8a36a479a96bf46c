#include "platform/ini.h"

#include "platform/file.h"
#include "platform/number.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unordered_set>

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

// Reads a file line by line in pieces and keeps what the lookups need. A line is classified as
// the whole-line reader would: blanks around it are ignored; "[" starts a section header (the
// name up to "]", or to the line end), ";" a comment, and a line with "=" is a key.
class IniDocument::Parser {
public:
    Parser(IniDocument& doc, std::size_t value_cap) : m_doc(doc) { m_value.cap = value_cap; }

    // n bytes of one line, without its line end.
    void feed(const char* p, std::size_t n) {
        while (n > 0) {
            switch (m_state) {
            case State::lead:
            case State::name_lead:
            case State::value_lead: {
                std::size_t i = 0;
                while (i < n && is_blank(p[i]))
                    ++i;
                p += i;
                n -= i;
                if (n == 0)
                    return;
                if (m_state == State::lead) {
                    if (*p == '[') {
                        m_state = State::name_lead;
                        m_section = true;
                        ++p;
                        --n;
                    } else if (*p == ';') {
                        m_state = State::skip;
                    } else {
                        m_state = State::name;
                    }
                } else {
                    m_state = m_state == State::name_lead ? State::name : State::value;
                }
                break;
            }
            case State::name: {
                const char end = m_section ? ']' : '=';
                const char* hit = static_cast<const char*>(std::memchr(p, end, n));
                const std::size_t take = hit ? static_cast<std::size_t>(hit - p) : n;
                m_name.put(p, take);
                if (!hit)
                    return;
                p += take + 1;
                n -= take + 1;
                m_closed = true;
                m_state = m_section ? State::skip : State::value_lead;
                break;
            }
            case State::value:
                m_value.put(p, n);
                return;
            case State::skip:
                return;
            }
        }
    }

    // The line has ended.
    void end_line() {
        if (m_section) {
            Section sec;
            sec.name = std::move(m_name.head);
            sec.name_cut = m_name.length > m_name.cap;
            std::string folded = sec.name;
            for (char& c : folded)
                c = ascii_lower(c);
            sec.duplicate = !sec.name_cut && !m_seen.insert(std::move(folded)).second;
            m_doc.m_sections.push_back(std::move(sec));
        } else if (m_closed && !m_doc.m_sections.empty() && !m_doc.m_sections.back().duplicate) {
            Entry e;
            e.key = std::move(m_name.head);
            e.key_cut = m_name.length > m_name.cap;
            e.value.head = std::move(m_value.head);
            e.value.length = m_value.length;
            e.value.last = m_value.last;
            m_doc.m_sections.back().entries.push_back(std::move(e));
        }
        m_state = State::lead;
        m_section = false;
        m_closed = false;
        m_name = Capped{};
        const std::size_t cap = m_value.cap;
        m_value = Capped{};
        m_value.cap = cap;
    }

private:
    // Text trimmed at the right as it arrives: blanks are held back until something follows them.
    struct Capped {
        std::size_t cap = 4096;
        std::string head;       // the first cap bytes
        std::size_t length = 0; // length of the whole text without trailing blanks
        char last = 0;
        std::size_t blanks = 0; // trailing blanks held back
        std::string blank_run;  // their bytes, as far as they can still reach head

        void keep(const char* p, std::size_t n) {
            if (head.size() < cap)
                head.append(p, std::min(n, cap - head.size()));
        }
        void put(const char* p, std::size_t n) {
            std::size_t j = n;
            while (j > 0 && is_blank(p[j - 1]))
                --j;
            if (j > 0) {
                keep(blank_run.data(), blank_run.size());
                length += blanks + j;
                keep(p, j);
                last = p[j - 1];
                blanks = 0;
                blank_run.clear();
            }
            blanks += n - j;
            if (head.size() + blank_run.size() < cap)
                blank_run.append(p + j, std::min(n - j, cap - head.size() - blank_run.size()));
        }
    };

    enum class State { lead, name_lead, name, value_lead, value, skip };

    IniDocument& m_doc;
    std::unordered_set<std::string> m_seen; // section names so far, in lower case
    State m_state = State::lead;
    bool m_section = false; // the line is a section header
    bool m_closed = false;  // the key's "=" or the header's "]" was seen
    Capped m_name;
    Capped m_value;
};

IniDocument::IniDocument(const fs::path& file, std::size_t value_limit) : m_valueLimit(value_limit) {
    // One byte more than the limit: a value may start with a quote that is removed.
    Parser parser(*this, value_limit == kNoLimit ? kNoLimit : value_limit + 1);
    try {
        File f(file, File::Mode::read);
        std::vector<char> buf(65536);
        bool cr = false; // a CR at the end of the last piece, held back until the next byte is known
        for (;;) {
            std::size_t start = 0;
            if (cr)
                buf[start++] = '\r';
            const std::size_t n = start + f.read(buf.data() + start, buf.size() - start);
            if (n == start) {
                parser.feed(buf.data(), start);
                parser.end_line();
                break;
            }
            const char* p = buf.data();
            std::size_t rest = n;
            cr = p[rest - 1] == '\r';
            if (cr)
                --rest;
            while (rest > 0) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', rest));
                if (!nl) {
                    parser.feed(p, rest);
                    break;
                }
                std::size_t len = static_cast<std::size_t>(nl - p);
                parser.feed(p, len > 0 && p[len - 1] == '\r' ? len - 1 : len);
                parser.end_line();
                rest -= len + 1;
                p = nl + 1;
            }
        }
    } catch (const FileException&) {
        m_sections.clear(); // a file that cannot be read reads as missing
    }
}

const IniDocument::Section* IniDocument::find_section(std::string_view name) const {
    name = trim(name);
    for (const Section& s : m_sections)
        if (!s.name_cut && iequals(s.name, name))
            return &s;
    return nullptr;
}

std::string IniDocument::value_text(const Value& v) const {
    std::string_view t(v.head);
    // One pair of matching quotes around the value goes.
    if (v.length >= 2 && !t.empty() && (t.front() == '"' || t.front() == '\'') && v.last == t.front())
        t = t.substr(1, std::min(t.size() - 1, v.length - 2));
    else
        t = t.substr(0, std::min(t.size(), v.length));
    if (t.size() > m_valueLimit)
        t = t.substr(0, m_valueLimit);
    return std::string(t);
}

std::optional<std::string> IniDocument::find(std::string_view section, std::string_view key) const {
    const Section* s = find_section(section);
    if (!s)
        return std::nullopt;
    key = trim(key);
    for (const Entry& e : s->entries)
        if (!e.key_cut && iequals(e.key, key))
            return value_text(e.value);
    return std::nullopt;
}

std::string IniDocument::get_string(std::string_view section, std::string_view key, std::string_view def,
                                    std::size_t buffer_size) const {
    auto found = find(section, key);
    std::string value = found ? std::move(*found) : std::string(trim_right(def));
    if (buffer_size > 0 && value.size() > buffer_size - 1)
        value.resize(buffer_size - 1);
    return value;
}

int IniDocument::get_int(std::string_view section, std::string_view key, int def) const {
    auto found = find(section, key);
    return found ? atoi_c(*found) : def;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = find_section(section))
        for (const Entry& e : s->entries)
            out.push_back(e.key);
    return out;
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> out;
    for (const Section& s : m_sections)
        out.push_back(s.name);
    return out;
}

std::string ini_get_string(const fs::path& file, std::string_view section, std::string_view key,
                           std::string_view def, std::size_t buffer_size) {
    return IniDocument(file, buffer_size > 0 ? buffer_size - 1 : IniDocument::kNoLimit)
        .get_string(section, key, def, buffer_size);
}

int ini_get_int(const fs::path& file, std::string_view section, std::string_view key, int def) {
    return IniDocument(file).get_int(section, key, def);
}

std::vector<std::string> ini_get_keys(const fs::path& file, std::string_view section) {
    return IniDocument(file, 0).keys(section);
}

std::vector<std::string> ini_get_sections(const fs::path& file) {
    return IniDocument(file, 0).sections();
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
