/*
 * Keeps on disk what is still to be done for a batch already sent, so that an interrupted run can
 * be completed later. Steps are collected as entries, written to one record in the billing
 * folder's Tmp directory, carried out by Finish and Bookkeeping, and the record is deleted by
 * Close. Whether a step is still due is read from the files and settings themselves, so carrying
 * out a record twice does no step twice. A second kind of record, one per batch content, notes
 * batches in doubt, so that a later batch can be compared with them by bytes, number or shared
 * files.
 */
#include "model/BookedBatch.h"

#include "app/CClientApp.h"
#include "model/CAbrechnungSpool.h"
#include "model/CQuzException.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/ini.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/printf.h>
#include <new>
#include <openssl/evp.h>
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
constexpr const char* kNichtGebucht =
    "Die Angaben zu einer bereits versendeten Abrechnung konnten nicht gespeichert werden:\n%s";
constexpr const char* kUnlesbar = "Die Aufzeichnung der zuletzt versendeten Abrechnung %s ist unlesbar.";
} // namespace text

// The texts the edition's catalogue replaces.
const char* katalog(const char* text) {
    return platform::translate("BookedBatch", text);
}

// Write uses this header; Load also takes the two older ones, which differ in the number of fields
// per line.
constexpr std::string_view kKopf = "trnvl booked batch 3";
constexpr std::string_view kKopf2 = "trnvl booked batch 2";   // without the files' digests, seven fields
constexpr std::string_view kKopfAlt = "trnvl booked batch 1"; // file steps only, five fields
constexpr const char* kDateiName = "booked-batch";
constexpr const char* kOrdner = "Tmp";

// Indexed by the value of Step: Write turns a step into its name and Load turns the position back
// into a step, so the order must match the enum. The names are stored on disk. Profile and ini
// stay last, since Load refuses everything from profile on in a version 1 record.
constexpr std::string_view kStepNames[] = {"sent",    "remove",  "rename", "workcopy",
                                           "archive", "profile", "ini"};
constexpr const char* kProfilSektion = "Abrechnungsversand";

// The record may name only the values of the last send: a changed record must not be able to
// write any other setting.
bool profile_key(const std::string& key) {
    // The key must be longer than the suffix: ":last_send" alone is refused, "x:last_send" passes.
    auto endet = [&](std::string_view s) { return key.size() > s.size() && key.ends_with(s); };
    return (endet(":last_stapel") || endet(":last_send")) &&
           key.find_first_of("\\/\r\n") == std::string::npos;
}

bool plain_text(const std::string& s) {
    // The parameter is an unsigned char so that bytes from 0x80 on, such as umlauts, are not taken
    // for negative values below 0x20.
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Names are kept one per field: tab, line ends, other control bytes and '%' are escaped.
std::string escape(std::string_view s) {
    std::string out;
    // Escaping '%' itself keeps the way back unambiguous: a tab followed by '%' becomes "%09%25".
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '%')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The reverse of escape. It fails on a '%' without two hex digits after it; out then holds just
// the part read so far.
bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        unsigned v = 0;
        // Comparing the end pointer demands that both digits were used: "%4x" stops after the 4
        // and is refused.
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
    // lstat describes a symbolic link itself, not its target. On failure the two results stay as
    // the caller set them.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    // Widened before the multiplication, so that seconds and nanoseconds fit one 64-bit number: 2
    // s and 5 ns give 2000000005.
    mtimeNs = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return true;
}

std::string hex(const unsigned char* bytes, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i)
        out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// Owns its digest context, so it cannot be copied: two owners would free it twice. hex_digest
// finishes the context and is called once, after the last add.
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* data, std::size_t n) { EVP_DigestUpdate(m_ctx, data, n); }
    std::string hex_digest() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(m_ctx, md, &n);
        return hex(md, n);
    }

private:
    EVP_MD_CTX* m_ctx;
};

// Reads in pieces of 64 KiB, so the file's size does not matter for memory. A file that cannot be
// read raises platform::FileException, which digest_or_empty catches and BatchContent::Digest
// passes on.
std::string file_digest(const std::string& path) {
    platform::File f(path, platform::File::Mode::read);
    Sha256 sha;
    std::vector<char> buf(1 << 16);
    while (std::size_t n = f.read(buf.data(), buf.size()))
        sha.add(buf.data(), n);
    return sha.hex_digest();
}

// The digest of a file to be marked; empty when it cannot be read (it is then known by its size and
// time alone).
std::string digest_or_empty(const fs::path& p) {
    try {
        return file_digest(p.string());
    } catch (const platform::FileException&) {
        return {};
    }
}

// Makes the renames and deletions in a directory durable.
void sync_dir(const fs::path& dir) {
    // A directory that cannot be opened is passed over, which Close relies on when there is no
    // Sent folder.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// An empty path means that there is no private temporary directory; Source passes it on and
// IsPending then takes the step as not due.
fs::path work_dir() {
    try {
        return platform::private_temp_dir();
    } catch (const platform::FileException&) {
        return {};
    }
}

// Splits at tabs and keeps empty fields, so "a", two tabs and "b" give three fields and an empty
// line gives one. The views point into the caller's text, which must outlive them.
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

// The whole field must be digits: "12x" stops at the x and is refused, and so is a minus sign.
bool number(std::string_view s, std::uint64_t& v) {
    return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size();
}

} // namespace

BookedBatch::BookedBatch(std::string billingDir) : m_dir(std::move(billingDir)) {}

fs::path BookedBatch::RecordPath(const std::string& billingDir) {
    return fs::path(billingDir) / kOrdner / kDateiName;
}

// Must run before the file is moved or deleted, since size, time and digest are taken here. Only
// the file's name is kept; Source rebuilds the folder from the kind of step, so path has to lie in
// that folder.
void BookedBatch::Add(Step step, const std::string& path, std::string target) {
    Entry e{.step = step, .name = fs::path(path).filename().string(), .target = std::move(target)};
    // Work copies and archives are known by name alone; IsPending takes whatever file has that
    // name.
    if (step != Step::removeWorkCopy && step != Step::removeArchive) {
        identity(path, e.size, e.mtimeNs);
        e.digest = digest_or_empty(path);
    }
    m_entries.push_back(std::move(e));
}

void BookedBatch::Profile(const std::string& key, const std::string& value) {
    Entry e{.step = Step::profile};
    e.key = key;
    e.value = value;
    m_entries.push_back(std::move(e));
}

// The section goes into target, which for a rename holds the new name. Size and time are those
// before the value is written, so this must run before Bookkeeping.
void BookedBatch::Ini(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value) {
    Entry e{.step = Step::ini, .name = fs::path(path).filename().string(), .target = section};
    identity(path, e.size, e.mtimeNs);
    e.key = key;
    e.value = value;
    m_entries.push_back(std::move(e));
}

void BookedBatch::MoveToSent(const std::string& path) {
    Add(Step::toSent, path);
}
void BookedBatch::Remove(const std::string& path) {
    Add(Step::remove, path);
}
// markName is a name within the billing folder, not a path; Load refuses a record whose target is
// empty or contains a slash.
void BookedBatch::Rename(const std::string& path, const std::string& markName) {
    Add(Step::rename, path, markName);
}
void BookedBatch::RemoveWorkCopy(const std::string& path) {
    Add(Step::removeWorkCopy, path);
}
void BookedBatch::RemoveArchive(const std::string& path) {
    Add(Step::removeArchive, path);
}

// Gives the place where the step's file lies as long as the step is not done. It is of use for
// file steps; a profile entry has no name.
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

namespace {
// Whether the INI file holds the entry's value (read back as the INI functions give it, without
// the blanks around it).
bool ini_holds(const fs::path& datei, const BookedBatch::Entry& e) {
    // The default is a control character, which Load accepts in no value, so a missing key is not
    // mistaken for an empty value.
    return platform::ini_get_string(datei, e.target, e.key, "\x01") == platform::trim_space(e.value);
}
} // namespace

bool BookedBatch::IniIsBooked(const Entry& e) const {
    const fs::path datei = m_dir / e.name;
    std::uint64_t size = 0, mtimeNs = 0;
    // Without the file there is nothing to write into; the entry is then not pending, and no new
    // file is created for it.
    if (!identity(datei, size, mtimeNs))
        return false;
    if (size == e.size && mtimeNs == e.mtimeNs)
        return true;
    // Changed since the booking: by this record's own writes, or by the practice software's next
    // delivery, which is not to be touched.
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& o) {
        // With two entries for one file, writing the first changes the file's time. The second
        // still counts as booked because the file now holds the first one's value.
        return o.step == Step::ini && o.name == e.name && ini_holds(datei, o);
    });
}

// Reads the state from disk or settings at each call instead of keeping a done flag; this lets
// Finish, Bookkeeping and Close be repeated after an interruption.
bool BookedBatch::IsPending(const Entry& e) const {
    if (e.step == Step::profile) // without the application (a tool) there are no settings to write
        return GetClientApp() && GetVersandProfil(e.key, "\x01") != e.value;
    // An INI file changed by someone else makes its entries not pending, so they are neither
    // written nor reported as failed.
    if (e.step == Step::ini)
        return IniIsBooked(e) && !ini_holds(m_dir / e.name, e);
    fs::path src = Source(e);
    std::uint64_t size = 0, mtimeNs = 0;
    // A source that is gone counts as done: this is how moved, renamed and deleted files drop out.
    if (src.empty() || !identity(src, size, mtimeNs))
        return false;
    // From here on the file exists. For the other steps the size decides first, and the digest is
    // computed only when the size agrees but the time does not.
    if (e.step == Step::removeWorkCopy || e.step == Step::removeArchive)
        return true;
    // A new file of that name is not the booked one; the booked one touched since still is.
    return size == e.size &&
           (mtimeNs == e.mtimeNs || (!e.digest.empty() && digest_or_empty(src) == e.digest));
}

// One line of eight tab-separated fields per entry. Unused fields are written empty, not left out,
// because Load counts them: a file of 300 bytes to be moved has "sent", its name, an empty target,
// 300, its time, two empty fields and its digest.
bool BookedBatch::Write() {
    std::string out(kKopf);
    out += '\n';
    for (const Entry& e : m_entries)
        out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", kStepNames[static_cast<int>(e.step)],
                           escape(e.name), escape(e.target), e.size, e.mtimeNs, escape(e.key),
                           escape(e.value), escape(e.digest));
    try {
        fs::path ordner = m_dir / kOrdner;
        // A folder that already exists is fine; any other failure means the record cannot be
        // stored.
        if (::mkdir(ordner.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        platform::write_file_atomic(RecordPath(m_dir.string()), out, 0644);
    } catch (const platform::FileException&) {
        return false;
    }
    // From now on Close has a record to delete; before that it returns true at once.
    m_written = true;
    return true;
}

// The steps on files still open, as full source paths. Entries may be hashed on the way, so the
// call can take time with large files.
std::vector<std::string> BookedBatch::Pending() const {
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (IsFileStep(e) && IsPending(e))
            out.push_back(Source(e).string());
    return out;
}

namespace {
std::string bookkeeping_name(const BookedBatch::Entry& e) {
    if (e.step == BookedBatch::Step::profile)
        return std::string(kProfilSektion) + "/" + e.key;
    return e.name + " [" + e.target + "] " + e.key;
}
} // namespace

std::vector<std::string> BookedBatch::PendingBookkeeping() const {
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (!IsFileStep(e) && IsPending(e))
            out.push_back(bookkeeping_name(e));
    return out;
}

// Writes the settings in the order they were recorded and asks IsPending right before each,
// because one write to an INI file changes what the next entry finds. A failure is noted and the
// rest still runs.
std::vector<std::string> BookedBatch::Bookkeeping() const {
    std::vector<std::string> failed;
    for (const Entry& e : m_entries) {
        if (IsFileStep(e) || !IsPending(e))
            continue;
        const bool ok = e.step == Step::profile
                            ? WriteVersandProfil(e.key, e.value)
                            : platform::ini_write_string(m_dir / e.name, e.target, e.key, e.value);
        if (!ok)
            failed.push_back(bookkeeping_name(e));
    }
    return failed;
}

// Carries out the file steps still pending and returns the source paths of those that failed. The
// entries stay as they are, so a second call repeats just what is left.
std::vector<std::string> BookedBatch::Finish() const {
    std::vector<std::string> failed;
    for (const Entry& e : m_entries) {
        if (!IsFileStep(e) || !IsPending(e))
            continue;
        const fs::path src = Source(e);
        std::error_code ec;
        bool ok = false;
        switch (e.step) {
        case Step::toSent:
            // Sent is created when it is missing; without it the move is not tried and the step
            // counts as failed.
            ok = fs::is_directory(m_dir / "Sent", ec) || (::mkdir((m_dir / "Sent").c_str(), 0777) == 0);
            ok = ok && platform::move_file(src, m_dir / "Sent" / e.name, true, ec);
            break;
        case Step::rename:
            ok = platform::move_file(src, m_dir / e.target, true, ec);
            break;
        // Plain removal, work copy and archive differ only in the folder Source names.
        default:
            ok = ::unlink(src.c_str()) == 0;
            break;
        }
        if (!ok)
            failed.push_back(src.string());
    }
    return failed;
}

// Deletes the record once nothing is pending. False means that it is still there, or that deleting
// it failed, and that the work has to be taken up again.
bool BookedBatch::Close() {
    if (!m_written)
        return true;
    // Asks the disk again instead of relying on what Finish and Bookkeeping returned.
    if (!Pending().empty() || !PendingBookkeeping().empty())
        return false;
    // The moves and deletions are made durable before the record goes. In the other order a power
    // failure could undo them with no record left to repeat them.
    sync_dir(m_dir);
    sync_dir(m_dir / "Sent");
    fs::path record = RecordPath(m_dir.string());
    // A record that is already gone is as good as deleted.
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

// Returns false when there is no record and raises an error when there is one that cannot be read
// or understood, so that open steps are not silently passed over. out is reset in either case.
bool BookedBatch::Load(const std::string& billingDir, BookedBatch& out) {
    out = BookedBatch(billingDir);
    const fs::path record = RecordPath(billingDir);
    platform::FileStatus st;
    if (!platform::stat_path(record, st))
        return false;
    std::string inhalt;
    try {
        // A directory or device under the record's name is thrown into the handler below, so it
        // gives the same message as a failed read.
        if (!st.regular)
            throw platform::FileException(platform::FileException::accessDenied, EINVAL, record.string());
        inhalt = platform::read_file(record);
    } catch (const platform::FileException&) {
        THROW_QUZ(-1, fmt::sprintf(katalog(text::kUnlesbar), record.string()));
    }
    std::string_view rest = inhalt;
    bool kopf = true;
    bool alt = false;
    std::size_t felder = 8;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a line end is taken whole and ends the loop.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (kopf) {
            if (line != kKopf && line != kKopf2 && line != kKopfAlt)
                THROW_QUZ(-1, fmt::sprintf(katalog(text::kUnlesbar), record.string()));
            alt = line == kKopfAlt;
            // Version 1 has no key, value or digest, version 2 no digest.
            felder = alt ? 5 : line == kKopf2 ? 7 : 8;
            kopf = false;
            continue;
        }
        // An empty line yields one field and so makes the record unreadable.
        auto f = fields(line);
        Entry e{.step = Step::toSent};
        // The count is tested first, because the following terms index into f; for version 1 the
        // fields from 5 on are not touched.
        bool ok = f.size() == felder && unescape(f[1], e.name) && unescape(f[2], e.target) &&
                  number(f[3], e.size) && number(f[4], e.mtimeNs) &&
                  (alt || (unescape(f[5], e.key) && unescape(f[6], e.value))) &&
                  (felder < 8 || unescape(f[7], e.digest));
        std::size_t k = 0;
        while (ok && k < std::size(kStepNames) && kStepNames[k] != f[0])
            ++k;
        // k has run to the end when the name is unknown. Version 1 knew file steps only, so a
        // profile or ini line under its header is refused.
        ok = ok && k < std::size(kStepNames) && !(alt && k >= static_cast<std::size_t>(Step::profile));
        if (ok)
            e.step = static_cast<Step>(k);
        // Each kind of step must fill exactly its own fields. In the last branch the comparison of
        // two truth values demands a target for a rename and forbids one for the other file steps.
        if (ok && e.step == Step::profile)
            ok = e.name.empty() && e.target.empty() && profile_key(e.key) && plain_text(e.value);
        else if (ok && e.step == Step::ini)
            ok = bare_name(e.name) && !e.target.empty() && !e.key.empty() && plain_text(e.target) &&
                 plain_text(e.key) && plain_text(e.value);
        else if (ok)
            ok = bare_name(e.name) && (e.target.empty() || bare_name(e.target)) && e.key.empty() &&
                 e.value.empty() && (e.step == Step::rename) != e.target.empty();
        // 64 is the length of a SHA-256 digest in hex. An empty one is valid: older records have
        // none, nor do files that could not be read when they were booked.
        ok = ok && (e.digest.empty() || (e.digest.size() == 64 && plain_text(e.digest)));
        if (!ok)
            THROW_QUZ(-1, fmt::sprintf(katalog(text::kUnlesbar), record.string()));
        out.m_entries.push_back(std::move(e));
    }
    // No line was read at all: an empty file is unreadable, not a record without steps.
    if (kopf)
        THROW_QUZ(-1, fmt::sprintf(katalog(text::kUnlesbar), record.string()));
    // The record is on disk, so Close has to delete it.
    out.m_written = true;
    return true;
}

// Completes what an earlier run left open. It returns quietly when there is no record or all is
// done, and raises an error naming what is left otherwise; the record then stays for the next
// call.
void FinishBookedBatch(const std::string& billingDir) {
    // What a kill while the record was written left: a temporary file, never the record itself.
    std::error_code ec;
    for (const auto& rest :
         platform::list_files(fs::path(billingDir) / kOrdner, std::string(kDateiName) + ".tmp*", ec))
        ::unlink(rest.path.c_str());

    BookedBatch record(billingDir);
    if (!BookedBatch::Load(billingDir, record))
        return;
    // Both kinds of step are tried, whatever becomes of the other.
    std::vector<std::string> failed = record.Finish();
    std::vector<std::string> nichtGebucht = record.Bookkeeping();
    if (failed.empty() && nichtGebucht.empty() && record.Close())
        return;
    // No file step reported a failure, yet the record is not closed: ask which files are still
    // pending.
    if (failed.empty())
        failed = record.Pending();
    // When files failed as well, the message below names just the files. The settings are not
    // lost, since the record stays.
    if (failed.empty() && !nichtGebucht.empty()) {
        std::string liste;
        for (const std::string& f : nichtGebucht)
            liste += (liste.empty() ? "" : "\n") + f;
        THROW_QUZ(-1, fmt::sprintf(katalog(text::kNichtGebucht), liste));
    }
    // Nothing to name so far, for instance because the record itself could not be deleted: then
    // its own path is listed.
    if (failed.empty())
        failed.push_back(BookedBatch::RecordPath(billingDir).string());
    std::string liste;
    for (const std::string& f : failed)
        liste += (liste.empty() ? "" : "\n") + f;
    THROW_QUZ(-1, fmt::sprintf(katalog(text::kNichtFertig), liste));
}

namespace {

constexpr std::string_view kOffenKopf = "trnvl unanswered batch 2";
constexpr const char* kOffenPrefix = "unanswered-";

// One record per content: the records of two batches in doubt, or of two versions of one batch,
// do not replace each other.
fs::path unanswered_path(const std::string& billingDir, const BatchContent& c) {
    // The tabs keep neighbouring values from running together. Writing the same content again
    // replaces its own record, and Remove finds it only with the same four values. A hash of 0x1f
    // gives "unanswered-000000000000001f".
    const std::uint64_t h =
        platform::fnv1a(fmt::format("{}\t{}\t{}\t{}", c.kind, c.customer, c.stapel, c.digest));
    return fs::path(billingDir) / kOrdner / fmt::format("{}{:016x}", kOffenPrefix, h);
}

// Expects exactly three lines: header, label with time, content. On false the results may be
// partly filled, so the caller hands in fresh objects.
bool read_unanswered(const fs::path& record, UnansweredBatch& kopf, BatchContent& inhalt) {
    std::string text;
    try {
        text = platform::read_file(record);
    } catch (const platform::FileException&) {
        return false;
    }
    std::string_view rest = text;
    // Takes the next line off rest; past the end it gives an empty line, which the tests below
    // refuse.
    auto line = [&] {
        std::size_t nl = rest.find('\n');
        std::string_view l = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        return l;
    };
    if (line() != kOffenKopf)
        return false;
    auto f = fields(line());
    if (f.size() != 2 || !unescape(f[0], kopf.label) || !unescape(f[1], kopf.time))
        return false;
    f = fields(line());
    std::uint64_t stapel = 0;
    std::string teile;
    // A batch without a number is stored as -1, which number would refuse because of the sign.
    const bool ohneNummer = f.size() == 5 && f[2] == "-1";
    if (f.size() != 5 || !unescape(f[0], inhalt.kind) || !unescape(f[1], inhalt.customer) ||
        !(ohneNummer || number(f[2], stapel)) || !unescape(f[3], inhalt.digest) || !unescape(f[4], teile) ||
        !rest.empty())
        return false;
    inhalt.stapel = ohneNummer ? -1 : static_cast<std::int64_t>(stapel);
    // "a,b" gives "a" and "b". Without a further comma the end of the text stands in for it, and
    // an empty text gives no parts.
    for (std::size_t b = 0; b < teile.size();) {
        std::size_t komma = std::min(teile.find(',', b), teile.size());
        inhalt.parts.push_back(teile.substr(b, komma - b));
        b = komma + 1;
    }
    // SameBatch searches the parts with a binary search, so they must be sorted whatever order the
    // file has.
    std::sort(inhalt.parts.begin(), inhalt.parts.end());
    return true;
}

std::vector<fs::path> unanswered_records(const std::string& billingDir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A name containing ".tmp" is the remainder of an interrupted atomic write, not a record.
    for (const auto& e :
         platform::list_files(fs::path(billingDir) / kOrdner, std::string(kOffenPrefix) + "*", ec))
        if (e.name.find(".tmp") == std::string::npos)
            out.push_back(e.path);
    return out;
}

} // namespace

void BatchContent::Digest(const std::vector<std::string>& files) {
    // Emptied first, so that a file that cannot be read, which raises an exception below, leaves
    // no values of an earlier call.
    parts.clear();
    digest.clear();
    std::vector<std::string> teile;
    for (const std::string& f : files)
        teile.push_back(file_digest(f));
    // Sorting makes the digest independent of the order of the files and prepares parts for the
    // binary search.
    std::sort(teile.begin(), teile.end());
    if (teile.size() == 1) {
        digest = teile[0];
    } else {
        // The combined digest runs over the hex texts of the files' digests, not over their bytes.
        // An empty list gives the digest of no data.
        Sha256 sha;
        for (const std::string& t : teile)
            sha.add(t.data(), t.size());
        digest = sha.hex_digest();
    }
    parts = std::move(teile);
}

bool BatchContent::SameBatch(const BatchContent& o) const {
    if (SameBytes(o))
        return true;
    if (kind != o.kind || customer != o.customer)
        return false;
    // A number on either side decides: 7 and -1 are different batches unless their bytes are
    // equal.
    if (stapel >= 0 || o.stapel >= 0)
        return stapel == o.stapel;
    // Both are without a number: one file in common is enough, so parts a,b and b,c are the same
    // batch.
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) {
        return std::binary_search(o.parts.begin(), o.parts.end(), p);
    });
}

// Notes the batch together with the local time of writing. The file digests are joined by commas,
// which hex digits cannot contain, so read_unanswered can split them again.
bool UnansweredBatch::Write(const std::string& billingDir, const std::string& label, const BatchContent& c) {
    std::string out(kOffenKopf);
    out += '\n';
    out += escape(label) + "\t" + escape(platform::local_time_text("%d.%m.%Y %H:%M:%S")) + "\n";
    std::string teile;
    for (const std::string& t : c.parts)
        teile += (teile.empty() ? "" : ",") + t;
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", escape(c.kind), escape(c.customer), c.stapel, escape(c.digest),
                       escape(teile));
    try {
        fs::path ordner = fs::path(billingDir) / kOrdner;
        // The same Tmp folder as the booked record; it may exist already.
        if (::mkdir(ordner.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        platform::write_file_atomic(unanswered_path(billingDir, c), out, 0644);
    } catch (const platform::FileException&) {
        return false;
    }
    return true;
}

// Collects every record of the same batch in out.records, for RemoveRecords to take, and fills
// label and time from one of them.
bool UnansweredBatch::Find(const std::string& billingDir, const BatchContent& c, UnansweredBatch& out) {
    out = UnansweredBatch{};
    bool gleich = false;
    for (const fs::path& record : unanswered_records(billingDir)) {
        UnansweredBatch kopf;
        BatchContent inhalt;
        if (!read_unanswered(record, kopf, inhalt))
            continue; // not ours: left alone
        const bool selbe = inhalt.SameBytes(c);
        if (!selbe && !inhalt.SameBatch(c))
            continue;
        out.records.push_back(record.string());
        // The question names the batch in doubt with these very bytes when there is one.
        if (selbe && !gleich) {
            // A record with equal bytes replaces the label and time of an earlier, merely similar
            // one, and no later record replaces it.
            out.label = kopf.label;
            out.time = kopf.time;
            gleich = true;
        } else if (out.records.size() == 1) {
            // The first match supplies label and time until one with equal bytes turns up.
            out.label = kopf.label;
            out.time = kopf.time;
        }
    }
    // True when the batch is known but no record has its bytes: its content differs from what was
    // noted.
    out.changed = !out.records.empty() && !gleich;
    return !out.records.empty();
}

// Deletes the record of exactly this content; records of other versions of the batch stay. A
// missing record counts as success.
bool UnansweredBatch::Remove(const std::string& billingDir, const BatchContent& c) {
    const fs::path record = unanswered_path(billingDir, c);
    // errno is read before sync_dir, whose calls may change it.
    const bool weg = ::unlink(record.c_str()) == 0 || errno == ENOENT;
    sync_dir(record.parent_path());
    return weg;
}

bool UnansweredBatch::RemoveRecords(const std::vector<std::string>& records) {
    bool alle = true;
    // Goes on after a failure, so that as many records as possible are removed.
    for (const std::string& r : records)
        if (::unlink(r.c_str()) != 0 && errno != ENOENT)
            alle = false;
    // The records come from one folder, so syncing the parent of the first covers them all.
    if (!records.empty())
        sync_dir(fs::path(records.front()).parent_path());
    return alle;
}
