/*
 * Drives the real main window against a local fake server and checks what reaches the server, the
 * settings and the recorded prompts. PortalFixture supplies the settings, the server and a login
 * that succeeds at once; run() starts the window and calls the test's script from its event loop.
 * Scripts wait for a visible effect such as a logged request, then end the window with done().
 * Where something must not happen, they wait a little longer and count afterwards. The last test
 * needs no window and checks the timing rule for reloading a page whose renderer ended.
 */
#include "client/CMainDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/PageView.h"
#include "client/WebEngineSupport.h"
#include "client/qt_test_support.h"
#include "net/CInternetRequest.h"
#include "net/net_test_support.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using testserver::FakeServer;

namespace {

// The portal of the fake server: a neutral start page, a page that sets the status texts of
// its query (separated by "|", one after the other, or all at once), popups and the request page.
const char* const kPortalScenario = R"({
  "pages": {
    "/portal": "<html><head><title>Portal</title></head><body>Portal</body></html>",
    "/cmd": "<html><body><script>var t = decodeURIComponent(location.search.substring(3)).split('|'); var i = 0; function next() { if (i < t.length) { window.status = t[i++]; setTimeout(next, 50); } } next();</script></body></html>",
    "/cmdsync": "<html><body><script>decodeURIComponent(location.search.substring(3)).split('|').forEach(function (t) { window.status = t; });</script></body></html>",
    "/frames": "<html><body><iframe src='/inner'></iframe><iframe src='{other}/cmd?c=TN_CONFIG'></iframe></body></html>",
    "/inner": "<html><body><script>window.status = 'TN_CONFIG';</script></body></html>",
    "/opener": "<html><body><script>window.open('/popup', '_blank');</script></body></html>",
    "/popup": "<html><head><title>Hilfe zum Portal</title></head><body><script>setTimeout(function () { window.close(); }, 1500);</script></body></html>",
    "/request": "<html><body>Anfrage angenommen</body></html>"
  }
})";

// A test's settings, runtime directory, billing directory and portal; the login is a stand-in
// that opens a session at once (the login dialog has its own tests).
struct PortalFixture {
    // Declared first, so that the test's settings are in place before the application object is
    // built and are removed after it is gone.
    TestHives hives;
    fs::path billing;
    CClientApp app;
    std::unique_ptr<FakeServer> srv;
    // Takes the messages in place of a user, so no prompt blocks a test, and keeps their texts for
    // checking.
    platform::ScriptedPrompts prompts;
    int logins = 0;
    int configRuns = 0;
    std::function<void(CLoginContext&)> login;

    explicit PortalFixture(const std::string& name) : hives(name) {
        // The runtime directory holds user sockets and by its specification must be open to its
        // owner alone, hence mode 0700. The variable is set before a test builds its window.
        fs::path runtime = hives.dir / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        billing = hives.dir / "billing";
        fs::create_directories(billing);
        // The server starts with the {other} mark still in the scenario, because its port is known
        // only once it runs.
        srv = std::make_unique<FakeServer>(nettest::serverOptions(hives.dir, kPortalScenario));
        // The second origin of the test: the same server under another host name.
        std::string scenario = kPortalScenario;
        // The pages are served from 127.0.0.1. The name localhost reaches the same server but is a
        // different origin to the browser.
        std::string other = "http://localhost:" + std::to_string(srv->httpPort());
        // 7 is the length of "{other}".
        scenario.replace(scenario.find("{other}"), 7, other);
        srv->setScenario(scenario);
        app.m_loginUrl = srv->url("/login");
        EXPECT_TRUE(app.WriteProfileString("General", "LoginSuccess", "1"));
        EXPECT_TRUE(app.WriteProfileString("General", "RequestURL", srv->url("/request")));
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", billing.string()));
        // A test may replace this function after construction, because the runner below looks it
        // up at the moment of the login.
        login = [this](CLoginContext& ctx) {
            // The runner counts before it calls this, so the first login gives S1 and the one
            // after a session end S2.
            ctx.m_sessionId = "S" + std::to_string(logins);
            ctx.m_loggedIn = true;
            ctx.m_startUrl = srv->url("/portal");
            // One tab-separated cookie line with expiry 0, thus a session cookie. The tests look
            // for it as "TNSID=4711" in the requests.
            ctx.m_cookies = {"127.0.0.1\tFALSE\t/\tFALSE\t0\tTNSID\t4711"};
            // The part before the equals sign comes back as vertnr=123456 in the address of an
            // uploaded request.
            app.SetContractList("123456=Praxis Muster");
        };
        // The return value says whether the user cancelled: true when the login neither succeeded
        // nor failed three times. A successful login therefore returns false.
        app.SetLoginDialogRunner([this](CLoginContext& ctx) {
            ++logins;
            login(ctx);
            return !ctx.m_loggedIn && !ctx.m_threeFailures;
        });
    }
    // Keeps the next test from inheriting a directory that belonged to this one.
    ~PortalFixture() { ::unsetenv("XDG_RUNTIME_DIR"); }

    void prepare(CMainDlg& dlg) {
        // The real dialog would wait for a user in its own event loop. The counter shows how often
        // it would have opened.
        dlg.m_runConfigDialog = [this] { ++configRuns; };
    }

    // Requests of the server log to a path.
    std::vector<testserver::LoggedRequest> to(const std::string& path) const {
        std::vector<testserver::LoggedRequest> out;
        for (auto& r : srv->requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
};

// Runs the window until it ends (or the time is up: result 99); script runs once it is up.
int run(CMainDlg& dlg, const std::function<void()>& script, int timeoutMs = 30000) {
    // Fires once the event loop runs, so the script finds the window shown. An ASSERT that fails
    // inside a script leaves the script alone; the window then runs on until the time is up.
    QTimer::singleShot(0, &dlg, script);
    // 99 is neither Accepted nor Rejected, so a timeout cannot be taken for a regular end. With
    // the window as context, the timer is dropped when the window is destroyed first.
    QTimer::singleShot(timeoutMs, &dlg, [&] { dlg.done(99); });
    return dlg.DoModal();
}

// The texts are escaped so that the separators and blanks survive the query. The page cuts off the
// three characters "?c=" before it decodes the rest.
std::string cmdUrl(const FakeServer& srv, const std::string& texts) {
    return srv.url("/cmd?c=" + EscapeFormValue(texts));
}

} // namespace

TEST(CMainDlg, LogsInAndShowsTheStartPageWithTheLoginsSession) {
    PortalFixture f("main_start");
    CMainDlg dlg("");
    f.prepare(dlg);
    int result = run(dlg, [&] {
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        dlg.done(0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(f.logins, 1);
    // The test's configuration has no name, so the blank after the product name is the end of the
    // title.
    EXPECT_EQ(dlg.windowTitle(), "tarnovel ");
    auto pages = f.to("/portal");
    // One request, so the start page was not loaded twice, and it already carried the cookie of
    // the login.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].headers["cookie"], "TNSID=4711");
    EXPECT_TRUE(f.prompts.shown().empty());
}

// In these cases the window has to end by itself, so the script is empty and a result of 99 would
// mean that it stayed open.
TEST(CMainDlg, FailedLoginEndsTheWindow) {
    struct Case {
        const char* name;
        std::function<void(CLoginContext&)> login;
        std::vector<std::string> messages;
    } cases[] = {
        {"cancelled", [](CLoginContext&) {}, {}},
        {"failed",
         [](CLoginContext& ctx) { ctx.m_threeFailures = false; },
         {je_ausgabe("Die Anmeldung war nicht erfolgreich!", "La connexion n'a pas pu être établie !")}},
        {"three",
         [](CLoginContext& ctx) { ctx.m_threeFailures = true; },
         {je_ausgabe(
             "Die Anmeldung war nicht erfolgreich!\n\nFalls Sie Ihr Kennwort vergessen haben,\nwenden "
             "Sie sich bitte an die tarnovel-Serviceline.",
             "La connexion n'a pas pu être établie !\n\nSi vous avez oublié votre mot de passe, veuillez "
             "vous adresser à la ligne d'assistance tarnovel.")}},
    };
    for (auto& c : cases) {
        PortalFixture f(std::string("main_login_") + c.name);
        f.login = c.login;
        // The fixture's runner would report a login that leaves the context unchanged as
        // cancelled. This one returns false without logging in, which is the plain failure; the
        // case's own login function is not called.
        if (std::string(c.name) == "failed") // the dialog ended without Cancel, but not logged in
            f.app.SetLoginDialogRunner([](CLoginContext&) { return false; });
        CMainDlg dlg("");
        EXPECT_NE(run(dlg, [] {}), 99) << c.name;
        EXPECT_EQ(f.prompts.texts(), c.messages) << c.name;
        // Without a login no page of the portal may be requested.
        EXPECT_TRUE(f.to("/portal").empty()) << c.name;
    }
}

TEST(CMainDlg, PageCommandsOfThePortalAreObeyed) {
    PortalFixture f("main_commands");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "spooldir", f.billing.string()));
    CMainDlg dlg("");
    f.prepare(dlg);
    int result = run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        dlg.Navigate(cmdUrl(*f.srv, "TN_CONFIG"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.configRuns == 1; }));

        // The three texts are handled in the order they were set, so once the width is 800 both
        // settings commands before it have been dealt with.
        dlg.Navigate(cmdUrl(*f.srv, "TN_REG: Abrechnungsversand/AliveURL=https://portal.example/alive|"
                                    "TN_REG: Abrechnungsversand/spooldir=/etc|TN_POPUPPROP: width=800"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.app.m_popupWidth == 800; }));
        EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "AliveURL"), "https://portal.example/alive");
        // The page may set AliveURL but not the spool directory, which keeps the fixture's value.
        EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "spooldir"), f.billing.string());
        // The command named the width alone, so height and resizability keep their defaults.
        EXPECT_EQ(f.app.m_popupHeight, 540);
        EXPECT_FALSE(f.app.m_popupResizable);

        // The real send dialog opens on the empty billing directory and says so.
        dlg.Navigate(cmdUrl(*f.srv, "TN_SENDAD: egal"));
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.prompts.shown().empty(); }));

        // The script does not call done(): the logout command itself has to end the window.
        dlg.Navigate(cmdUrl(*f.srv, "TN_LOGOUT"));
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(dlg.m_closeAllowed);
    // The single message is that of the send dialog. The refused setting was passed over without
    // one.
    ASSERT_EQ(f.prompts.texts().size(), 1u);
    EXPECT_TRUE(f.prompts.texts()[0].starts_with(
        je_ausgabe("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!",
                   "Il n'existe aucun fichier de facturation prêt à l'envoi !")));
    EXPECT_EQ(f.configRuns, 1);
}

TEST(CMainDlg, CommandsOfOtherOriginsAndOfFramesAreIgnored) {
    PortalFixture f("main_origins");
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        // Created before the loads it is to observe, so that a quick loadFinished is not missed.
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // The page has run and its channel is up well within a second of its load.
        QSignalSpy loaded(dlg.Page(), &QWebEnginePage::loadFinished);
        // A page the user reached by a link, not one the server sent the window to.
        dlg.Page()->load(QUrl(QString::fromStdString("http://localhost:" + std::to_string(f.srv->httpPort()) +
                                                     "/cmd?c=TN_CONFIG")));
        EXPECT_TRUE(loaded.wait(20000));
        // Leaves time for a command that was wrongly accepted to show up in configRuns.
        QTest::qWait(1000);
        // Both frames set the config command, one from the portal's own origin and one from the
        // other. The portal's own frame must be ignored too, since it is not the main frame.
        dlg.Navigate(f.srv->url("/frames"));
        EXPECT_TRUE(loaded.wait(20000));
        // The two requests for /cmd are the foreign page loaded above and the foreign frame in
        // this page.
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.to("/inner").empty() && f.to("/cmd").size() == 2; }));
        QTest::qWait(1000);
        // A command of the portal's own main frame still runs.
        dlg.Navigate(cmdUrl(*f.srv, "TN_POPUPPROP: width=701"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.app.m_popupWidth == 701; }));
        dlg.done(0);
    });
    EXPECT_EQ(f.configRuns, 0);
}

TEST(CMainDlg, SessionEndShowsOneMessageAndLogsInAgain) {
    PortalFixture f("main_session_end");
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // Both texts arrive before the first is handled: the second finds the session ended.
        dlg.Navigate(
            f.srv->url("/cmdsync?c=" + EscapeFormValue("TN_SESSIONEND: Ihre Sitzung ist abgelaufen.|x|"
                                                       "TN_SESSIONEND: Ihre Sitzung ist abgelaufen.")));
        // The second login and the second start page show that the window went through the whole
        // start again.
        EXPECT_TRUE(qt_test::waitFor([&] { return f.logins == 2 && f.to("/portal").size() == 2; }));
        // Gives a second message or a third login time to appear before the counts are checked.
        QTest::qWait(500);
        dlg.done(0);
    });
    // Equality with a list of one text also rules out a repeated message.
    EXPECT_EQ(f.prompts.texts(), std::vector<std::string>{"Ihre Sitzung ist abgelaufen."});
    EXPECT_EQ(f.logins, 2);
    EXPECT_EQ(f.app.GetSessionId(), "S2");
}

TEST(CMainDlg, CommandsWaitWhileAModalDialogIsOpen) {
    PortalFixture f("main_modal");
    CMainDlg dlg("");
    // Differs from the empty string expected below, so the check also fails if the dialog did not
    // run.
    std::string markerDuringDialog = "unset";
    dlg.m_runConfigDialog = [&] {
        ++f.configRuns;
        // The dialog's own loop runs while the page sets its next command.
        QEventLoop loop;
        // The page sets its second text about 50 ms after the first, well inside these 1.5
        // seconds.
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        markerDuringDialog = f.app.GetProfileString("General", "Marker");
    };
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // The marker is written only after the dialog has returned, when the end of the modal step
        // starts the waiting command.
        dlg.Navigate(cmdUrl(*f.srv, "TN_CONFIG|TN_REG: General/Marker=1"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.app.GetProfileString("General", "Marker") == "1"; }));
        dlg.done(0);
    });
    EXPECT_EQ(f.configRuns, 1);
    // Empty: the command had not been carried out when the dialog was about to close.
    EXPECT_EQ(markerDuringDialog, "");
}

// A repeated status text is a repeat only within one page; a new page starts afresh.
TEST(CMainDlg, SameCommandRunsAgainOnANewPageButNotTwiceOnOne) {
    PortalFixture f("main_repeat");
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // The second config text equals the first, so one run is expected. The wait after it would
        // let a second run show.
        dlg.Navigate(cmdUrl(*f.srv, "TN_POPUPPROP: width=601|TN_CONFIG|TN_CONFIG"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.configRuns == 1; }));
        QTest::qWait(300);
        EXPECT_EQ(f.configRuns, 1);
        // The new page's first text equals the last one of the page before.
        dlg.Navigate(cmdUrl(*f.srv, "TN_CONFIG|TN_POPUPPROP: width=602"));
        // The width comes after the config command in the queue, so when it is 602 that command
        // has already run.
        EXPECT_TRUE(qt_test::waitFor([&] { return f.app.m_popupWidth == 602; }));
        dlg.done(0);
    });
    EXPECT_EQ(f.configRuns, 2);
}

TEST(CMainDlg, PopupsOpenSizedWithTheSessionAndCloseThemselves) {
    PortalFixture f("main_popup");
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        dlg.Navigate(f.srv->url("/opener"));
        ASSERT_TRUE(qt_test::waitFor([&] { return dlg.LastPopup() != nullptr; }));
        // Held by a guarded pointer, because the popup is destroyed while the test still looks at
        // it.
        QPointer<CPopupBrowserDlg> first = dlg.LastPopup();
        // The size is the set one plus 5 in each direction: the default height of 540 gives 545.
        EXPECT_EQ(first->size(), QSize(540, 545));
        EXPECT_EQ(first->minimumSize(), first->maximumSize()); // not resizable
        EXPECT_FALSE(first->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(qt_test::waitFor([&] { return first && first->windowTitle() == "Hilfe zum Portal"; }));
        // The page calls window.close() 1.5 seconds after loading. The pointer turns null once the
        // popup is really deleted and not just hidden.
        EXPECT_TRUE(qt_test::waitFor([&] { return first.isNull(); })); // the page closed it

        // Sets the properties for the next popup; the order in the text does not have to be width
        // first.
        dlg.Navigate(cmdUrl(*f.srv, "TN_POPUPPROP: height=400,width=600,resizable=yes"));
        EXPECT_TRUE(qt_test::waitFor([&] { return f.app.m_popupResizable; }));
        dlg.Navigate(f.srv->url("/opener"));
        // The first popup is gone, so LastPopup() is null until the second one has been created.
        ASSERT_TRUE(qt_test::waitFor([&] { return dlg.LastPopup() != nullptr; }));
        QPointer<CPopupBrowserDlg> second = dlg.LastPopup();
        // 600 by 400 plus 5 each way. Minimum and maximum now differ, because the popup may be
        // resized.
        EXPECT_EQ(second->size(), QSize(605, 405));
        EXPECT_NE(second->minimumSize(), second->maximumSize());
        EXPECT_TRUE(second->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(qt_test::waitFor([&] { return f.to("/popup").size() == 2; }));
        dlg.done(0);
    });
    auto popups = f.to("/popup");
    ASSERT_EQ(popups.size(), 2u);
    // The popup shares the main window's profile, so the login's cookie goes with its request as
    // well.
    EXPECT_EQ(popups[0].headers["cookie"], "TNSID=4711"); // the main window's session
}

TEST(CMainDlg, RequestFileIsUploadedWholeToTheRequestPage) {
    PortalFixture f("main_request");
    // The blank in the name checks the escaping of the file name in the address.
    fs::path file = f.hives.dir / "anfrage 1.ini";
    // The line breaks and the & and = signs would change if the body were encoded as a form. The
    // checksum below shows that the bytes arrive as they are in the file.
    std::ofstream(file, std::ios::binary) << "[Anfrage]\r\nTyp=Status\r\nA=1&B=2\r\n";
    CMainDlg dlg("REQ:" + file.string());
    f.prepare(dlg);
    run(dlg, [&] {
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.to("/request").empty(); }));
        // Time for a second upload or a load of the start page, both of which would be wrong here.
        QTest::qWait(300);
        dlg.done(0);
    });
    auto req = f.to("/request");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].method, "POST");
    // Contract number, session and file name travel in the address, since the body holds nothing
    // but the file.
    EXPECT_EQ(req[0].query, "vertnr=123456&session-id=S1&filename=" + EscapeFormValue(file.string()));
    EXPECT_EQ(req[0].headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(req[0].bodySha256, testserver::sha256Hex(file));
    EXPECT_EQ(req[0].headers["cookie"], "TNSID=4711");
    EXPECT_TRUE(f.to("/portal").empty()); // the answer page is shown instead of the start page
}

TEST(CMainDlg, RequestFileTooLongIsRefusedAndTheStartPageShown) {
    PortalFixture f("main_request_long");
    fs::path file = f.hives.dir / "gross.ini";
    // 40000 bytes are more than the 32768 allowed, so the file is refused before anything is sent.
    std::ofstream(file, std::ios::binary) << std::string(40000, 'a');
    CMainDlg dlg("REQ:" + file.string());
    f.prepare(dlg);
    run(dlg, [&] {
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        dlg.done(0);
    });
    // The refusal leads on to the start page, and no part of the file reaches the request page.
    EXPECT_TRUE(f.to("/request").empty());
    EXPECT_EQ(
        f.prompts.texts(),
        std::vector<std::string>{
            je_ausgabe("Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\nDie Datei ",
                       "Impossible de réaliser le transfert de données demandé.\n\nLe fichier ") +
            file.string() + je_ausgabe(" ist länger als 32768 Bytes.", " dépasse 32768 octets.")});
}

TEST(CMainDlg, ForwardedRequestIsUploadedOnceAfterTheSenderWaited) {
    PortalFixture f("main_forward");
    fs::path file = f.hives.dir / "weiter.ini";
    std::ofstream(file, std::ios::binary) << "[Anfrage]\r\nX=1\r\n";
    CMainDlg dlg("");
    f.prepare(dlg);
    bool forwarded = false;
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // The upload depends on the main window being the active one. With another window in front
        // the text would be refused.
        ASSERT_TRUE(qt_test::waitFor([&] { return QApplication::activeWindow() == &dlg; }));
        // A later start in another thread: it waits on the socket until the window handled it.
        std::thread later([&] {
            // The same instance name leads the second checker to the socket of the window under
            // test.
            CInstanceChecker checker(f.app.m_instanceName);
            checker.LockNamed();
            if (checker.PreviousInstanceRunning())
                forwarded = checker.ActivatePreviousInstance("REQ:" + file.string());
        });
        // The event loop has to keep running here, because the window answers the sender from it.
        // Joining the thread first would leave both waiting for each other.
        EXPECT_TRUE(qt_test::waitFor([&] { return forwarded; }));
        later.join();
        EXPECT_TRUE(qt_test::waitFor([&] { return !f.to("/request").empty(); }));
        // A request handled twice would show up as a second upload in this time.
        QTest::qWait(500);
        dlg.done(0);
    });
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(f.to("/request").size(), 1u);
    EXPECT_TRUE(f.prompts.shown().empty());
}

TEST(CMainDlg, ForwardWhileADialogIsOpenIsRefused) {
    PortalFixture f("main_forward_dialog");
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // A plain modal dialog of the main window stands for whichever one the user may have open.
        QDialog other(&dlg);
        other.setObjectName("offen");
        // Runs inside the event loop of the dialog's exec(), so the dialog is really open when the
        // text arrives.
        QTimer::singleShot(0, &other, [&] {
            EXPECT_TRUE(qt_test::waitFor([&] { return QApplication::activeWindow() == &other; }));
            // Called directly, without a socket. The file does not have to exist, because the
            // refusal comes before an upload.
            dlg.OnCopyData("REQ:/tmp/egal.ini");
            other.done(0);
        });
        other.exec();
        dlg.done(0);
    });
    EXPECT_TRUE(f.to("/request").empty());
    EXPECT_EQ(
        f.prompts.texts(),
        std::vector<std::string>{je_ausgabe(
            "Die angeforderte Datenübermittlung kann nicht durchgeführt werden,\nweil im "
            "tarnovel-Abrechnungsmodul ein weiteres Fenster geöffnet ist.\n\nBitte "
            "schließen Sie das Fenster und versuchen Sie die Datenübermittlung erneut.",
            "Impossible de réaliser le transfert de données demandé,\ncar une autre fenêtre du module de "
            "facturation tarnovel est ouverte.\n\nVeuillez fermer la fenêtre est réessayer.")});
}

TEST(CMainDlg, EnterAndEscapeNeverCloseTheCloseBoxAlways) {
    PortalFixture f("main_keys");
    CMainDlg dlg("");
    f.prepare(dlg);
    int result = run(dlg, [&] {
        ASSERT_TRUE(qt_test::waitFor([&] { return !f.to("/portal").empty(); }));
        // Return ends in accept(), which does nothing, and Escape in reject(), which is blocked
        // until the portal has logged out.
        QTest::keyClick(&dlg, Qt::Key_Return);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::qWait(200);
        EXPECT_TRUE(dlg.isVisible());
        // Ends the window without a logout and without done(), so a result of Rejected shows that
        // the close box got through.
        dlg.close();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST(CMainDlg, WindowPositionIsSavedAndRestored) {
    PortalFixture f("main_position");
    EXPECT_TRUE(f.app.WriteProfileInt("WindowPos", "x", 20));
    EXPECT_TRUE(f.app.WriteProfileInt("WindowPos", "y", 10));
    EXPECT_TRUE(f.app.WriteProfileInt("WindowPos", "cx", 900));
    EXPECT_TRUE(f.app.WriteProfileInt("WindowPos", "cy", 580));
    // The expected placement is computed from the screen the test runs on, because a small screen
    // may not take the saved size.
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's right() and bottom() lie one less than position plus size, so 1 is added to get the
    // edges the window passes: 1919 becomes 1920.
    WindowPlacement p = PlaceMainWindow(20, 10, 900, 580, area.right() + 1, area.bottom() + 1);
    CMainDlg dlg("");
    f.prepare(dlg);
    run(dlg, [&] {
        EXPECT_EQ(dlg.size(), QSize(p.cx, p.cy));
        // Moved before the end, so the values saved afterwards must differ from the ones the test
        // wrote at the start.
        dlg.move(30, 40);
        dlg.done(0);
    });
    // The measure the next start resizes by: the inside, not the frame (a window manager's
    // frame would otherwise be added at every start).
    EXPECT_EQ(f.app.GetProfileInt("WindowPos", "x", -1), dlg.pos().x());
    // Compared with the window's own position and not with 40, because a window manager may put it
    // elsewhere. The default of -1 would reveal a value that was not saved.
    EXPECT_EQ(f.app.GetProfileInt("WindowPos", "y", -1), dlg.pos().y());
    EXPECT_EQ(f.app.GetProfileInt("WindowPos", "cx", -1), dlg.size().width());
    EXPECT_EQ(f.app.GetProfileInt("WindowPos", "cy", -1), dlg.size().height());
}

TEST(CMainDlg, PageMenuHoldsNavigationAndTheWindowsItemsInTheEditionsLanguage) {
    PortalFixture f("main_page_menu");
    CMainDlg dlg("");
    f.prepare(dlg);
    int infoRuns = 0;
    dlg.m_runInfoDialog = [&] { ++infoRuns; };
    // Found by the object name the window gives its view.
    auto* view = dlg.findChild<PageView*>("browser");
    ASSERT_NE(view, nullptr);
    auto texts = [](QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                out.push_back(a->text().toStdString());
        return out;
    };
    auto find = [](QMenu& menu, const char* text) {
        for (QAction* a : menu.actions())
            if (a->text() == QString::fromUtf8(text))
                return a;
        // The cast gives both returns the same type, which the lambda needs to deduce one. A
        // missing item comes back as null.
        return static_cast<QAction*>(nullptr);
    };
    const char* back = je_ausgabe("&Zurück", "&Précédent");
    const char* forward = je_ausgabe("&Vorwärts", "&Suivant");
    const char* reload = je_ausgabe("&Neu laden", "&Actualiser");
    const char* config = je_ausgabe("&Konfiguration", "&Configuration");
    run(dlg, [&] {
        // The title shows that the start page has loaded, so that the next page gets an entry
        // behind it to go back to.
        ASSERT_TRUE(qt_test::waitFor([&] { return view->title() == "Portal"; }));
        dlg.Navigate(f.srv->url("/request"));
        ASSERT_TRUE(qt_test::waitFor([&] { return view->page()->history()->canGoBack(); }));
        {
            // Built but not shown; the items are triggered directly. Without a parent the menu
            // belongs to the test, which deletes it at the end of the block.
            std::unique_ptr<QMenu> menu(view->CreatePageMenu(nullptr));
            // Nothing that saves the page or shows its source, and nothing in the engine's English.
            EXPECT_EQ(texts(*menu), (std::vector<std::string>{back, forward, reload, "&Info", config}));
            // On the newest page there is a way back but none forward.
            EXPECT_TRUE(find(*menu, back)->isEnabled());
            EXPECT_FALSE(find(*menu, forward)->isEnabled());
            find(*menu, "&Info")->trigger();
            // Triggering calls the runner at once, so no wait is needed before the count.
            EXPECT_EQ(infoRuns, 1);
            find(*menu, back)->trigger();
        }
        EXPECT_TRUE(qt_test::waitFor([&] { return view->url().path() == "/portal"; }));
        // The history may learn of the way back a moment after the address changed.
        EXPECT_TRUE(qt_test::waitFor([&] { return view->page()->history()->canGoForward(); }));
        {
            // A new menu is built after going back, and its forward item must now be usable.
            std::unique_ptr<QMenu> menu(view->CreatePageMenu(nullptr));
            EXPECT_TRUE(find(*menu, forward)->isEnabled());
            find(*menu, config)->trigger();
            EXPECT_EQ(f.configRuns, 1);
        }
        dlg.done(0);
    });
}

TEST(RendererRecovery, ReloadsOnceThenTellsTheUserUntilAMinuteHasPassed) {
    using namespace std::chrono_literals;
    using Step = webengine::RendererRecovery::Step;
    // The times are passed in, so the test covers more than a minute without waiting.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    // One object sees all the ends in order, since each answer depends on the last reload. The
    // minute counts from that reload and not from the last end: 61 s is 61 after the reload at 0
    // but just 31 after the end at 30. The end at 62 s then comes 1 second after the new reload,
    // so the user is told.
    webengine::RendererRecovery r;
    const struct {
        std::chrono::seconds after; // since t0
        Step expected;
    } ends[] = {
        {0s, Step::reload},     // the first end: load the page again
        {5s, Step::tell_user},  // again soon after that reload
        {30s, Step::tell_user}, // and again: no endless reloading
        {61s, Step::reload},    // a minute after the reload: a new failure, reloaded once
        {62s, Step::tell_user},
    };
    for (const auto& e : ends)
        EXPECT_EQ(r.OnRendererEnded(t0 + e.after), e.expected) << e.after.count() << " s";
}
