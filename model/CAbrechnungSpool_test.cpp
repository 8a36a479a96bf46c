/*
 * Checks how a billing batch is found, copied and marked as sent, how a removable drive is
 * detected, and how dates, totals and the file pattern come out, all without an upload. Each file
 * test builds its own scratch directory and runs the real file operations there. Prompts are
 * answered from a script and their texts compared; profile values are written through a CClientApp
 * that the spool functions then read. In the marking tests OpenSpool must come before MarkSent,
 * because it makes the work copy that MarkSent leaves or deletes.
 */
#include "model/CAbrechnungSpool.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using platform::PromptAnswer;

namespace {

// The smallest kind: the pure operations answered, everything else from the base.
class TestSpool : public CAbrechnungSpool {
public:
    int GetStapelNr() override { return 1; }
    std::string GetErstellDatum() override { return {}; }
    int GetLetzteStapelNr() override { return -1; }
    // With the base versions overridden by empty bodies, a TestSpool starts no worker thread and
    // books nothing.
    void Send() override {}
    void OnSendDone() override {}
};

// Creation times are coarse on some file systems: wait until the next file is surely younger.
void next_tick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Only the name and the creation time are set; OldestEntry compares nothing but the time.
platform::DirEntry entry(const char* name, std::int64_t ns) {
    platform::DirEntry e;
    e.name = name;
    e.creation_time_ns = ns;
    return e;
}

} // namespace

TEST(FindOldest, OldestRegularFileOfThePatternWins) {
    fs::path d = scratch("spool_find");
    // The names run against the ages: RZ0002 is older than RZ0001, so a choice by name would pick
    // the wrong file.
    write_file(d / "RZ0002.001", "older");
    // With equal times OldestEntry keeps the first entry listed, and the result would hang on the
    // listing order instead of the age.
    next_tick();
    write_file(d / "RZ0001.001", "younger");
    fs::create_directory(d / "RZ0000.001");                 // a directory is neither counted nor chosen
    fs::create_symlink(d / "RZ0002.001", d / "RZ0003.001"); // nor is a link
    write_file(d / "RZ0004.002", "other pattern");

    std::string found;
    // Five entries lie there and two count: the directory and the link are no regular files, and
    // RZ0004.002 does not fit the pattern.
    EXPECT_EQ(FindOldest(found, d.string() + "/RZ????.001"), 2);
    EXPECT_EQ(found, (d / "RZ0002.001").string());

    // The same string is passed again, still holding the path of the first search; no match must
    // clear it and is not an error.
    EXPECT_EQ(FindOldest(found, d.string() + "/*.CHZ"), 0);
    EXPECT_EQ(found, "");
}

TEST(FindOldest, MissingDirectoryRaisesTheSearchError) {
    fs::path d = scratch("spool_find_missing");
    // The old value shows that FindOldest clears its result before it searches, so a caller who
    // catches the error holds no outdated path.
    std::string found = "stale";
    try {
        FindOldest(found, (d / "missing").string() + "/*.*");
        FAIL() << "no error";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -19);
        // FindOldest turns ENOENT into ENOTDIR before it asks for the system text, so a missing
        // directory is reported as a path that was not found.
        EXPECT_EQ(e.m_text, "Das System kann den angegebenen Pfad nicht finden.");
    }
    EXPECT_EQ(found, "");
}

TEST(FindOldest, WholeCreationTimesDecideAndTiesGoToTheFirstName) {
    // The second entry is older by a whole 64-bit compare; a 32-bit slice of bits 16-47 would
    // have wrapped to 0 for the first and taken it.
    const std::int64_t older = (std::int64_t{1} << 48) - (std::int64_t{1} << 16);
    // In hexadecimal, older is FFFFFFFF0000 with all of bits 16-47 set, and newer is 1000000000000
    // with none of them set.
    const std::int64_t newer = std::int64_t{1} << 48;
    EXPECT_EQ(OldestEntry({entry("a", newer), entry("b", older)}), 1u);
    // Times closer than 65536 * 100 ns are still told apart.
    EXPECT_EQ(OldestEntry({entry("a", 1000), entry("b", 999)}), 1u);
    // The comparison is a strict "less than": b with 5 does not displace a with 5, so index 0
    // stays.
    EXPECT_EQ(OldestEntry({entry("a", 5), entry("b", 5), entry("c", 7)}), 0u);
}

TEST(CAbrechnungSpool, OpenSpoolCopiesTheOldestBesideIt) {
    TestHives hives("spool_open_hives");
    CClientApp app;
    fs::path d = scratch("spool_open");
    write_file(d / "RZ0001.001", "batch one");
    next_tick();
    write_file(d / "RZ0002.001", "batch two");

    TestSpool job;
    EXPECT_EQ(job.OpenSpool(d.string(), "RZ????.001"), (d / "RZ0001.001").string());
    EXPECT_EQ(job.m_anzahlDateien, 2);
    // OpenSpool appends the missing slash; GetSuchmuster relies on it, since it merely joins
    // directory and pattern.
    EXPECT_EQ(job.m_spoolDir, d.string() + "/");
    EXPECT_EQ(job.GetSuchmuster(), d.string() + "/RZ????.001");
    EXPECT_EQ(job.m_workFile, (d / "RZ0001.~RZ").string());
    EXPECT_EQ(job.m_uploadFile, job.m_workFile);
    EXPECT_EQ(read_file(d / "RZ0001.~RZ"), "batch one");

    // An empty directory argument takes the profile's billing directory.
    fs::path other = scratch("spool_open_profile");
    write_file(other / "x.CHZ", "chz");
    // OpenSpool reads this value through the application object; without one it would fall back to
    // the private temporary directory.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", other.string()));
    TestSpool fromProfile;
    EXPECT_EQ(fromProfile.OpenSpool("", "*.CHZ"), (other / "x.CHZ").string());
    EXPECT_TRUE(fs::exists(other / "x.~RZ"));

    // Nothing found: no work copy, empty result.
    TestSpool none;
    // OpenSpool returns before the copy step when the count is 0, which is why the work file name
    // stays empty too.
    EXPECT_EQ(none.OpenSpool(d.string(), "*.CHZ"), "");
    EXPECT_EQ(none.m_anzahlDateien, 0);
    EXPECT_EQ(none.m_workFile, "");
}

TEST(CAbrechnungSpool, WorkCopyThatCannotBeMadeRaises) {
    fs::path d = scratch("spool_open_fail");
    write_file(d / "RZ0001.001", "batch");
    // The copy is renamed into place at the end, and a file cannot be renamed onto a directory.
    fs::create_directories(d / "RZ0001.~RZ" / "blocker"); // a non-empty directory holds the name
    TestSpool job;
    try {
        job.OpenSpool(d.string(), "RZ????.001");
        FAIL() << "no error";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        // The message can name the path because CopyToWorkFile fills in the work name before it
        // tries to copy.
        EXPECT_EQ(e.m_text, je_ausgabe("Temporäre Datei \"", "Impossible de créer le fichier temporaire \"") +
                                (d / "RZ0001.~RZ").string() +
                                je_ausgabe("\" konnte nicht angelegt werden!", "\"!"));
    }
    EXPECT_EQ(read_file(d / "RZ0001.001"), "batch");
}

TEST(CAbrechnungSpool, MarkSentOnAFixedDriveLeavesTheWorkCopyAsMark) {
    fs::path d = scratch("spool_mark_fixed");
    write_file(d / "RZ0001.001", "batch");
    TestSpool job;
    ASSERT_EQ(job.OpenSpool(d.string(), "RZ????.001"), (d / "RZ0001.001").string());
    job.MarkSent((d / "RZ0001.001").string());
    EXPECT_FALSE(fs::exists(d / "RZ0001.001"));
    EXPECT_EQ(read_file(d / "RZ0001.~RZ"), "batch");
    // A file that is already gone cannot be deleted: the file error reaches the caller.
    EXPECT_THROW(job.MarkSent((d / "RZ0001.001").string()), platform::FileException);
}

TEST(CAbrechnungSpool, RemovableDriveWorksInThePrivateTempDirAndRenamesTheSentFile) {
    fs::path d = scratch("spool_mark_removable");
    PrivateTemp temp(d / "runtime");
    fs::path spool = d / "stick";
    fs::create_directories(spool);
    write_file(spool / "RZ0001.001", "new batch");
    write_file(spool / "RZ0001.~RZ", "mark of an older batch");

    TestSpool job;
    // Must be set before OpenSpool, because CopyToWorkFile chooses the directory of the work copy
    // by it.
    job.m_wechsellaufwerk = 1;
    ASSERT_EQ(job.OpenSpool(spool.string(), "RZ????.001"), (spool / "RZ0001.001").string());
    EXPECT_EQ(job.m_workFile, (temp.dir() / "RZ0001.~RZ").string());
    EXPECT_EQ(read_file(temp.dir() / "RZ0001.~RZ"), "new batch");

    platform::ScriptedPrompts prompts;
    job.MarkSent((spool / "RZ0001.001").string());
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_FALSE(fs::exists(spool / "RZ0001.001"));
    EXPECT_EQ(read_file(spool / "RZ0001.~RZ"), "new batch"); // the older mark is replaced
    // On a removable drive the renamed batch is the mark, so the work copy has served its purpose
    // and MarkSent deletes it.
    EXPECT_FALSE(fs::exists(temp.dir() / "RZ0001.~RZ"));
}

TEST(CAbrechnungSpool, RemovableDriveAsksRetryUntilCancelled) {
    fs::path d = scratch("spool_mark_retry");
    PrivateTemp temp(d / "runtime");
    fs::path spool = d / "stick";
    fs::create_directories(spool / "RZ0001.~RZ" / "blocker"); // the rename cannot succeed
    write_file(spool / "RZ0001.001", "batch");

    TestSpool job;
    job.m_wechsellaufwerk = 1;
    ASSERT_EQ(job.OpenSpool(spool.string(), "RZ????.001"), (spool / "RZ0001.001").string());
    ASSERT_TRUE(fs::exists(job.m_workFile));

    // Each failed rename asks once: two retries lead to two more attempts, and the cancel after
    // the third ends the loop, giving three prompts.
    platform::ScriptedPrompts prompts({PromptAnswer::retry, PromptAnswer::retry, PromptAnswer::cancel});
    job.MarkSent((spool / "RZ0001.001").string());
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text,
              je_ausgabe("Die Abrechnungsdatei konnte nicht als erfolgreich versendet markiert werden.\n"
                         "Überprüfen Sie bitte, ob die Diskette schreibgeschützt ist.",
                         "Impossible de marquer le fichier de facturation comme envoyé avec succès.\n"
                         "Veuillez vérifier si la disquette est protégée en écriture."));
    EXPECT_EQ(shown[0].caption, "tarnovel");
    EXPECT_EQ(shown[0].buttons, platform::PromptButtons::retry_cancel);
    EXPECT_EQ(shown[0].icon, platform::PromptIcon::warning);
    EXPECT_EQ(read_file(spool / "RZ0001.001"), "batch"); // unmarked: it can be sent again
    // Cancelling skips only the rename; the work copy is still deleted.
    EXPECT_FALSE(fs::exists(job.m_workFile));
}

TEST(CAbrechnungSpool, RemovableDriveIsFoundThroughSysfs) {
    fs::path d = scratch("spool_removable_sys");
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    const std::string devno = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // File systems such as tmpfs have a device number without an entry under /sys/dev/block.
    if (!fs::exists(fs::path("/sys/dev/block") / devno))
        GTEST_SKIP() << "the test directory is not on a block device";
    fs::path node = d / "sys/devices/virtual/block/sdz";
    fs::create_directories(node);
    write_file(node / "removable", "1\n");
    fs::create_directories(d / "sys/dev/block");
    // The link target is relative to sys/dev/block, so two steps up lead to the sys directory of
    // the scratch tree.
    fs::create_symlink("../../devices/virtual/block/sdz", d / "sys/dev/block" / devno);

    TestSpool job;
    job.CheckWechsellaufwerk(d.string());
    // Checked before the root is redirected, so this answer does not come from the tree built
    // above, where the device is removable.
    EXPECT_EQ(job.m_wechsellaufwerk, 0);
    ScopedEnv sys("TRNVL_SYS_ROOT", (d / "sys").string());
    job.CheckWechsellaufwerk(d.string());
    EXPECT_EQ(job.m_wechsellaufwerk, 1);
}

TEST(CAbrechnungSpool, BaseOperations) {
    TestSpool job;
    EXPECT_TRUE(job.IsEmpty());
    EXPECT_FALSE(job.HasKontrollDatei());
    EXPECT_EQ(job.GetRechnungsDetails(),
              je_ausgabe("Rechnungsdetails sind für diesen Dateityp nicht verfügbar!",
                         "Le détail de facturation n’est pas disponible pour ce type de fichier!"));
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "(---)");
    try {
        job.GetKontrollDatei();
        FAIL() << "no error";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
    }
    // A fresh parameter block has the start event set and the finished event clear, the same state
    // StartPost establishes before it launches the worker.
    EXPECT_TRUE(job.m_param.m_startEvent.is_set());
    EXPECT_FALSE(job.m_param.m_fertigEvent.is_set());
    EXPECT_EQ(job.m_pThread, nullptr);
    EXPECT_EQ(job.m_nichtbuchen, 0);
}

TEST(CAbrechnungSpool, LetzterVersandText) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"20150818:093000", "18.08.2015 09:30:00"},
        {"", ""},
        {"2015", "2015"},                     // short: shown as stored, never read past its end
        {"20150818093000", "20150818093000"}, // no colon
    };
    TestSpool job;
    for (const Case& c : cases) {
        job.m_letzterVersand = c.stored;
        EXPECT_EQ(job.GetLetzterVersandText(), c.shown) << c.stored;
    }
}

TEST(GetDateiFilter, OnlyABarePatternIsTaken) {
    TestHives hives("spool_filter_hives");
    CClientApp app;
    EXPECT_EQ(GetDateiFilter(), "RZ????.001");
    // A refused pattern is replaced as a whole by the default, not trimmed to its last part:
    // "sub/RZ*.001" does not become "RZ*.001".
    const std::pair<const char*, const char*> cases[] = {{"XY*.001", "XY*.001"},
                                                         {"../*.*", "RZ????.001"},
                                                         {"sub/RZ*.001", "RZ????.001"},
                                                         {"..", "RZ????.001"}};
    for (auto [stored, used] : cases) {
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "file_filter", stored));
        // The profile is read anew at each call, so a value just written takes effect without a
        // new application object.
        EXPECT_EQ(GetDateiFilter(), used) << stored;
    }
}
