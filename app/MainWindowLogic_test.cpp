/*
 * Checks the decisions of the main window as plain functions and state, with no window or browser
 * started. The free functions run mainly over tables of input and expected result. The tests of
 * MainWindowLogic go through LogicFixture, which supplies a logged-in application, and set up
 * their cases through its public fields and stored settings. One logic object often serves several
 * steps of a test, so the order of the calls matters: the last status text, the known origins, the
 * ended session and the pending argument carry over from one expectation to the next.
 */
#include "app/MainWindowLogic.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "net/CInternetRequest.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using Kind = PageCommand::Kind;

// Only the first colon splits, so a path or an address keeps its own: "REQ:/tmp/a:b" gives "REQ"
// and "/tmp/a:b". An empty parameter still counts as a split, an empty command does not.
TEST(MainWindowLogic, SplitCommandParamAtTheFirstColonUnlessItComesFirst) {
    struct Case {
        const char* text;
        bool ok;
        const char* command;
        const char* param;
    } cases[] = {
        {"REQ:/tmp/a:b", true, "REQ", "/tmp/a:b"},
        {"StartURL:https://x/y", true, "StartURL", "https://x/y"},
        {"REQ:", true, "REQ", ""},
        {":REQ", false, "keep", "keep"},
        {"REQ", false, "keep", "keep"},
        {"", false, "keep", "keep"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "keep", so a refused text that cleared or overwrote one of them
        // would fail the comparisons below.
        std::string command = "keep", param = "keep";
        EXPECT_EQ(SplitCommandParam(c.text, command, param), c.ok) << c.text;
        EXPECT_EQ(command, c.command) << c.text;
        EXPECT_EQ(param, c.param) << c.text;
    }
}

// A missing key and a key without a value both read as empty, so a caller cannot tell them apart.
// In "height=300,width=800,resizable=yes" the width stops at the comma and gives "800", while the
// last value runs to the end of the text.
TEST(MainWindowLogic, PopupParamIsTheValueUpToTheNextDelimiter) {
    EXPECT_EQ(ParsePopupParam("width", "height=300,width=800,resizable=yes", ","), "800");
    EXPECT_EQ(ParsePopupParam("resizable", "height=300,width=800,resizable=yes", ","), "yes");
    EXPECT_EQ(ParsePopupParam("height", "width=800", ","), "");
    EXPECT_EQ(ParsePopupParam("Width", "width=800", ","), ""); // case-sensitive
    EXPECT_EQ(ParsePopupParam("width", "width=", ","), "");
}

// The separator is a colon followed by a space. "TN_SENDAD:x" has none, so it matches no command
// word, while "TN_REG: General/Foo=a: b" splits at the first one and keeps the second in its
// value. A bare command word is valid and has an empty value.
TEST(MainWindowLogic, StatusTextsThatAreCommands) {
    struct Case {
        const char* text;
        std::optional<Kind> kind;
        const char* value;
    } cases[] = {
        {"TN_SENDAD", Kind::sendAd, ""},
        {"TN_SENDAD: egal", Kind::sendAd, "egal"},
        {"TN_SENDADx", std::nullopt, ""},
        {"TN_SENDAD:x", std::nullopt, ""},
        {"tn_sendad", std::nullopt, ""},
        {"TN_CONFIG", Kind::config, ""},
        {"TN_POPUPPROP: width=800", Kind::popupProp, "width=800"},
        {"TN_REG: General/Foo=a: b", Kind::reg, "General/Foo=a: b"},
        {"TN_SESSIONEND: Ihre Sitzung ist abgelaufen.", Kind::sessionEnd, "Ihre Sitzung ist abgelaufen."},
        {"TN_LOGOUT", Kind::logout, ""},
        {"TN_UNKNOWN", std::nullopt, ""},
        {"Fertig", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::optional<PageCommand> cmd = ParsePageCommand(c.text);
        // ASSERT ends the test on a mismatch; with EXPECT the code below could dereference an
        // expected kind that is empty.
        ASSERT_EQ(cmd.has_value(), c.kind.has_value()) << c.text;
        if (cmd) {
            EXPECT_EQ(cmd->kind, *c.kind) << c.text;
            EXPECT_EQ(cmd->value, c.value) << c.text;
        }
    }
}

// Origins are compared as text later, so different spellings of one origin must give the same
// string: with or without ":443", in upper or lower case, with or without a user part. A port that
// is not a decimal number makes the whole address invalid instead of falling back to the default
// port.
TEST(MainWindowLogic, OriginsOfUrls) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://Portal.Example/ch/start?x=1", "https://portal.example:443"},
        {"https://portal.example:443/", "https://portal.example:443"},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
        {"HTTP://127.0.0.1", "http://127.0.0.1:80"},
        {"https://user:pw@portal.example:8443#x", "https://portal.example:8443"},
        {"https://[::1]:99/", "https://[::1]:99"},
        {"https://portal.example:0x1/", ""},
        {"file:///etc/passwd", ""},
        {"about:blank", ""},
        {"https:///nohost", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
}

// The key must match as a whole and only the key counts: "spooldirs" is one letter too long, and
// "spooldir" inside the value of URL protects nothing. The section is ignored, and a text without
// "=" is still recognised by its key.
TEST(MainWindowLogic, SettingsThatNameAPathOrProgramAreProtected) {
    // Other spellings of protected keys, and keys that only look alike.
    for (const char* text : {"General/autoupdatesuccess=1", "abrechnungsversand/FILE_FILTER=*",
                             "Abrechnungsversand/file_filter", "Other/TwnSourceName=x"})
        EXPECT_TRUE(IsProtectedSetting(text)) << text;
    for (const char* text : {"Abrechnungsversand/URL=https://x/spooldir", "General/RequestURL=https://x/",
                             "General/spooldirs=1", "General/ClientPathX=1", "Scanner/TwnManufacturer=x"})
        EXPECT_FALSE(IsProtectedSetting(text)) << text;
}

// An address that is not http or https is cut down to its scheme, because the rest of a "data:"
// address is the page content itself and may hold a session id. No slash is added when the path is
// missing.
TEST(MainWindowLogic, UrlsInTheLogShowNoQuery) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://Req.Example/request?vertnr=1&session-id=S1", "https://req.example:443/request"},
        {"https://user:pw@portal.example:8443/a/b#frag", "https://portal.example:8443/a/b"},
        {"http://127.0.0.1:8080?session-id=S1", "http://127.0.0.1:8080"},
        {"data:text/html,session-id=S1", "data"},
        {"about:blank", "about"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlForLog(c.url), c.shown) << c.url;
}

// The seven tab-separated fields are domain, subdomain flag, path, secure flag, expiry, name and
// value. hostOnly is the opposite of the second field: FALSE there means that the cookie goes to
// this one host only.
TEST(MainWindowLogic, CookieLinesOfTheLoginBecomeBrowserCookies) {
    auto c = ParseCookieLine("127.0.0.1\tFALSE\t/\tFALSE\t0\tTNSID\tc0ffee");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->domain, "127.0.0.1");
    EXPECT_TRUE(c->hostOnly);
    EXPECT_EQ(c->path, "/");
    EXPECT_FALSE(c->secure);
    EXPECT_FALSE(c->httpOnly);
    EXPECT_EQ(c->expires, 0);
    EXPECT_EQ(c->name, "TNSID");
    EXPECT_EQ(c->value, "c0ffee");

    // The line starts with '#' but is no comment: the prefix "#HttpOnly_" marks the cookie and is
    // removed before the leading dot of the domain. The value keeps its own '='.
    c = ParseCookieLine("#HttpOnly_.portal.example\tTRUE\t/ch\tTRUE\t1999999999\tS\ta=b");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->domain, "portal.example");
    EXPECT_FALSE(c->hostOnly);
    EXPECT_EQ(c->path, "/ch");
    EXPECT_TRUE(c->secure);
    EXPECT_TRUE(c->httpOnly);
    EXPECT_EQ(c->expires, 1999999999);
    EXPECT_EQ(c->value, "a=b");

    // Refused are a real comment line, an empty line, a line with too few fields and one with an
    // empty domain.
    for (const char* bad : {"# Netscape HTTP Cookie File", "", "a\tb\tc", "\tFALSE\t/\tFALSE\t0\tN\tV"})
        EXPECT_FALSE(ParseCookieLine(bad)) << bad;
}

// The size is settled before the position: first raised to at least 810x572, then cut to the work
// area, so an 806 pixel wide area gives a width of 806. Then an edge that would stick out resets
// its own coordinate to 0: 1500 + 810 = 2310 is beyond 1920, so x becomes 0 and y stays. Centring
// follows from the final position 0,0, so a window pushed to both edges is centred like one
// without a stored position.
TEST(MainWindowLogic, WindowPlacement) {
    struct Case {
        int x, y, cx, cy, right, bottom;
        WindowPlacement expected;
    } cases[] = {
        // stored defaults: minimum size, centred
        {0, 0, 810, 572, 1920, 1040, {0, 0, 810, 572, false, true}},
        // a stored position and size stay
        {100, 50, 1000, 700, 1920, 1040, {100, 50, 1000, 700, false, false}},
        // too small a size grows to the minimum
        {100, 50, 300, 200, 1920, 1040, {100, 50, 810, 572, false, false}},
        // too big a size shrinks to the work area, which moves the window to the edges
        {100, 50, 3000, 2000, 1920, 1040, {0, 0, 1920, 1040, false, true}},
        // off the right edge: back to the left edge only
        {1500, 50, 810, 572, 1920, 1040, {0, 50, 810, 572, false, false}},
        // off the bottom edge: back to the top edge only
        {100, 900, 810, 572, 1920, 1040, {100, 0, 810, 572, false, false}},
        // negative positions count as 0
        {-20, 30, 810, 572, 1920, 1040, {0, 30, 810, 572, false, false}},
        // a work area narrower than 806 pixels opens the window maximised
        {10, 10, 810, 572, 800, 600, {0, 10, 800, 572, true, false}},
        {10, 10, 810, 572, 805, 600, {0, 10, 805, 572, true, false}},
        {10, 10, 810, 572, 806, 600, {0, 10, 806, 572, false, false}},
    };
    for (const auto& c : cases) {
        WindowPlacement p = PlaceMainWindow(c.x, c.y, c.cx, c.cy, c.right, c.bottom);
        // The rows have no names, so the trace adds the input numbers to a failure of any of the
        // six comparisons.
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.cx << "x" << c.cy << " in "
                                        << c.right << "x" << c.bottom);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.cx, c.expected.cx);
        EXPECT_EQ(p.cy, c.expected.cy);
        EXPECT_EQ(p.maximised, c.expected.maximised);
        EXPECT_EQ(p.centred, c.expected.centred);
    }
}

// An empty text is answered without regard to the window state, and a text that is no request is
// ignored even with the main window active. The state decides only for "REQ:". The colon makes the
// request: "REQ:" is an upload with an empty file name, "REQ" is nothing.
TEST(MainWindowLogic, ForwardedRequestsAnsweredByTheWindowState) {
    struct Case {
        const char* text;
        ActiveWindow active;
        ForwardAction action;
        const char* file;
    } cases[] = {
        {"", ActiveWindow::none, ForwardAction::activateOnly, ""},
        {"", ActiveWindow::other, ForwardAction::activateOnly, ""},
        {"REQ:/home/p/anfrage.ini", ActiveWindow::main, ForwardAction::upload, "/home/p/anfrage.ini"},
        {"REQ:/home/p/anfrage.ini", ActiveWindow::other, ForwardAction::otherWindowOpen, ""},
        {"REQ:/home/p/anfrage.ini", ActiveWindow::none, ForwardAction::busy, ""},
        {"REQ:", ActiveWindow::main, ForwardAction::upload, ""},
        {"StartURL:https://x/", ActiveWindow::main, ForwardAction::ignore, ""},
        {"REQ", ActiveWindow::main, ForwardAction::ignore, ""},
    };
    for (const auto& c : cases) {
        // Starts empty, so the table also shows that a request answered with busy or
        // otherWindowOpen hands out no file name.
        std::string file;
        EXPECT_EQ(MainWindowLogic::DecideForward(c.text, c.active, file), c.action) << c.text;
        EXPECT_EQ(file, c.file) << c.text;
    }
}

namespace {

// A logged-in application on test hives, the portal on portal.example.
struct LogicFixture {
    // Must stay before app: members are built in the order of declaration and destroyed in
    // reverse, so the hives exist for the whole life of the application.
    TestHives hives;
    CClientApp app;

    explicit LogicFixture(const std::string& name) : hives(name) {
        // The login address and the start page differ in host and port, so a test can tell which
        // of the two made an origin known.
        app.m_loginUrl = "https://portal.example/login";
        app.m_loginContext.m_loginUrl = app.m_loginUrl;
        app.m_loginContext.m_startUrl = "https://start.example:8443/portal";
        app.m_loginContext.m_sessionId = "S1";
        app.m_loginContext.m_loggedIn = true;
        // The part before '=' is the contract number; it comes back as "vertnr=123456" in the
        // address of the request upload.
        app.SetContractList("123456=Praxis Muster");
    }
};

} // namespace

// The Take methods hand out their value once, the plain getters leave it in place. That is why
// RequestFile is compared before TakeRequestFile empties it.
TEST(MainWindowLogic, ArgumentNamesTheRequestFileOrTheStartPage) {
    LogicFixture f("logic_argument");
    MainWindowLogic req(f.app, "REQ:/home/p/a.ini");
    EXPECT_EQ(req.RequestFile(), "/home/p/a.ini");
    EXPECT_EQ(req.TakeRequestFile(), "/home/p/a.ini");
    EXPECT_EQ(req.TakeRequestFile(), "");
    EXPECT_EQ(req.TakeStartPage(), "https://start.example:8443/portal");

    MainWindowLogic next(f.app, "StartURL:https://portal.example/next");
    EXPECT_EQ(next.RequestFile(), "");
    EXPECT_EQ(next.TakeStartPage(), "https://portal.example/next");
    EXPECT_EQ(next.TakeStartPage(), "https://start.example:8443/portal"); // the override counts once

    // An unknown command word is dropped without an error, and the object behaves as if it had
    // been given no argument.
    MainWindowLogic other(f.app, "OTHER:x");
    EXPECT_EQ(other.RequestFile(), "");
    EXPECT_EQ(other.StartUrlOverride(), "");
}

// The filter compares with the last text seen, not with the last command run. "Fertig" is no
// command, yet it replaces the remembered text, so the next TN_CONFIG counts as new.
TEST(MainWindowLogic, RepeatFilterAndPortalOrigin) {
    LogicFixture f("logic_filter");
    MainWindowLogic logic(f.app, "");
    const std::string portal = "https://portal.example/ch/page";
    EXPECT_TRUE(logic.OnStatusText("TN_CONFIG", portal));
    EXPECT_FALSE(logic.OnStatusText("TN_CONFIG", portal)); // the same text again
    EXPECT_FALSE(logic.OnStatusText("Fertig", portal));
    EXPECT_TRUE(logic.OnStatusText("TN_CONFIG", portal)); // after another text it runs again
    logic.OnPageLoadStarted();
    EXPECT_TRUE(logic.OnStatusText("TN_CONFIG", portal)); // a new page starts afresh

    // The start page's origin counts as the portal's too; any other origin does not.
    EXPECT_TRUE(logic.OnStatusText("TN_SENDAD", "https://start.example:8443/other"));
    for (const char* page :
         {"https://start.example/portal", "http://portal.example/ch/page", "https://evil.example/",
          "about:blank", "file:///tmp/x.html", "data:text/html,x"}) {
        // Without this the second page would already be refused as a repeat of TN_LOGOUT, and the
        // loop would no longer test the origin.
        logic.OnPageLoadStarted();
        EXPECT_FALSE(logic.OnStatusText("TN_LOGOUT", page)) << page;
    }
}

TEST(MainWindowLogic, PopupPropertiesAndServerSettings) {
    LogicFixture f("logic_popup");
    MainWindowLogic logic(f.app, "");
    // Set by hand so that the next call shows the flag being dropped: a text without "resizable"
    // turns it off, while a missing height keeps its old value.
    f.app.m_popupResizable = true;
    logic.ApplyPopupProp("width=800");
    EXPECT_EQ(f.app.m_popupWidth, 800);
    EXPECT_EQ(f.app.m_popupHeight, 540);
    EXPECT_FALSE(f.app.m_popupResizable);
    logic.ApplyPopupProp("height=300,width=0,resizable=yes");
    EXPECT_EQ(f.app.m_popupWidth, 800);
    EXPECT_EQ(f.app.m_popupHeight, 300);
    EXPECT_TRUE(f.app.m_popupResizable);
    // Only the exact lower-case "yes" turns the flag on, and a negative height is passed over like
    // a zero width.
    logic.ApplyPopupProp("height=-5,resizable=YES");
    EXPECT_EQ(f.app.m_popupHeight, 300);
    EXPECT_FALSE(f.app.m_popupResizable);

    EXPECT_TRUE(logic.ApplyReg("Abrechnungsversand/AliveURL=https://portal.example/alive"));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "AliveURL"), "https://portal.example/alive");
    // The program itself may store this key; the refusal belongs to ApplyReg alone. Storing a
    // value first shows that a refused command leaves it as it was.
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "spooldir", "/home/p/abr"));
    EXPECT_FALSE(logic.ApplyReg("Abrechnungsversand/spooldir=/etc"));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "spooldir"), "/home/p/abr");
}

// Each row of the table: a page cannot write it, whatever the value, and the stored value stays.
TEST(MainWindowLogic, PagesWriteNoSettingOfTheProtectedTable) {
    LogicFixture f("logic_protected");
    MainWindowLogic logic(f.app, "");
    // Values of different sorts, each tried on every key, show that the refusal hangs on the key
    // and not on how the value looks.
    const char* hostile[] = {"../../etc/*", "net:host:dev", "/tmp/evil.pem", "/bin/sh"};
    for (std::size_t i = 0; i < kProtectedSettingCount; ++i) {
        const ProtectedSetting& row = kProtectedSettings[i];
        // Walking the table itself means that a row added later is tested without a change here.
        // The row's own section is used, so the comparison after the loop reads the very entry a
        // page would have overwritten.
        ASSERT_TRUE(f.app.WriteProfileString(row.section, row.key, "kept"));
        for (const char* value : hostile) {
            std::string text = std::string(row.section) + "/" + row.key + "=" + value;
            EXPECT_FALSE(logic.ApplyReg(text)) << text;
        }
        EXPECT_EQ(f.app.GetProfileString(row.section, row.key), "kept") << row.key;
    }
    // The keys the task names are all in the table.
    for (const char* text :
         {"General/UpdatePublicKey=/tmp/k.pem", "Abrechnungsversand/file_filter=../../etc/*",
          "Scanner/TwnSourceName=net:host:dev"})
        EXPECT_TRUE(IsProtectedSetting(text)) << text;
    // Addresses stay the server's to set.
    for (const char* text : {"Abrechnungsversand/URL=https://portal.example/upload",
                             "General/RequestURL=https://portal.example/request",
                             "General/LoginBackupURL=https://backup.example/login"}) {
        EXPECT_TRUE(logic.ApplyReg(text)) << text;
    }
    // Reads one of them back, so that true is known to mean stored and not merely allowed.
    EXPECT_EQ(f.app.GetProfileString("General", "RequestURL"), "https://portal.example/request");
}

// Commands come from every page the window was sent to on the server's word, and from no other.
TEST(MainWindowLogic, CommandsFromEveryPageTheServerSentTheWindowTo) {
    LogicFixture f("logic_origins");
    // Naming a start page in the argument does not yet admit its origin; the table below expects
    // next.example to be refused at first.
    MainWindowLogic logic(f.app, "StartURL:https://next.example/after-send");
    struct Case {
        const char* page;
        bool portal;
    } before[] = {
        {"https://portal.example/ch/page", true},   // the login address's origin
        {"https://start.example:8443/other", true}, // the start page's
        {"https://req.example/request", false},     // not yet sent there
        {"https://next.example/after-send", false},
    };
    for (const auto& c : before) {
        // Every row sends the same text, so the repeat filter has to be emptied before each one.
        logic.OnPageLoadStarted();
        EXPECT_EQ(logic.OnStatusText("TN_LOGOUT", c.page).has_value(), c.portal) << c.page;
    }
    // Handing out the page also admits its origin: next.example is accepted in the second table
    // although NoteServerNavigation is never called for it.
    EXPECT_EQ(logic.TakeStartPage(), "https://next.example/after-send");
    logic.NoteServerNavigation("https://REQ.example:443/request?vertnr=1&session-id=S1");
    logic.NoteServerNavigation("about:blank");
    struct Case after[] = {
        {"https://next.example/other", true},
        {"https://req.example/answer", true},
        {"http://req.example/answer", false}, // another scheme is another origin
        {"https://req.example:8443/", false},
        {"https://evil.example/", false},
        {"about:blank", false},
        {"file:///tmp/x.html", false},
    };
    for (const auto& c : after) {
        logic.OnPageLoadStarted();
        EXPECT_EQ(logic.OnStatusText("TN_LOGOUT", c.page).has_value(), c.portal) << c.page;
    }
    // The refusal is logged without the session the address carries.
    testing::internal::CaptureStderr();
    logic.OnPageLoadStarted();
    EXPECT_FALSE(logic.OnStatusText("TN_SENDAD", "https://evil.example/p?session-id=S1#x"));
    std::string log = testing::internal::GetCapturedStderr();
    // The address appears in its log form, with the port filled in and cut off before the '?'.
    EXPECT_NE(log.find("https://evil.example:443/p"), std::string::npos) << log;
    EXPECT_EQ(log.find("S1"), std::string::npos) << log;
}

// The ended session is remembered by its id, so a page repeating the message has no further effect
// until another id is in place.
TEST(MainWindowLogic, SessionEndAppliesOncePerSession) {
    LogicFixture f("logic_session_end");
    MainWindowLogic logic(f.app, "");
    EXPECT_TRUE(logic.TakeSessionEnd());
    EXPECT_FALSE(logic.TakeSessionEnd()); // the same session
    // A changed id is enough to stand for a new login, since the logged-in flag is still set.
    f.app.m_loginContext.m_sessionId = "S2";
    EXPECT_TRUE(logic.TakeSessionEnd());
    f.app.ResetLoginContext();
    EXPECT_FALSE(logic.TakeSessionEnd()); // not logged in
}

// The rows fix the order of precedence: logged in, update offered, three failures, cancelled,
// plain failure. The upper rows leave the lesser reasons set as well, so a changed order of the
// checks would show. The third row, for example, has both flags set and must give threeFailures.
TEST(MainWindowLogic, OutcomeOfTheStartUpLogin) {
    LogicFixture f("logic_login");
    MainWindowLogic logic(f.app, "");
    struct Case {
        bool loggedIn;
        const char* updateUrl;
        bool threeFailures, cancelled;
        StartLoginOutcome outcome;
    } cases[] = {
        {true, "https://u", true, true, StartLoginOutcome::showPortal},
        {false, "https://u", true, true, StartLoginOutcome::runUpdate},
        {false, "", true, true, StartLoginOutcome::threeFailures},
        {false, "", false, false, StartLoginOutcome::failed},
        {false, "", false, true, StartLoginOutcome::cancelled},
    };
    for (const auto& c : cases) {
        f.app.m_loginContext.m_updateUrl = c.updateUrl;
        f.app.m_loginContext.m_threeFailures = c.threeFailures;
        f.app.m_loginContext.m_dialogCancelled = c.cancelled;
        // The argument decides, not the context: the fixture's m_loggedIn stays true throughout,
        // yet the rows with false give the outcomes of a failed login.
        EXPECT_EQ(logic.AfterLogin(c.loggedIn), c.outcome);
    }
}

// Each refusal carries a complete message for the user, made of a common head and the reason. The
// stored RequestURL is read at each call, so changing the setting further down takes effect on the
// same logic object.
TEST(MainWindowLogic, RequestUploadIsTheWholeFileOrNothing) {
    LogicFixture f("logic_request");
    EXPECT_TRUE(f.app.WriteProfileString("General", "RequestURL", "https://portal.example/anfrage"));
    MainWindowLogic logic(f.app, "");
    const std::string head =
        je_ausgabe("Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\n",
                   "Impossible de réaliser le transfert de données demandé.\n\n");

    // The space and the '&' are there for the escaping: a bare '&' would end the filename
    // parameter and begin another one.
    fs::path ok = f.hives.dir / "anfrage a&b.ini";
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the upload is built. Binary mode keeps the line ends as written.
    std::ofstream(ok, std::ios::binary) << "[Anfrage]\r\nX=1\r\n";
    RequestUpload up = logic.BuildRequestUpload(ok.string());
    ASSERT_TRUE(up.ok) << up.error;
    EXPECT_EQ(up.url, "https://portal.example/anfrage?vertnr=123456&session-id=S1&filename=" +
                          EscapeFormValue(ok.string()));
    // The comparison above builds its expectation with EscapeFormValue; this one spells out the
    // escaped text, so an error in that function would show too.
    EXPECT_NE(up.url.find("%2Fanfrage%20a%26b.ini"), std::string::npos) << up.url;
    EXPECT_EQ(up.body, "[Anfrage]\r\nX=1\r\n");

    fs::path full = f.hives.dir / "full.ini";
    // The limit itself is still accepted: 32768 bytes pass, and one byte more is refused below.
    std::ofstream(full, std::ios::binary) << std::string(kMaxRequestFileSize, 'a');
    EXPECT_TRUE(logic.BuildRequestUpload(full.string()).ok);

    fs::path big = f.hives.dir / "big.ini";
    std::ofstream(big, std::ios::binary) << std::string(kMaxRequestFileSize + 1, 'a');
    up = logic.BuildRequestUpload(big.string());
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.error, head + je_ausgabe("Die Datei ", "Le fichier ") + big.string() +
                            je_ausgabe(" ist länger als 32768 Bytes.", " dépasse 32768 octets."));

    fs::path zero = f.hives.dir / "zero.ini";
    // The length is given because the literal would otherwise end at the zero byte: 3 characters,
    // the zero and 3 more make 7.
    std::ofstream(zero, std::ios::binary) << std::string("[A]\0B=1", 7);
    up = logic.BuildRequestUpload(zero.string());
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.error, head + je_ausgabe("Die Datei ", "Le fichier ") + zero.string() +
                            je_ausgabe(" enthält ein Nullzeichen.", " contient un caractère nul."));

    // The number in the message is the system's error code; 2 means that the file does not exist.
    up = logic.BuildRequestUpload((f.hives.dir / "missing.ini").string());
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.error,
              je_ausgabe("Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\nFehler "
                         "beim Öffnen von ",
                         "Impossible de réaliser le transfert de données demandé.\n\nErreur à "
                         "l’ouverture de ") +
                  (f.hives.dir / "missing.ini").string() + je_ausgabe("\nFehler: 2", "\nErreur: 2"));

    // The session goes only where credentials may go.
    EXPECT_TRUE(f.app.WriteProfileString("General", "RequestURL", "http://portal.example/anfrage"));
    // The same file was accepted above, so only the http address can be the reason for the
    // refusal.
    up = logic.BuildRequestUpload(ok.string());
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.error, head +
                            je_ausgabe("Die Adresse der Anfrageseite ist ungültig: ",
                                       "L'adresse de la page de demande n'est pas valable : ") +
                            "http://portal.example/anfrage");
}
