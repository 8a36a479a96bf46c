#include "model/BookedBatch.h"

#include "model/CQuzException.h"
#include "platform/dir.h"
#include "platform/file.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/printf.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr const char* kNichtFertig =
    "Eine bereits versendete Abrechnung konnte nicht vollständig als versendet markiert werden:\n%s\n"
    "Bitte entfernen Sie diese Dateien aus dem Abrechnungsverzeichnis, damit sie nicht noch einmal "
    "versendet werden.";
constexpr const char* kUnlesbar = "Die Aufzeichnung der zuletzt versendeten Abrechnung %s ist unlesbar.";
} // namespace text

constexpr std::string_view kKopf = "trnvl booked batch 1";
constexpr const char* kDateiName = "booked-batch";
constexpr const char* kOrdner = "Tmp";

constexpr std::string_view kStepNames[] = {"sent", "remove", "rename", "workcopy", "archive"};

// Names are kept one per field: tab, line ends, other control bytes and '%' are escaped.
std::string escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '%')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        unsigned v = 0;
        if (i + 2 >= s.size() ||
            std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr != s.data() + i + 3)
            return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

// A name from the record may only name a file inside its folder.
bool bare_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What tells the booked file from a later one of the same name: size and modification time,
// which a move keeps and which survive the remount of a removable drive (inode numbers of FAT
// media do not).
bool identity(const fs::path& p, std::uint64_t& size, std::uint64_t& mtimeNs) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    mtimeNs = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return true;
}

// Makes the renames and deletions in a directory durable.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

fs::path work_dir() {
    try {
        return platform::private_temp_dir();
    } catch (const platform::FileException&) {
        return {};
    }
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return out;
        line.remove_prefix(tab + 1);
    }
}

bool number(std::string_view s, std::uint64_t& v) {
    return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size();
}

} // namespace

BookedBatch::BookedBatch(std::string billingDir) : m_dir(std::move(billingDir)) {}

fs::path BookedBatch::RecordPath(const std::string& billingDir) {
    return fs::path(billingDir) / kOrdner / kDateiName;
}

void BookedBatch::Add(Step step, const std::string& path, std::string target) {
    Entry e{step, fs::path(path).filename().string(), std::move(target)};
    if (step != Step::removeWorkCopy && step != Step::removeArchive)
        identity(path, e.size, e.mtimeNs);
    m_entries.push_back(std::move(e));
}

void BookedBatch::MoveToSent(const std::string& path) {
    Add(Step::toSent, path);
}
void BookedBatch::Remove(const std::string& path) {
    Add(Step::remove, path);
}
void BookedBatch::Rename(const std::string& path, const std::string& markName) {
    Add(Step::rename, path, markName);
}
void BookedBatch::RemoveWorkCopy(const std::string& path) {
    Add(Step::removeWorkCopy, path);
}
void BookedBatch::RemoveArchive(const std::string& path) {
    Add(Step::removeArchive, path);
}

fs::path BookedBatch::Source(const Entry& e) const {
    switch (e.step) {
    case Step::removeWorkCopy: {
        fs::path d = work_dir();
        return d.empty() ? fs::path() : d / e.name;
    }
    case Step::removeArchive:
        return m_dir / kOrdner / e.name;
    default:
        return m_dir / e.name;
    }
}

bool BookedBatch::IsPending(const Entry& e) const {
    fs::path src = Source(e);
    std::uint64_t size = 0, mtimeNs = 0;
    if (src.empty() || !identity(src, size, mtimeNs))
        return false;
    if (e.step == Step::removeWorkCopy || e.step == Step::removeArchive)
        return true;
    return size == e.size && mtimeNs == e.mtimeNs; // a new file of that name is not the booked one
}

bool BookedBatch::Write() {
    std::string out(kKopf);
    out += '\n';
    for (const Entry& e : m_entries)
        out += fmt::format("{}\t{}\t{}\t{}\t{}\n", kStepNames[static_cast<int>(e.step)], escape(e.name),
                           escape(e.target), e.size, e.mtimeNs);
    try {
        fs::path ordner = m_dir / kOrdner;
        if (::mkdir(ordner.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        platform::write_file_atomic(RecordPath(m_dir.string()), out, 0644);
    } catch (const platform::FileException&) {
        return false;
    }
    m_written = true;
    return true;
}

std::vector<std::string> BookedBatch::Pending() const {
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (IsPending(e))
            out.push_back(Source(e).string());
    return out;
}

std::vector<std::string> BookedBatch::Finish() const {
    std::vector<std::string> failed;
    for (const Entry& e : m_entries) {
        if (!IsPending(e))
            continue;
        const fs::path src = Source(e);
        std::error_code ec;
        bool ok = false;
        switch (e.step) {
        case Step::toSent:
            ok = fs::is_directory(m_dir / "Sent", ec) || (::mkdir((m_dir / "Sent").c_str(), 0777) == 0);
            ok = ok && platform::move_file(src, m_dir / "Sent" / e.name, true, ec);
            break;
        case Step::rename:
            ok = platform::move_file(src, m_dir / e.target, true, ec);
            break;
        default:
            ok = ::unlink(src.c_str()) == 0;
            break;
        }
        if (!ok)
            failed.push_back(src.string());
    }
    return failed;
}

bool BookedBatch::Close() {
    if (!m_written)
        return true;
    if (!Pending().empty())
        return false;
    sync_dir(m_dir);
    sync_dir(m_dir / "Sent");
    fs::path record = RecordPath(m_dir.string());
    if (::unlink(record.c_str()) != 0 && errno != ENOENT)
        return false;
    // The folder goes again when nothing else lies in it: the directory is left as it was found.
    if (::rmdir(record.parent_path().c_str()) == 0)
        sync_dir(m_dir);
    else
        sync_dir(record.parent_path());
    m_written = false;
    return true;
}

bool BookedBatch::Load(const std::string& billingDir, BookedBatch& out) {
    out = BookedBatch(billingDir);
    const fs::path record = RecordPath(billingDir);
    platform::FileStatus st;
    if (!platform::stat_path(record, st))
        return false;
    std::string inhalt;
    try {
        if (!st.regular)
            throw platform::FileException(platform::FileException::accessDenied, EINVAL, record.string());
        inhalt = platform::read_file(record);
    } catch (const platform::FileException&) {
        THROW_QUZ(-1, fmt::sprintf(text::kUnlesbar, record.string()));
    }
    std::string_view rest = inhalt;
    bool kopf = true;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (kopf) {
            if (line != kKopf)
                THROW_QUZ(-1, fmt::sprintf(text::kUnlesbar, record.string()));
            kopf = false;
            continue;
        }
        auto f = fields(line);
        Entry e{Step::toSent, {}, {}};
        bool ok = f.size() == 5 && unescape(f[1], e.name) && unescape(f[2], e.target) &&
                  number(f[3], e.size) && number(f[4], e.mtimeNs) && bare_name(e.name) &&
                  (e.target.empty() || bare_name(e.target));
        std::size_t k = 0;
        while (ok && k < std::size(kStepNames) && kStepNames[k] != f[0])
            ++k;
        ok = ok && k < std::size(kStepNames);
        if (ok)
            e.step = static_cast<Step>(k);
        if (!ok || (e.step == Step::rename) == e.target.empty())
            THROW_QUZ(-1, fmt::sprintf(text::kUnlesbar, record.string()));
        out.m_entries.push_back(std::move(e));
    }
    if (kopf)
        THROW_QUZ(-1, fmt::sprintf(text::kUnlesbar, record.string()));
    out.m_written = true;
    return true;
}

void FinishBookedBatch(const std::string& billingDir) {
    // What a kill while the record was written left: a temporary file, never the record itself.
    std::error_code ec;
    for (const auto& rest :
         platform::list_files(fs::path(billingDir) / kOrdner, std::string(kDateiName) + ".tmp*", ec))
        ::unlink(rest.path.c_str());

    BookedBatch record(billingDir);
    if (!BookedBatch::Load(billingDir, record))
        return;
    std::vector<std::string> failed = record.Finish();
    if (failed.empty() && record.Close())
        return;
    if (failed.empty())
        failed = record.Pending();
    if (failed.empty())
        failed.push_back(BookedBatch::RecordPath(billingDir).string());
    std::string liste;
    for (const std::string& f : failed)
        liste += (liste.empty() ? "" : "\n") + f;
    THROW_QUZ(-1, fmt::sprintf(text::kNichtFertig, liste));
}
