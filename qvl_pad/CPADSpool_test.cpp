/*
 * Exercises the PAD send job against real scratch directories, test settings and a fake upload
 * server. The first group only constructs jobs and checks which file was picked, how the work copy
 * is named, the totals and the error texts. The second group goes on through Send, the completion
 * message and OnSendDone, then looks at the server log, the settings and the directory. The jobs
 * read their bookkeeping from the settings, so the settings hives and the client object have to
 * exist before a job is built.
 */
#include "qvl_pad/CPADSpool.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/fixtures/pad_file.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::pad::Datei;
using fixtures::pad::Leistung;
using fixtures::pad::Rechnung;

namespace {

// A batch with one invoice holding one default service, worth 10000 before reductions. The
// six-digit date is day, month, year: the job reports 010314 as 20140301.
Datei pad(const char* kunde = "012345") {
    Datei d;
    d.kunde = kunde;
    d.datum = "010314";
    Rechnung r;
    r.leistungen = {Leistung{}};
    d.rechnungen = {r};
    return d;
}

// The running test's name goes into directory and hive names, so the tests do not work in each
// other's files.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace

// Checks the whole loaded state of a job when two files match. The file expected to win sorts last
// by name, so a choice by name instead of age would fail here.
TEST(CPADSpool, TheOlderOfTwoBatchesWithItsBookkeeping) {
    GetZiffernChecks().Clear();
    TestHives hives("padspool_hives_" + testName());
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_stapel", "7"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_send", "20150818:093000"));
    fs::path d = scratch("padspool_" + testName());
    // The older one is marked for the 6a reduction of 25 % and meets an Ost reduction of 10 %.
    Datei alt = pad();
    alt.rechnungen[0].kennz6a = 1;
    write_file(d / "PV012345.DAT", alt.bytes());
    // The pause gives the two files distinct modification times; without it their order could be a
    // tie.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_file(d / "PV000001.DAT", pad("000001").bytes());

    COstabschlagTabelle ost;
    ost.Parse("20060101=10");
    platform::ScriptedPrompts prompts;
    // No message target is passed, since this job is never sent.
    CPADSpool job(d.string(), 1, false, &ost, 25.0, 0, nullptr);
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie die "
              "Dateien, indem Sie den Rechnungsversand mehrfach ausführen!");
    EXPECT_EQ(shown[0].caption, "tarnovel");

    EXPECT_FALSE(job.IsEmpty());
    EXPECT_EQ(job.m_sendFilePath, (d / "PV012345.DAT").string());
    // The stored batch number 7 plus 1 gives the counter 008.
    EXPECT_EQ(job.m_uploadFile, (d / "PV012345_008.~RZ").string());
    // The reductions affect only the totals the job shows; the copy to be uploaded keeps the bytes
    // of the source.
    EXPECT_EQ(read_file(d / "PV012345_008.~RZ"), alt.bytes());
    EXPECT_EQ(job.GetStapelNr(), -1);
    EXPECT_EQ(job.m_rechnungen, 1);
    // Both reductions apply one after the other: 10000 less 25 % is 7500, less 10 % is 6750.
    // Adding them to 35 % would give 6500.
    EXPECT_EQ(job.m_gesamtbetrag, 6750);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "67,50");
    EXPECT_EQ(job.m_erstellDatum, "20140301");
    EXPECT_EQ(job.GetErstellDatum(), "01.03.2014");
    EXPECT_EQ(job.GetLetzteStapelNr(), 7);
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
    EXPECT_EQ(job.GetPAD().GetVertragsNr(), "012345");
    EXPECT_EQ(job.GetRechnungsDetails(), "Bei der Ermittlung des Gesamtbetrages wurden\nfolgende Minderungen "
                                         "berücksichtigt:\n\n- 25%-ige Minderung nach 6a, Abs.1 GOÄ bei 1 "
                                         "Rechnung\n- Ostminderung");
    // The setting is read at every call.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_stapel", "8"));
    // Nothing is cached at construction, so the same job sees the changed setting.
    EXPECT_EQ(job.GetLetzteStapelNr(), 8);
}

// Follows the counter through its wrap-around, then the replacement of a link at the target, then
// the naming on a removable drive.
TEST(CPADSpool, WorkCopyNamesAndLinks) {
    TestHives hives("padspool_hives_" + testName());
    CClientApp app;
    struct Case {
        const char* gespeichert; // last batch number stored; null: none
        const char* name;
    };
    // The case without a stored number has to come first, because the settings last through the
    // loop and a later case would find its predecessor's value. Traced: 999 + 1 = 1000 leaves 0,
    // and 1998 + 1 = 1999 leaves 999.
    const Case cases[] = {{nullptr, "PV012345_001.~RZ"},
                          {"7", "PV012345_008.~RZ"},
                          {"999", "PV012345_000.~RZ"},
                          {"1998", "PV012345_999.~RZ"}};
    for (const Case& c : cases) {
        if (c.gespeichert) {
            EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_stapel", c.gespeichert));
        }
        fs::path d = scratch("padspool_" + testName());
        write_file(d / "PV012345.DAT", pad().bytes());
        CPADSpool job(d.string(), 1, false, nullptr, 0.0, 0, nullptr);
        EXPECT_EQ(job.m_workFile, (d / c.name).string()) << c.name;
        // Only the counter in the name wraps. The stored number itself comes back unchanged, so
        // 1998 stays 1998.
        EXPECT_EQ(job.GetLetzteStapelNr(), c.gespeichert ? std::stoi(c.gespeichert) : 0);
    }

    // A link where the work copy goes is replaced, the file it names stays as it was.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "012345:last_stapel", "999"));
    fs::path d = scratch("padspool_link_" + testName());
    write_file(d / "PV012345.DAT", pad().bytes());
    write_file(d / "fremd", "fremde Datei");
    fs::create_symlink(d / "fremd", d / "PV012345_000.~RZ");
    CPADSpool job(d.string(), 1, false, nullptr, 0.0, 0, nullptr);
    // is_symlink looks at the entry itself, whereas read_file below follows a link. Both checks
    // and the look at the file named fremd are needed to tell a replaced link from one written
    // through.
    EXPECT_FALSE(fs::is_symlink(d / "PV012345_000.~RZ"));
    EXPECT_EQ(read_file(d / "PV012345_000.~RZ"), pad().bytes());
    EXPECT_EQ(read_file(d / "fremd"), "fremde Datei");

    // On a removable drive the copy goes into the private temporary directory, without a counter.
    PrivateTemp temp(d / "runtime");
    // The flag is set by hand and the copy called directly, because the scratch directory the job
    // was built on is no removable drive.
    job.m_wechsellaufwerk = 1;
    std::string work;
    ASSERT_TRUE(job.CopyToWorkFile((d / "PV012345.DAT").string(), work));
    EXPECT_EQ(work, (temp.dir() / "PV012345.~RZ").string());
    EXPECT_EQ(read_file(work), pad().bytes());
}

// Covers three states in turn: no matching file, a file with line ends and no effective reduction,
// and two reduced invoices with a fractional percentage.
TEST(CPADSpool, EmptyDirectoryLineEndsAndDetails) {
    GetZiffernChecks().Clear();
    TestHives hives("padspool_hives_" + testName());
    CClientApp app;
    platform::ScriptedPrompts prompts;
    fs::path leer = scratch("padspool_empty_" + testName());
    write_file(leer / "M12345.001", "kein PAD"); // another kind's name
    CPADSpool none(leer.string(), 1, false, nullptr, 0.0, 0, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    // Without a loaded file GetPAD has nothing to refer to, so an empty job may only be asked
    // through members that do not need one.
    EXPECT_EQ(none.m_pDatei, nullptr);

    // A file with line ends; no 6a invoice and no positive Ost percentage: no reductions.
    fs::path d = scratch("padspool_crlf_" + testName());
    Datei crlf = pad();
    crlf.zeilenende = true;
    write_file(d / "PV012345.DAT", crlf.bytes());
    // A table that exists but grants 0 %. It must be treated like a missing one, both in the total
    // and in the details text.
    COstabschlagTabelle ost;
    ost.Parse("19000101=0");
    CPADSpool job(d.string(), 1, false, &ost, 25.0, 0, nullptr);
    // 128 bytes of record plus carriage return and line feed.
    EXPECT_EQ(job.GetPAD().m_satzLaenge, 130);
    // The 25 % passed in has no effect, since it applies only to invoices marked for 6a and this
    // one is not.
    EXPECT_EQ(job.m_gesamtbetrag, 10000);
    EXPECT_EQ(job.GetLetzteStapelNr(), 0);
    EXPECT_EQ(job.m_letzterVersand, "");
    EXPECT_EQ(job.GetRechnungsDetails(),
              "Bei der Ermittlung des Gesamtbetrages wurden\nkeine Minderungen berücksichtigt!");
    // One handler has watched both jobs: neither an empty directory nor a single file may raise
    // the notice about several files.
    EXPECT_TRUE(prompts.shown().empty());

    // Two 6a invoices at 12.5 % without an Ost table: the percentage shows rounded up.
    fs::path d2 = scratch("padspool_6a_" + testName());
    Datei zwei = pad();
    zwei.rechnungen[0].kennz6a = 1;
    // A copy of the marked invoice, so both count for 6a; it only gets a sys value of its own.
    zwei.rechnungen.push_back(zwei.rechnungen[0]);
    zwei.rechnungen[1].sys = "R00002";
    write_file(d2 / "PV012345.DAT", zwei.bytes());
    // The 0 % table is passed again and must add no line. The expected text therefore ends with
    // the line break of the 6a entry, and two invoices take the plural.
    CPADSpool job2(d2.string(), 1, false, &ost, 12.5, 0, nullptr);
    EXPECT_EQ(job2.GetRechnungsDetails(),
              "Bei der Ermittlung des Gesamtbetrages wurden\nfolgende Minderungen "
              "berücksichtigt:\n\n- 13%-ige Minderung nach 6a, Abs.1 GOÄ bei 2 "
              "Rechnungen\n");
}

// Each case must make the constructor throw the exact text and must leave the source file as it
// was. The two cases fail at different stages: the first at the type check, before a CPADDatei
// exists, the second while loading.
TEST(CPADSpool, FailuresPassOnAndLeaveTheBatch) {
    GetZiffernChecks().Clear();
    TestHives hives("padspool_hives_" + testName());
    CClientApp app;
    fixtures::qvl::Datei qvl;
    qvl.rechnungen = {fixtures::qvl::Rechnung{}};
    qvl.rechnungen[0].leistungen = {fixtures::qvl::Leistung{}};
    Datei ohne0900 = pad();
    // Leaves out the record that closes the invoice, which loading reports as a missing Satzart
    // 200.
    ohne0900.rechnungen[0].mit0900 = false;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"QVL file under a PAD name", qvl.bytes(),
         "Die Datei \"{dir}/PV012345.DAT\" im Spoolverzeichniss entspricht keinem zulässigen PAD-Format!"},
        {"invoice not closed", ohne0900.bytes(), "Rechnungsdatensatz (Satzart 200) fehlt!"},
    };
    for (const Case& c : cases) {
        fs::path d = scratch("padspool_fail_" + testName());
        write_file(d / "PV012345.DAT", c.bytes);
        try {
            CPADSpool job(d.string(), 1, false, nullptr, 0.0, 0, nullptr);
            // Reached only when the constructor did not throw, which is itself the failure.
            ADD_FAILURE() << c.name;
        } catch (const CQuzException& e) {
            std::string text = c.text;
            // The expected text names the full path, which is known only once the scratch
            // directory exists; the five characters of {dir} are swapped for it here.
            if (auto p = text.find("{dir}"); p != std::string::npos)
                text.replace(p, 5, d.string());
            EXPECT_EQ(e.m_text, text) << c.name;
        }
        EXPECT_EQ(read_file(d / "PV012345.DAT"), c.bytes) << c.name;
    }
}

// --- sending ---------------------------------------------------------------------------------

namespace {

// Surroundings for a real upload: settings, a client with a session, a directory for the batch and
// a target that records the worker's messages. Each test starts its own server, because the
// answers differ.
class CPADSpoolSend : public nettest::NetTest {
protected:
    // The hives come before the client, whose settings they hold. The session id must be one the
    // fake server knows, here S42, or the upload is refused as expired.
    void SetUp() override {
        NetTest::SetUp();
        GetZiffernChecks().Clear();
        name = testName();
        hives = std::make_unique<TestHives>(std::string("padsend_") + name);
        app = std::make_unique<CClientApp>();
        app->m_userAgent = "tarnovel-Client test";
        app->m_loginContext.m_sessionId = "S42";
        dir = scratch(std::string("padsend_dir_") + name);
    }
    // Taken down in reverse: the client goes while its settings still exist.
    void TearDown() override {
        app.reset();
        hives.reset();
        NetTest::TearDown();
    }
    // Puts the session list in front of the scenario's own entries by dropping the scenario's
    // opening brace. A scenario that names sessions itself yields the key twice, and the
    // expired-session case relies on the second, empty list winning.
    std::unique_ptr<testserver::FakeServer> server(const std::string& scenario = "{}") {
        auto srv = std::make_unique<testserver::FakeServer>(nettest::serverOptions(
            scratch(std::string("padsend_srv_") + name),
            R"({"sessions": ["S42"])" + (scenario == "{}" ? "}" : ", " + scenario.substr(1))));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        return srv;
    }
    // The upload runs in a worker that reports through the window. OnSendDone may follow only
    // after that message, because it evaluates the finished upload. A failed ASSERT leaves just
    // this helper, not the calling test.
    void sendAndFinish(CPADSpool& job) {
        job.Send();
        auto msgs = window.until(WM_UPLOAD_DONE);
        ASSERT_FALSE(msgs.empty());
        ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    // The fallback text makes a key that was never written distinguishable from one with an empty
    // value.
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

// The successful path: one request, the counter raised from 41 to 42, the source file removed and
// the job left with nothing to send.
TEST_F(CPADSpoolSend, UploadCountsAndMarksTheBatch) {
    auto srv = server();
    EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "012345:last_stapel", "41"));
    const std::string bytes = pad().bytes();
    write_file(dir / "PV012345.DAT", bytes);
    platform::ScriptedPrompts prompts;
    CPADSpool job(dir.string(), 1, false, nullptr, 0.0, 0, &window);
    sendAndFinish(job);

    // A plain success must stay silent; a prompt's text is reported, so the cause of a failure is
    // visible at once.
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    auto log = srv->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/upload");
    // A PAD batch has no number of its own, so stpnr is -1 here although 42 gets stored.
    EXPECT_EQ(log[0].query, "vertnr=012345&ean_party=-1&stpnr=-1&typ=PA&session-id=S42&nichtbuchen=0");
    EXPECT_EQ(log[0].upload, "booked");
    EXPECT_EQ(log[0].bodyLen, static_cast<std::int64_t>(bytes.size()));
    // The hash is taken from the work copy, whose counter 042 matches the number booked below.
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(dir / "PV012345_042.~RZ"));

    EXPECT_EQ(setting("012345:last_stapel"), "42");
    EXPECT_EQ(setting("012345:last_send"), job.m_letzterVersand);
    // Eight digits of date, a colon and six digits of time, as in 20150818:093000.
    EXPECT_EQ(job.m_letzterVersand.size(), 15u);
    // Still answerable after the file is released, because the job keeps its own copy of the
    // contract number.
    EXPECT_EQ(job.GetLetzteStapelNr(), 42);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(job.m_pSendFile, nullptr);
    // Only the source goes away, which keeps it from being found again; the work copy remains.
    EXPECT_FALSE(fs::exists(dir / "PV012345.DAT"));
    EXPECT_TRUE(fs::exists(dir / "PV012345_042.~RZ"));
    // A second Send on the same job must be refused rather than upload the batch twice.
    try {
        job.Send();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -2);
        EXPECT_EQ(e.m_text, "Keine Datei zum Versenden vorhanden!");
    }
}

// Three ways an upload can fail: an expired session, a refusal by the server and an HTTP error.
// Each must show one error and leave settings, file and job untouched.
TEST_F(CPADSpoolSend, AnswersThatBookNothing) {
    struct Case {
        std::string scenario;
        std::string message;
    };
    const std::string fehler = "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n";
    // The last case combines status 500 with a body that would otherwise mean success, so it fails
    // if the body is judged without the status.
    const Case cases[] = {
        {R"({"sessions": []})", "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!"},
        {R"({"upload_answer": "Stapel abgelehnt\r\n"})", fehler + "Stapel abgelehnt\r\n"},
        {R"({"endpoints": {"/upload": {"status": 500, "body": "TN_SENDOK: NOMSG"}}})",
         // The kind's own text stays German; the request layer's text is the edition's.
         fehler + je_ausgabe("Es ist der HTTP-Fehler 500 aufgetreten!", "L'erreur http 500 est apparue ! ")},
    };
    for (const Case& c : cases) {
        auto srv = server(c.scenario);
        // The directory belongs to the fixture and is shared by the cases, so work copies of the
        // previous round are cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / "PV012345.DAT", pad().bytes());
        platform::ScriptedPrompts prompts;
        CPADSpool job(dir.string(), 1, false, nullptr, 0.0, 0, &window);
        sendAndFinish(job);
        ASSERT_EQ(prompts.shown().size(), 1u) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].text, c.message) << c.scenario;
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
        // The missing-key text proves that nothing was written at all, not even an unchanged
        // number.
        EXPECT_EQ(setting("012345:last_stapel"), "<fehlt>") << c.scenario;
        EXPECT_EQ(setting("012345:last_send"), "<fehlt>") << c.scenario;
        EXPECT_TRUE(fs::exists(dir / "PV012345.DAT")) << c.scenario;
        // The billing file stays loaded, unlike after a booking, where the pointer is null.
        EXPECT_NE(job.m_pDatei, nullptr);
        srv->stop();
    }
}
