/*
 * Checks the CHZ send job from finding a batch to booking it. The first tests only construct the
 * job and look at the file chosen, the notices shown and the bookkeeping read from the profile.
 * The CCHZSpoolSend tests add a fake upload server and a recording message target. There Send
 * starts a worker, its end arrives as WM_UPLOAD_DONE, and OnSendDone then evaluates the answer,
 * books the batch and marks the file. Profile entries, files on disk and captured prompts show how
 * far each run came.
 */
#include "model/CCHZSpool.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/BookedBatch.h"
#include "model/CCHZDatei.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Builds a minimal valid batch in which only customer and batch number vary. The total 1234.5 has
// one decimal and must be read as 123450 cents.
std::string chz(const char* kunde, const char* stapel) {
    return std::string("[Allgemein]\nKuNr=") + kunde + "\nStapelNr=" + stapel +
           "\nDatum=18.08.2015\nAnzRech=4\nTotalNetto=1234.5\n";
}

} // namespace

TEST(CCHZSpool, TheOlderOfTwoBatchesWithItsBookkeeping) {
    TestHives hives("chzspool_hives");
    CClientApp app;
    // Entries are filed under the six-digit contract number, so these belong to customer 42 and
    // must not be applied to customer 43.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "000042:last_stapel", "16"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "000042:last_send", "20150818:093000"));
    fs::path d = scratch("chzspool_two");
    write_file(d / "b.CHZ", chz("42", "17"));
    // Keeps the file times apart, so that b.CHZ is clearly the older one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The lower-case extension must match too: the notice below counts 2 files.
    write_file(d / "a.chz", chz("43", "18"));

    platform::ScriptedPrompts prompts;
    CCHZSpool job(d.string(), true, false, nullptr);
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0].text,
        je_ausgabe("Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie die "
                   "Dateien, indem Sie den Rechnungsversand mehrfach ausführen!",
                   "Le dossier d’envoi des factures contient 2 fichier(s).\nVeuillez envoyer les fichiers "
                   "par plusieurs envois de factures!"));
    EXPECT_EQ(shown[0].caption, "tarnovel");

    EXPECT_FALSE(job.IsEmpty());
    // Age decides, not the name: by name a.chz would come first.
    EXPECT_EQ(job.m_sendFilePath, (d / "b.CHZ").string());
    EXPECT_EQ(job.m_uploadFile, (d / "b.~RZ").string());
    EXPECT_EQ(read_file(d / "b.~RZ"), chz("42", "17")); // uploaded unchanged
    EXPECT_EQ(job.GetStapelNr(), 17);
    EXPECT_EQ(job.m_rechnungen, 4);
    EXPECT_EQ(job.m_gesamtbetrag, 123450);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "1.234,50");
    EXPECT_EQ(job.m_erstellDatum, "20150818");
    EXPECT_EQ(job.GetErstellDatum(), "18.08.2015");
    EXPECT_EQ(job.GetLetzteStapelNr(), 16);
    // The profile stores the time as YYYYMMDD:HHMMSS; only the display form has dots and colons.
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
    EXPECT_EQ(job.m_pDatei->GetVertragsNr(), "000042");
    EXPECT_FALSE(job.HasKontrollDatei());
}

// Covers the two cases without history: a customer with no profile entries gets -1 and an empty
// send time, and an empty directory gives an empty job instead of an exception.
TEST(CCHZSpool, NewCustomerAndEmptyDirectory) {
    TestHives hives("chzspool_new_hives");
    CClientApp app;
    fs::path d = scratch("chzspool_new");
    write_file(d / "x.CHZ", chz("7", "1"));
    platform::ScriptedPrompts prompts;
    CCHZSpool job(d.string(), true, false, nullptr);
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(job.GetLetzteStapelNr(), -1);
    EXPECT_EQ(job.m_letzterVersand, "");

    fs::path leer = scratch("chzspool_empty");
    CCHZSpool none(leer.string(), true, false, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.m_pDatei, nullptr);
    EXPECT_EQ(none.GetGesamtbetragText(',', '.'), "(---)");
}

// Date, count and total are all missing here; the error names the date, the first of them in
// reading order. A directory that does not exist raises as well, unlike an empty one.
TEST(CCHZSpool, BadBatchRaisesAndStaysInPlace) {
    fs::path d = scratch("chzspool_bad");
    write_file(d / "x.CHZ", "[Allgemein]\nKuNr=1\nStapelNr=2\n");
    try {
        CCHZSpool job(d.string(), true, false, nullptr);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
        EXPECT_EQ(e.m_text, "Fehler in Abrechnungsdatei: Pflichtfeld Datum fehlt!");
    }
    EXPECT_TRUE(fs::exists(d / "x.CHZ"));

    EXPECT_THROW(CCHZSpool((d / "missing").string(), true, false, nullptr), CQuzException);
}

// --- sending ---------------------------------------------------------------------------------

namespace {

// A logged-in client, the fake server as upload address, and the send dialog's message queue.
class CCHZSpoolSend : public nettest::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The hives must exist before the client and outlive it, since the client reads and writes
        // its profile there. TearDown therefore releases the client first.
        hives = std::make_unique<TestHives>(std::string("chzsend_") + name);
        app = std::make_unique<CClientApp>();
        app->m_userAgent = "tarnovel-Client test";
        // A session id with characters that would change the query unencoded.
        app->m_loginContext.m_sessionId = "S 42/+&x";
        dir = scratch(std::string("chzsend_dir_") + name);
    }
    void TearDown() override {
        app.reset();
        hives.reset();
        NetTest::TearDown();
    }
    // Starts a server that knows the client's session and stores its address as the upload URL.
    // The scenario is a JSON object whose members are appended to the session entry: its opening
    // brace is cut off and a comma put in front. "{}" is handled apart, because it would leave a
    // comma with nothing behind it.
    std::unique_ptr<testserver::FakeServer> server(const std::string& scenario = "{}") {
        auto srv = std::make_unique<testserver::FakeServer>(nettest::serverOptions(
            scratch(std::string("chzsend_srv_") + name),
            R"({"sessions": ["S 42/+&x"])" + (scenario == "{}" ? "}" : ", " + scenario.substr(1))));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        return srv;
    }
    // Sends and, when the worker has ended, evaluates the answer as the send dialog does.
    void sendAndFinish(CCHZSpool& job) {
        // Send returns while the upload still runs, so the answer may be evaluated only after the
        // worker's message has come in.
        job.Send();
        auto msgs = window.until(WM_UPLOAD_DONE);
        // Guards the back() call below. A failed ASSERT leaves only this helper, not the calling
        // test.
        ASSERT_FALSE(msgs.empty());
        ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    std::string setting(const std::string& key) const {
        // The default text tells an entry that was never written from one that is empty.
        return app->GetProfileString("Abrechnungsversand", key, "<fehlt>");
    }

    std::string name;
    std::unique_ptr<TestHives> hives;
    std::unique_ptr<CClientApp> app;
    fs::path dir;
    nettest::RecordingTarget window;
};

} // namespace

// Follows a successful upload through all its effects: one request, the profile entries, the job's
// own numbers and the files. A further Send must then find nothing to send.
TEST_F(CCHZSpoolSend, UploadBooksAndMarksTheBatch) {
    auto srv = server();
    write_file(dir / "b.CHZ", chz("42", "17"));
    platform::ScriptedPrompts prompts;
    CCHZSpool job(dir.string(), true, false, &window);
    EXPECT_EQ(job.GetSendFileName(true), (dir / "b.CHZ").string());
    EXPECT_EQ(job.GetSendFileName(false), "b.CHZ");
    sendAndFinish(job);

    // Prints the text of an unexpected prompt, which the plain emptiness check would not show.
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    EXPECT_TRUE(prompts.shown().empty()); // "NOMSG"
    auto log = srv->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/upload");
    // The session id must arrive percent-encoded: blank as %20, slash as %2F, plus as %2B and
    // ampersand as %26. A bare ampersand would start a new parameter.
    EXPECT_EQ(log[0].query,
              "vertnr=000042&ean_party=-1&stpnr=17&typ=CZ&session-id=S%2042%2F%2B%26x&nichtbuchen=0");
    EXPECT_EQ(log[0].upload, "booked");
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(dir / "b.~RZ")); // the batch unchanged
    EXPECT_EQ(log[0].bodyLen, static_cast<std::int64_t>(chz("42", "17").size()));

    EXPECT_EQ(setting("000042:last_stapel"), "17");
    EXPECT_EQ(setting("000042:last_send"), job.m_letzterVersand);
    // Eight digits of date, a colon and six digits of time make 15 characters, which puts the
    // colon at index 8. The time itself depends on the run, so only its form is checked.
    EXPECT_EQ(job.m_letzterVersand.size(), 15u);
    EXPECT_EQ(job.m_letzterVersand[8], ':');
    EXPECT_EQ(job.m_letzterVersand.substr(0, 2), "20");
    // The batch just sent has become the last one, and the job no longer has a current number.
    EXPECT_EQ(job.GetLetzteStapelNr(), 17);
    EXPECT_EQ(job.GetStapelNr(), 0);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
    // The billing file is gone from the job at once; its work copy marks the batch as sent.
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(job.m_pSendFile, nullptr);
    EXPECT_FALSE(fs::exists(dir / "b.CHZ"));
    EXPECT_TRUE(fs::exists(dir / "b.~RZ"));
    EXPECT_EQ(job.GetSendFileName(true), "");
    // With the batch gone from the job, sending again raises instead of starting an empty upload.
    try {
        job.Send();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -2);
        EXPECT_EQ(e.m_text,
                  je_ausgabe("Keine Datei zum Versenden vorhanden!", "Aucun fichier disponible à envoyer."));
    }
}

// Runs through answers that must not count as a booking. A session end outweighs TN_SENDOK in the
// same answer, TN_SENDOK in the middle of a line does not count, and neither does one delivered
// with HTTP status 500.
TEST_F(CCHZSpoolSend, AnswersThatBookNothing) {
    struct Case {
        std::string scenario;
        std::string message; // the one message shown, with an error icon
    };
    const std::string fehler = je_ausgabe("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n",
                                          "Une erreur s’est produite à l’envoi du fichier de facturation:\n");
    const Case cases[] = {
        // The session is unknown to the server (a later key of the same name replaces the first).
        {R"({"sessions": []})",
         je_ausgabe("Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
                    "Votre session a expiré automatiquement, car aucune activité n’a été détectée!")},
        {R"({"upload_answer": "TN_SENDOK: NOMSG\r\nTN_SESSIONEND\r\n"})",
         je_ausgabe("Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
                    "Votre session a expiré automatiquement, car aucune activité n’a été détectée!")},
        {R"({"upload_answer": "Stapel abgelehnt\r\n"})", fehler + "Stapel abgelehnt\r\n"},
        {R"({"upload_answer": "Stapel TN_SENDOK"})", fehler + "Stapel TN_SENDOK"},
        {R"({"endpoints": {"/upload": {"status": 500, "body": "TN_SENDOK: NOMSG"}}})",
         fehler + je_ausgabe("Es ist der HTTP-Fehler 500 aufgetreten!", "L'erreur http 500 est apparue ! ")},
    };
    for (const Case& c : cases) {
        auto srv = server(c.scenario);
        // Clears the work copy left by the previous round, so each case starts with just the
        // batch.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / "b.CHZ", chz("42", "17"));
        platform::ScriptedPrompts prompts;
        CCHZSpool job(dir.string(), true, false, &window);
        sendAndFinish(job);
        ASSERT_EQ(prompts.shown().size(), 1u) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].text, c.message) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
        EXPECT_EQ(prompts.shown()[0].caption, "tarnovel");
        // Nothing booked, nothing marked: the batch goes again on a later attempt.
        EXPECT_EQ(setting("000042:last_stapel"), "<fehlt>") << c.scenario;
        EXPECT_EQ(setting("000042:last_send"), "<fehlt>") << c.scenario;
        EXPECT_TRUE(fs::exists(dir / "b.CHZ")) << c.scenario;
        EXPECT_NE(job.m_pDatei, nullptr);
        // The batch number stays at 17, not 0, as the job still holds its file.
        EXPECT_EQ(job.GetStapelNr(), 17);
        EXPECT_EQ(job.m_nextUrl, "");
        srv->stop();
    }
}

// Everything behind "TN_SENDOK: " is shown as it came, including the TN_NEXTURL line. The address
// taken from that line loses its trailing blank.
TEST_F(CCHZSpoolSend, ServerMessageIsShownAndTheNextPageTaken) {
    auto srv = server(
        R"({"upload_answer": "TN_SENDOK: 4 Rechnungen angenommen\r\nTN_NEXTURL: {base}/next?s=1 \r\n"})");
    write_file(dir / "b.CHZ", chz("42", "17"));
    platform::ScriptedPrompts prompts;
    CCHZSpool job(dir.string(), true, false, &window);
    sendAndFinish(job);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              "4 Rechnungen angenommen\r\nTN_NEXTURL: " + srv->url("/next?s=1") + " \r\n");
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::none);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next?s=1"));
    EXPECT_EQ(setting("000042:last_stapel"), "17");
}

// The prompt handler captures the state at the moment the message appears. By then the profile
// entry must be written, the batch file gone and the booking record removed, so that a user who
// leaves the message open has no half-finished batch.
TEST_F(CCHZSpoolSend, ServerMessageComesOnceTheBatchIsBookedAndMarked) {
    auto srv = server(R"({"upload_answer": "TN_SENDOK: Stapel 17 angenommen\r\n"})");
    write_file(dir / "b.CHZ", chz("42", "17"));
    CCHZSpool job(dir.string(), true, false, &window);
    std::vector<std::string> seen;
    // The handler refers to local variables, so the previous one is put back before they go out of
    // scope.
    auto previous = platform::set_prompt_handler([&](const platform::Prompt& p) {
        seen.push_back(p.text + "|" + setting("000042:last_stapel") + "|" +
                       (fs::exists(dir / "b.CHZ") ? "unmarked" : "marked") + "|" +
                       (fs::exists(BookedBatch::RecordPath(dir.string())) ? "record" : "no record"));
        return platform::PromptAnswer::ok;
    });
    sendAndFinish(job);
    platform::set_prompt_handler(previous);
    EXPECT_EQ(seen, std::vector<std::string>{"Stapel 17 angenommen\r\n|17|marked|no record"});
    EXPECT_TRUE(fs::exists(dir / "b.~RZ"));
}

TEST_F(CCHZSpoolSend, RemovableDriveMarkStaysRecordedUntilTheRenameSucceeds) {
    // The billing directory lies on a removable drive (a sysfs of the test's own).
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Block devices are listed in sysfs as "major:minor", so this is the name under which the
    // drive is looked up.
    const std::string devno = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    if (!fs::exists(fs::path("/sys/dev/block") / devno))
        GTEST_SKIP() << "the test directory is not on a block device";
    fs::path sys = scratch(std::string("chzsend_sys_") + name);
    // Builds the part of sysfs that describes one drive: a device folder whose "removable" file
    // says 1, and a link to it under the device number. The link is relative and resolves inside
    // this tree.
    fs::create_directories(sys / "devices/virtual/block/sdz");
    write_file(sys / "devices/virtual/block/sdz/removable", "1\n");
    fs::create_directories(sys / "dev/block");
    fs::create_symlink("../../devices/virtual/block/sdz", sys / "dev/block" / devno);
    // Redirects the drive check to the tree above, so the test directory counts as removable.
    ScopedEnv sysRoot("TRNVL_SYS_ROOT", sys.string());
    PrivateTemp temp(scratch(std::string("chzsend_run_") + name));

    auto srv = server();
    write_file(dir / "b.CHZ", chz("42", "17"));
    // A file cannot be renamed onto a folder, and the entry inside keeps the folder from being
    // replaced as an empty one.
    fs::create_directories(dir / "b.~RZ" / "blocker"); // the mark's name is taken: the rename fails
    // Answers the one expected prompt with cancel; a retry would meet the same obstacle.
    platform::ScriptedPrompts prompts({platform::PromptAnswer::cancel});
    {
        // The inner scope ends this job before the directory is opened again, as after a restart
        // of the program.
        CCHZSpool job(dir.string(), true, false, &window);
        ASSERT_EQ(job.m_wechsellaufwerk, 1);
        // For a removable drive the work copy lies in the temporary directory, not beside the
        // batch.
        EXPECT_EQ(job.m_workFile, (temp.dir() / "b.~RZ").string());
        sendAndFinish(job);
    }
    ASSERT_EQ(prompts.shown().size(), 1u); // retry or cancel: the user gave up
    EXPECT_EQ(setting("000042:last_stapel"), "17");
    EXPECT_TRUE(fs::exists(dir / "b.CHZ"));
    // The record outlives the job; it is what tells the next opening that this batch is already
    // booked.
    EXPECT_TRUE(fs::exists(BookedBatch::RecordPath(dir.string())));

    // The booked batch is not opened again while it cannot be marked.
    try {
        CCHZSpool again(dir.string(), true, false, &window);
        ADD_FAILURE() << "the booked batch was opened again";
    } catch (const CQuzException& e) {
        EXPECT_NE(e.m_text.find((dir / "b.CHZ").string()), std::string::npos) << e.m_text;
    }
    // Once the name is free, the next opening marks it and finds nothing to send.
    fs::remove_all(dir / "b.~RZ");
    CCHZSpool after(dir.string(), true, false, &window);
    EXPECT_TRUE(after.IsEmpty());
    EXPECT_FALSE(fs::exists(dir / "b.CHZ"));
    EXPECT_EQ(read_file(dir / "b.~RZ"), chz("42", "17"));
    EXPECT_FALSE(fs::exists(BookedBatch::RecordPath(dir.string())));
    // Marking the batch later must not upload it a second time: the server still has only the
    // first request.
    EXPECT_EQ(srv->requests().size(), 1u);
}

TEST_F(CCHZSpoolSend, SecondStartWhileUploadingAndCancel) {
    // A server that reads the body slowly keeps the upload running.
    auto srv = server(R"({"endpoints": {"/upload": {"read_chunk": 1024, "read_pause": 0.2}}})");
    std::string gross = chz("42", "17") + "[Rest]\n";
    // At 1024 bytes per read, 8 MiB take 8192 reads with a pause setting of 0.2, so the upload is
    // still running when it is cancelled.
    while (gross.size() < 8 * 1024 * 1024)
        gross += "Zeile=" + std::string(90, 'x') + "\n";
    write_file(dir / "b.CHZ", gross);
    platform::ScriptedPrompts prompts;
    CCHZSpool job(dir.string(), true, false, &window);
    EXPECT_TRUE(job.StartPost());
    const std::string url = job.m_param.m_url;
    // A second start is refused and must leave the running upload's parameters alone, hence the
    // comparison of the URL.
    EXPECT_FALSE(job.StartPost());
    EXPECT_EQ(job.m_param.m_url, url);
    job.CancelSend();
    // CancelSend has let go of the worker when it returns. The end message still arrives, and
    // OnSendDone reports the cancelled upload like any other failure.
    EXPECT_EQ(job.m_pThread, nullptr);
    auto msgs = window.until(WM_UPLOAD_DONE);
    ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
    job.OnSendDone();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(
        prompts.shown()[0].text,
        je_ausgabe(
            "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nDer Versand wurde "
            "abgebrochen!",
            "Une erreur s’est produite à l’envoi du fichier de facturation:\nL'envoi a été abandonné."));
    EXPECT_EQ(setting("000042:last_stapel"), "<fehlt>");
    EXPECT_TRUE(fs::exists(dir / "b.CHZ"));
    // Cancelling with no upload running waits for nothing.
    job.CancelSend();
}

TEST_F(CCHZSpoolSend, BookedBatchThatCannotBeMarkedIsReported) {
    auto srv = server();
    write_file(dir / "b.CHZ", chz("42", "17"));
    platform::ScriptedPrompts prompts;
    CCHZSpool job(dir.string(), true, false, &window);
    // Send and OnSendDone are called separately here, so that the file can be swapped after the
    // upload but before the batch is marked.
    job.Send();
    ASSERT_EQ(window.until(WM_UPLOAD_DONE).back().id, WM_UPLOAD_DONE);
    // The batch file is replaced by a folder of that name meanwhile: it cannot be deleted.
    fs::remove(dir / "b.CHZ");
    // The inner folder matters: an empty folder could be deleted like a file.
    fs::create_directories(dir / "b.CHZ" / "inhalt");
    job.OnSendDone();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(
        prompts.shown()[0].text,
        je_ausgabe("Die Abrechnung wurde versendet, konnte aber nicht als versendet markiert werden:\n",
                   "La facturation a été envoyée, mais n’a pas pu être marquée comme envoyée:\n") +
            (dir / "b.CHZ").string() +
            je_ausgabe("\nBitte entfernen Sie die Datei aus dem Abrechnungsverzeichnis, damit sie nicht noch "
                       "einmal versendet wird.",
                       "\nVeuillez retirer le fichier du répertoire de facturation afin qu’il ne soit pas "
                       "envoyé une nouvelle fois."));
    // A warning, not an error: the upload itself succeeded. The booking stays and the job drops
    // the file, so this job cannot send it again.
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::warning);
    EXPECT_EQ(setting("000042:last_stapel"), "17");
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(job.m_pSendFile, nullptr);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
}
