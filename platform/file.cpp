/*
 * Wraps POSIX descriptors in an owning handle and builds whole-file reads and atomic replacement
 * on top of it. Opening a path yields a descriptor that is kept only if it belongs to a regular
 * file; from then on m_fd is either that descriptor or -1, and closing or moving out resets it.
 * Failed file operations turn errno into a cause and throw it with the path, while stat_path
 * reports failure as false. Sequential read, write and seek share the descriptor's file position;
 * read_at leaves it alone.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Nanoseconds since 1970; 64 bits reach about 292 years either way. The nanosecond part counts
// forward even before 1970, so -1 s and 500000000 ns give -500000000.
std::int64_t to_ns(const struct statx_timestamp& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Serves both an open descriptor (empty path with AT_EMPTY_PATH) and a path. On failure out is
// untouched and errno holds the reason.
bool fill_status(int dirfd, const char* path, int flags, FileStatus& out) {
    struct statx sx {};
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    out.size = static_cast<std::int64_t>(sx.stx_size);
    out.write_time_ns = to_ns(sx.stx_mtime);
    // The mask tells whether the file system supplied a birth time; without that bit the field
    // means nothing.
    out.creation_time_ns = (sx.stx_mask & STATX_BTIME) ? to_ns(sx.stx_btime) : out.write_time_ns;
    out.regular = S_ISREG(sx.stx_mode);
    return true;
}

} // namespace

FileException::Cause cause_from_errno(int err) {
    switch (err) {
    case ENOENT:
        return FileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return FileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENXIO: // not a regular file: a FIFO, socket or device
    case EEXIST:
    case EISDIR:
        return FileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return FileException::diskFull;
    case EIO:
        return FileException::hardIO;
    // Running out of descriptors (EMFILE), for one, ends here; the exact errno stays in
    // m_lOsError.
    default:
        return FileException::generic;
    }
}

FileException::FileException(Cause cause, int osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {
    // Built from the member, because the parameter has already been moved from.
    m_what = m_strFileName + ": " + std::strerror(osError);
}

static FileException file_error(int err, const std::string& path) {
    return FileException(cause_from_errno(err), err, path);
}

File::File(const std::filesystem::path& path, Mode mode) : m_path(path.string()) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::read:
        flags |= O_RDONLY;
        break;
    case Mode::read_write:
        flags |= O_RDWR;
        break;
    case Mode::create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::create_exclusive:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    // Names come from control files, containers, settings and file dialogs: opening a FIFO or a
    // device without O_NONBLOCK could wait for ever for a peer, so only a regular file is kept.
    do {
        m_fd = ::open(m_path.c_str(), flags | O_NONBLOCK, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        throw file_error(errno, m_path);
    struct stat st {};
    // Checked on the descriptor rather than the path, so the answer is about the file actually
    // opened, even if the name changes meanwhile.
    int refused = ::fstat(m_fd, &st) != 0 ? errno
                  : S_ISDIR(st.st_mode)   ? EISDIR
                  : !S_ISREG(st.st_mode)  ? ENXIO
                                          : 0;
    // O_NONBLOCK was needed only for the open; the other status flags are read back and kept.
    if (refused == 0 && ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refused = errno;
    if (refused != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is released
        // here. The error was saved in refused first, as close may change errno.
        close();
        throw file_error(refused, m_path);
    }
}

File::~File() {
    close();
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    // Ownership has passed on; otherwise both destructors would close the same descriptor.
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    // Without this check, self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

std::string File::name() const {
    return std::filesystem::path(m_path).filename().string();
}

std::int64_t File::size() const {
    return status().size;
}

FileStatus File::status() const {
    FileStatus st;
    // An unopened File reports EBADF; the check comes first because errno would be stale without a
    // system call.
    if (m_fd < 0 || !fill_status(m_fd, "", AT_EMPTY_PATH, st))
        throw file_error(m_fd < 0 ? EBADF : errno, m_path);
    return st;
}

std::size_t File::read_at(std::int64_t offset, void* buf, std::size_t n) const {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        // pread takes its own offset, so bytes already read are added to it after a short read.
        ssize_t r = ::pread(m_fd, p + done, n - done, offset + static_cast<std::int64_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw file_error(errno, m_path);
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

// Continues from the descriptor's position and repeats short reads, so a count below n means end
// of file; read_file relies on that.
std::size_t File::read(void* buf, std::size_t n) {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::read(m_fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw file_error(errno, m_path);
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void File::write(const void* buf, std::size_t n) {
    std::size_t done = 0;
    auto* p = static_cast<const char*>(buf);
    while (done < n) {
        ssize_t r = ::write(m_fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw file_error(errno, m_path);
        }
        // A write may take only part of the data; the next round sends the rest.
        done += static_cast<std::size_t>(r);
    }
}

// Returns the new position from the start of the file, whatever whence was; seek(0, SEEK_END) thus
// gives the size.
std::int64_t File::seek(std::int64_t offset, int whence) {
    off_t r = ::lseek(m_fd, offset, whence);
    if (r < 0)
        throw file_error(errno, m_path);
    return r;
}

void File::sync() {
    if (::fsync(m_fd) != 0)
        throw file_error(errno, m_path);
}

void File::close() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second close, and the destructor after it, do nothing.
        m_fd = -1;
    }
}

std::string read_file(const std::filesystem::path& path) {
    File f(path, File::Mode::read);
    std::string data;
    char buf[65536];
    for (;;) {
        std::size_t n = f.read(buf, sizeof buf);
        data.append(buf, n);
        // A file of exactly 65536 bytes fills the buffer once, then a second read returns 0 and
        // ends the loop.
        if (n < sizeof buf)
            break;
    }
    return data;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned new_mode) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::random_device rd;
    std::filesystem::path tmp;
    File out;
    for (int attempt = 0;; ++attempt) {
        // The target's name, cut where needed so that the temporary name fits the folder too.
        const std::string suffix = ".tmp" + std::to_string(::getpid()) + "." + std::to_string(rd());
        std::string name = path.filename().string();
        // With NAME_MAX 255 and a 15-byte suffix, a 255-byte name is cut to 240; shorter names
        // that fit stay whole.
        name.resize(std::min<std::size_t>(name.size(), NAME_MAX - suffix.size()));
        tmp = dir / (name + suffix);
        try {
            out = File(tmp, File::Mode::create_exclusive);
            break;
        } catch (const FileException& e) {
            // Only a name collision is worth another random suffix, and the 18th in a row gives
            // up. The error names the target, since the caller never chose the temporary name.
            if (e.m_lOsError != EEXIST || attempt > 16)
                throw FileException(e.m_cause, e.m_lOsError, path.string());
        }
    }
    try {
        struct stat old {};
        mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : static_cast<mode_t>(new_mode);
        // Set on the descriptor because the mode given to open is subject to the umask, and before
        // the rename so that the target never appears with other rights.
        if (::fchmod(out.fd(), mode) != 0)
            throw file_error(errno, path.string());
        out.write(content.data(), content.size());
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on incomplete content.
        out.sync();
        out.close();
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            throw file_error(errno, path.string());
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so a folder that cannot be opened raises no error.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// A final link is described itself, so regular is false for it.
bool stat_path(const std::filesystem::path& path, FileStatus& out) {
    return fill_status(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, out);
}

std::string system_error_text(int code) {
    // The texts the user of a German Windows installation knows for these failures.
    switch (code) {
    case 0:
        return "Der Vorgang wurde erfolgreich beendet.";
    case ENOENT:
        return "Das System kann die angegebene Datei nicht finden.";
    case ENOTDIR:
        return "Das System kann den angegebenen Pfad nicht finden.";
    case EACCES:
    case EPERM:
        return "Zugriff verweigert";
    case EROFS:
        return "Der Datenträger ist schreibgeschützt.";
    case EEXIST:
        return "Die Datei ist bereits vorhanden.";
    case EISDIR:
        return "Der angegebene Name ist ein Verzeichnis.";
    case EBUSY:
        return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet "
               "wird.";
    case ENOSPC:
    case EDQUOT:
        return "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.";
    case EIO:
        return "Das Gerät kann den angegebenen Befehl nicht erkennen oder ein E/A-Fehler ist aufgetreten.";
    case ENAMETOOLONG:
        return "Der Dateiname oder die Erweiterung ist zu lang.";
    case EINVAL:
        return "Falscher Parameter.";
    case EMFILE:
    case ENFILE:
        return "Das System kann die Datei nicht öffnen.";
    case ENOMEM:
        return "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten.";
    case ENODEV:
    case ENXIO:
        return "Das Gerät ist nicht bereit.";
    case ELOOP:
        return "Der Name der Datei kann vom System nicht aufgelöst werden.";
    case EXDEV:
        return "Das System kann die Datei nicht auf ein anderes Laufwerk verschieben.";
    // Lets the caller detect an unknown code and choose its own wording.
    default:
        return {};
    }
}

} // namespace platform
