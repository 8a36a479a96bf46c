/*
 * Exercises the QVL send job from the search for a file to the bookkeeping after an upload. The
 * first tests construct jobs over scratch directories and compare the loaded figures or the error
 * raised. The later ones send to a fake server, wait for the completion message and call
 * OnSendDone before looking at settings and files. One of them also sets up the state left by a
 * client that stopped between booking and removing a file, which the next constructor has to
 * complete.
 */
#include "qvl_pad/CQVLSpool.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/BookedBatch.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::qvl::Datei;
using fixtures::qvl::Leistung;
using fixtures::qvl::Rechnung;

namespace {

// A batch with one invoice and one default service, worth 10000 unreduced. The batch number is
// part of the file, so tests that send can choose it.
Datei qvl(const char* kunde = "012345", std::int64_t stapel = 7) {
    Datei d;
    d.kunde = kunde;
    d.stapel = stapel;
    d.datum = "20140301";
    Rechnung r;
    r.leistungen = {Leistung{}};
    d.rechnungen = {r};
    return d;
}

} // namespace

// Two files match; the older one must win although M00001.001 comes first by name.
TEST(CQVLSpool, TheOlderOfTwoBatchesWithItsBookkeeping) {
    GetZiffernChecks().Clear();
    TestHives hives("qvlspool_hives");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_stapel", "6"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_send", "20150818:093000"));
    fs::path d = scratch("qvlspool_two");
    // The older one reduces its invoice by 25 %: the job shows the reduced total.
    Datei alt = qvl();
    // In this format the reduction travels with the invoice instead of being passed to the
    // constructor. The percentage has two implied decimals, so 2500 means 25 %.
    alt.rechnungen[0].marker6a = "M";
    alt.rechnungen[0].kennz6a = 1;
    alt.rechnungen[0].prozent6a = "2500";
    write_file(d / "M12345.001", alt.bytes());
    // Keeps the two modification times apart, as the choice depends on them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_file(d / "M00001.001", qvl("000001", 9).bytes());

    platform::ScriptedPrompts prompts;
    CQVLSpool job(d.string(), 1, false, 0, nullptr);
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie die "
              "Dateien, indem Sie den Rechnungsversand mehrfach ausführen!");
    EXPECT_EQ(shown[0].caption, "tarnovel");

    EXPECT_FALSE(job.IsEmpty());
    EXPECT_EQ(job.m_sendFilePath, (d / "M12345.001").string());
    // The work copy of this kind carries no counter; only the extension changes.
    EXPECT_EQ(job.m_uploadFile, (d / "M12345.~RZ").string());
    EXPECT_EQ(read_file(d / "M12345.~RZ"), alt.bytes()); // uploaded as written, reductions or not
    EXPECT_EQ(job.GetStapelNr(), 7);
    EXPECT_EQ(job.m_rechnungen, 1);
    // 10000 less 25 %.
    EXPECT_EQ(job.m_gesamtbetrag, 7500);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "75,00");
    EXPECT_EQ(job.m_erstellDatum, "20140301");
    EXPECT_EQ(job.GetErstellDatum(), "01.03.2014");
    // The number from the settings, while GetStapelNr above gives the one in the file; 7 following
    // 6 is the usual succession.
    EXPECT_EQ(job.GetLetzteStapelNr(), 6);
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
    EXPECT_EQ(job.GetQVL().GetVertragsNr(), "012345");
    // The reduction is applied to the invoice as well, so the amounts add up to the reduced total.
    EXPECT_EQ(job.GetQVL().GetRechnung(0)->m_betrag, 7500);
    EXPECT_FALSE(job.HasKontrollDatei());
    // CQVLSpool does not override this method, so the text of the base class appears, and it
    // depends on the edition.
    EXPECT_EQ(job.GetRechnungsDetails(),
              je_ausgabe("Rechnungsdetails sind für diesen Dateityp nicht verfügbar!",
                         "Le détail de facturation n’est pas disponible pour ce type de fichier!"));
}

// Covers a customer without stored bookkeeping and a directory in which no file fits.
TEST(CQVLSpool, NewCustomerAndEmptyDirectory) {
    TestHives hives("qvlspool_new_hives");
    CClientApp app;
    fs::path d = scratch("qvlspool_new");
    write_file(d / "M12345.001", qvl().bytes());
    platform::ScriptedPrompts prompts;
    CQVLSpool job(d.string(), 1, false, 0, nullptr);
    EXPECT_TRUE(prompts.shown().empty());
    // The -1 means that no number is stored, where the PAD job would report 0.
    EXPECT_EQ(job.GetLetzteStapelNr(), -1);
    EXPECT_EQ(job.m_letzterVersand, "");

    fs::path leer = scratch("qvlspool_empty");
    // Ends in .001 as well, but does not start with M, so the pattern must pass it over.
    write_file(leer / "RZ0001.001", "kein QVL"); // another kind's name
    CQVLSpool none(leer.string(), 1, false, 0, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.m_pDatei, nullptr);
    // The handler covers both jobs: one file or none gives no notice about several files.
    EXPECT_TRUE(prompts.shown().empty());
}

// Three faults met at different stages: the type check, the comparison with the declared invoice
// count and the record layouts. In each case the source file must keep its bytes.
TEST(CQVLSpool, FailuresPassOnAndLeaveTheBatch) {
    GetZiffernChecks().Clear();
    struct Case {
        const char* name;
        std::string bytes;
        std::string text; // empty: the record engine's typed error
    };
    // Blanks where the version stands make the file a PAD file.
    std::string pad = qvl().bytes();
    // Counts back to the last 128-byte record and overwrites four bytes at offset 29 in it. The
    // replacement has the same length, so the records stay aligned and only the detected type
    // changes.
    pad.replace(pad.size() - 128 + 29, 4, "    ");
    Datei zuViele = qvl();
    // The file declares two invoices but holds one, which loading can notice only after reading
    // everything.
    zuViele.deklRechnungen = 2;
    Datei ohneLayout = qvl();
    // Adds a record of type 390, for which no layout exists; the error names it with four digits
    // as 0390.
    ohneLayout.rechnungen[0].zusatz = {{"390", "00001000"}};
    const Case cases[] = {
        {"PAD file under a QVL name", pad,
         "Die Datei \"{dir}/M12345.001\" im Spoolverzeichniss entspricht keinem "
         "zulässigen QVL-Format!"},
        {"invoice count", zuViele.bytes(),
         "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: 1; in Zusammenfassung deklariert: 2!"},
        {"record type without layout", ohneLayout.bytes(), ""},
    };
    for (const Case& c : cases) {
        fs::path d = scratch("qvlspool_fail");
        write_file(d / "M12345.001", c.bytes);
        try {
            CQVLSpool job(d.string(), 1, false, 0, nullptr);
            // Reached only if construction succeeded, which no case allows.
            ADD_FAILURE() << c.name;
        } catch (const CQuzException& e) {
            std::string text = c.text;
            // Puts in the directory that was not yet known when the cases were written down.
            if (auto p = text.find("{dir}"); p != std::string::npos)
                text.replace(p, 5, d.string());
            EXPECT_EQ(e.m_text, text) << c.name;
        } catch (const CSatzLayoutException& e) {
            // Only the case with an empty expected text may end here. The other two must arrive as
            // CQuzException, and that handler would in turn reject the empty text.
            EXPECT_TRUE(c.text.empty()) << c.name;
            EXPECT_STREQ(e.what(), "\"0390\"");
        }
        EXPECT_EQ(read_file(d / "M12345.001"), c.bytes) << c.name;
    }
}

// --- sending ---------------------------------------------------------------------------------

namespace {

// A logged-in client, the fake server as upload address, and the send dialog's message queue.
class CQVLSpoolSend : public nettest::NetTest {
protected:
    // Hives first, then the client that reads from them. The session id S42 is the one the server
    // is told about below.
    void SetUp() override {
        NetTest::SetUp();
        GetZiffernChecks().Clear();
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        hives = std::make_unique<TestHives>(std::string("qvlsend_") + name);
        app = std::make_unique<CClientApp>();
        app->m_userAgent = "tarnovel-Client test";
        app->m_loginContext.m_sessionId = "S42";
        dir = scratch(std::string("qvlsend_dir_") + name);
    }
    // The client is destroyed before the hives that hold its settings.
    void TearDown() override {
        app.reset();
        hives.reset();
        NetTest::TearDown();
    }
    // Joins the default session list and the scenario into one JSON object: the scenario's first
    // brace is cut off and its entries follow a comma. An own sessions entry thus stands second,
    // and the expired-session case depends on it taking effect. The upload address is stored in
    // the settings, where the job looks for it.
    std::unique_ptr<testserver::FakeServer> server(const std::string& scenario = "{}") {
        auto srv = std::make_unique<testserver::FakeServer>(nettest::serverOptions(
            scratch(std::string("qvlsend_srv_") + name),
            R"({"sessions": ["S42"])" + (scenario == "{}" ? "}" : ", " + scenario.substr(1))));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        return srv;
    }
    // Waits for the worker's message before OnSendDone, which books or reports the result. A
    // failed ASSERT ends this helper only.
    void sendAndFinish(CQVLSpool& job) {
        job.Send();
        auto msgs = window.until(WM_UPLOAD_DONE);
        ASSERT_FALSE(msgs.empty());
        ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    // The fallback distinguishes a key that was never written from an empty one.
    std::string setting(const std::string& key) const {
        return app->GetProfileString("Abrechnungsversand", key, "<fehlt>");
    }

    std::string name;
    std::unique_ptr<TestHives> hives;
    std::unique_ptr<CClientApp> app;
    fs::path dir;
    nettest::RecordingTarget window;
};

} // namespace

// The successful path with batch 1007 after 6: the number booked is the one in the file, not the
// stored one plus 1.
TEST_F(CQVLSpoolSend, UploadBooksAndMarksTheBatch) {
    auto srv = server();
    EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "012345:last_stapel", "6"));
    const std::string bytes = qvl("012345", 1007).bytes();
    write_file(dir / "M12345.001", bytes);
    platform::ScriptedPrompts prompts;
    CQVLSpool job(dir.string(), 1, false, 0, &window);
    sendAndFinish(job);

    // Success without a server message shows nothing to the user.
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    auto log = srv->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/upload");
    // The batch number of the file goes into the query, where a PAD job sends -1.
    EXPECT_EQ(log[0].query, "vertnr=012345&ean_party=-1&stpnr=1007&typ=QV&session-id=S42&nichtbuchen=0");
    EXPECT_EQ(log[0].upload, "booked");
    EXPECT_EQ(log[0].bodyLen, static_cast<std::int64_t>(bytes.size()));
    // What arrived is the work copy, byte for byte.
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(dir / "M12345.~RZ"));

    EXPECT_EQ(setting("012345:last_stapel"), "1007");
    EXPECT_EQ(setting("012345:last_send"), job.m_letzterVersand);
    EXPECT_EQ(job.m_letzterVersand.size(), 15u);
    // Both values come from AfterBooked: the sent number has become the last one, and the current
    // one is cleared.
    EXPECT_EQ(job.GetLetzteStapelNr(), 1007);
    EXPECT_EQ(job.GetStapelNr(), 0);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(job.m_pSendFile, nullptr);
    // The source is removed so that it cannot be found again; the work copy stays.
    EXPECT_FALSE(fs::exists(dir / "M12345.001"));
    EXPECT_TRUE(fs::exists(dir / "M12345.~RZ"));
    // With the file released, another Send must fail instead of repeating the upload.
    try {
        job.Send();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -2);
        EXPECT_EQ(e.m_text, "Keine Datei zum Versenden vorhanden!");
    }
}

// First checks at which moment the server's message appears, then that a removal left undone is
// completed by the next job without a second upload.
TEST_F(CQVLSpoolSend, ServerMessageComesOnceMarkedAndAnInterruptedMarkIsFinished) {
    auto srv = server(R"({"upload_answer": "TN_SENDOK: Stapel angenommen\r\n"})");
    write_file(dir / "M12345.001", qvl("012345", 1007).bytes());
    {
        // The inner block destroys the first job before the second opens the same directory.
        CQVLSpool job(dir.string(), 1, false, 0, &window);
        std::vector<std::string> seen;
        // The handler notes the state at the moment of the prompt, which checks made afterwards
        // could not show: by then the number must be stored, the source removed and the booking
        // record gone.
        auto previous = platform::set_prompt_handler([&](const platform::Prompt& p) {
            seen.push_back(p.text + "|" + setting("012345:last_stapel") + "|" +
                           (fs::exists(dir / "M12345.001") ? "unmarked" : "marked") + "|" +
                           (fs::exists(BookedBatch::RecordPath(dir.string())) ? "record" : "no record"));
            return platform::PromptAnswer::ok;
        });
        sendAndFinish(job);
        // The handler refers to seen, which ends with this block, so the previous one has to be
        // restored first.
        platform::set_prompt_handler(previous);
        EXPECT_EQ(seen, std::vector<std::string>{"Stapel angenommen\r\n|1007|marked|no record"});
    }
    // A client killed after the next batch was booked left its mark undone: the next opening
    // makes it, and there is nothing to send.
    write_file(dir / "M12346.001", qvl("012345", 1008).bytes());
    write_file(dir / "M12346.~RZ", qvl("012345", 1008).bytes());
    // Recreates the interrupted state by hand: the record on disk names a file to remove, and that
    // file still exists.
    BookedBatch record(dir.string());
    record.Remove((dir / "M12346.001").string());
    ASSERT_TRUE(record.Write());
    CQVLSpool job(dir.string(), 1, false, 0, &window);
    // The constructor removes M12346.001 before it searches, and M12345.001 went with the first
    // upload, so no file is left to load.
    EXPECT_TRUE(job.IsEmpty());
    EXPECT_FALSE(fs::exists(dir / "M12346.001"));
    EXPECT_FALSE(fs::exists(BookedBatch::RecordPath(dir.string())));
    // Still the one request of the first job: completing the removal needs no contact with the
    // server.
    EXPECT_EQ(srv->requests().size(), 1u);
}

// An expired session, a refusal and an HTTP error must each give one error prompt and change
// neither the bookkeeping nor the batch.
TEST_F(CQVLSpoolSend, AnswersThatBookNothing) {
    struct Case {
        std::string scenario;
        std::string message;
    };
    const std::string fehler = "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n";
    // In the last case the body alone would read as success; status 500 must outweigh it.
    const Case cases[] = {
        {R"({"sessions": []})", "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!"},
        {R"({"upload_answer": "Stapel abgelehnt\r\n"})", fehler + "Stapel abgelehnt\r\n"},
        {R"({"endpoints": {"/upload": {"status": 500, "body": "TN_SENDOK: NOMSG"}}})",
         // The kind's own text stays German; the request layer's text is the edition's.
         fehler + je_ausgabe("Es ist der HTTP-Fehler 500 aufgetreten!", "L'erreur http 500 est apparue ! ")},
    };
    for (const Case& c : cases) {
        auto srv = server(c.scenario);
        // Every round starts from a fresh directory, since the fixture's one is shared and keeps
        // earlier work copies.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / "M12345.001", qvl().bytes());
        platform::ScriptedPrompts prompts;
        CQVLSpool job(dir.string(), 1, false, 0, &window);
        sendAndFinish(job);
        ASSERT_EQ(prompts.shown().size(), 1u) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].text, c.message) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
        EXPECT_EQ(setting("012345:last_stapel"), "<fehlt>") << c.scenario;
        EXPECT_EQ(setting("012345:last_send"), "<fehlt>") << c.scenario;
        EXPECT_TRUE(fs::exists(dir / "M12345.001")) << c.scenario;
        EXPECT_NE(job.m_pDatei, nullptr);
        // Still the number from the file: AfterBooked, which would set it to 0, was not run.
        EXPECT_EQ(job.GetStapelNr(), 7);
        srv->stop();
    }
}
