/*
 * Plays through what happens when marking a sent batch stops halfway, and when a batch was
 * uploaded but never answered. A typical case creates files in a scratch billing directory, books
 * them into a record, writes that record, alters the directory as a kill or a user would, and lets
 * FinishBookedBatch do the rest. The state shared between the two sides is on disk, mainly the
 * record below "Tmp", so the object that booked the steps is not handed to the finishing call. The
 * order matters: a file must exist before its step is added, and the record must be written before
 * the first file changes. The last two tests turn to batches in doubt and to the digests they are
 * recognised by.
 */
#include "model/BookedBatch.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/test_edition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Replaces a file by a later one of the same name and size.
void replace_by_new_file(const fs::path& p, const std::string& content) {
    // The new content must have the length of the old one, since nothing here checks it. The time
    // is then set to exactly one second after the old one, because a file system with coarse time
    // stamps could otherwise give both files the same time.
    const auto booked = fs::last_write_time(p);
    write_file(p.string() + ".neu", content);
    fs::last_write_time(p.string() + ".neu", booked + std::chrono::seconds(1));
    fs::rename(p.string() + ".neu", p);
}

// Lists one level only and marks folders with a trailing slash, so that an expected list can tell
// a folder "Sent/" from a file "Sent". An empty directory gives an empty list, a missing one
// throws.
std::vector<std::string> names(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d))
        out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    // The order of a directory_iterator is unspecified; sorted, the result can be compared with a
    // literal list, which therefore has to be in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// A mark that was interrupted somewhere is finished by the next opening of the directory.
TEST(FinishBookedBatch, InterruptedMarksAreFinished) {
    // The two functions run on either side of record.Write(): book creates the files and adds
    // their steps, doneBeforeTheKill then makes the changes that happened before the directory is
    // opened again.
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& temp, BookedBatch& record)> book;
        std::function<void(const fs::path& dir, const fs::path& temp)> doneBeforeTheKill;
        // Written as names() returns it: sorted, folders with a slash. "Sent/" is listed only
        // where the case expects something in that folder.
        std::vector<std::string> left;     // the billing directory afterwards
        std::vector<std::string> sent;     // its "Sent" folder afterwards
        std::vector<std::string> tempLeft; // the private temporary directory afterwards
    };
    const Case cases[] = {
        {"CHA batch, killed after the first of three moves",
         [](const fs::path& d, const fs::path&, BookedBatch& r) {
             for (const char* n : {"a.xml", "b.xml", "c.xml"}) {
                 // Each file contains its own name, so that the check at the end can tell the
                 // moved b.xml from the older one waiting in "Sent".
                 write_file(d / n, n);
                 r.MoveToSent((d / n).string());
             }
             // The archive is created before record.Write(), so "Tmp" has to be made by hand here.
             fs::create_directories(d / "Tmp");
             write_file(d / "Tmp" / "CHA_7601_1.zip", "archiv");
             r.RemoveArchive((d / "Tmp" / "CHA_7601_1.zip").string());
             // The move of b.xml meets a file already in its place. It must replace that file, not
             // fail and leave the invoice in the billing directory.
             write_file(d / "Sent" / "b.xml", "an older invoice of that name");
         },
         [](const fs::path& d, const fs::path&) { fs::rename(d / "a.xml", d / "Sent" / "a.xml"); },
         {"Sent/"},
         {"a.xml", "b.xml", "c.xml"},
         {}},
        {"CHA batch, killed before the first move; a new invoice arrived meanwhile",
         [](const fs::path& d, const fs::path&, BookedBatch& r) {
             // Only a.xml gets a step. The invoice neu.xml, which arrives after the record was
             // written, is unknown to it and has to stay where it is.
             write_file(d / "a.xml", "a");
             r.MoveToSent((d / "a.xml").string());
         },
         [](const fs::path& d, const fs::path&) { write_file(d / "neu.xml", "the next batch"); },
         {"Sent/", "neu.xml"},
         {"a.xml"},
         {}},
        {"CHZ batch on a fixed drive, killed before the delete",
         [](const fs::path& d, const fs::path&, BookedBatch& r) {
             write_file(d / "b.CHZ", "batch");
             // The work copy gets no step of its own: it stays behind as the mark, while b.CHZ is
             // deleted.
             write_file(d / "b.~RZ", "batch");
             r.Remove((d / "b.CHZ").string());
         },
         [](const fs::path&, const fs::path&) {},
         {"b.~RZ"},
         {},
         {}},
        {"CHZ batch, a new batch of the same name came after the delete",
         [](const fs::path& d, const fs::path&, BookedBatch& r) {
             // "batch" and its later replacement "BATCH" are both five bytes long, so the size
             // cannot tell them apart; the time and the digest have to.
             write_file(d / "b.CHZ", "batch");
             write_file(d / "b.~RZ", "batch");
             r.Remove((d / "b.CHZ").string());
         },
         [](const fs::path& d, const fs::path&) { replace_by_new_file(d / "b.CHZ", "BATCH"); },
         {"b.CHZ", "b.~RZ"},
         {},
         {}},
        {"removable drive, killed before the rename",
         [](const fs::path& d, const fs::path& t, BookedBatch& r) {
             write_file(d / "b.CHZ", "batch");
             // The work copy has the same name as the rename's target but lies in the private
             // temporary directory. Mixing up the two folders would delete the mark and leave the
             // copy.
             write_file(t / "b.~RZ", "batch");
             r.Rename((d / "b.CHZ").string(), "b.~RZ");
             r.RemoveWorkCopy((t / "b.~RZ").string());
         },
         [](const fs::path&, const fs::path&) {},
         {"b.~RZ"},
         {},
         {}},
        {"removable drive, killed between the rename and the work copy's delete",
         [](const fs::path& d, const fs::path& t, BookedBatch& r) {
             // After the kill b.CHZ is gone and its rename counts as done, not as failed. What
             // remains is the delete of the work copy, which must not hit the b.~RZ just created
             // in the billing directory.
             write_file(d / "b.CHZ", "batch");
             write_file(t / "b.~RZ", "batch");
             r.Rename((d / "b.CHZ").string(), "b.~RZ");
             r.RemoveWorkCopy((t / "b.~RZ").string());
         },
         [](const fs::path& d, const fs::path&) { fs::rename(d / "b.CHZ", d / "b.~RZ"); },
         {"b.~RZ"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = scratch("booked_finish");
        // Has to be set up before book runs and live until the record is finished, because the
        // work copy is looked up in the private temporary directory at both times.
        PrivateTemp temp(root / "runtime");
        fs::path dir = root / "billing";
        fs::create_directories(dir / "Sent");
        // Makes sure that the directory the cases fill is the one the platform reports; otherwise
        // the work copy steps would look for their file elsewhere.
        ASSERT_EQ(platform::private_temp_dir(), temp.dir());
        BookedBatch record(dir.string());
        c.book(dir, temp.dir(), record);
        // The record goes to disk before any file changes, in the same order as in a real mark.
        // Written later, it would describe files that are already gone.
        ASSERT_TRUE(record.Write());
        c.doneBeforeTheKill(dir, temp.dir());

        FinishBookedBatch(dir.string());
        auto left = c.left;
        // Cases without sent files leave "Sent/" out of their list, so the empty folder is taken
        // away before the comparison. If something was wrongly moved there, the folder is not
        // empty and the other branch reports it.
        if (c.sent.empty() && fs::is_empty(dir / "Sent"))
            fs::remove(dir / "Sent");
        else
            EXPECT_EQ(names(dir / "Sent"), c.sent);
        EXPECT_EQ(names(dir), left);
        EXPECT_FALSE(fs::exists(dir / "Tmp")); // the record and the archive are gone, and so is the folder
        EXPECT_EQ(names(temp.dir()), c.tempLeft);
        // The checks of content are conditional because one loop serves all cases. Whether the
        // file should be there at all was settled by the comparison of names above.
        if (fs::exists(dir / "b.~RZ")) {
            EXPECT_EQ(read_file(dir / "b.~RZ"), "batch");
        }
        if (fs::exists(dir / "Sent" / "b.xml")) {
            EXPECT_EQ(read_file(dir / "Sent" / "b.xml"), "b.xml"); // the older one was replaced
        }
        // Where b.CHZ is still there, it must be the later batch, in capitals, and not the booked
        // one.
        if (fs::exists(dir / "b.CHZ")) {
            EXPECT_EQ(read_file(dir / "b.CHZ"), "BATCH");
        }
        // Nothing is left to do: a second opening finds no record.
        FinishBookedBatch(dir.string());
    }
}

// A mark that cannot be completed must stop the opening each time it is tried, until the user has
// taken the files away.
TEST(FinishBookedBatch, WhatCannotBeFinishedKeepsTheDirectoryClosed) {
    fs::path dir = scratch("booked_blocked");
    write_file(dir / "a.xml", "a");
    write_file(dir / "b.xml", "b");
    BookedBatch record(dir.string());
    record.MoveToSent((dir / "a.xml").string());
    record.MoveToSent((dir / "b.xml").string());
    ASSERT_TRUE(record.Write());
    // The paths come in the order in which the steps were added; the error message below relies on
    // the same order.
    EXPECT_EQ(record.Pending(),
              (std::vector<std::string>{(dir / "a.xml").string(), (dir / "b.xml").string()}));
    EXPECT_FALSE(record.Close()); // nothing moved yet: the record stays
    // With a plain file of that name the folder "Sent" cannot be created, so both moves fail. It
    // is put there after the record was written, as an obstacle found only while finishing.
    write_file(dir / "Sent", "a file where the folder belongs");

    // Both files are named with their full path, one per line in the order of the record, between
    // the introduction and the request to remove them.
    const std::string expected =
        je_ausgabe(
            "Eine bereits versendete Abrechnung konnte nicht vollständig als versendet markiert werden:\n",
            "Une facturation déjà envoyée n’a pas pu être entièrement marquée comme envoyée:\n") +
        (dir / "a.xml").string() + "\n" + (dir / "b.xml").string() +
        je_ausgabe("\nBitte entfernen Sie diese Dateien aus dem Abrechnungsverzeichnis, damit sie nicht noch "
                   "einmal versendet werden.",
                   "\nVeuillez retirer ces fichiers du répertoire de facturation afin qu’ils ne soient pas "
                   "envoyés une nouvelle fois.");
    // The second round shows that a failed attempt neither uses up the record nor changes the
    // answer. Were the record deleted after the first failure, the next opening would let the
    // booked invoices be sent again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FinishBookedBatch(dir.string());
            ADD_FAILURE() << "an unfinished mark must stop the opening";
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, -1);
            EXPECT_EQ(e.m_text, expected);
        }
        EXPECT_TRUE(fs::exists(BookedBatch::RecordPath(dir.string())));
    }
    // The user takes the invoices out of the directory: the record is done with.
    fs::remove(dir / "a.xml");
    // With both files gone no step is pending any more, so finishing succeeds and deletes the
    // record, although "Sent" is still blocked.
    fs::remove(dir / "b.xml");
    FinishBookedBatch(dir.string());
    EXPECT_FALSE(fs::exists(BookedBatch::RecordPath(dir.string())));
}

TEST(FinishBookedBatch, ForeignOrBrokenRecordsAreRefusedAndHalfWrittenOnesRemoved) {
    fs::path dir = scratch("booked_broken");
    fs::create_directories(dir / "Tmp");
    // The file that the refused records name. It must survive every one of them.
    write_file(dir / "passwd", "not part of any batch");
    // A leftover of a write that never completed: it has the record's name with a temporary
    // ending, and is cleared away even when there is no record.
    write_file(dir / "Tmp" / "booked-batch.tmp123.456", "half");
    FinishBookedBatch(dir.string()); // no record: nothing to do but the half-written rest
    EXPECT_FALSE(fs::exists(dir / "Tmp" / "booked-batch.tmp123.456"));

    const std::string unlesbar = je_ausgabe("Die Aufzeichnung der zuletzt versendeten Abrechnung ",
                                            "L’enregistrement de la dernière facturation envoyée ") +
                                 BookedBatch::RecordPath(dir.string()).string() +
                                 je_ausgabe(" ist unlesbar.", " est illisible.");
    // A record is a heading with a version number, then one line per step with fields separated by
    // tabs: step, name, target, size and modification time. In version 2 the key and the value of
    // the bookkeeping follow. One bad line is enough to refuse the whole record.
    const char* records[] = {
        "",                                                  // empty
        "some other file\n",                                 // not ours
        "trnvl booked batch 1\nremove\t../passwd\t\t1\t2\n", // a name that leads out of the folder
        "trnvl booked batch 1\nremove\tsub/passwd\t\t1\t2\n",
        "trnvl booked batch 1\nrename\tpasswd\t\t1\t2\n",         // a rename without a target
        "trnvl booked batch 1\nrename\tpasswd\t../x\t1\t2\n",     // ... or with one elsewhere
        "trnvl booked batch 1\nformat\tpasswd\t\t1\t2\n",         // an unknown step
        "trnvl booked batch 1\nremove\tpasswd\t\t1\n",            // a field missing
        "trnvl booked batch 1\nremove\tpa%2\t\t1\t2\n",           // a broken escape
        "trnvl booked batch 1\nprofile\t\t\t0\t0\n",              // bookkeeping in a record of marks only
        "trnvl booked batch 2\nremove\tpasswd\t\t1\t2\n",         // fields missing
        "trnvl booked batch 2\nprofile\t\t\t0\t0\tUseProxy\t1\n", // a setting besides the last send
        "trnvl booked batch 2\nprofile\t\t\t0\t0\tx\\\\y:last_send\t1\n",          // ... or below another key
        "trnvl booked batch 2\nini\t../tnvlabr.ini\tRueckgabe\t0\t0\tStatus\t0\n", // a file elsewhere
    };
    for (const char* r : records) {
        SCOPED_TRACE(r);
        write_file(BookedBatch::RecordPath(dir.string()), r);
        try {
            FinishBookedBatch(dir.string());
            ADD_FAILURE() << "accepted";
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_text, unlesbar);
        }
        EXPECT_TRUE(fs::exists(dir / "passwd"));
    }
}

TEST(BookedBatch, NamesWithControlCharactersSurviveTheRecord) {
    fs::path dir = scratch("booked_names");
    // Tab and line feed separate the fields and lines of the record, and the percent sign
    // introduces its escapes. Unescaped, this one name would fall apart into several fields and
    // lines.
    const std::string name = "Rechnung\t100%\n.xml";
    write_file(dir / name, "x");
    BookedBatch record(dir.string());
    record.MoveToSent((dir / name).string());
    ASSERT_TRUE(record.Write());
    BookedBatch loaded(dir.string());
    ASSERT_TRUE(BookedBatch::Load(dir.string(), loaded));
    ASSERT_EQ(loaded.Entries().size(), 1u);
    EXPECT_EQ(loaded.Entries()[0].name, name);
    // Being pending requires more than the right name: the loaded size and time must still fit the
    // file on disk.
    EXPECT_EQ(loaded.Pending(), std::vector<std::string>{(dir / name).string()});
    FinishBookedBatch(dir.string());
    EXPECT_EQ(read_file(dir / "Sent" / name), "x");
}

// The bookkeeping of a booked batch is in its record: a client killed before it wrote it leaves it
// to the next opening, which writes the final values once (not counting on from them again) and
// touches a control file only while it is the booked delivery's.
TEST(FinishBookedBatch, BookkeepingIsWrittenByWhoeverFinishes) {
    TestHives hives("booked_bookkeeping");
    CClientApp app;
    struct Case {
        const char* name;
        std::function<void(const fs::path& steuer)> beforeTheOpening;
        // "<fehlt>" is the default handed to the reading call, so it stands for a key that is not
        // in the file, as opposed to an empty value.
        std::string status, stapelnummer; // the control file afterwards
    };
    const Case cases[] = {
        {"killed before any bookkeeping", [](const fs::path&) {}, "0", "(Nr. 7 wurde versendet !)"},
        {"killed between the two answers of the control file",
         [](const fs::path& st) {
             // The first answer has already changed the control file, so it no longer looks as it
             // did when booked. It is recognised by holding one of the record's values, and the
             // missing Status is still written.
             ASSERT_TRUE(platform::ini_write_string(st, "Einstellungen", "STAPELNUMMER",
                                                    "(Nr. 7 wurde versendet !)"));
         },
         "0", "(Nr. 7 wurde versendet !)"},
        {"the practice software's next delivery came meanwhile",
         [](const fs::path& st) { write_file(st, "[Einstellungen]\r\nSTAPELNUMMER=8\r\n"); }, "<fehlt>", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = scratch("booked_bookkeeping_dir");
        const fs::path steuer = dir / "tnvlabr.ini";
        write_file(steuer, "[Einstellungen]\r\nSTAPELNUMMER=7\r\n[Rueckgabe]\r\nStatus=-1\r\n");
        write_file(dir / "RZ0007.001", "batch");
        // The state after the previous send, set again in every round because the cases share one
        // profile. The record holds the final 7; counting on from a stored value instead would
        // give 8 when done twice.
        ASSERT_TRUE(app.WriteProfileString("Abrechnungsversand", "123456:last_stapel", "6"));
        BookedBatch record(dir.string());
        record.Remove((dir / "RZ0007.001").string());
        record.Profile("123456:last_stapel", "7");
        record.Profile("123456:last_send", "20261217:180000");
        // Both answers are booked while the file still has its old content, STAPELNUMMER 7 and
        // Status -1. That is the state a later opening compares it with.
        record.Ini(steuer.string(), "Einstellungen", "STAPELNUMMER", "(Nr. 7 wurde versendet !)");
        record.Ini(steuer.string(), "Rueckgabe", "Status", "0");
        ASSERT_TRUE(record.Write());
        c.beforeTheOpening(steuer);

        FinishBookedBatch(dir.string());
        EXPECT_FALSE(fs::exists(dir / "RZ0007.001"));
        EXPECT_FALSE(fs::exists(BookedBatch::RecordPath(dir.string())));
        // The user's values are written in all three cases, also where the control file already
        // belongs to the next delivery: that rule protects the control file alone.
        EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "123456:last_stapel", ""), "7");
        EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "123456:last_send", ""), "20261217:180000");
        EXPECT_EQ(platform::ini_get_string(steuer, "Rueckgabe", "Status", "<fehlt>"), c.status);
        EXPECT_EQ(platform::ini_get_string(steuer, "Einstellungen", "STAPELNUMMER", ""), c.stapelnummer);
    }
}

// A record written before the bookkeeping was kept in it still finishes its marks.
TEST(FinishBookedBatch, ARecordOfMarksOnlyIsStillRead) {
    fs::path dir = scratch("booked_v1");
    write_file(dir / "a.xml", "a");
    BookedBatch probe(dir.string());
    // The probe is never written. It only supplies the size and time in the form the record uses,
    // so that the line below fits the file.
    probe.MoveToSent((dir / "a.xml").string());
    const auto& e = probe.Entries().at(0);
    fs::create_directories(dir / "Tmp");
    // A version 1 line ends after the modification time and carries no digest. For this file it
    // reads sent, a.xml, an empty target, size 1 and the time.
    write_file(BookedBatch::RecordPath(dir.string()), "trnvl booked batch 1\nsent\ta.xml\t\t" +
                                                          std::to_string(e.size) + "\t" +
                                                          std::to_string(e.mtimeNs) + "\n");
    FinishBookedBatch(dir.string());
    EXPECT_EQ(read_file(dir / "Sent" / "a.xml"), "a");
    EXPECT_FALSE(fs::exists(BookedBatch::RecordPath(dir.string())));
}

namespace {
BatchContent content(const char* kind, const char* customer, std::int64_t stapel,
                     std::vector<std::string> parts) {
    BatchContent c{.kind = kind, .customer = customer, .stapel = stapel, .parts = std::move(parts)};
    // Not a real hash, only a text that is equal for equal parts and differs for the others used
    // here. The one part "aa" gives "aaaa"; "b1", "b2" and "b3" give "all of 3b1b2b3". The parts
    // have to be passed in sorted order.
    c.digest = c.parts.size() == 1 ? c.parts[0] : "all of " + std::to_string(c.parts.size());
    for (const std::string& p : c.parts)
        c.digest += p;
    return c;
}
} // namespace

// The record of a batch in doubt names its content: found by the same bytes, or as the same batch
// with other bytes (changed): the same number, or for a kind without one an invoice of the same
// bytes. Ended only for the content it names.
TEST(UnansweredBatch, KnownByItsContent) {
    fs::path dir = scratch("unanswered");
    const BatchContent chz = content("CZ", "123456", 41, {"aa"});
    // This kind has no batch number, hence -1. The number must not count as a match here, or any
    // two batches of one sender would look the same.
    const BatchContent cha = content("CA", "7601000000001", -1, {"b1", "b2", "b3"});
    ASSERT_TRUE(UnansweredBatch::Write(dir.string(), "STAPEL41.CHZ", chz));
    ASSERT_TRUE(UnansweredBatch::Write(dir.string(), "7601000000001 (3 XML)", cha));

    const struct {
        const char* name;
        BatchContent batch;
        // Whether Find reports a doubt. Where it is false, the value of changed is not looked at.
        bool asked;
        bool changed;
    } faelle[] = {
        {"the same CHZ bytes", chz, true, false},
        {"the same CHZ number, other bytes", content("CZ", "123456", 41, {"cc"}), true, true},
        {"another CHZ number", content("CZ", "123456", 42, {"cc"}), false, false},
        {"another customer", content("CZ", "654321", 41, {"cc"}), false, false},
        {"the same CHA invoices", content("CA", "7601000000001", -1, {"b1", "b2", "b3"}), true, false},
        {"one CHA invoice the same", content("CA", "7601000000001", -1, {"b2", "x"}), true, true},
        {"other CHA invoices", content("CA", "7601000000001", -1, {"x", "y"}), false, false},
        {"a CHA invoice of another sender", content("CA", "7601000000002", -1, {"b2"}), false, false},
    };
    for (const auto& f : faelle) {
        UnansweredBatch found;
        ASSERT_EQ(UnansweredBatch::Find(dir.string(), f.batch, found), f.asked) << f.name;
        if (!f.asked)
            continue;
        EXPECT_EQ(found.changed, f.changed) << f.name;
        EXPECT_EQ(found.label, f.batch.kind == "CZ" ? "STAPEL41.CHZ" : "7601000000001 (3 XML)") << f.name;
        EXPECT_EQ(found.time.size(), 19u) << found.time; // DD.MM.YYYY HH:MM:SS
        // Two records lie in the folder, but each batch in the table may match only its own.
        EXPECT_EQ(found.records.size(), 1u) << f.name;
    }

    // The answer to other bytes leaves the doubt in place; the answer to these bytes ends it.
    UnansweredBatch found;
    // Entry 1 has the number of the recorded batch but other bytes. Remove returns true because no
    // record of that content remains, and the next line shows that the record of the original
    // bytes was left alone.
    ASSERT_TRUE(UnansweredBatch::Remove(dir.string(), faelle[1].batch));
    ASSERT_TRUE(UnansweredBatch::Find(dir.string(), chz, found));
    ASSERT_TRUE(UnansweredBatch::Remove(dir.string(), chz));
    EXPECT_FALSE(UnansweredBatch::Find(dir.string(), chz, found));
    ASSERT_TRUE(UnansweredBatch::Find(dir.string(), cha, found));
    // The other way to end a doubt: by the record paths that Find returned, without the content at
    // hand.
    ASSERT_TRUE(UnansweredBatch::RemoveRecords(found.records));
    // is_empty throws for a missing path, so the folder itself is expected to remain, with neither
    // record left in it.
    EXPECT_TRUE(fs::is_empty(dir / "Tmp"));
}

// The digest of a batch counts neither its files' names nor their order.
TEST(BatchContent, DigestOfTheFilesBytes) {
    // Files a and c hold the same bytes under different names, b holds others; the comparisons
    // below rest on that.
    fs::path dir = scratch("digest");
    write_file(dir / "a", "eins");
    write_file(dir / "b", "zwei");
    write_file(dir / "c", "eins");
    auto digest = [&](std::vector<std::string> namen) {
        std::vector<std::string> files;
        for (const auto& n : namen)
            files.push_back((dir / n).string());
        BatchContent c;
        c.Digest(files);
        return c.digest;
    };
    // For a single file the digest is the plain SHA-256 of its bytes, with no second hash over it.
    EXPECT_EQ(digest({"a"}), "bfd6b995588ec54ce16871bc82a7ac86dd43a2c22309ea68e479a50043683937"); // sha256sum
    EXPECT_EQ(digest({"c"}), digest({"a"}));
    // The parts are sorted before they are combined, so "eins" with "zwei" gives the same result
    // as "zwei" with "eins", whichever file supplies them.
    EXPECT_EQ(digest({"a", "b"}), digest({"b", "c"}));
    EXPECT_NE(digest({"a", "b"}), digest({"a", "c"}));
    // An unreadable file must raise an error. A digest of the remaining files would describe a
    // different batch.
    EXPECT_THROW(digest({"fehlt"}), platform::FileException);
}
