#include "platform/dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// ---- wildcard matching -------------------------------------------------------------------

// Decodes UTF-8 into code points so that '?' stands for one character. A byte that does not
// start a valid sequence stays a unit of its own, kept apart from real code points.
constexpr char32_t kRawByte = 0x110000;

std::u32string decode_units(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : len == 4 ? (b & 0x07) : b;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(kRawByte + b);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Case folding as Windows file names see it, limited to ASCII and the Latin-1 letters.
char32_t fold(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    return c;
}

bool match_units(const std::u32string& p, const std::u32string& n) {
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::u32string::npos, star_n = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            star_n = ni;
        } else if (pi < p.size() && (p[pi] == U'?' || fold(p[pi]) == fold(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++star_n;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

bool has_control_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::error_code errno_code(int err) {
    return {err, std::generic_category()};
}

// ---- small file helpers ------------------------------------------------------------------

std::int64_t to_ns(const struct statx_timestamp& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string random_part() {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    std::string s;
    for (int i = 0; i < 12; ++i) {
        s.push_back(digits[v % 36]);
        v /= 36;
    }
    return s;
}

void sync_dir_of(const fs::path& p) {
    fs::path dir = p.parent_path();
    if (dir.empty())
        dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Renames without ever replacing an existing target. File systems without the no-replace
// flag (NFS among them) get a hard link, which fails just as atomically on an existing name.
int rename_noreplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from, to) != 0)
        return errno;
    if (::unlink(from) != 0) {
        int err = errno;
        ::unlink(to); // keep the source as the one name of the data
        return err;
    }
    return 0;
}

// Copies from's bytes, permission bits and times into a new hidden file beside to and puts it
// in place, replacing to or not. On failure nothing is left behind and to is untouched.
bool copy_into_place(const fs::path& from, const fs::path& to, bool replace, std::error_code& ec) {
    fs::path tmp;
    try {
        File in(from, File::Mode::read);
        struct stat src {};
        if (::fstat(in.fd(), &src) != 0)
            throw FileException(cause_from_errno(errno), errno, from.string());
        if (!S_ISREG(src.st_mode))
            throw FileException(FileException::accessDenied, EINVAL, from.string());

        fs::path dir = to.parent_path();
        if (dir.empty())
            dir = ".";
        File out;
        for (int attempt = 0;; ++attempt) {
            tmp = dir / ("." + to.filename().string() + "." + random_part() + ".tmp");
            try {
                out = File(tmp, File::Mode::create_exclusive);
                break;
            } catch (const FileException& e) {
                if (e.m_lOsError != EEXIST || attempt >= 16) {
                    tmp.clear();
                    throw;
                }
            }
        }
        std::string buf(1 << 16, '\0');
        for (;;) {
            std::size_t n = in.read(buf.data(), buf.size());
            out.write(buf.data(), n);
            if (n < buf.size())
                break;
        }
        ::fchmod(out.fd(), src.st_mode & 0777);
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(out.fd(), times);
        out.sync();
        out.close();

        int err = replace ? (::rename(tmp.c_str(), to.c_str()) == 0 ? 0 : errno)
                          : rename_noreplace(tmp.c_str(), to.c_str());
        if (err != 0) {
            ::unlink(tmp.c_str());
            ec = errno_code(err);
            return false;
        }
        sync_dir_of(to);
        ec.clear();
        return true;
    } catch (const FileException& e) {
        if (!tmp.empty())
            ::unlink(tmp.c_str());
        ec = errno_code(e.m_lOsError);
        return false;
    }
}

// ---- drive types -------------------------------------------------------------------------

// File-system magic numbers not every kernel header carries.
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kCephMagic = 0x00C36400;
constexpr unsigned long kAfsMagic = 0x5346414F;
constexpr unsigned long kCodaMagic = 0x73757245;
constexpr unsigned long kNcpMagic = 0x564C;
constexpr unsigned long kUdfMagic = 0x15013346;

fs::path sys_root() {
    const char* env = std::getenv("TRNVL_SYS_ROOT");
    return env && *env ? fs::path(env) : fs::path("/sys");
}

std::string read_first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// mountinfo escapes blanks and backslashes in paths as octal.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool octal = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + k];
                octal = octal && c >= '0' && c <= '7';
                v = v * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// File-system type and source of the mount that holds device dev, from the process's mount table.
bool find_mount(dev_t dev, std::string& fstype, std::string& source) {
    std::ifstream in("/proc/self/mountinfo");
    std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (!rest.empty()) {
            std::size_t sp = rest.find(' ');
            fields.push_back(rest.substr(0, sp));
            rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
        }
        if (fields.size() < 3 || fields[2] != want)
            continue;
        auto dash = std::find(fields.begin() + 3, fields.end(), "-");
        if (dash == fields.end() || fields.end() - dash < 3)
            continue;
        fstype = std::string(dash[1]);
        source = unescape_mount_field(dash[2]);
        return true;
    }
    return false;
}

// Classifies a block device by its entry in sysfs: the whole disk's removable flag decides,
// RAM disks and optical drives are known by their names.
DriveType block_device_type(dev_t dev) {
    std::error_code ec;
    fs::path link =
        sys_root() / "dev" / "block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    fs::path node = fs::canonical(link, ec);
    if (ec)
        return DriveType::fixed; // no block device behind it (overlay, btrfs subvolume, ...)
    if (fs::exists(node / "partition", ec))
        node = node.parent_path();
    std::string name = node.filename().string();
    if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0)
        return DriveType::ramdisk;
    if (name.rfind("sr", 0) == 0)
        return DriveType::cdrom;
    return read_first_line(node / "removable") == "1" ? DriveType::removable : DriveType::fixed;
}

// ---- private temporary directory ---------------------------------------------------------

FileException temp_dir_error(int err, const fs::path& p) {
    return FileException(cause_from_errno(err), err, p.string());
}

bool is_private_base(const char* dir) {
    if (!dir || dir[0] != '/')
        return false;
    struct stat st {};
    return ::lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

// Creates dir (0700) unless it exists, then makes sure it is a real directory of ours, without
// following a link at any point. Its mode is set to exactly 0700 (private) or stripped of write
// access for others (a parent nobody else may rename things in).
void make_own_dir(const fs::path& dir, bool make_private) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw temp_dir_error(errno, dir);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw temp_dir_error(errno == ELOOP ? EACCES : errno, dir);
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (st.st_uid != ::geteuid())
        err = EACCES;
    else if (make_private && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        err = errno;
    else if (!make_private && (st.st_mode & 022) != 0 && ::fchmod(fd, st.st_mode & 07755) != 0)
        err = errno;
    ::close(fd);
    if (err != 0)
        throw temp_dir_error(err, dir);
}

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd pw {};
    struct passwd* res = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] == '/')
        return res->pw_dir;
    return {};
}

} // namespace

// ---- public functions ----------------------------------------------------------------------

bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::u32string p = decode_units(pattern);
    std::u32string n = decode_units(name);
    if (match_units(p, n))
        return true;
    // A final ".*" is optional, as in "RZ*.*" matching "RZ1" and "*.*" matching everything.
    if (p.size() >= 2 && p[p.size() - 2] == U'.' && p.back() == U'*') {
        p.resize(p.size() - 2);
        return match_units(p, n);
    }
    return false;
}

bool is_bare_pattern(std::string_view pattern) {
    return !pattern.empty() && pattern != "." && pattern != ".." &&
           pattern.find_first_of("/\\") == std::string_view::npos && !has_control_char(pattern);
}

bool is_safe_path_component(std::string_view part) {
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of("/\\") == std::string_view::npos && !has_control_char(part);
}

std::vector<DirEntry> list_files(const fs::path& dir, std::string_view pattern, std::error_code& ec) {
    ec.clear();
    if (!is_bare_pattern(pattern)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        ec = errno_code(errno);
        return {};
    }
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ec = errno_code(errno);
        ::close(dfd);
        return {};
    }
    std::vector<DirEntry> out;
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (!de) {
            if (errno != 0) {
                ec = errno_code(errno);
                out.clear();
            }
            break;
        }
        std::string_view name = de->d_name;
        if (name == "." || name == "..")
            continue;
        if (de->d_type != DT_REG && de->d_type != DT_UNKNOWN)
            continue;
        if (!wildcard_match(pattern, name))
            continue;
        struct statx sx {};
        if (::statx(dfd, de->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
                    &sx) != 0)
            continue; // vanished since it was listed
        if (!S_ISREG(sx.stx_mode))
            continue;
        DirEntry e;
        e.name = std::string(name);
        e.path = dir / e.name;
        e.size = static_cast<std::int64_t>(sx.stx_size);
        e.write_time_ns = to_ns(sx.stx_mtime);
        e.creation_time_ns = (sx.stx_mask & STATX_BTIME) ? to_ns(sx.stx_btime) : e.write_time_ns;
        out.push_back(std::move(e));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

DriveType drive_type(const fs::path& path) {
    if (path.empty())
        return DriveType::no_root;
    struct statfs sf {};
    if (::statfs(path.c_str(), &sf) != 0)
        return errno == ENOENT || errno == ENOTDIR ? DriveType::no_root : DriveType::unknown;
    auto type = static_cast<unsigned long>(sf.f_type);
    switch (type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kCifsMagic:
    case kSmb2Magic:
    case V9FS_MAGIC:
    case kCephMagic:
    case kAfsMagic:
    case kCodaMagic:
    case kNcpMagic:
        return DriveType::remote;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return DriveType::ramdisk;
    case ISOFS_SUPER_MAGIC:
    case kUdfMagic:
        return DriveType::cdrom;
    default:
        break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? DriveType::no_root : DriveType::unknown;
    dev_t dev = st.st_dev;
    if (type == kFuseMagic) {
        // FUSE mounts are network shares (sshfs, gvfs, rclone, ...) unless backed by a block
        // device, as an NTFS stick through ntfs-3g is.
        std::string fstype, source;
        struct stat src {};
        if (!find_mount(dev, fstype, source) || fstype != "fuseblk" || ::stat(source.c_str(), &src) != 0 ||
            !S_ISBLK(src.st_mode))
            return DriveType::remote;
        dev = src.st_rdev;
    }
    return block_device_type(dev);
}

fs::path private_temp_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (is_private_base(runtime)) {
        fs::path dir = fs::path(runtime) / "trnvl";
        make_own_dir(dir, true);
        return dir;
    }
    fs::path cache;
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    if (xdg_cache && xdg_cache[0] == '/') {
        cache = xdg_cache;
    } else {
        fs::path home = home_dir();
        if (home.empty())
            throw FileException(FileException::badPath, ENOENT, "$HOME");
        cache = home / ".cache";
    }
    // The user's cache directory is left as the user has it; our own directory in it must be
    // closed to others, or someone could swap the temporary directory between check and use.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        throw temp_dir_error(errno, cache);
    make_own_dir(cache / "trnvl", false);
    fs::path dir = cache / "trnvl" / "tmp";
    make_own_dir(dir, true);
    return dir;
}

void make_private_dir(const fs::path& dir) {
    make_own_dir(dir, true);
}

File create_private_temp_file(std::string_view prefix, std::string_view suffix) {
    if (prefix.find_first_of("/\\") != std::string_view::npos ||
        suffix.find_first_of("/\\") != std::string_view::npos || has_control_char(prefix) ||
        has_control_char(suffix))
        throw FileException(FileException::badPath, EINVAL, std::string(prefix) + std::string(suffix));
    fs::path dir = private_temp_dir();
    for (int attempt = 0;; ++attempt) {
        fs::path p = dir / (std::string(prefix) + random_part() + std::string(suffix));
        try {
            return File(p, File::Mode::create_exclusive);
        } catch (const FileException& e) {
            if (e.m_lOsError != EEXIST || attempt >= 100)
                throw;
        }
    }
}

bool move_file(const fs::path& from, const fs::path& to, bool replace, std::error_code& ec) {
    ec.clear();
    int err = replace ? (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno)
                      : rename_noreplace(from.c_str(), to.c_str());
    if (err == 0)
        return true;
    if (err != EXDEV) {
        ec = errno_code(err);
        return false;
    }
    // Another file system: copy into place first, so the source goes only once the copy is whole.
    if (!copy_into_place(from, to, replace, ec))
        return false;
    if (::unlink(from.c_str()) != 0) {
        // Both copies stay: the data exists twice rather than not at all, and the caller learns why.
        ec = errno_code(errno);
        return false;
    }
    return true;
}

bool copy_file(const fs::path& from, const fs::path& to, bool fail_if_exists, std::error_code& ec) {
    ec.clear();
    struct stat st {};
    if (fail_if_exists && ::lstat(to.c_str(), &st) == 0) {
        ec = errno_code(EEXIST); // spare copying data that could never be put in place
        return false;
    }
    return copy_into_place(from, to, !fail_if_exists, ec);
}

} // namespace platform
