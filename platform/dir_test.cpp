/*
 * Runs the platform functions against real files, links and directories below the build tree, and
 * checks results, error codes and what is left on disk. A test that needs files first wipes and
 * recreates a directory of its own. Where a function takes its location from the environment, a
 * scoped object points the variable at that directory and puts the old value back afterwards.
 * Directory names are fixed and the environment belongs to the whole process, so two runs at once
 * in one build tree would disturb each other.
 */
#include "platform/dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::DriveType;
using platform::FileException;

namespace {

// Clears what an earlier run left, so a name must not be shared by two tests that need their files
// at the same time. The calls without an error_code throw, which fails the test instead of letting
// it run on stale files. Links inside are removed as links; their targets stay.
fs::path fresh_dir(const std::string& name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Truncates an existing file. The stream is flushed and closed when it goes out of scope, so the
// bytes can be read back as soon as the call returns.
void write(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

std::string slurp(const fs::path& p) {
    return platform::read_file(p);
}

// Directory iteration has no fixed order, hence the sort before whole lists are compared. Hidden
// names are included, so a leftover temporary file such as ".to.dat.<random>.tmp" would show up.
std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string before the variable changes, because setenv and
    // unsetenv may invalidate the pointer getenv returned. A value of nullopt removes the
    // variable.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Objects for the same variable may be nested: they are destroyed in reverse order, so each
    // one restores what the one outside it had set.
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty when the variable did not exist, which is kept apart from a variable set to an empty
    // string.
    std::optional<std::string> m_old;
};

} // namespace

TEST(Wildcard, MatchesLikeWindows) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" against "RZ1" fails at first for want of a dot; then the final ".*" is dropped and "*"
    // matches. "abc.*" shortens to "abc", which still does not match "abcd". "*a" against "banana"
    // needs backtracking: the first "a" uses up the pattern too early, so the star takes in more
    // until the last "a" fits. "Ä" is U+00C4 and folds by adding 32 to U+00E4, "ä".
    const Case cases[] = {
        {"*", "anything.txt", true},
        {"*", "", true},
        {"*.*", "RZ1", true}, // a final ".*" is optional
        {"*.*", "a.b.c", true},
        {"RZ*.*", "RZ1", true},
        {"RZ*.*", "rz1.001", true},
        {"RZ*.*", "XRZ1", false},
        {"RZ????.001", "rz1234.001", true},
        {"RZ????.001", "RZ123.001", false},
        {"RZ????.001", "RZ12345.001", false},
        {"RZ????.001", "RZ1234.002", false},
        {"*.001", "ABC.001", true},
        {"*.001", "ABC.0011", false},
        {"*.001", "ABC.001.bak", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*a", "banana", true},
        {"?", "", false},
        {"??", "ä", false}, // '?' stands for one character, not one byte
        {"?", "ä", true},
        {"MÜLLER.TXT", "müller.txt", true}, // Latin-1 letters fold too
        {"ÄRZTE*", "ärzte.dat", true},
        {"abc", "abd", false},
        {"abc.*", "abc", true},
        {"abc.*", "abcd", false},
        {"abc", "abc.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// One table serves both functions, since they apply the same rules. So '?' is accepted in a path
// component too, and "...hidden" passes because just the exact names "." and ".." are refused.
TEST(Wildcard, BarePatternsAndSafeComponents) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"RZ????.001", true}, {"abc.dat", true}, {"", false},         {".", false},        {"..", false},
        {"../x", false},      {"a/b", false},    {"a\\b", false},     {"..\\x", false},    {"a\tb", false},
        {"a\nb", false},      {"a\x7f", false},  {"Grüße.txt", true}, {"...hidden", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::is_bare_pattern(c.text), c.ok) << c.text;
        EXPECT_EQ(platform::is_safe_path_component(c.text), c.ok) << c.text;
    }
    // The explicit length keeps the NUL inside the string. Built from a plain literal it would end
    // after "a", which is a valid component.
    EXPECT_FALSE(platform::is_safe_path_component(std::string("a\0b", 3)));
}

TEST(ListFiles, RegularMatchingFilesSortedByName) {
    fs::path d = fresh_dir("list_kinds");
    write(d / "rz0002.001", "22");
    write(d / "RZ0001.001", "1");
    write(d / "rz0003.002", "333");
    write(d / "RZ001.001", "short name");
    fs::create_directory(d / "rz0004.001");
    fs::create_symlink(d / "rz0002.001", d / "rz0005.001");
    fs::create_symlink(d / "nowhere", d / "rz0007.001");
    // Listing must not open its entries: opening a FIFO for reading would block until a writer
    // came.
    ASSERT_EQ(::mkfifo((d / "rz0006.001").c_str(), 0600), 0);

    std::error_code ec;
    auto files = platform::list_files(d, "RZ????.001", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "RZ0001.001"); // byte order: upper case first
    EXPECT_EQ(files[0].path, d / "RZ0001.001");
    EXPECT_EQ(files[0].size, 1);
    EXPECT_EQ(files[1].name, "rz0002.001");
    EXPECT_EQ(files[1].size, 2);

    // With a pattern that matches any name, the four regular files appear and the other kinds
    // still do not. "RZ0001.001" precedes "RZ001.001" because the fifth byte is '0' against '1'.
    files = platform::list_files(d, "*.*", ec);
    ASSERT_FALSE(ec);
    std::vector<std::string> names;
    for (auto& f : files)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"RZ0001.001", "RZ001.001", "rz0002.001", "rz0003.002"}));
}

TEST(ListFiles, CreationTimeIsBirthTimeElseModificationTime) {
    fs::path d = fresh_dir("list_times");
    // The pause after this write lets the clock that stamps files move on, so that the two birth
    // times can differ.
    write(d / "first.dat", "a");
    ::usleep(20000);
    write(d / "second.dat", "b");
    // Modification times in the opposite order of creation.
    const std::int64_t late = 1893456000LL * 1000000000 + 123; // 2030
    const std::int64_t early = 978307200LL * 1000000000 + 456; // 2001
    // The second timespec is the modification time; UTIME_OMIT leaves the access time alone. The
    // value is split into seconds and nanoseconds, so late becomes 1893456000 and 123, and the odd
    // remainder would expose a result cut to whole seconds. A failed ASSERT leaves just the
    // lambda, not the test.
    auto set_mtime = [](const fs::path& p, std::int64_t ns) {
        struct timespec t[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    };
    set_mtime(d / "first.dat", late);
    set_mtime(d / "second.dat", early);

    std::error_code ec;
    auto files = platform::list_files(d, "*", ec);
    ASSERT_FALSE(ec);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].write_time_ns, late);
    EXPECT_EQ(files[1].write_time_ns, early);

    // Whether a birth time exists depends on the file system below the build directory, so the
    // mask in the answer decides which of the two rules can be checked.
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, (d / "first.dat").c_str(), 0, STATX_BTIME, &sx), 0);
    if (sx.stx_mask & STATX_BTIME) {
        EXPECT_EQ(files[0].creation_time_ns, sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec);
        EXPECT_GE(files[1].creation_time_ns, files[0].creation_time_ns); // created later, never earlier
        EXPECT_NE(files[0].creation_time_ns, files[0].write_time_ns);
    } else {
        EXPECT_EQ(files[0].creation_time_ns, late);
        EXPECT_EQ(files[1].creation_time_ns, early);
    }
}

TEST(ListFiles, FailuresGiveEmptyListAndCode) {
    fs::path d = fresh_dir("list_fail");
    write(d / "plain", "x");
    // One error_code is passed to all the calls, so the last one also shows that an old error does
    // not survive a success.
    std::error_code ec;
    EXPECT_TRUE(platform::list_files(d / "missing", "*", ec).empty());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(platform::list_files(d / "plain", "*", ec).empty());
    EXPECT_EQ(ec, std::errc::not_a_directory);
    // Refused by the pattern check before the directory is opened, hence invalid_argument although
    // d exists.
    EXPECT_TRUE(platform::list_files(d, "../*", ec).empty());
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_EQ(platform::list_files(d, "*", ec).size(), 1u);
    EXPECT_FALSE(ec); // a success clears an earlier error
}

// A missing parent gives ENOENT and a plain file used as a directory gives ENOTDIR; both count as
// no root. The empty path is answered without asking the system.
TEST(DriveType, MissingPathHasNoRoot) {
    fs::path d = fresh_dir("drive_missing");
    write(d / "plain", "x");
    EXPECT_EQ(platform::drive_type(d / "missing" / "x"), DriveType::no_root);
    EXPECT_EQ(platform::drive_type(d / "plain" / "x"), DriveType::no_root);
    EXPECT_EQ(platform::drive_type(""), DriveType::no_root);
}

// Looks up the real device number of the build directory in a made-up sysfs tree, so the disk's
// kind can be varied without such hardware.
TEST(DriveType, BlockDeviceKindComesFromSysfs) {
    fs::path build = TRNVL_TEST_BINARY_DIR;
    struct stat st {};
    ASSERT_EQ(::stat(build.c_str(), &st), 0);
    const std::string devno = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // Without an entry in the real sysfs the build may lie on something like tmpfs, which
    // drive_type classifies by file-system type before it gets to the tree set up here.
    if (!fs::exists(fs::path("/sys/dev/block") / devno))
        GTEST_SKIP() << "the build directory is not on a block device";

    struct Case {
        const char* disk;
        bool partition;
        const char* removable;
        DriveType expected;
    };
    // "sr0" carries removable "1" and still has to be a CD-ROM, because the name is checked before
    // the flag. For a partition the flag must be found on the parent disk.
    const Case cases[] = {
        {"sdz", true, "1", DriveType::removable},  {"sdz", true, "0", DriveType::fixed},
        {"sdz", false, "1", DriveType::removable}, {"sr0", false, "1", DriveType::cdrom},
        {"ram0", false, "0", DriveType::ramdisk},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path root = fresh_dir("drive_sys" + std::to_string(n++));
        fs::path rel = fs::path("devices/virtual/block") / c.disk;
        fs::create_directories(root / rel);
        write(root / rel / "removable", std::string(c.removable) + "\n");
        if (c.partition) {
            // The partition sits below its disk, as in sdz/sdz1. It gets a "partition" file but no
            // "removable" file, so an answer of removable proves the step up to sdz.
            rel /= std::string(c.disk) + "1";
            fs::create_directories(root / rel);
            write(root / rel / "partition", "1\n");
        }
        fs::create_directories(root / "dev/block");
        // The target is relative to the link's own directory: from dev/block, "../.." leads back
        // to root. Resolving the link yields the device directory, whose last component is the
        // name that gets classified.
        fs::create_symlink(fs::path("../..") / rel, root / "dev/block" / devno);
        // Lives for one pass of the loop, so the variable is restored before the next tree is
        // built.
        ScopedEnv sys("TRNVL_SYS_ROOT", root.string());
        EXPECT_EQ(platform::drive_type(build), c.expected) << c.disk << " partition=" << c.partition;
    }
    // A device sysfs does not know is a fixed disk.
    fs::path empty = fresh_dir("drive_sys_empty");
    ScopedEnv sys("TRNVL_SYS_ROOT", empty.string());
    EXPECT_EQ(platform::drive_type(build), DriveType::fixed);
}

// Expects a umask that clears write access for group and others, as 022 does; otherwise the fresh
// runtime directory would not count as private and the cache would be used.
TEST(PrivateTempDir, UnderRuntimeDirWithMode0700) {
    fs::path runtime = fresh_dir("ptd_runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    fs::path dir = platform::private_temp_dir();
    EXPECT_EQ(dir, runtime / "trnvl");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The shared /tmp is never taken for a runtime folder (the build itself may live below it).
    {
        ScopedEnv cache("XDG_CACHE_HOME", (runtime / "cache").string());
        // Hides the outer value until the block ends. The cache directory named above does not
        // exist yet, so this also covers its creation.
        ScopedEnv shared("XDG_RUNTIME_DIR", "/tmp");
        EXPECT_EQ(platform::private_temp_dir(), runtime / "cache" / "trnvl" / "tmp");
    }

    // A too open mode of our own directory is repaired.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(platform::private_temp_dir(), dir);
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PrivateTempDir, FallsBackToCacheWhenRuntimeDirIsNotPrivate) {
    fs::path base = fresh_dir("ptd_fallback");
    fs::create_directories(base / "runtime");
    fs::create_directories(base / "cache" / "trnvl");
    // chmod sets the mode exactly, whereas the mode of a newly created directory is reduced by the
    // umask. Stripping write access for others must then turn 0777 into 0755.
    ASSERT_EQ(::chmod((base / "cache" / "trnvl").c_str(), 0777), 0);
    ScopedEnv cache("XDG_CACHE_HOME", (base / "cache").string());
    {
        ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(platform::private_temp_dir(), base / "cache" / "trnvl" / "tmp");
    }
    ASSERT_EQ(::chmod((base / "runtime").c_str(), 0777), 0); // others could swap our directory
    ScopedEnv env("XDG_RUNTIME_DIR", (base / "runtime").string());
    fs::path dir = platform::private_temp_dir();
    EXPECT_EQ(dir, base / "cache" / "trnvl" / "tmp");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((base / "cache" / "trnvl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u); // nobody else may rename our directory away
    // The runtime directory is judged before anything is created in it, so a rejected one stays
    // empty.
    EXPECT_FALSE(fs::exists(base / "runtime" / "trnvl"));
}

// Once the runtime directory itself is accepted, trouble with "trnvl" inside it is an error and
// does not lead to the cache directory.
TEST(PrivateTempDir, RefusesLinksFilesAndForeignDirectories) {
    fs::path runtime = fresh_dir("ptd_refuse");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    fs::create_directories(runtime / "elsewhere");
    // A mode other than 0700 makes a followed link visible: closing the directory through it would
    // change 0755 on the target.
    ASSERT_EQ(::chmod((runtime / "elsewhere").c_str(), 0755), 0);
    fs::create_directory_symlink(runtime / "elsewhere", runtime / "trnvl");
    EXPECT_THROW(platform::private_temp_dir(), FileException);
    EXPECT_TRUE(fs::is_symlink(runtime / "trnvl"));
    struct stat st {};
    ASSERT_EQ(::stat((runtime / "elsewhere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // the link's target was not touched

    fs::remove(runtime / "trnvl");
    write(runtime / "trnvl", "not a directory");
    EXPECT_THROW(platform::private_temp_dir(), FileException);

    if (::geteuid() == 0) { // only root can hand a directory to someone else
        fs::remove(runtime / "trnvl");
        fs::create_directory(runtime / "trnvl");
        ASSERT_EQ(::chown((runtime / "trnvl").c_str(), 65534, 65534), 0);
        // Root can open the foreign directory without trouble, so it is the comparison of the
        // owner with the effective user that has to refuse it.
        EXPECT_THROW(platform::private_temp_dir(), FileException);
    }
}

// Checks the directory rules on a path given by the caller, with no environment variable involved.
// Creating, closing again, a link and a plain file are tried in turn.
TEST(PrivateDir, MadePrivateAndNeverThroughALink) {
    fs::path base = fresh_dir("private_dir");
    fs::path d = base / "eigen";
    platform::make_private_dir(d);
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
    platform::make_private_dir(d); // an existing one is closed again
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    fs::create_directories(base / "fremd");
    ASSERT_EQ(::chmod((base / "fremd").c_str(), 0755), 0);
    fs::create_directory_symlink(base / "fremd", base / "link");
    EXPECT_THROW(platform::make_private_dir(base / "link"), FileException);
    ASSERT_EQ(::stat((base / "fremd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    write(base / "datei", "x");
    EXPECT_THROW(platform::make_private_dir(base / "datei"), FileException);
}

TEST(PrivateTempFile, CreatesUniqueFilesExclusively) {
    fs::path runtime = fresh_dir("ptf");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    platform::File a = platform::create_private_temp_file("dds", ".tmp");
    platform::File b = platform::create_private_temp_file("dds", ".tmp");
    EXPECT_NE(a.path(), b.path());
    // Pointers are listed because an initializer list of File values would have to copy them.
    for (const platform::File* f : {&a, &b}) {
        fs::path p = f->path();
        EXPECT_EQ(p.parent_path(), runtime / "trnvl");
        EXPECT_EQ(p.filename().string().rfind("dds", 0), 0u);
        EXPECT_EQ(p.extension(), ".tmp");
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    a.write("data", 4);
    // Read through a second open while a is still open, so the written bytes must reach the file
    // without waiting for close.
    EXPECT_EQ(slurp(a.path()), "data");

    EXPECT_THROW(platform::create_private_temp_file("../x"), FileException);
    EXPECT_THROW(platform::create_private_temp_file("x", "/y"), FileException);
    // Both bad names are refused before a file is created, so just a and b are there.
    EXPECT_EQ(names_in(runtime / "trnvl").size(), 2u);
}

TEST(MoveFile, ReplacesOnlyWhenAsked) {
    struct Case {
        bool target_exists;
        bool replace;
        bool source_exists;
        bool ok;
        std::errc err;
    };
    // The err column counts for failing cases alone. Replace without an existing target is a plain
    // move and succeeds.
    const Case cases[] = {
        {false, false, true, true, {}},
        {true, false, true, false, std::errc::file_exists},
        {true, true, true, true, {}},
        {false, true, true, true, {}},
        {false, false, false, false, std::errc::no_such_file_or_directory},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path d = fresh_dir("move" + std::to_string(n++));
        if (c.source_exists)
            write(d / "from.dat", "source");
        if (c.target_exists)
            write(d / "to.dat", "target");
        std::error_code ec;
        // Source and target share a directory, so the rename settles the outcome and the copy
        // across file systems does not come into play.
        bool ok = platform::move_file(d / "from.dat", d / "to.dat", c.replace, ec);
        // n was already advanced when the directory was named, so n - 1 is the index of the
        // current case.
        SCOPED_TRACE("case " + std::to_string(n - 1));
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_FALSE(ec);
            EXPECT_EQ(slurp(d / "to.dat"), "source");
            // The old name must be gone too, also where the move is done by a hard link followed
            // by an unlink.
            EXPECT_EQ(names_in(d), std::vector<std::string>{"to.dat"});
        } else {
            EXPECT_EQ(ec, c.err);
            if (c.source_exists) {
                EXPECT_EQ(slurp(d / "from.dat"), "source");
            }
            if (c.target_exists) {
                EXPECT_EQ(slurp(d / "to.dat"), "target");
            }
        }
    }
}

TEST(CopyFile, CopiesBytesAndKeepsExistingTargetWhenAsked) {
    fs::path d = fresh_dir("copy");
    std::string data;
    // The copy buffer holds 65536 bytes, so this makes three full blocks and a last one of 3392
    // bytes that ends the loop. As 7 is odd, i * 7 runs through all 256 byte values.
    for (int i = 0; i < 200000; ++i) // more than one buffer, every byte value
        data.push_back(static_cast<char>(i * 7));
    write(d / "src.bin", data);
    // A time far in the past cannot be mistaken for the moment at which the copy was written.
    struct timespec t[2] = {{0, UTIME_OMIT}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d / "src.bin").c_str(), t, 0), 0);
    write(d / "old.bin", "old");

    std::error_code ec;
    EXPECT_FALSE(platform::copy_file(d / "src.bin", d / "old.bin", true, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(slurp(d / "old.bin"), "old");

    EXPECT_TRUE(platform::copy_file(d / "src.bin", d / "old.bin", false, ec)) << ec.message();
    EXPECT_EQ(slurp(d / "old.bin"), data);
    // With no target in the way, fail_if_exists must not hinder the copy; this goes through the
    // rename that refuses to replace.
    EXPECT_TRUE(platform::copy_file(d / "src.bin", d / "new.bin", true, ec)) << ec.message();
    EXPECT_EQ(slurp(d / "new.bin"), data);
    platform::FileStatus st;
    ASSERT_TRUE(platform::stat_path(d / "new.bin", st));
    EXPECT_EQ(st.write_time_ns, 978307200LL * 1000000000); // the copy keeps its modification time
    EXPECT_EQ(slurp(d / "src.bin"), data);

    EXPECT_FALSE(platform::copy_file(d / "missing", d / "other.bin", false, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // The temporary file is created beside the target, so a missing target directory already fails
    // there, before data is copied.
    EXPECT_FALSE(platform::copy_file(d / "src.bin", d / "nodir" / "x.bin", false, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // Nothing half-written is left beside the targets.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"new.bin", "old.bin", "src.bin"}));
}
