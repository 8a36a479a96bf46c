/*
 * Runs the file handle and the whole-file helpers against real files under the test build's
 * folder. Each test empties a folder of its own, prepares its files with the standard library and
 * then checks contents, error details or the number of files left. Leftovers of an earlier run
 * therefore cannot affect the counts or the exclusive creation.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::File;
using platform::FileException;

namespace {

fs::path fresh_dir(const char* name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(File, ReadsAtOffsetAndReportsSizeAndName) {
    fs::path d = fresh_dir("file_read");
    std::ofstream(d / "a.dat") << "0123456789";
    File f(d / "a.dat", File::Mode::read);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(f.name(), "a.dat");
    char buf[8] = {};
    // Offset 7 in a 10-byte file leaves 3 bytes, though 8 are asked for.
    EXPECT_EQ(f.read_at(7, buf, 8), 3u); // short only at end of file
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f.read_at(2, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_TRUE(f.status().regular);
}

TEST(File, OpenFailuresCarryCauseErrnoAndPath) {
    fs::path d = fresh_dir("file_fail");
    try {
        File f(d / "missing", File::Mode::read);
        FAIL() << "opened a missing file";
    } catch (const FileException& e) {
        EXPECT_EQ(e.m_cause, FileException::fileNotFound);
        EXPECT_EQ(e.m_lOsError, ENOENT);
        EXPECT_EQ(e.m_strFileName, (d / "missing").string());
    }
    // Opening a directory for reading succeeds at system level; the constructor's own type check
    // refuses it.
    EXPECT_THROW(File(d, File::Mode::read), FileException); // a directory is not a file
}

TEST(File, ExclusiveCreateRefusesExistingNamesAndLinks) {
    fs::path d = fresh_dir("file_excl");
    std::ofstream(d / "x") << "old";
    EXPECT_THROW(File(d / "x", File::Mode::create_exclusive), FileException);
    // The link dangles on purpose: following it would create the target, which the last check
    // would notice.
    fs::create_symlink(d / "target", d / "link");
    EXPECT_THROW(File(d / "link", File::Mode::create_exclusive), FileException);
    EXPECT_FALSE(fs::exists(d / "target"));
}

TEST(File, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    fs::path d = fresh_dir("file_atomic");
    platform::write_file_atomic(d / "s.ini", "first");
    platform::write_file_atomic(d / "s.ini", "second, longer");
    EXPECT_EQ(platform::read_file(d / "s.ini"), "second, longer");
    int count = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(d))
        ++count;
    // A temporary file left behind by either write would raise the count.
    EXPECT_EQ(count, 1);
    EXPECT_THROW(platform::write_file_atomic(d / "nodir" / "s.ini", "x"), FileException);

    // The temporary name beside a target of the longest name a folder takes must fit as well.
    const std::string lang = std::string(251, 'l') + ".err";
    // This name has 255 bytes, the Linux limit, so it must give up as many bytes as the suffix
    // needs.
    platform::write_file_atomic(d / lang, "note");
    platform::write_file_atomic(d / lang, "new note");
    EXPECT_EQ(platform::read_file(d / lang), "new note");
    count = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(d))
        ++count;
    // Only s.ini and the long name remain.
    EXPECT_EQ(count, 2);
}
