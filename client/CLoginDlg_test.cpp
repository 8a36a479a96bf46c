/*
 * Drives the login dialog against a fake server in the same way a user would, and checks what
 * reaches the server, which prompts appear and what ends up in the login context. Each test builds
 * a dialog on the application's context, opens it without a modal loop, fills in the fields and
 * clicks the button; the request then runs on a worker, so the test waits until the dialog is idle
 * or hidden before it looks at results. Only the EnsureLogin test goes through the modal path. One
 * helper searches the process's own memory for leftovers of the password. Expected texts differ by
 * edition and are chosen with je_ausgabe.
 */
#include "client/CLoginDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/qt_test_support.h"
#include "net/net_test_support.h"
#include "net/transfer.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace nettest;
using platform::PromptAnswer;
using platform::PromptIcon;
using testserver::FakeServer;
using testserver::Tls;

namespace {

// XORed onto the sought bytes, and again onto each byte read, before the two are compared. For
// example 'p' is 0x70 and is kept as 0x2A; a byte read as 0x70 gives 0x2A too and matches.
constexpr unsigned char kMaske = 0x5A;

// The places in this process's writable anonymous memory (the heap and anonymous mappings, freed
// blocks included) that hold the bytes whose masked form is given: the sought bytes themselves
// never lie in memory unmasked, so that the search does not find itself. Read through
// /proc/self/mem, which refuses a page that goes away meanwhile instead of faulting.
int places_in_memory(const std::string& maskiert) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // The caller expects exactly 0, so -1 makes a search that could not run fail the test instead
    // of passing as "nothing found".
    if (mem < 0 || maskiert.empty())
        return -1;
    int treffer = 0;
    std::vector<unsigned char> puffer(1 << 20);
    for (std::string zeile; std::getline(maps, zeile);) {
        std::istringstream z(zeile);
        std::string bereich, rechte, offset, geraet, inode, pfad;
        z >> bereich >> rechte >> offset >> geraet >> inode >> pfad;
        // An anonymous mapping has no path column, so the last extraction fails and pfad stays
        // empty. Mappings of files and named areas such as [stack] are skipped, and so are
        // read-only pages; string literals of the program therefore do not count as hits.
        if (!rechte.starts_with("rw") || !(pfad.empty() || pfad == "[heap]"))
            continue;
        // The range is written in hexadecimal without a prefix, hence base 16: "1000-3000" gives
        // 4096 and 12288, a region of 8192 bytes. The end address is exclusive.
        const std::uint64_t anfang = std::stoull(bereich.substr(0, bereich.find('-')), nullptr, 16);
        const std::uint64_t ende = std::stoull(bereich.substr(bereich.find('-') + 1), nullptr, 16);
        if (ende - anfang > (std::uint64_t{1} << 30))
            continue; // a reservation (a sanitizer's shadow), not blocks of the program
        // Pieces overlap by the needle's length, so that a copy across two of them is seen once.
        for (std::uint64_t a = anfang; a < ende; a += puffer.size() - maskiert.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(puffer.size(), ende - a));
            const ssize_t got = ::pread(mem, puffer.data(), n, static_cast<off_t>(a));
            // A region can be unmapped or become unreadable after the list was read. That ends the
            // search of this region only; the outer loop goes on with the next one.
            if (got <= 0)
                break;
            // Bounded by the bytes really read, not by those asked for: after a short read the
            // rest of the buffer still holds an earlier piece. The sum on the left also avoids an
            // unsigned underflow when fewer bytes were read than the needle is long.
            for (std::size_t i = 0; i + maskiert.size() <= static_cast<std::size_t>(got); ++i) {
                std::size_t k = 0;
                while (k < maskiert.size() &&
                       (puffer[i + k] ^ kMaske) == static_cast<unsigned char>(maskiert[k]))
                    ++k;
                if (k == maskiert.size() && (a == anfang || i >= maskiert.size()))
                    ++treffer;
            }
            if (n < puffer.size())
                break;
        }
    }
    ::close(mem);
    return treffer;
}

// Gives each test fresh hives and a fresh application object. The dialogs borrow a pointer to the
// context inside that object, so they must be gone before TearDown; as locals of the test body
// they are.
class LoginDlgTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // Created before the application object and, in TearDown, released after it, so that the
        // application never exists without its hives.
        m_hives =
            std::make_unique<TestHives>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_app = std::make_unique<CClientApp>();
        m_app->m_userAgent = "tarnovel-Client 1.6.1 (Build 1057) CH-DE";
        // The starting value for every test. Tests that want to see whether the dialog writes this
        // entry set it to "0" first, since a success would otherwise look the same as no write at
        // all.
        EXPECT_TRUE(m_app->WriteProfileString("General", "LoginSuccess", "1"));
    }
    void TearDown() override {
        m_app.reset();
        m_hives.reset();
        NetTest::TearDown();
    }
    fs::path dir() const { return m_hives->dir; }
    CLoginContext& ctx() { return m_app->m_loginContext; }

    // Opens the dialog for the login address, enters the credentials and presses the login button.
    void login(CLoginDlg& dlg, const std::string& user, const std::string& password) {
        // Sets both texts directly, replacing whatever the fields held, so the same dialog can be
        // used for several attempts. The click runs the button's handler before this function
        // returns; only the request itself goes on in the background.
        dlg.m_editBenutzer->setText(QString::fromStdString(user));
        dlg.m_editPasswort->setText(QString::fromStdString(password));
        QTest::mouseClick(dlg.m_btnAnmelden, Qt::LeftButton);
    }
    static void open(CLoginDlg& dlg) {
        // Does the preparation and shows the dialog without DoModal, whose modal loop would not
        // return to the test until the dialog had ended.
        dlg.OnInitDialog();
        dlg.show();
    }
    // Waits until the login request has been evaluated (a retry keeps the dialog open).
    static bool evaluated(CLoginDlg& dlg) {
        // The busy flag covers the backup query as well as the login request, so this waits for
        // the whole chain. It does not say whether the dialog is still open.
        return qt_test::waitFor([&] { return !dlg.IsLoginRunning(); });
    }
    static bool ended(CLoginDlg& dlg) {
        // A dialog not yet shown is hidden too, so open() has to come first or this succeeds at
        // once.
        return qt_test::waitFor([&] { return dlg.isHidden(); });
    }

    std::unique_ptr<TestHives> m_hives;
    std::unique_ptr<CClientApp> m_app;
};

} // namespace

TEST_F(LoginDlgTest, LoginOverHttpsFillsTheContext) {
    FakeServer srv(serverOptions(
        dir(), R"({"endpoints": {"/login": {"headers": {"Set-Cookie": "TNSID=4711; Path=/"}}}})",
        Tls::trusted));
    platform::ScriptedPrompts prompts;
    m_app->m_configName = "Praxis";
    EXPECT_TRUE(m_app->WriteProfileString("General", "LastUser", "demo"));
    // Set to "0" so that the "1" found after the login can only have been written by it.
    EXPECT_TRUE(m_app->WriteProfileString("General", "LoginSuccess", "0"));
    ctx().m_loginUrl = srv.httpsUrl("/login");
    ctx().m_contextName = "CMA";
    CLoginDlg dlg(&ctx());
    open(dlg);
    EXPECT_EQ(dlg.windowTitle(), "tarnovel Praxis");
    EXPECT_EQ(dlg.m_editBenutzer->text(), "demo");
    EXPECT_EQ(dlg.m_editPasswort->echoMode(), QLineEdit::Password);
    dlg.m_editPasswort->setText("demo");
    QTest::mouseClick(dlg.m_btnAnmelden, Qt::LeftButton);
    // Checked straight after the click, before any wait: the worker must already count as busy and
    // both buttons be disabled when the click handler returns.
    EXPECT_TRUE(dlg.IsLoginRunning());
    EXPECT_FALSE(dlg.m_btnAnmelden->isEnabled());
    EXPECT_FALSE(dlg.m_btnAbbrechen->isEnabled());
    ASSERT_TRUE(ended(dlg));

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The streamed text is evaluated only when the expectation fails, that is when there is at
    // least one prompt, so front() is not called on an empty list.
    EXPECT_TRUE(prompts.shown().empty()) << prompts.texts().front();
    auto log = srv.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].scheme, "https");
    EXPECT_TRUE(ctx().m_loggedIn);
    EXPECT_EQ(ctx().m_sessionId, log[0].session);
    EXPECT_EQ(ctx().m_startUrl, srv.httpsUrl("/start"));
    EXPECT_TRUE(m_app->IsContractOfUser("123456"));
    ASSERT_EQ(ctx().m_cookies.size(), 1u);
    // The cookie is kept as a tab-separated line with name and value last; the "Path=/" attribute
    // of the header must not end up in the value.
    EXPECT_TRUE(ctx().m_cookies[0].ends_with("\tTNSID\t4711"));
    EXPECT_EQ(m_app->GetProfileString("General", "LastUser"), "demo");
    EXPECT_EQ(m_app->GetProfileString("General", "LoginSuccess"), "1");
    // Once the request is built and done, the dialog keeps no copy of the password.
    EXPECT_TRUE(dlg.m_passwort.empty());
    EXPECT_TRUE(dlg.m_request.m_formDaten.empty());
    EXPECT_TRUE(dlg.m_editPasswort->text().isEmpty());

    // The body byte for byte: the form in its order, every value encoded.
    EXPECT_EQ(log[0].form["LoginKontext"], "CMA");
    // The body is the two credentials followed by the client part, nothing else. As the form also
    // carries LoginKontext, that field has to come from the client part.
    std::string body = "benutzer=demo&passwort=demo&" + dlg.GetClientInfo();
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is hashed next. The server's log offers the body as a hash, hence the detour through a file.
    std::ofstream(dir() / "body", std::ios::binary) << body;
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(dir() / "body"));
    // Percent-decoded, the German value reads "TN_CL [1.6.1 (Build 1057) CH-DE]"; version and
    // build are those of the user agent set in SetUp. Brackets, blanks and parentheses must all
    // arrive encoded.
    EXPECT_TRUE(dlg.GetClientInfo().starts_with(
        std::string("ClientVersion=TN_CL%20%5B1.6.1%20%28Build%201057%29%20") + je_ausgabe("CH-DE", "CH-FR") +
        "%5D&BrowserVersion="));
    EXPECT_NE(dlg.GetClientInfo().find(std::string("&ClientLanguage=") + je_ausgabe("DEU", "FRZ") + "&"),
              std::string::npos);
}

// Once the login's answer is read, no form-encoded copy of the password is left anywhere in the
// process: not in the dialog, not in the request, not in a freed block of the form's making or of
// the transfer.
TEST_F(LoginDlgTest, NoCopyOfThePasswordIsLeftAfterTheLogin) {
    FakeServer srv(serverOptions(dir(), "{}", Tls::trusted));
    platform::ScriptedPrompts prompts;
    ctx().m_loginUrl = srv.httpsUrl("/login");
    // The server knows this account; its password encoded differs from its plain text.
    srv.setScenario(R"({"accounts": {"demo": "Gz7 Kw!q&Rt"}})");
    // Built already masked, one character at a time, so the search does not find its own needle.
    // In the encoded password the blank becomes %20, '!' becomes %21 and '&' becomes %26; the
    // field name in front ties a hit to a form body.
    std::string maskiert;
    for (char c : std::string_view("passwort=Gz7%20Kw%21q%26Rt"))
        maskiert += static_cast<char>(static_cast<unsigned char>(c) ^ kMaske);
    {
        // The inner scope destroys the dialog and its request before the search, which then also
        // sees the blocks they gave back to the heap.
        CLoginDlg dlg(&ctx());
        open(dlg);
        login(dlg, "demo", "Gz7 Kw!q&Rt");
        ASSERT_TRUE(ended(dlg));
        // Without a completed login the password might never have been encoded, and finding no
        // copy would prove nothing.
        ASSERT_TRUE(ctx().m_loggedIn) << (prompts.texts().empty() ? "" : prompts.texts().front());
    }
    EXPECT_EQ(places_in_memory(maskiert), 0);
}

TEST_F(LoginDlgTest, WrongPasswordIsTriedAgain) {
    FakeServer srv(serverOptions(dir()));
    platform::ScriptedPrompts prompts;
    ctx().m_loginUrl = srv.url("/login");
    CLoginDlg dlg(&ctx());
    open(dlg);
    login(dlg, "demo", "falsch");
    ASSERT_TRUE(evaluated(dlg));
    EXPECT_TRUE(dlg.isVisible());
    // Only the password is cleared after a refusal; the user name stays, so that the user retypes
    // just one field.
    EXPECT_TRUE(dlg.m_editPasswort->text().isEmpty());
    EXPECT_EQ(dlg.m_editBenutzer->text(), "demo");
    EXPECT_TRUE(dlg.m_btnAnmelden->isEnabled());
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text, "Benutzername oder Kennwort ist falsch.");
    EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::information);

    login(dlg, "demo", "demo");
    ASSERT_TRUE(ended(dlg));
    EXPECT_TRUE(ctx().m_loggedIn);
    EXPECT_FALSE(ctx().m_threeFailures);
    // The count belongs to the dialog and runs on over its attempts: the wrong password was the
    // first, the right one the second.
    EXPECT_EQ(dlg.m_versuche, 2);
}

TEST_F(LoginDlgTest, ThirdFailedAttemptEndsTheDialog) {
    FakeServer srv(serverOptions(dir()));
    platform::ScriptedPrompts prompts;
    EXPECT_TRUE(m_app->WriteProfileString("General", "LoginSuccess", "0"));
    ctx().m_loginUrl = srv.url("/login");
    CLoginDlg dlg(&ctx());
    open(dlg);
    // Two presses with a field empty count as attempts too.
    login(dlg, "demo", "");
    login(dlg, "", "demo");
    // An empty field is caught in the click handler, so no request starts and there is nothing to
    // wait for after these two presses.
    EXPECT_FALSE(dlg.IsLoginRunning());
    EXPECT_EQ(prompts.texts(),
              std::vector<std::string>(
                  2, je_ausgabe("Bitte geben Sie Benutzernamen und Kennwort ein!",
                                "Veuillez entrer votre nom d'utilisateur et votre mot de passe !")));
    login(dlg, "demo", "falsch");
    ASSERT_TRUE(ended(dlg));
    // Accepted means only that the dialog was not cancelled. Whether the login worked has to be
    // read from the context, here m_loggedIn and m_threeFailures.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(ctx().m_threeFailures);
    EXPECT_FALSE(ctx().m_loggedIn);
    // Three attempts but one request: the two presses with an empty field never reached the
    // server.
    EXPECT_EQ(srv.requests().size(), 1u);
    // A failed login leaves the stored entries alone: LoginSuccess keeps its "0", and the user
    // name typed is not remembered.
    EXPECT_EQ(m_app->GetProfileString("General", "LoginSuccess"), "0");
    EXPECT_EQ(m_app->GetProfileString("General", "LastUser"), "");
}

TEST_F(LoginDlgTest, AnswersThatEndTheDialog) {
    struct Case {
        const char* lines; // JSON list of the answer's lines
        std::vector<std::string> prompts;
        bool loggedIn;
        const char* updateUrl;
    };
    // Each answer ends the dialog on the first attempt without a login. A SESSIONID line alone is
    // not enough: a lock, ENDCLIENT or an accepted update overrides it, in whichever order the
    // lines come. The AUTOUPDATE line is split at the first blank: the address goes to m_updateUrl
    // and the rest, "Neue Version", is the question shown.
    const Case cases[] = {
        {R"(["SESSIONID: {session}", "TN_LOCKED: Ihr Zugang ist gesperrt."])",
         {"Ihr Zugang ist gesperrt."},
         false,
         ""},
        {R"(["SESSIONID: {session}", "ENDCLIENT"])", {}, false, ""},
        {R"(["<html>Wartungsarbeiten</html>"])",
         {je_ausgabe("Die Serverantwort war fehlerhaft!", "Réponse erronée du serveur!")},
         false,
         ""},
        {R"(["AUTOUPDATE: https://upd.example/setup.exe Neue Version", "SESSIONID: {session}"])",
         {"Neue Version"},
         false,
         "https://upd.example/setup.exe"},
    };
    FakeServer srv(serverOptions(dir()));
    for (const Case& c : cases) {
        srv.setScenario(std::string(R"({"login_ok": )") + c.lines + "}");
        // A new set of prompts for each case, so that the texts do not add up over the loop. The
        // "yes" answers the update question, the one case here that asks something.
        platform::ScriptedPrompts prompts({PromptAnswer::yes});
        // Clears what the previous case left in the context; the login address is set again
        // afterwards and before the dialog is built.
        m_app->ResetLoginContext();
        ctx().m_loginUrl = srv.url("/login");
        CLoginDlg dlg(&ctx());
        open(dlg);
        login(dlg, "demo", "demo");
        ASSERT_TRUE(ended(dlg)) << c.lines;
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.lines;
        EXPECT_EQ(prompts.texts(), c.prompts) << c.lines;
        EXPECT_EQ(ctx().m_loggedIn, c.loggedIn) << c.lines;
        EXPECT_EQ(ctx().m_updateUrl, c.updateUrl) << c.lines;
        EXPECT_FALSE(ctx().m_threeFailures) << c.lines;
    }
}

TEST_F(LoginDlgTest, FailedRequestAsksTheBackupServer) {
    FakeServer srv(serverOptions(dir()));
    // Plain http is accepted here because the address is this machine itself; for another host the
    // dialog would refuse before connecting, and the backup server would not come into play.
    const std::string down = "http://127.0.0.1:" + std::to_string(closedPort()) + "/login";
    // The request layer's text for a refused connection.
    CInternetRequest probe;
    probe.m_url = down;
    PostRequest(&probe);
    const std::string refused = probe.m_fehlerText;
    // The expected prompts below are built from this text, so an empty one would make some of them
    // meaningless.
    ASSERT_FALSE(refused.empty());
    struct Case {
        const char* useBackup;
        std::string backupUrl;
        const char* answer; // JSON list of the backup answer's lines
        std::vector<std::string> prompts;
    };
    // In order: backup switched off, so the request's own error is shown; a backup message, which
    // replaces that error; TN_DONOTHING, which keeps the error and adds that the backup server was
    // reached; an unknown answer; a backup server that is down as well, with its error prefixed;
    // and a redirect to plain http on another host, which is refused. In the message, the raw
    // literal's two backslashes reach the client as a backslash and an 'n', which must be shown as
    // a line break.
    const Case cases[] = {
        {"0", srv.url("/backup"), R"(["TN_BACKUPMSG: x"])", {refused}},
        {"1", srv.url("/backup"), R"(["TN_BACKUPMSG: Wartung\\nbis 18 Uhr"])", {"Wartung\nbis 18 Uhr"}},
        {"1",
         srv.url("/backup"),
         R"(["TN_DONOTHING"])",
         {refused + je_ausgabe(" (Backup-Server wurde erreicht!)", " (Le serveur backup a été atteint !)")}},
        {"1",
         srv.url("/backup"),
         R"(["Unsinn"])",
         {je_ausgabe("Die Backup-Serverantwort war fehlerhaft!",
                     "Réponse erronée du serveur de sauvegarde!")}},
        {"1", down, "[]", {"Backup-Server: " + refused}},
        {"1",
         srv.url("/backup"),
         R"(["TN_LOGINREDIRECT: http://login.example/anmelden"])",
         {je_ausgabe("Die Anmeldeadresse http://login.example/anmelden wird nicht verwendet:\nBenutzername "
                     "und Kennwort "
                     "werden nur über eine sichere Verbindung (https) übertragen.",
                     "L'adresse de connexion http://login.example/anmelden n'est pas utilisée :\nle nom "
                     "d'utilisateur et le mot "
                     "de passe ne sont transmis que par une connexion sécurisée (https).")}},
    };
    for (const Case& c : cases) {
        srv.setScenario(std::string(R"({"backup_answer": )") + c.answer + "}");
        EXPECT_TRUE(m_app->WriteProfileString("General", "UseBackupURL", c.useBackup));
        EXPECT_TRUE(m_app->WriteProfileString("General", "LoginBackupURL", c.backupUrl));
        platform::ScriptedPrompts prompts;
        m_app->ResetLoginContext();
        ctx().m_loginUrl = down;
        CLoginDlg dlg(&ctx());
        open(dlg);
        login(dlg, "demo", "demo");
        ASSERT_TRUE(ended(dlg)) << c.answer;
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(prompts.texts(), c.prompts) << c.answer;
        for (const auto& p : prompts.shown())
            EXPECT_EQ(p.caption, "tarnovel");
        EXPECT_FALSE(ctx().m_loggedIn);
        // Holds for the refused redirect too: an address that is turned down must not replace the
        // one in the context.
        EXPECT_EQ(ctx().m_loginUrl, down);
    }
    // Nothing but the backup queries reached the server.
    for (const auto& r : srv.requests())
        EXPECT_EQ(r.path, "/backup");
}

TEST_F(LoginDlgTest, BackupServerRedirectsTheLogin) {
    // The backup server takes its time: the dialog keeps taking events meanwhile, its buttons disabled.
    net::set_transfer_limits({std::chrono::milliseconds(500), std::chrono::seconds(5)});
    // {base} is filled in by the fake server with its own address, so the redirect leads to
    // srv.url("/login"), as checked below.
    FakeServer srv(serverOptions(dir(), R"({"backup_answer": ["TN_LOGINREDIRECT: {base}/login"],)"
                                        R"( "endpoints": {"/backup": {"delay": 2}}})"));
    platform::ScriptedPrompts prompts;
    EXPECT_TRUE(m_app->WriteProfileString("General", "UseBackupURL", "1"));
    EXPECT_TRUE(m_app->WriteProfileString("General", "LoginBackupURL", srv.url("/backup")));
    ctx().m_loginUrl = srv.url("/nichtda"); // 404
    CLoginDlg dlg(&ctx());
    open(dlg);
    QElapsedTimer uhr;
    uhr.start();
    login(dlg, "demo", "demo");
    ASSERT_TRUE(qt_test::waitFor([&] { return !srv.requests().empty(); })); // the login's 404
    QTest::qWait(300);
    // The backup answer takes 2 seconds. If the query ran on the GUI thread, the waits above could
    // not finish before about 2000 ms; with the worker they take little more than the 300 ms.
    EXPECT_LT(uhr.elapsed(), 1800) << "the backup query held the event loop";
    // The login request is already over at this point; the dialog still counts as busy because the
    // backup query follows it on the same worker, with no gap in which it could be closed.
    EXPECT_TRUE(dlg.IsLoginRunning());
    EXPECT_FALSE(dlg.m_btnAbbrechen->isEnabled());
    dlg.reject(); // Escape meanwhile: the dialog waits for the answer
    EXPECT_FALSE(dlg.isHidden());
    ASSERT_TRUE(ended(dlg));
    EXPECT_TRUE(prompts.shown().empty()) << prompts.texts()[0];
    EXPECT_TRUE(ctx().m_loggedIn);
    EXPECT_EQ(ctx().m_loginUrl, srv.url("/login"));
    auto log = srv.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/nichtda");
    EXPECT_EQ(log[1].path, "/backup");
    EXPECT_EQ(log[2].path, "/login");
    // The redirected login sends the credentials again, so the dialog has to keep them until the
    // backup server has answered.
    EXPECT_EQ(log[2].form["benutzer"], "demo");

    // A redirected login that fails reports its error without asking the backup server again.
    srv.setScenario(R"({"backup_answer": ["TN_LOGINREDIRECT: {base}/weg"]})");
    m_app->ResetLoginContext();
    ctx().m_loginUrl = srv.url("/nichtda");
    CLoginDlg again(&ctx());
    open(again);
    login(again, "demo", "demo");
    ASSERT_TRUE(ended(again));
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{je_ausgabe("Es ist der HTTP-Fehler 404 aufgetreten!",
                                                                   "L'erreur http 404 est apparue ! ")});
    EXPECT_FALSE(ctx().m_loggedIn);
    log = srv.requests();
    // Three requests from the first dialog and three from this one: /nichtda, /backup, /weg. A
    // second backup query would make it seven.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5].path, "/weg");
}

TEST_F(LoginDlgTest, CredentialsNeverGoOverPlainHttpToAnotherHost) {
    platform::ScriptedPrompts prompts;
    ctx().m_loginUrl = "http://login.example/anmelden";
    CLoginDlg dlg(&ctx());
    open(dlg);
    login(dlg, "demo", "demo");
    // Checked without waiting: the address is refused within the click handler, so no worker
    // starts and the dialog is already closed when login() returns.
    EXPECT_TRUE(dlg.isHidden());
    EXPECT_FALSE(dlg.IsLoginRunning());
    EXPECT_FALSE(ctx().m_loggedIn);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_TRUE(prompts.shown()[0].text.starts_with(
        je_ausgabe("Die Anmeldeadresse http://login.example/anmelden wird nicht",
                   "L'adresse de connexion http://login.example/anmelden n'est "
                   "pas utilisée")));
}

TEST_F(LoginDlgTest, CannotBeClosedWhileTheRequestRuns) {
    // The delay keeps the request running while the attempts to close the dialog below are made.
    FakeServer srv(serverOptions(dir(), R"({"endpoints": {"/login": {"delay": 0.6}}})"));
    platform::ScriptedPrompts prompts;
    ctx().m_loginUrl = srv.url("/login");
    CLoginDlg dlg(&ctx());
    open(dlg);
    login(dlg, "demo", "demo");
    ASSERT_TRUE(dlg.IsLoginRunning());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();
    dlg.reject();
    // Return reaches the login handler rather than the cancel one. While a request runs it must
    // neither start a second login nor count as an attempt, which the count of 1 and the single
    // request confirm.
    QTest::keyClick(dlg.m_editPasswort, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_versuche, 1);
    ASSERT_TRUE(ended(dlg));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(ctx().m_loggedIn);
    EXPECT_EQ(srv.requests().size(), 1u);

    // Without a request running, Escape cancels.
    m_app->ResetLoginContext();
    CLoginDlg idle(&ctx());
    open(idle);
    QTest::keyClick(&idle, Qt::Key_Escape);
    EXPECT_TRUE(idle.isHidden());
    EXPECT_EQ(idle.result(), QDialog::Rejected);
}

TEST_F(LoginDlgTest, StalledServerDoesNotHangTheLogin) {
    FakeServer srv(serverOptions(
        dir(), R"({"endpoints": {"/login": {"stall": "before_answer", "stall_seconds": 20}}})"));
    platform::ScriptedPrompts prompts;
    ctx().m_loginUrl = srv.url("/login");
    CLoginDlg dlg(&ctx());
    open(dlg);
    QElapsedTimer t;
    t.start();
    login(dlg, "demo", "demo");
    ASSERT_TRUE(ended(dlg));
    // The server would hold its answer back for 20 seconds, so ending within 8 shows that the
    // client gave up by itself.
    EXPECT_LT(t.elapsed(), 8000);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::error);
    EXPECT_FALSE(ctx().m_loggedIn);
}

TEST_F(LoginDlgTest, EnsureLoginRunsTheDialog) {
    FakeServer srv(serverOptions(dir()));
    platform::ScriptedPrompts prompts;
    // The address is set on the application, not on the context as in the other tests; EnsureLogin
    // has to carry it over.
    m_app->m_loginUrl = srv.url("/login");
    InstallLoginDialog(*m_app);
    // The modal dialog is filled in once it shows.
    auto fill = [](const char* password) {
        // EnsureLogin blocks in the dialog's modal loop, so the input is queued beforehand and
        // runs inside that loop. The pointer is captured, not the text, which is sound for the
        // literals passed here. A null password stands for cancelling.
        QTimer::singleShot(0, [password] {
            qt_test::waitFor(
                [] { return qobject_cast<CLoginDlg*>(QApplication::activeModalWidget()) != nullptr; });
            auto* dlg = qobject_cast<CLoginDlg*>(QApplication::activeModalWidget());
            if (!password) {
                dlg->reject();
                return;
            }
            dlg->m_editBenutzer->setText("demo");
            dlg->m_editPasswort->setText(password);
            dlg->m_btnAnmelden->click();
        });
    };
    fill(nullptr);
    EXPECT_FALSE(m_app->EnsureLogin("CMA", true));
    EXPECT_TRUE(ctx().m_dialogCancelled);
    fill("demo");
    EXPECT_TRUE(m_app->EnsureLogin("CSE", false));
    // The second call must clear the mark the cancelled one left, or a successful login would
    // still look cancelled.
    EXPECT_FALSE(ctx().m_dialogCancelled);
    auto log = srv.requests();
    // The cancelled dialog sent nothing; the one request belongs to the second call and carries
    // its context name.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].form["LoginKontext"], "CSE");
    EXPECT_TRUE(prompts.shown().empty());
}

TEST_F(LoginDlgTest, FixedSize) {
    CLoginDlg dlg(&ctx());
    open(dlg);
    // Delivers pending layout events first, so that the sizes compared are the final ones. Equal
    // minimum and maximum sizes are what keeps the dialog from being resized.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.size(), dlg.minimumSize());
}
