/*
 * Drives the CHA send job on real scratch folders, from packing to booking. The first tests call
 * the job directly; those on CCHASpoolSend upload to a fake server, wait for the completion
 * message in a recording window and then let OnSendDone do the booking. Results are read from the
 * folder, the stored settings, the server's log and the prompts shown. Tests that check stored
 * settings set up TestHives before CClientApp.
 */
#include "model/CCHASpool.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/BookedBatch.h"
#include "model/CCHADatei.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/fixtures/cha_invoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <zip.h>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Only the timestamp varies, so all invoices of a test share the sender EAN 7601000000001 and the
// same amount.
std::string invoice(const char* stamp) {
    fixtures::ChaInvoice inv;
    inv.invoiceTimestamp = stamp;
    return inv.xml();
}

} // namespace

TEST(CCHASpool, TheFolderAsOneArchive) {
    TestHives hives("chaspool_hives");
    CClientApp app;
    fs::path d = scratch("chaspool_folder");
    write_file(d / "a.xml", invoice("1425211200"));
    write_file(d / "b.xml", invoice("1425211200"));

    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_FALSE(job.IsEmpty());
    // A copy of the path, still needed after the cleanup below to check that the archive is gone.
    const std::string archiv = *job.m_pDatei->GetVersandName();
    EXPECT_EQ(job.m_uploadFile, archiv);
    EXPECT_EQ(job.m_sendFilePath, archiv);
    ASSERT_NE(job.m_pSendFile, nullptr);
    EXPECT_EQ(job.m_pSendFile->path(), archiv);
    EXPECT_EQ(job.m_workFile, ""); // no work copy
    EXPECT_EQ(job.GetStapelNr(), -1);
    EXPECT_EQ(job.m_rechnungen, 2);
    // Two equal invoices of 12345 each; the amount counts hundredths, hence "246,90" below.
    EXPECT_EQ(job.m_gesamtbetrag, 24690);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "246,90");
    EXPECT_EQ(job.GetErstellDatum(), static_cast<CCHADatei&>(*job.m_pDatei).m_datum);
    EXPECT_EQ(job.GetLetzteStapelNr(), 0); // a new sender starts at 0
    EXPECT_EQ(job.m_letzterVersand, "");
    EXPECT_FALSE(job.HasKontrollDatei());

    // Written after the job was built: the number is read from the settings on each call, so the
    // job sees the 5 at once.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "7601000000001:last_stapel", "5"));
    EXPECT_EQ(job.GetLetzteStapelNr(), 5);

    // Cancelled before sending: the archive goes, the invoices stay.
    job.CleanupSendFile();
    EXPECT_FALSE(fs::exists(archiv));
    // With the file closed and released there is no size to report, which gives -1.
    EXPECT_EQ(job.m_pDatei->GetDateiGroesse(), -1);
    EXPECT_TRUE(fs::exists(d / "a.xml"));

    // Sent: the invoices move into "Sent", whatever path is given.
    job.MarkSent("ignored");
    EXPECT_TRUE(fs::exists(d / "Sent" / "a.xml"));
    EXPECT_TRUE(fs::exists(d / "Sent" / "b.xml"));
    EXPECT_FALSE(fs::exists(d / "a.xml"));
}

TEST(CCHASpool, LastSendUnderTheSenderEan) {
    TestHives hives("chaspool_last_hives");
    CClientApp app;
    // Has to be stored before the job is built, since the constructor reads it once into
    // m_letzterVersand.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "7601000000001:last_send", "20150818:093000"));
    fs::path d = scratch("chaspool_last");
    write_file(d / "a.xml", invoice("1425211200"));
    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
}

TEST(CCHASpool, OnlyBadInvoicesLeaveTheJobEmpty) {
    fs::path d = scratch("chaspool_empty");
    write_file(d / "a.xml", "<broken");
    // In place before the job, because the broken invoice is reported while the constructor loads
    // the folder.
    platform::ScriptedPrompts prompts;
    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_TRUE(job.IsEmpty());
    EXPECT_EQ(job.m_pSendFile, nullptr);
    // An empty path means nothing was packed; CleanupSendFile then skips both the close and the
    // unlink.
    EXPECT_EQ(job.m_uploadFile, "");
    EXPECT_EQ(prompts.shown().size(), 1u);
    job.CleanupSendFile(); // nothing to remove
}

TEST(CCHASpool, OpeningFinishesABookedBatchAndDropsStaleArchives) {
    fs::path d = scratch("chaspool_reopen");
    write_file(d / "a.xml", invoice("1425211200"));
    write_file(d / "b.xml", invoice("1425211200"));
    // A run that was killed while marking a.xml: its record and its archive are still there,
    // beside the half-written archive of another killed run.
    BookedBatch record(d.string());
    // The record names a.xml alone, so b.xml has to survive as a new batch. The archives are not
    // in the record either: they can only be dropped by their names.
    record.MoveToSent((d / "a.xml").string());
    ASSERT_TRUE(record.Write());
    write_file(d / "Tmp" / "CHA_7601000000001_20150301_120000.zip", "every invoice");
    write_file(d / "Tmp" / "CHA_7601000000001_20150302_120000.zip.Xy12Ab", "half");
    // Shows that the clearing of "Tmp" spares files that are not archives of this kind.
    write_file(d / "Tmp" / "notes.txt", "not an archive");

    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_TRUE(fs::exists(d / "Sent" / "a.xml"));
    EXPECT_FALSE(fs::exists(d / "a.xml"));
    EXPECT_EQ(job.m_rechnungen, 1); // b.xml alone
    std::vector<std::string> tmp;
    // directory_iterator promises no order, so the names are sorted before the comparison.
    for (const auto& e : fs::directory_iterator(d / "Tmp"))
        tmp.push_back(e.path().filename().string());
    std::sort(tmp.begin(), tmp.end());
    EXPECT_EQ(tmp, (std::vector<std::string>{fs::path(job.m_uploadFile).filename().string(), "notes.txt"}));
}

// --- sending ---------------------------------------------------------------------------------

namespace {

// Name and content of every entry of a ZIP archive, in archive order.
std::vector<std::pair<std::string, std::string>> zipEntries(const fs::path& archive) {
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    // An archive that cannot be opened gives an empty list, which the caller's check on the number
    // of entries catches.
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // The stat gives the uncompressed size, so a single zip_fread can fetch the whole entry.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, i, 0);
        zip_fread(f, data.data(), data.size());
        zip_fclose(f);
        // Copies the name, which belongs to the archive and is gone after zip_close.
        out.emplace_back(st.name, data);
    }
    zip_close(z);
    return out;
}

// Gives each test its own settings, server and folder with two invoices, keyed by the test's name
// so that tests do not disturb one another.
class CCHASpoolSend : public nettest::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        hives = std::make_unique<TestHives>(std::string("chasend_") + name);
        app = std::make_unique<CClientApp>();
        // Has to match the server's session list, or the upload is refused as expired.
        app->m_loginContext.m_sessionId = "S-7";
        srv = std::make_unique<testserver::FakeServer>(
            nettest::serverOptions(scratch(std::string("chasend_srv_") + name), R"({"sessions": ["S-7"]})"));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        dir = scratch(std::string("chasend_dir_") + name);
        write_file(dir / "a.xml", invoice("1425211200"));
        write_file(dir / "b.xml", invoice("1425600000"));
    }
    void TearDown() override {
        // Taken down in reverse order of SetUp: the server first, then the app, then the hives
        // holding its settings.
        srv.reset();
        app.reset();
        hives.reset();
        NetTest::TearDown();
    }
    // Send only starts the upload, so the helper waits for the completion message and then calls
    // OnSendDone itself, as the recording window does not. A failed ASSERT leaves this helper, not
    // the calling test.
    void sendAndFinish(CCHASpool& job) {
        job.Send();
        ASSERT_EQ(window.until(WM_UPLOAD_DONE).back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    std::string setting(const std::string& key) const {
        // The default tells a key that was never written from one stored empty.
        return app->GetProfileString("Abrechnungsversand", key, "<fehlt>");
    }

    std::string name;
    std::unique_ptr<TestHives> hives;
    std::unique_ptr<CClientApp> app;
    std::unique_ptr<testserver::FakeServer> srv;
    fs::path dir;
    nettest::RecordingTarget window;
};

} // namespace

TEST_F(CCHASpoolSend, ArchiveOfTheInvoicesIsUploadedAndBookedUnderTheEan) {
    EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "7601000000001:last_stapel", "5"));
    platform::ScriptedPrompts prompts;
    CCHASpool job(dir.string(), true, false, &window);
    const fs::path archiv = job.m_uploadFile;
    // Hashed before sending, because booking deletes the archive; compared later with what the
    // server received.
    const std::string sha = testserver::sha256Hex(archiv);
    auto entries = zipEntries(archiv);
    ASSERT_EQ(entries.size(), 2u);
    // Entries carry the plain file name and the unchanged bytes. The invoices must be read now,
    // while they still lie in the folder.
    for (const auto& [entry, data] : entries)
        EXPECT_EQ(data, read_file(dir / entry)) << entry;
    EXPECT_EQ(entries[0].first, "a.xml");
    EXPECT_EQ(entries[1].first, "b.xml");

    sendAndFinish(job);
    EXPECT_TRUE(prompts.shown().empty());
    auto log = srv->waitForRequests(1); // the server logs a request once its answer is out
    ASSERT_EQ(log.size(), 1u);
    // stpnr is the fixed -1 of GetStapelNr, not the stored count; the sender is identified by
    // ean_party.
    EXPECT_EQ(log[0].query,
              "vertnr=-00001&ean_party=7601000000001&stpnr=-1&typ=CA&session-id=S-7&nichtbuchen=0");
    EXPECT_EQ(log[0].bodySha256, sha);
    EXPECT_EQ(log[0].upload, "booked");

    // BookedStapelNr: the stored 5 plus 1.
    EXPECT_EQ(setting("7601000000001:last_stapel"), "6");
    EXPECT_EQ(setting("7601000000001:last_send"), job.m_letzterVersand);
    // Nothing may be booked under the customer number sent as vertnr, since BookingPrefix supplies
    // the EAN.
    EXPECT_EQ(setting("-00001:last_stapel"), "<fehlt>");
    EXPECT_TRUE(fs::exists(dir / "Sent" / "a.xml"));
    EXPECT_TRUE(fs::exists(dir / "Sent" / "b.xml"));
    EXPECT_FALSE(fs::exists(dir / "a.xml"));
    EXPECT_FALSE(fs::exists(archiv));
    // A finished job lets go of its batch, so it cannot send the same invoices twice: the second
    // Send below raises.
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(job.m_pSendFile, nullptr);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
    EXPECT_THROW(job.Send(), CQuzException);
}

TEST_F(CCHASpoolSend, ServerMessageComesOnceTheBatchIsBookedAndMarked) {
    // The prefix "TN_SENDOK: " is not part of the message shown; the expected text starts at "2
    // Rechnungen".
    srv->setScenario(R"({"sessions": ["S-7"], "upload_answer": "TN_SENDOK: 2 Rechnungen angenommen\r\n"})");
    CCHASpool job(dir.string(), true, false, &window);
    const fs::path archiv = job.m_uploadFile;
    // What the user could lose by closing the message box (or the session) at once.
    std::vector<std::string> seen;
    // Records the state at the moment of the prompt, as text, stored count, invoices, archive and
    // record. Checking after OnSendDone could not show whether the message came too early.
    auto previous = platform::set_prompt_handler([&](const platform::Prompt& p) {
        seen.push_back(p.text + "|" + setting("7601000000001:last_stapel") + "|" +
                       (fs::exists(dir / "Sent" / "a.xml") && fs::exists(dir / "Sent" / "b.xml")
                            ? "moved"
                            : "not moved") +
                       "|" + (fs::exists(archiv) ? "archive" : "no archive") + "|" +
                       (fs::exists(BookedBatch::RecordPath(dir.string())) ? "record" : "no record"));
        return platform::PromptAnswer::ok;
    });
    sendAndFinish(job);
    // Restored before the test ends, because the lambda refers to local variables.
    platform::set_prompt_handler(previous);
    // A single entry, so there was one prompt. The count is 1 because this EAN had none before.
    EXPECT_EQ(seen, std::vector<std::string>{"2 Rechnungen angenommen\r\n|1|moved|no archive|no record"});
}

TEST_F(CCHASpoolSend, FirstSendOfAnEanAndAnExpiredSession) {
    platform::ScriptedPrompts prompts;
    {
        CCHASpool job(dir.string(), true, false, &window);
        // Changed after the job was built: the session that counts is the one in force when Send
        // runs.
        app->m_loginContext.m_sessionId = "S-abgelaufen";
        sendAndFinish(job);
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(
            prompts.shown()[0].text,
            je_ausgabe("Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
                       "Votre session a expiré automatiquement, car aucune activité n’a été détectée!"));
        // A refused upload leaves no trace: no count is stored and the invoices stay where they
        // were.
        EXPECT_EQ(setting("7601000000001:last_stapel"), "<fehlt>");
        EXPECT_TRUE(fs::exists(dir / "a.xml"));
        EXPECT_TRUE(fs::exists(job.m_uploadFile)); // the dialog removes it when it closes
        job.CleanupSendFile();
    }
    app->m_loginContext.m_sessionId = "S-7";
    // The invoices were not moved, so a second job can pack the same folder again.
    CCHASpool job(dir.string(), true, false, &window);
    sendAndFinish(job);
    // Still the one prompt from the expired session; the successful send adds none.
    EXPECT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(setting("7601000000001:last_stapel"), "1"); // counted from 0
}

TEST_F(CCHASpoolSend, BookedBatchWhoseInvoicesCannotBeMovedIsReported) {
    platform::ScriptedPrompts prompts;
    CCHASpool job(dir.string(), true, false, &window);
    const fs::path archiv = job.m_uploadFile;
    // The steps of sendAndFinish are written out here so that the folder can be spoiled between
    // the upload and the booking.
    job.Send();
    ASSERT_EQ(window.until(WM_UPLOAD_DONE).back().id, WM_UPLOAD_DONE);
    // "Sent" has become a file meanwhile: no invoice can be moved there.
    fs::remove_all(dir / "Sent");
    // A plain file of that name keeps a directory from being created there.
    write_file(dir / "Sent", "");
    job.OnSendDone();
    auto shown = prompts.shown();
    ASSERT_FALSE(shown.empty());
    // MarkBooked returns the invoices still in place, and the message lists them one per line.
    // Only the last prompt is compared, so earlier ones would not fail the test.
    EXPECT_EQ(
        shown.back().text,
        je_ausgabe("Die Abrechnung wurde versendet, konnte aber nicht als versendet markiert werden:\n",
                   "La facturation a été envoyée, mais n’a pas pu être marquée comme envoyée:\n") +
            (dir / "a.xml").string() + "\n" + (dir / "b.xml").string() +
            je_ausgabe("\nBitte entfernen Sie die Datei aus dem Abrechnungsverzeichnis, damit sie nicht noch "
                       "einmal versendet wird.",
                       "\nVeuillez retirer le fichier du répertoire de facturation afin qu’il ne soit pas "
                       "envoyé une nouvelle fois."));
    // The count advances although no invoice moved, because the server has already booked the
    // batch; the archive goes as well.
    EXPECT_EQ(setting("7601000000001:last_stapel"), "1");
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_FALSE(fs::exists(archiv));
}
