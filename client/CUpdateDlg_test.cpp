/*
 * Runs the update dialog end to end against a fake server and checks which prompts appear, whether
 * the downloaded installer really ran and what stays on disk. A case builds an UpdateFixture,
 * tells its server what to offer, scripts the answers to the prompts and runs the dialog until it
 * ends by itself or a timer ends it. The installer is a shell script that writes its own path to a
 * marker file, so its start shows from outside the dialog. The server must be set up before its
 * url is asked for, and the prompts must be scripted before the dialog runs.
 */
#include "client/CUpdateDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "tests/fixtures/update_signing.h"
#include "tests/server/FakeServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using platform::PromptAnswer;

namespace {

// The machine-wide place of the setting that names the trusted public key. The case with the key
// only in the user's settings depends on the two places being distinct.
const std::string kMachineGeneral =
    "SOFTWARE\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\General";

// Settings, a private directory of the test's own, a signing key the installation trusts, an
// installer that leaves a mark when it runs, and a server that offers it.
struct UpdateFixture {
    // Declared first, so that the settings and the directory are there before app and server are
    // built and go only after both are destroyed.
    TestHives hives;
    CClientApp app;
    fixtures::SigningKey key;
    fs::path installer, marker, privat;
    std::unique_ptr<testserver::FakeServer> server;
    std::string oldRuntime;

    explicit UpdateFixture(const std::string& name) : hives(name) {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR"))
            oldRuntime = r;
        // Redirected before a download runs, so that the download's private directory lies inside
        // the test's own. Mode 0700 is what the XDG specification asks of a runtime directory.
        fs::create_directories(hives.dir / "run");
        ::chmod((hives.dir / "run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (hives.dir / "run").c_str(), 1);
        // Only the path is formed here. The directory does not exist yet, so leftOver has to cope
        // with its absence, and a test that wants old files in it creates it first.
        privat = hives.dir / "run" / "trnvl";
        key.writePublicKey(hives.dir / "update.pem");
        trustKey(hives.dir / "update.pem");
        app.m_userAgent = "tarnovel-Client test";
        marker = hives.dir / "installer-ran";
        installer = hives.dir / "setup.sh";
        // The script writes $0, the path it was started by, so the marker tells which copy ran and
        // not just that one did. The temporary stream closes at the end of this statement, so the
        // signature below covers the complete script.
        std::ofstream(installer) << "#!/bin/sh\necho \"$0\" > '" << marker.string() << "'\n";
        key.signInto(installer, hives.dir / "setup.sh.sig");
    }
    ~UpdateFixture() {
        if (oldRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }

    // An empty path stands for an installation without a key. The function has to return void
    // because ASSERT_EQ leaves it with a plain return; that ends only this function, not the test
    // that called it.
    void trustKey(const fs::path& pem) {
        namespace reg = platform::registry;
        ASSERT_EQ(reg::set_string(reg::Hive::local_machine, kMachineGeneral, UpdateDownload::kSchluesselWert,
                                  pem.string()),
                  reg::Status::ok);
    }

    void serve(const std::string& scenario) {
        testserver::Options o;
        o.dir = hives.dir / "server";
        o.scenario = scenario;
        server = std::make_unique<testserver::FakeServer>(o);
    }

    // The installer at /update/setup and, when given, a signature file at /update/setup.sig.
    void offer(const fs::path& signature) {
        // The outer two braces stay open until the call of serve, so that the signature's entry
        // can still be added: {"files": {"/update/setup": {...}, "/update/setup.sig": {...}}}.
        // Paths go into the JSON unescaped and must hold no quotes or backslashes.
        std::string files = R"({"files": {"/update/setup": {"path": ")" + installer.string() + R"("})";
        if (!signature.empty())
            files += R"(, "/update/setup.sig": {"path": ")" + signature.string() + R"("})";
        serve(files + "}}");
    }

    // Both timers are set before DoModal but fire only once its event loop turns, so afterStart
    // sees a running dialog. After 20 seconds the dialog is ended with 99, which is neither
    // Accepted nor Rejected, so a hang fails the caller's comparison. It uses done because reject
    // is overridden to cancel the download and accept does nothing.
    int run(CUpdateDlg& dlg, std::function<void()> afterStart = {}) {
        if (afterStart)
            QTimer::singleShot(0, &dlg, afterStart);
        QTimer::singleShot(20000, &dlg, [&] { dlg.done(99); });
        return dlg.DoModal();
    }

    // The installer runs as a process of its own and may write its mark after the dialog has
    // ended, hence the polling every 20 ms. Where no start is expected the whole wait is spent, so
    // those tests pass a short one. The last look after the loop catches a mark made during the
    // final sleep.
    bool installerRan(std::chrono::milliseconds wait) const {
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(marker))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fs::exists(marker);
    }

    // What the download left in the private directory.
    std::vector<std::string> leftOver() const {
        std::vector<std::string> names;
        // With the error code a missing directory gives an empty list instead of an exception. The
        // names are sorted because a directory is listed in no particular order.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(privat, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Expected in German in both editions, so unlike the other messages it does not go through
// je_ausgabe.
const std::string kFrage = "Das Update wurde vollständig heruntergeladen.\nSoll die neue "
                           "tarnovel-Softwareversion nun installiert werden?";

} // namespace

TEST(CUpdateDlg, ASignedInstallerIsStartedAfterTheUserAgreed) {
    UpdateFixture f("update_good");
    f.offer(f.hives.dir / "setup.sh.sig");
    // Files of an earlier, unfinished update: a link where the installer goes is replaced, never followed.
    fs::create_directories(f.privat);
    fs::path fremd = f.hives.dir / "fremd";
    // Were the download written through the link, this content would be overwritten; it is
    // compared again at the end.
    std::ofstream(fremd) << "fremde Datei";
    fs::create_symlink(fremd, f.privat / "tn_setup.exe");
    std::ofstream(f.privat / "tn_setup.exe.sig") << "alt";

    platform::ScriptedPrompts prompts({PromptAnswer::yes});
    CUpdateDlg dlg(f.server->url("/update/setup"));
    EXPECT_EQ(f.run(dlg), QDialog::Accepted);
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{kFrage});
    EXPECT_EQ(prompts.shown()[0].buttons, platform::PromptButtons::yes_no);
    ASSERT_TRUE(f.installerRan(std::chrono::seconds(5)));
    fs::path target = f.privat / "tn_setup.exe";
    // The marker holds the private copy's path, which proves that the downloaded file was started
    // and not the original setup.sh.
    EXPECT_EQ(platform::read_file(f.marker), target.string() + "\n");
    EXPECT_EQ(f.app.GetProfileString("General", "AutoUpdateFile"), target.string());
    EXPECT_EQ(f.leftOver(), std::vector<std::string>{"tn_setup.exe"}); // removed after the update succeeded
    EXPECT_EQ(platform::read_file(fremd), "fremde Datei");
    EXPECT_EQ(dlg.m_progress->value(), 100);
}

// In each case the user agrees to install, so nothing but the check of the signature stands
// between the download and a start. The dialog still ends with Accepted, since that result means
// only that the download came to its end.
TEST(CUpdateDlg, AnInstallerThatIsNotAuthenticIsDeletedAndNeverStarted) {
    struct Case {
        const char* name;
        std::function<fs::path(UpdateFixture&)> lay; // the signature file the server offers (empty: none)
        std::string reason;
    } cases[] = {
        {"bad signature",
         [](UpdateFixture& f) {
             // Signed with the trusted key but over another file: a genuine signature must not
             // pass for content it was not made for.
             fs::path other = f.hives.dir / "other";
             std::ofstream(other) << "ein anderes Programm";
             f.key.signInto(other, f.hives.dir / "other.sig");
             return f.hives.dir / "other.sig";
         },
         je_ausgabe("Die Signatur des Updates ist ungültig.",
                    "La signature de la mise à jour n'est pas valable.")},
        {"signed by another key",
         [](UpdateFixture& f) {
             // The reverse of the case above: the right file, but a key the installation does not
             // know.
             fixtures::SigningKey fremd;
             fremd.signInto(f.installer, f.hives.dir / "fremd.sig");
             return f.hives.dir / "fremd.sig";
         },
         je_ausgabe("Die Signatur des Updates ist ungültig.",
                    "La signature de la mise à jour n'est pas valable.")},
        {"no signature", [](UpdateFixture&) { return fs::path(); },
         je_ausgabe("Zum Update wurde keine Signatur gefunden.",
                    "Aucune signature n'a été trouvée pour la mise à jour.")},
        {"no key",
         [](UpdateFixture& f) {
             // The signature offered is the valid one, so the refusal can come only from the
             // missing key.
             f.trustKey("");
             return f.hives.dir / "setup.sh.sig";
         },
         je_ausgabe("Es ist kein Schlüssel zur Prüfung von Updates eingerichtet.",
                    "Aucune clé de vérification des mises à jour n'est installée.")},
        {"key only in the user's settings",
         [](UpdateFixture& f) {
             f.trustKey("");
             // A key the user can set for himself must not count, so the outcome is the same as
             // with no key at all.
             EXPECT_TRUE(f.app.WriteProfileString("General", UpdateDownload::kSchluesselWert,
                                                  (f.hives.dir / "update.pem").string()));
             return f.hives.dir / "setup.sh.sig";
         },
         je_ausgabe("Es ist kein Schlüssel zur Prüfung von Updates eingerichtet.",
                    "Aucune clé de vérification des mises à jour n'est installée.")},
    };
    for (const auto& c : cases) {
        // The distance from the start of the array is the case's index, which gives the fixtures
        // separate names from update_bad_0 to update_bad_4.
        UpdateFixture f(std::string("update_bad_") + std::to_string(&c - cases));
        // lay runs before the server is started and the dialog built, so its changes to the
        // trusted key are in place when the download begins.
        f.offer(c.lay(f));
        platform::ScriptedPrompts prompts({PromptAnswer::yes});
        CUpdateDlg dlg(f.server->url("/update/setup"));
        EXPECT_EQ(f.run(dlg), QDialog::Accepted) << c.name;
        auto shown = prompts.texts();
        // An ASSERT, because the lines below index the first two prompts. Only one answer is
        // scripted: the second prompt is an error message, not a question.
        ASSERT_EQ(shown.size(), 2u) << c.name;
        EXPECT_EQ(shown[0], kFrage) << c.name;
        EXPECT_NE(shown[1].find(c.reason), std::string::npos) << c.name << ": " << shown[1];
        EXPECT_NE(shown[1].find(je_ausgabe("Das Update wurde gelöscht und nicht installiert.",
                                           "La mise à jour a été supprimée et n'a pas été installée.")),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(prompts.shown()[1].icon, platform::PromptIcon::error) << c.name;
        EXPECT_FALSE(f.installerRan(std::chrono::milliseconds(200))) << c.name;
        EXPECT_TRUE(f.leftOver().empty()) << c.name;
        EXPECT_EQ(f.app.GetProfileString("General", "AutoUpdateFile", "<none>"), "<none>") << c.name;
    }
}

TEST(CUpdateDlg, DeclinedOrFailedDownloadsLeaveNothing) {
    {
        UpdateFixture f("update_declined");
        f.offer(f.hives.dir / "setup.sh.sig");
        platform::ScriptedPrompts prompts({PromptAnswer::no});
        CUpdateDlg dlg(f.server->url("/update/setup"));
        EXPECT_EQ(f.run(dlg), QDialog::Accepted);
        EXPECT_EQ(prompts.texts(), std::vector<std::string>{kFrage});
        EXPECT_FALSE(f.installerRan(std::chrono::milliseconds(200)));
        EXPECT_TRUE(f.leftOver().empty());
        EXPECT_EQ(f.app.GetProfileString("General", "AutoUpdateFile", "<none>"), "<none>");
    }
    {
        UpdateFixture f("update_404");
        f.offer({});
        platform::ScriptedPrompts prompts;
        CUpdateDlg dlg(f.server->url("/update/fehlt"));
        EXPECT_EQ(f.run(dlg), QDialog::Accepted);
        EXPECT_EQ(prompts.texts(), std::vector<std::string>{je_ausgabe(
                                       "Beim Herunterladen des automatischen Updates ist ein "
                                       "Fehler aufgetreten:\nEs ist der HTTP-Fehler 404 "
                                       "aufgetreten!",
                                       "La transmission a causé une erreur.\nL'erreur http 404 est "
                                       "apparue ! ")});
        EXPECT_TRUE(f.leftOver().empty());
        // The server's error page is no part of the update: the bar did not move.
        EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 0);
        EXPECT_EQ(f.server->waitForRequests(1, std::chrono::seconds(10)).size(),
                  1u); // no signature is fetched for a failed download
    }
}

TEST(CUpdateDlg, CancelHalfWayStartsNothingAndLeavesNothing) {
    UpdateFixture f("update_cancel");
    // The server sends 100000 of 400000 bytes, a quarter, and then holds still for 20 seconds, so
    // the bar has moved but the download cannot finish before the cancel.
    f.serve(R"({"endpoints": {"/update/gross": {"body_size": 400000, "stall": "mid_answer",
                                               "after_bytes": 100000, "stall_seconds": 20}}})");
    platform::ScriptedPrompts prompts({PromptAnswer::yes});
    CUpdateDlg dlg(f.server->url("/update/gross"));
    // Declared before it is assigned because the lambda schedules itself again by this name every
    // 20 ms until the bar moves. It is captured by reference and so must live until run returns.
    std::function<void()> waitForProgress;
    waitForProgress = [&] {
        if (dlg.m_progress->value() == 0) {
            QTimer::singleShot(20, &dlg, waitForProgress);
            return;
        }
        EXPECT_TRUE(dlg.m_download.IsBusy());
        // Enter does not end the dialog while the worker runs.
        QTest::keyClick(&dlg, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(fs::exists(f.privat / "tn_setup.exe"));
        dlg.m_btnAbbrechen->click();
    };
    EXPECT_EQ(f.run(dlg, waitForProgress), QDialog::Rejected);
    QElapsedTimer t;
    t.start();
    // The dialog has ended, but messages of the download may still be queued. Handling events for
    // 300 ms gives them the chance to show a second prompt, which the comparison below would
    // catch.
    while (t.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>{je_ausgabe("Das Herunterladen des Updates wurde unterbrochen!",
                                                  "La transmission a été interrompue.")});
    EXPECT_FALSE(dlg.m_download.IsBusy());
    EXPECT_TRUE(f.leftOver().empty());
    EXPECT_EQ(f.app.GetProfileString("General", "AutoUpdateFile", "<none>"), "<none>");
}
