/*
 * Runs the real dialog against a fake upload server and compares what comes out on each side: the
 * dialog's result, the prompts shown and the requests the server logged. The fixture sets up
 * settings, server and file, and its run() replaces the file choice, so no file dialog opens.
 * Tests that must act during an upload hand run() a function that sets timers, since DoModal()
 * blocks until the dialog ends. Server scenarios slow or stall the reading to keep the upload
 * going long enough for that.
 */
#include "client/CTestSendDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "net/CInternetRequest.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/server/FakeServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fmt/printf.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct TestSendFixture {
    // Declared first and so destroyed last: the server's folder and the test file lie under
    // hives.dir, which has to outlast the server.
    TestHives hives;
    CClientApp app;
    std::unique_ptr<testserver::FakeServer> server;
    fs::path datei;

    TestSendFixture(const std::string& name, const std::string& scenario, std::int64_t size = 5000)
        : hives(name) {
        testserver::Options o;
        o.dir = hives.dir / "server";
        o.scenario = scenario;
        server = std::make_unique<testserver::FakeServer>(o);
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "URL", server->url("/upload")));
        app.m_userAgent = "tarnovel-Client test";
        // The number before the equals sign is the one expected back as vertnr=123456 in the
        // query.
        app.SetContractList("123456=Praxis Muster");
        app.m_loginContext.m_sessionId = "s1";
        // The name holds a space, an ampersand and an equals sign on purpose. Sent raw, it would
        // put a second typ, with the value CZ, beside the real typ=TD.
        datei = hives.dir / "Test datei&typ=CZ.bin";
        testserver::writePatternFile(datei, size);
    }

    // Runs the dialog with the file chosen (or none); a safety time-out ends it with 99.
    int run(CTestSendDlg& dlg, const std::string& chosen, std::function<void()> afterStart = {}) {
        dlg.m_dateiWahl = [chosen](const std::string&, const std::string&) { return chosen; };
        // A zero timer fires from the event loop, which DoModal() enters only after OnInitDialog,
        // so afterStart finds the upload already started.
        if (afterStart)
            QTimer::singleShot(0, &dlg, afterStart);
        // 99 differs from both Accepted and Rejected, so a dialog that hangs fails the result
        // check instead of blocking the test run. The timer belongs to dlg and goes away with it
        // when the dialog ends in time.
        QTimer::singleShot(20000, &dlg, [&] { dlg.done(99); });
        return dlg.DoModal();
    }
};

// Lets queued messages arrive for a while (a late end message of a cancelled worker, say).
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    // processEvents returns early when nothing is pending, so the loop keeps asking until the full
    // time has passed; 20 limits a single pass.
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// All three cases end with Accepted, the 403 included: the result says only that the upload came
// to its end, while success or failure shows in the prompt's text and icon.
TEST(CTestSendDlg, UploadsTheChosenFileAndTellsTheOutcome) {
    struct Case {
        const char* name;
        const char* scenario;
        bool loggedIn;
        std::string message;
        platform::PromptIcon icon;
    } cases[] = {
        {"ok", R"({"sessions": ["s1"]})", true,
         je_ausgabe("Die Datei wurde vollständig übertragen.", "La transmission du fichier est terminée."),
         platform::PromptIcon::information},
        // The answer is not examined: a server refusing the session still took the file.
        {"not logged in", "{}", false,
         je_ausgabe("Die Datei wurde vollständig übertragen.", "La transmission du fichier est terminée."),
         platform::PromptIcon::information},
        {"403", R"({"sessions": ["s1"], "endpoints": {"/upload": {"status": 403, "body": "nein"}}})", true,
         je_ausgabe(
             "Beim Übertragen der Datei ist ein Fehler aufgetreten:\nEs ist der HTTP-Fehler 403 aufgetreten!",
             "La transmission du fichier a causé une erreur.\nL'erreur http 403 est apparue ! "),
         platform::PromptIcon::error},
    };
    for (const auto& c : cases) {
        // The index comes from the address of c within the array, giving testsend_0 to testsend_2,
        // so each case has its own hives. This needs c to be a reference; a copy would lie outside
        // the array.
        TestSendFixture f(std::string("testsend_") + std::to_string(&c - cases), c.scenario);
        if (!c.loggedIn)
            f.app.m_loginContext.m_sessionId.clear();
        // Declared before the dialog so that it is still there while the dialog is destroyed.
        platform::ScriptedPrompts prompts;
        CTestSendDlg dlg;
        EXPECT_EQ(f.run(dlg, f.datei.string()), QDialog::Accepted) << c.name;
        ASSERT_EQ(prompts.shown().size(), 1u) << c.name;
        EXPECT_EQ(prompts.shown()[0].text, c.message) << c.name;
        EXPECT_EQ(prompts.shown()[0].icon, c.icon) << c.name;
        EXPECT_EQ(prompts.shown()[0].caption, "tarnovel") << c.name;
        // The label is filled once, before the upload starts, and keeps that text after a failure
        // too; the outcome goes to the prompt alone.
        EXPECT_EQ(
            dlg.m_lblInfo->text().toStdString(),
            je_ausgabe(
                "Die Datei Test datei&typ=CZ.bin wird nun an das tarnovel-Rechenzentrum übertragen.\nDieser "
                "Vorgang kann einige Minuten in Anspruch nehmen. Bitte haben Sie etwas Geduld.",
                "Le fichier Test datei&typ=CZ.bin est transmis au serveur tarnovel.\nCe traitement peut "
                "prendre quelques minutes. Veuillez patienter s'il vous plaît."))
            << c.name;

        auto log = f.server->waitForRequests(1, std::chrono::seconds(10));
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].path, "/upload");
        // The length equals the file's size, so the body is the bare file with no form parts
        // around it; the hash then shows that the bytes are the same.
        EXPECT_EQ(log[0].bodyLen, 5000) << c.name;
        EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(f.datei)) << c.name;
        std::string session = c.loggedIn ? "s1" : "";
        // Every value encoded: the file's name cannot add a query key of its own.
        EXPECT_EQ(log[0].query, "vertnr=123456&stpnr=-1&typ=TD&session-id=" + session +
                                    "&filename=Test%20datei%26typ%3DCZ.bin&longfilename=" +
                                    EscapeFormValue(f.datei.string()))
            << c.name;
        // True for the first case alone: the second has no session and the third expects an error.
        if (c.loggedIn && c.icon == platform::PromptIcon::information) {
            EXPECT_EQ(log[0].upload, "test");
        }
        // Only an accepted file fills the bar; after a refusal it stays where the upload stopped.
        const int stand = dlg.findChild<QProgressBar*>("progress")->value();
        if (c.icon == platform::PromptIcon::information) {
            EXPECT_EQ(stand, 100) << c.name;
        } else {
            // A file of 5000 bytes is one full piece of 4096 and a rest of 904. In whole numbers
            // 4096 * 90 / 5000 gives 73. Sent bytes are thus scaled to 90, and the bar reaches 100
            // only on success.
            EXPECT_EQ(stand, 4096 * 90 / 5000) << c.name; // the last full piece of the body
        }
    }
}

// A file that changes while it is sent ends with an error that names it.
TEST(CTestSendDlg, FileChangedDuringTheUploadIsNamed) {
    // 16 << 20 bytes read in pieces of 65536 make 256 reads; with a pause of 0.02 seconds each,
    // the upload lasts about five seconds. That leaves time to change the file and stays well
    // below the 20 seconds of run().
    TestSendFixture f(
        "testsend_changed",
        R"({"sessions": ["s1"], "endpoints": {"/upload": {"read_chunk": 65536, "read_pause": 0.02}}})",
        16 << 20);
    platform::ScriptedPrompts prompts;
    CTestSendDlg dlg;
    auto* bar = dlg.findChild<QProgressBar*>("progress");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &dlg, [&] {
        // A value above 0 proves that part of the file has been sent, so the change falls into the
        // running upload and not before it. The timer stops first, so the text is appended once;
        // the temporary stream closes at the end of the statement, which writes the bytes out at
        // once.
        if (bar->value() > 0) {
            watch.stop();
            std::ofstream(f.datei, std::ios::app) << "nachgetragen";
        }
    });
    EXPECT_EQ(f.run(dlg, f.datei.string(), [&] { watch.start(5); }), QDialog::Accepted);
    EXPECT_FALSE(watch.isActive()) << "the upload ended before the file was changed";
    EXPECT_EQ(
        prompts.texts(),
        std::vector<std::string>{
            je_ausgabe("Beim Übertragen der Datei ist ein Fehler aufgetreten:\nDie Datei ",
                       "La transmission du fichier a causé une erreur.\nLe fichier ") +
            f.datei.string() +
            je_ausgabe(" wurde während der Übertragung verändert.\nBitte versuchen Sie die Übertragung "
                       "erneut.",
                       " a été modifié pendant la transmission.\nVeuillez réessayer la transmission.")});
    // 90 would stand for all bytes sent, so a lower value shows that the upload broke off on the
    // way.
    EXPECT_LT(bar->value(), 90);
    auto log = f.server->waitForRequests(1, std::chrono::seconds(10));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_LT(log[0].bodyLen, 16 << 20); // never the last byte of a mix of two versions
}

// With no file the dialog takes the cancel path, hence Rejected and the same message as a click on
// the cancel button. That cancel has to be queued: done() called before exec() would not end the
// loop started afterwards, and run() would return 99.
TEST(CTestSendDlg, NoFileChosenSendsNothing) {
    TestSendFixture f("testsend_nofile", "{}");
    platform::ScriptedPrompts prompts;
    CTestSendDlg dlg;
    EXPECT_EQ(f.run(dlg, ""), QDialog::Rejected);
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{je_ausgabe("Die Übertragung der Datei wurde unterbrochen!",
                                                  "La transmission du fichier a été interrompue.")});
    EXPECT_TRUE(f.server->requests().empty());
}

// A FIFO or a folder chosen as the test file: refused at once, the message names it and says why.
TEST(CTestSendDlg, NoRegularFileIsRefusedByName) {
    TestSendFixture f("testsend_noregular", R"({"sessions": ["s1"]})");
    const fs::path fifo = f.hives.dir / "pipe";
    // Nobody opens this pipe for writing, and a plain blocking open for reading would wait for a
    // writer. The refusal therefore has to rest on the kind of file, found out before such an
    // open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path ordner = f.hives.dir / "ordner";
    fs::create_directories(ordner);
    for (const fs::path& chosen : {fifo, ordner}) {
        SCOPED_TRACE(chosen.string());
        platform::ScriptedPrompts prompts;
        CTestSendDlg dlg;
        f.run(dlg, chosen.string());
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].text,
                  fmt::sprintf(
                      je_ausgabe("Die gewählte Datei %s ist keine gewöhnliche Datei (sondern ein "
                                 "Verzeichnis, eine Pipe oder ein Gerät) und kann nicht übertragen werden.",
                                 "Le fichier choisi %s n’est pas un fichier ordinaire (mais un dossier, un "
                                 "tube ou un périphérique) et ne peut pas être transmis."),
                      chosen.string()));
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
    }
    // Checked after both choices, so neither the pipe nor the folder led to a request.
    EXPECT_TRUE(f.server->requests().empty());
}

TEST(CTestSendDlg, CancelStopsTheUploadAndIsToldOnce) {
    // The server stops reading early, so the cancel comes before the last byte was handed over.
    TestSendFixture f("testsend_cancel",
                      R"({"sessions": ["s1"], "endpoints": {"/upload": )"
                      R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 3}}})",
                      16 << 20);
    platform::ScriptedPrompts prompts;
    CTestSendDlg dlg;
    int result = f.run(dlg, f.datei.string(), [&] {
        // The click comes 500 ms after the loop has started, well inside the 3 seconds for which
        // the server stops reading, so the worker is still busy with the body.
        QTimer::singleShot(500, &dlg, [&] {
            EXPECT_TRUE(dlg.m_upload.IsBusy());
            // Enter does not end the dialog while the worker runs.
            QTest::keyClick(&dlg, Qt::Key_Return);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(dlg.m_upload.IsBusy());
            // The click runs OnCancel directly, so the upload is cancelled and the prompt recorded
            // before this call returns.
            dlg.m_btnAbbrechen->click();
        });
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // Without this wait the next check could pass merely because a late end message had not been
    // delivered yet; a second prompt would show up here.
    settle(300);
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{je_ausgabe("Die Übertragung der Datei wurde unterbrochen!",
                                                  "La transmission du fichier a été interrompue.")});
    EXPECT_FALSE(dlg.m_upload.IsBusy());
    auto log = f.server->waitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_LT(log[0].bodyLen, 16 << 20);
}

TEST(CTestSendDlg, EnterDoesNotEndARunningUpload) {
    // A slow reader keeps the upload running for about a second.
    TestSendFixture f(
        "testsend_enter",
        R"({"sessions": ["s1"], "endpoints": {"/upload": {"read_chunk": 4096, "read_pause": 0.02}}})",
        200000);
    platform::ScriptedPrompts prompts;
    CTestSendDlg dlg;
    int result = f.run(dlg, f.datei.string(), [&] {
        // 200000 bytes in pieces of 4096 take 49 reads, with 0.02 seconds between them nearly one
        // second, so keys pressed after 200 ms meet a running upload.
        QTimer::singleShot(200, &dlg, [&] {
            EXPECT_TRUE(dlg.m_upload.IsBusy());
            // Return and the keypad's Enter are separate key codes, and QDialog answers both by
            // clicking its default button. If that cancelled, the result would be Rejected; if it
            // closed the dialog, the message of a complete transfer would be missing.
            QTest::keyClick(&dlg, Qt::Key_Return);
            QTest::keyClick(&dlg, Qt::Key_Enter);
        });
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{je_ausgabe("Die Datei wurde vollständig übertragen.",
                                                  "La transmission du fichier est terminée.")});
    EXPECT_EQ(dlg.m_progress->value(), 100);
    auto log = f.server->waitForRequests(1, std::chrono::seconds(10));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bodyLen, 200000);
}
