/*
 * Keeps registry-like trees of keys and values in text files, one per hive. Reads go through load,
 * which finds the file with hive_file, parses it into a HiveData and shares that parsed copy until
 * the file's identity changes. Writes are collected in a Transaction, and commit locks a file
 * beside the hive, reads the hive afresh, applies the operations in memory and replaces the whole
 * file. A hive that cannot be parsed is reported as unreadable and never overwritten. Names
 * compare by their folded form, while the first spelling is what gets stored.
 */
#include "platform/registry.h"

#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace platform::registry {

namespace {

// First line of every hive file; a file with another first line is not ours to rewrite.
constexpr std::string_view header_line = "; trnvl registry hive 1";

// Takes an unsigned char because a plain char may be signed, and UTF-8 bytes from 0x80 up would
// then be negative and count as control bytes.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Folds a name for comparison: ASCII letters and the Latin-1 capitals of UTF-8 (C3 80..C3 9E
// without the multiplication sign C3 97) to lower case. Byte lengths stay the same, so an offset
// into the folded text is an offset into the original spelling too.
std::string fold(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 0x20);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // For example C3 84 (Ä) becomes C3 A4 (ä), while C3 9F (ß) is already lower case and
            // stays. Adding 0x20 keeps the second byte within the range of a continuation byte.
            auto d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0x80 && d <= 0xBF) {
                if (d <= 0x9E && d != 0x97)
                    out[i + 1] = static_cast<char>(d + 0x20);
                // Steps over the second byte, which belongs to the pair just handled.
                ++i;
            }
        }
    }
    return out;
}

// A key path is one or more non-empty parts joined by '\', without control characters.
bool valid_key(std::string_view key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\')
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (is_control(static_cast<unsigned char>(key[i])))
            return false;
        // Reading key[i + 1] stays inside the key, because a backslash in last place was refused
        // above.
        if (key[i] == '\\' && key[i + 1] == '\\')
            return false;
    }
    return true;
}

struct NamedValue {
    std::string name; // spelling as first written
    Value value;
};

// by_name must hold exactly one entry for each element of values, with its current position.
// Values change through set and erase, which keep the two in step, and their order is the order
// written to the file.
struct Key {
    std::string path; // spelling as first written
    std::vector<NamedValue> values;
    std::unordered_map<std::string, std::size_t> by_name; // folded name -> index into values

    const NamedValue* find(std::string_view name) const {
        auto it = by_name.find(fold(name));
        return it == by_name.end() ? nullptr : &values[it->second];
    }

    void set(std::string_view name, const Value& value) {
        // The index offered is the position a new element would get. If the folded name is already
        // there, try_emplace leaves the entry alone, and only the value is replaced, not the
        // spelling.
        auto [it, added] = by_name.try_emplace(fold(name), values.size());
        if (added)
            values.push_back({std::string(name), value});
        else
            values[it->second].value = value;
    }

    void erase(std::string_view name) {
        auto it = by_name.find(fold(name));
        if (it == by_name.end())
            return;
        // Every later value moves down by one, so the stored positions are rebuilt instead of
        // adjusted.
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
        by_name.clear();
        for (std::size_t i = 0; i < values.size(); ++i)
            by_name.emplace(fold(values[i].name), i);
    }
};

// Both arguments must be folded already. "a\b" is below "a", but "ab" is not, because the byte
// after the prefix must be a separator, and a key is not below itself.
bool is_below(std::string_view folded_path, std::string_view folded_key) {
    return folded_path.size() > folded_key.size() && folded_path.starts_with(folded_key) &&
           folded_path[folded_key.size()] == '\\';
}

// The index must match keys after each change of order or number. A key's parents need not be
// stored: with only "A\B" in keys, "A" exists through it but has no entry, so find returns null
// for it while exists returns true.
struct HiveData {
    std::vector<Key> keys;                    // in stored order
    std::map<std::string, std::size_t> index; // folded path -> index into keys

    void reindex() {
        index.clear();
        for (std::size_t i = 0; i < keys.size(); ++i)
            index.emplace(fold(keys[i].path), i);
    }

    const Key* find(std::string_view key) const {
        auto it = index.find(fold(key));
        return it == index.end() ? nullptr : &keys[it->second];
    }

    // First stored key at or below a folded path, or end.
    std::map<std::string, std::size_t>::const_iterator first_at_or_below(const std::string& folded) const {
        auto it = index.find(folded);
        if (it != index.end())
            return it;
        // The search starts at the path with a separator added, because other names sort between a
        // key and its subkeys. With "a", "a b" and "a\c" the space sorts before the backslash, so
        // the entry after "a" is not its child.
        it = index.lower_bound(folded + '\\');
        return it != index.end() && is_below(it->first, folded) ? it : index.end();
    }

    bool exists(std::string_view key) const { return first_at_or_below(fold(key)) != index.end(); }

    // The key's spelling, with the longest prefix that already exists spelled as stored.
    std::string spelled(std::string_view key) const {
        // Shortens the path by one part at a time until something stored lies at or below it. With
        // "Software\Foo" stored, "SOFTWARE\foo\Bar" fails whole, matches at the cut of 12 bytes
        // and gives "Software\Foo\Bar". The same cut fits all three strings because folding keeps
        // byte lengths.
        std::string folded = fold(key);
        std::size_t cut = folded.size();
        for (;;) {
            auto it = first_at_or_below(folded.substr(0, cut));
            if (it != index.end())
                return keys[it->second].path.substr(0, cut) + std::string(key.substr(cut));
            std::size_t sep = folded.rfind('\\', cut - 1);
            if (sep == std::string::npos || sep == 0)
                return std::string(key);
            cut = sep;
        }
    }

    // Returns the index of the key, adding it at position if it is missing; position must not
    // exceed keys.size(). Callers get an index and not a reference, since an insertion may move
    // the elements. An existing key keeps its place and position is ignored.
    std::size_t ensure(std::string_view key, std::size_t position) {
        std::string folded = fold(key);
        auto it = index.find(folded);
        if (it != index.end())
            return it->second;
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(position), Key{spelled(key), {}, {}});
        // At the end no other index shifts, so one entry is enough. That is the usual case while
        // parsing, and it avoids rebuilding the map for each key of the file.
        if (position + 1 == keys.size())
            index.emplace(std::move(folded), position);
        else
            reindex();
        return position;
    }

    std::size_t ensure(std::string_view key) { return ensure(key, keys.size()); }

    // Removes a key with everything below it. As in the Windows registry, the parent stays.
    // A key that is not there leaves the hive as it is.
    void erase_tree(std::string_view key) {
        std::string folded = fold(key);
        auto removed = [&](const Key& k) {
            std::string f = fold(k.path);
            return f == folded || is_below(f, folded);
        };
        // Searching keys in order finds implied keys too: for "A" with only "A\B" stored, the
        // subkey is matched although "A" itself has no entry.
        auto first = std::find_if(keys.begin(), keys.end(), removed);
        if (first == keys.end())
            return;
        std::size_t first_removed = static_cast<std::size_t>(first - keys.begin());
        std::string parent_spelling;
        // The parent's spelling is taken from the first removed key before the erase destroys it.
        if (std::size_t sep = folded.rfind('\\'); sep != std::string::npos)
            parent_spelling = first->path.substr(0, sep);
        keys.erase(std::remove_if(first, keys.end(), removed), keys.end());
        // exists and ensure below rely on the index, so it has to be rebuilt first. If only
        // "A\B\C" was stored and "A\B" is deleted, "A" no longer exists through anything and is
        // added at the place of the first removed key.
        reindex();
        // The parent existed while the removed key did; a parent that existed only through it
        // becomes a key of its own.
        if (!parent_spelling.empty() && !exists(parent_spelling))
            ensure(parent_spelling, first_removed);
    }
};

// ---- file format -------------------------------------------------------------------------

const char hex_digits[] = "0123456789abcdef";
const char upper_hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Key parts in a section line: '%', the brackets and control bytes as %HH, all else as is.
void append_key_path(std::string& out, std::string_view path) {
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // The percent sign is escaped as well, since a part named "a%41" would otherwise be read
        // back as "aA". It is written as "a%2541".
        if (c == '%' || c == '[' || c == ']' || is_control(c)) {
            out += '%';
            out += upper_hex_digits[c >> 4];
            out += upper_hex_digits[c & 15];
        } else {
            out += ch;
        }
    }
}

// Shared by append_quoted and parse_quoted, so the bytes the writer escapes are the same ones at
// which the reader stops.
bool needs_escape(unsigned char c) {
    return c == '\\' || c == '"' || is_control(c);
}

// Names and texts inside quotes: backslash escapes, so that every record stays on one line.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c))
            continue;
        // Copies the plain bytes before this one in a single piece and restarts the run after it.
        // In a"b the quote at index 1 first flushes "a", and "b" follows after the loop.
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        // Any other control byte becomes two hex digits: a tab, 0x09, is written as \x09.
        default:
            out += "\\x";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
    }
    out.append(text, run);
    out += '"';
}

// The same hive gives the same bytes each time, in stored order. commit depends on this when it
// compares the result with the text it read.
std::string serialize(const HiveData& hive) {
    std::string out(header_line);
    out += '\n';
    for (const Key& key : hive.keys) {
        out += "\n[";
        append_key_path(out, key.path);
        out += "]\n";
        for (const NamedValue& v : key.values) {
            append_quoted(out, v.name);
            out += '=';
            if (v.value.type == Value::Type::string) {
                append_quoted(out, v.value.text);
            } else {
                // Six bytes of prefix, eight digits and the closing zero make 15, so the buffer
                // holds any 32-bit number.
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.value.number));
                out += buf;
            }
            out += '\n';
        }
    }
    return out;
}

// Splits at the backslashes first and decodes each part after that. The order matters: an encoded
// %5C then shows up inside a part, where it is refused, instead of quietly adding a level. Empty
// parts are refused too, so an accepted path also passes valid_key.
std::optional<std::string> parse_key_path(std::string_view raw) {
    std::string path;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = raw.find('\\', start);
        std::string_view part = raw.substr(start, end == std::string_view::npos ? raw.npos : end - start);
        std::string decoded;
        for (std::size_t i = 0; i < part.size(); ++i) {
            auto c = static_cast<unsigned char>(part[i]);
            if (c == '[' || c == ']' || is_control(c))
                return std::nullopt;
            if (c == '%') {
                // Two digits must follow within the same part: in "a%4" the sign is at index 1, 1
                // + 2 reaches the size of 3, and the path is refused.
                if (i + 2 >= part.size())
                    return std::nullopt;
                int hi = hex_value(part[i + 1]), lo = hex_value(part[i + 2]);
                if (hi < 0 || lo < 0)
                    return std::nullopt;
                decoded += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                decoded += static_cast<char>(c);
            }
        }
        if (decoded.empty() || decoded.find('\\') != std::string::npos)
            return std::nullopt;
        for (char ch : decoded)
            if (is_control(static_cast<unsigned char>(ch)))
                return std::nullopt;
        path += decoded;
        if (end == std::string_view::npos)
            return path;
        path += '\\';
        start = end + 1;
    }
}

// Reads a quoted text at pos (which must be at the opening quote); pos ends after the closing one.
std::optional<std::string> parse_quoted(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    std::string out;
    // pos is moved past the opening quote before the run starts, so the quote is not copied.
    std::size_t run = ++pos; // start of the bytes not yet copied
    for (; pos < line.size(); ++pos) {
        auto c = static_cast<unsigned char>(line[pos]);
        if (!needs_escape(c))
            continue;
        out.append(line, run, pos - run);
        if (c == '"') {
            ++pos;
            return out;
        }
        // The increment happens only after a backslash and leaves pos on the escape letter that
        // the switch reads.
        if (c != '\\' || ++pos >= line.size())
            return std::nullopt; // a raw control byte, or a backslash at the end
        switch (line[pos]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'x': {
            if (pos + 2 >= line.size())
                return std::nullopt;
            int hi = hex_value(line[pos + 1]), lo = hex_value(line[pos + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            return std::nullopt;
        }
        // pos is on the last byte of the escape here, also after \xHH, so the next run starts just
        // behind it and the loop's own step goes to the same byte.
        run = pos + 1;
    }
    return std::nullopt;
}

std::optional<Value> parse_value(std::string_view text) {
    if (text.starts_with('"')) {
        std::size_t pos = 0;
        auto s = parse_quoted(text, pos);
        // Anything after the closing quote makes the value invalid.
        if (!s || pos != text.size())
            return std::nullopt;
        return Value{Value::Type::string, std::move(*s), 0};
    }
    constexpr std::string_view prefix = "dword:";
    // Exactly eight digits are required. Four bits each fill 32 bits, so the sum below cannot
    // overflow: "dword:0000001f" gives 1 * 16 + 15 = 31.
    if (!text.starts_with(prefix) || text.size() != prefix.size() + 8)
        return std::nullopt;
    std::uint32_t n = 0;
    for (char ch : text.substr(prefix.size())) {
        int d = hex_value(ch);
        if (d < 0)
            return std::nullopt;
        n = n * 16 + static_cast<std::uint32_t>(d);
    }
    return Value{Value::Type::number, {}, n};
}

// Parses a whole hive file; nullopt when any line is not one this format writes.
std::optional<HiveData> parse(std::string_view text) {
    HiveData hive;
    // An empty file counts as an empty hive, although it lacks the header line.
    if (text.empty())
        return hive;
    bool first = true;
    // Index of the key whose section is being read. It is empty until the first section line, so a
    // value before any section is refused.
    std::optional<std::size_t> current;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Files with CR LF line ends are accepted. Only one carriage return is removed, and any
        // other is met as a raw control byte.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (first) {
            if (line != header_line)
                return std::nullopt;
            first = false;
            continue;
        }
        // Comment lines are passed over and not kept in the HiveData, so a rewritten file does not
        // contain them.
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']')
                return std::nullopt;
            auto path = parse_key_path(line.substr(1, line.size() - 2));
            if (!path)
                return std::nullopt;
            // A section that appears twice continues the first one, even when spelled in other
            // case.
            current = hive.ensure(*path);
            continue;
        }
        if (!current)
            return std::nullopt;
        std::size_t pos = 0;
        auto name = parse_quoted(line, pos);
        if (!name || pos >= line.size() || line[pos] != '=')
            return std::nullopt;
        auto value = parse_value(line.substr(pos + 1));
        if (!value)
            return std::nullopt;
        // For a name repeated within a key the last value wins, at the place and in the spelling
        // of the first.
        hive.keys[*current].set(*name, *value);
    }
    return hive;
}

// ---- reading, with a cache -----------------------------------------------------------------

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0; // a change of access rights changes only this
    bool operator==(const FileId&) const = default;
};

FileId file_id(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Result of one read_hive call. With status unreadable, data is null, so callers look at status
// before they follow the pointer.
struct Loaded {
    Status status = Status::ok;     // ok or unreadable
    std::shared_ptr<HiveData> data; // owned alone by the reader until cached
    bool exists = false;
    FileId id;
    std::string text; // only when asked for
};

// ENOTDIR belongs here because it arises when a parent in the path is a plain file: the hive
// cannot exist there either.
bool missing_errno(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// Opens and reads a hive; `known` lets the caller skip the parse when the file is one it has.
Loaded read_hive(const fs::path& path, bool keep_text, const FileId* known = nullptr) {
    Loaded out;
    try {
        File f(path, File::Mode::read);
        struct stat st {};
        // The identity is taken from the open descriptor and not from the path, so it belongs to
        // the file being read even if the path is replaced meanwhile.
        if (::fstat(f.fd(), &st) != 0)
            throw FileException(cause_from_errno(errno), errno, path.string());
        out.exists = true;
        out.id = file_id(st);
        if (known && *known == out.id)
            return out; // data left empty: the caller's copy is current
        std::string text;
        char buf[65536];
        for (;;) {
            std::size_t n = f.read(buf, sizeof buf);
            text.append(buf, n);
            // A read that fills less than the whole buffer is taken as the end of the file.
            if (n < sizeof buf)
                break;
        }
        auto parsed = parse(text);
        if (!parsed) {
            out.status = Status::unreadable;
            return out;
        }
        out.data = std::make_shared<HiveData>(std::move(*parsed));
        if (keep_text)
            out.text = std::move(text);
    } catch (const FileException& e) {
        // A missing hive is an empty one with status ok and exists false. Other errors, such as
        // denied access, give unreadable, so that commit does not replace a file it could not
        // read.
        if (missing_errno(e.m_lOsError)) {
            out = Loaded{};
            out.data = std::make_shared<HiveData>();
        } else {
            out.status = Status::unreadable;
        }
    }
    return out;
}

// Unreadable results are cached like good ones, with null data, so a damaged file is not parsed
// again until it changes. The data is const because several readers may hold it at once.
struct CacheEntry {
    FileId id;
    Status status;
    std::shared_ptr<const HiveData> data;
};

// Guards g_cache, which is keyed by path and not by hive, since the environment can point a hive
// at another file while the program runs.
std::mutex g_cache_mutex;
std::map<std::string, CacheEntry> g_cache;

// The parsed hive, re-read only when the file changed since the last read in this process.
std::pair<Status, std::shared_ptr<const HiveData>> load(Hive hive) {
    fs::path path = hive_file(hive);
    // Held during the read too, so threads asking at the same time do not parse the same file
    // twice. Callers keep their shared pointer after the lock is gone, and a later reload replaces
    // the entry without touching their copy.
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(path.string());
    Loaded l = read_hive(path, false, it != g_cache.end() ? &it->second.id : nullptr);
    // Covers a missing file and one that could not be opened. Neither has an identity to compare
    // later, so nothing is cached and an old entry is dropped.
    if (!l.exists) {
        if (it != g_cache.end())
            g_cache.erase(it);
        return {l.status, l.data};
    }
    // The identity matches, so read_hive stopped before parsing and l.data is null. The cached
    // pointer has to be returned here.
    if (it != g_cache.end() && it->second.id == l.id)
        return {it->second.status, it->second.data};
    g_cache[path.string()] = CacheEntry{l.id, l.status, l.data};
    return {l.status, l.data};
}

void forget(const fs::path& path) {
    std::lock_guard lock(g_cache_mutex);
    g_cache.erase(path.string());
}

// ---- writing ---------------------------------------------------------------------------------

fs::path config_home() {
    // A relative XDG_CONFIG_HOME is ignored, so the result does not depend on the working
    // directory. HOME is tried next, then the user database, and a relative ".config" remains as
    // the last resort.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h) / ".config";
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir) / ".config";
    return fs::path(".config");
}

// Holds an exclusive lock for as long as the object lives. Construction does not throw when
// locking fails, so callers must ask locked() before they write.
class LockFile {
public:
    explicit LockFile(const fs::path& path) {
        // Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which
        // would hold the lock after this object has closed its own.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        // Blocks until the other holder is done. A signal may interrupt the wait, and then it is
        // simply started again.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                // Marks the lock as not held and keeps the destructor from closing the descriptor
                // a second time.
                m_fd = -1;
                return;
            }
        }
    }
    ~LockFile() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Creates the hive's directory when missing; the user's own one private to the user.
bool ensure_directory(const fs::path& dir, bool private_dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        // Parents get the default rights under the umask. Only the last directory is made below
        // with the mode chosen by private_dir.
        fs::create_directories(dir.parent_path(), ec);
        if (ec)
            return false;
    }
    // EEXIST is accepted because another process may have created the directory since the test
    // above. The final check still refuses a plain file of that name.
    if (::mkdir(dir.c_str(), private_dir ? 0700 : 0755) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(dir, ec);
}

// Temporary files of writers that were killed before their rename. Only a writer holding the
// lock creates them, so under the lock every one found is a leftover.
void remove_stale_temporaries(const fs::path& path) {
    std::string prefix = path.filename().string() + ".tmp";
    std::error_code ec;
    // A path without a directory part is looked for in the current directory. Errors end the loop
    // silently, since leftovers do not stop the write that follows.
    for (fs::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        std::size_t dot = rest.find('.');
        auto digits = [](std::string_view s) {
            return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // Only names ending in two groups of digits are removed. For hkcu.reg, "hkcu.reg.tmp812.3"
        // matches, while "hkcu.reg.tmp812" and "hkcu.reg.tmp.old" are left alone.
        if (dot != std::string_view::npos && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1)))
            ::unlink(it->path().c_str());
    }
}

} // namespace

// Compares exactly, unlike key names: another case or a short form gives nullopt.
std::optional<Hive> hive_from_root_name(std::string_view root) {
    if (root == "HKEY_LOCAL_MACHINE")
        return Hive::local_machine;
    if (root == "HKEY_CURRENT_USER")
        return Hive::current_user;
    if (root == "HKEY_CLASSES_ROOT")
        return Hive::classes_root;
    if (root == "HKEY_USERS")
        return Hive::users;
    return std::nullopt;
}

fs::path hive_file(Hive hive) {
    const char* variable = "TRNVL_HKLM_FILE";
    const char* name = "hklm.reg";
    switch (hive) {
    case Hive::local_machine:
        break;
    case Hive::current_user:
        variable = "TRNVL_HKCU_FILE";
        name = "hkcu.reg";
        break;
    case Hive::classes_root:
        variable = "TRNVL_HKCR_FILE";
        name = "hkcr.reg";
        break;
    case Hive::users:
        variable = "TRNVL_HKU_FILE";
        name = "hku.reg";
        break;
    }
    // The environment variable wins for every hive and is used as it stands. Set but empty counts
    // as not set.
    if (const char* over = std::getenv(variable); over && *over)
        return over;
    if (hive == Hive::current_user)
        return config_home() / "tarnovel" / name;
    // The installed programs find the defaults their own installation wrote, whatever prefix
    // it was given when installing; the compiled-in folder serves programs of the build tree.
    std::error_code ec;
    // The link names the running executable itself. If it cannot be read, the compiled-in folder
    // is used without looking at any prefix.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path fallback(TRNVL_SYSCONFDIR);
    return (ec ? fallback : installation_etc_dir(self, fallback)) / "tarnovel" / name;
}

// Derives the settings folder from where the program lies. "/opt/x/bin/prog" gives "/opt/x/etc",
// "/usr/bin/prog" gives "/etc", and a program outside a folder named bin gets the fallback.
fs::path installation_etc_dir(const fs::path& program, const fs::path& fallback) {
    const fs::path bin = program.parent_path();
    if (bin.filename() != "bin")
        return fallback;
    const fs::path prefix = bin.parent_path();
    if (prefix == "/usr")
        return "/etc";
    std::error_code ec;
    // A tree ending in usr below some other root may keep its settings beside usr.
    // "/stage/usr/bin/prog" gives "/stage/etc", but only if that folder holds tarnovel and
    // "/stage/usr/etc" does not.
    if (prefix.filename() == "usr" && !fs::exists(prefix / "etc" / "tarnovel", ec) &&
        fs::exists(prefix.parent_path() / "etc" / "tarnovel", ec))
        return prefix.parent_path() / "etc";
    return prefix / "etc";
}

// True also for a key that exists only through its subkeys. An invalid path or an unreadable hive
// gives false, so false alone does not prove absence.
bool key_exists(Hive hive, std::string_view key) {
    if (!valid_key(key))
        return false;
    auto [status, data] = load(hive);
    return status == Status::ok && data->exists(key);
}

std::optional<Value> get_value(Hive hive, std::string_view key, std::string_view name, Status* status) {
    // Stands in when the caller passes no status, so the code below can assign st without testing
    // the pointer each time.
    Status dummy;
    Status& st = status ? *status : dummy;
    if (!valid_key(key)) {
        st = Status::bad_name;
        return std::nullopt;
    }
    auto [loaded, data] = load(hive);
    if (loaded != Status::ok) {
        st = loaded;
        return std::nullopt;
    }
    const Key* k = data->find(key);
    const NamedValue* v = k ? k->find(name) : nullptr;
    if (!v) {
        st = Status::not_found;
        return std::nullopt;
    }
    st = Status::ok;
    // Returned as a copy, because the shared hive may be released once this function ends.
    return v->value;
}

std::optional<std::string> get_string(Hive hive, std::string_view key, std::string_view name,
                                      Status* status) {
    Status dummy;
    Status& st = status ? *status : dummy;
    auto v = get_value(hive, key, name, &st);
    if (!v)
        return std::nullopt;
    if (v->type != Value::Type::string) {
        // Replaces the ok that get_value has just stored: the value is there but of the other
        // type. Numbers are not converted to text.
        st = Status::wrong_type;
        return std::nullopt;
    }
    // The explicit move is needed, since a member of a local object would otherwise be copied.
    return std::move(v->text);
}

std::optional<std::uint32_t> get_number(Hive hive, std::string_view key, std::string_view name,
                                        Status* status) {
    Status dummy;
    Status& st = status ? *status : dummy;
    auto v = get_value(hive, key, name, &st);
    if (!v)
        return std::nullopt;
    if (v->type != Value::Type::number) {
        st = Status::wrong_type;
        return std::nullopt;
    }
    return v->number;
}

// Names come in stored order and in their first spelling. A bad path, an unreadable hive, a
// missing key and a key without values all give an empty list.
std::vector<std::string> value_names(Hive hive, std::string_view key) {
    std::vector<std::string> names;
    if (!valid_key(key))
        return names;
    auto [status, data] = load(hive);
    const Key* k = status == Status::ok ? data->find(key) : nullptr;
    if (k)
        for (const NamedValue& v : k->values)
            names.push_back(v.name);
    return names;
}

// Like the other recording methods, it only appends to m_ops. Nothing is checked or written before
// commit, which runs the operations in this order, so a set after a delete_key of the same key
// survives.
void Transaction::create_key(std::string_view key) {
    m_ops.push_back({Op::Kind::create_key, std::string(key), {}, {}});
}

void Transaction::set_string(std::string_view key, std::string_view name, std::string_view value) {
    m_ops.push_back({Op::Kind::set, std::string(key), std::string(name),
                     Value{Value::Type::string, std::string(value), 0}});
}

void Transaction::set_number(std::string_view key, std::string_view name, std::uint32_t value) {
    m_ops.push_back(
        {Op::Kind::set, std::string(key), std::string(name), Value{Value::Type::number, {}, value}});
}

void Transaction::delete_value(std::string_view key, std::string_view name) {
    m_ops.push_back({Op::Kind::delete_value, std::string(key), std::string(name), {}});
}

void Transaction::delete_key(std::string_view key) {
    m_ops.push_back({Op::Kind::delete_key, std::string(key), {}, {}});
}

Status Transaction::commit() {
    if (m_ops.empty())
        return Status::ok;
    // All paths are checked before the first side effect, so one bad key rejects the whole
    // transaction without creating a directory or lock file.
    for (const Op& op : m_ops)
        if (!valid_key(op.key))
            return Status::bad_name;

    fs::path path = hive_file(m_hive);
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!ensure_directory(dir, m_hive == Hive::current_user))
        return Status::write_failed;
    // The lock is on a separate file because the hive itself is replaced by a rename. A writer
    // waiting on the old hive file would otherwise lock one that is no longer in place.
    LockFile lock(path.string() + ".lock");
    if (!lock.locked())
        return Status::write_failed;

    // Re-read under the lock: the file may have changed since anything was cached.
    Loaded current = read_hive(path, true);
    if (current.status != Status::ok)
        return current.status;
    // This copy came from read_hive without a known identity, so it is never null here and is not
    // shared with the cache. It can be changed without readers noticing.
    HiveData& hive = *current.data;
    for (const Op& op : m_ops) {
        switch (op.kind) {
        case Op::Kind::create_key:
            hive.ensure(op.key);
            break;
        case Op::Kind::set:
            // set creates the key when it is missing, so no create_key is needed before it.
            hive.keys[hive.ensure(op.key)].set(op.name, op.value);
            break;
        case Op::Kind::delete_value:
            // Looks the key up instead of calling ensure, so deleting a value does not create its
            // key.
            if (auto it = hive.index.find(fold(op.key)); it != hive.index.end())
                hive.keys[it->second].erase(op.name);
            break;
        case Op::Kind::delete_key:
            hive.erase_tree(op.key);
            break;
        }
    }
    std::string text = serialize(hive);
    // An existing file is compared byte by byte. For a missing one the text would still hold the
    // header, so the test is for keys instead: deleting from a hive that does not exist creates no
    // hive file.
    if (current.exists ? text == current.text : hive.keys.empty())
        return Status::ok; // nothing changes

    remove_stale_temporaries(path);
    try {
        // Other users must keep reading the installation's hives.
        write_file_atomic(path, text, m_hive == Hive::current_user ? 0600 : 0644);
    } catch (const FileException&) {
        // The cached copy is dropped after a failure as well as after success, so the next load
        // parses whatever is on disk then.
        forget(path);
        return Status::write_failed;
    }
    forget(path);
    return Status::ok;
}

// A transaction of one operation. Several changes made this way lock and rewrite the file once
// each and are not atomic together, so related ones belong in a single Transaction.
Status set_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
    Transaction t(hive);
    t.set_string(key, name, value);
    return t.commit();
}

Status set_number(Hive hive, std::string_view key, std::string_view name, std::uint32_t value) {
    Transaction t(hive);
    t.set_number(key, name, value);
    return t.commit();
}

Status create_key(Hive hive, std::string_view key) {
    Transaction t(hive);
    t.create_key(key);
    return t.commit();
}

Status delete_value(Hive hive, std::string_view key, std::string_view name) {
    // As with the Windows call, deleting a value that is not there reports not_found.
    Status status = Status::ok;
    // Other failures of the lookup, such as a bad key path or an unreadable hive, also end here
    // with their own status. The transaction alone would return ok for a missing value.
    if (!get_value(hive, key, name, &status))
        return status;
    Transaction t(hive);
    t.delete_value(key, name);
    return t.commit();
}

} // namespace platform::registry
