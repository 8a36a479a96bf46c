/*
 * Exercises the login protocol with neither a window nor a network: literal server answers go in,
 * and the context fields, profile settings and prompts that result are checked. Tests that touch
 * settings open a TestHives before they construct the CClientApp, so that the application object
 * finds the hives in place. A ScriptedPrompts records the messages shown and supplies the reply to
 * a yes/no question. The parser tests compare the returned counted and endDialog with the side
 * effects, because the dialog acts on both. Texts that exist in two languages are expected through
 * je_ausgabe, German first and French second.
 */
#include "app/LoginProtocol.h"

#include "platform/test_hives.h"
#include "net/CInternetRequest.h"
#include "platform/sysinfo.h"
#include "platform/test_edition.h"

#include <gtest/gtest.h>

using platform::PromptAnswer;
using platform::PromptIcon;

TEST(LoginProtocol, AnswerLines) {
    // Splitting at line feeds gives five lines here: the double line feed leaves an empty one,
    // which is kept as entry 3 with an empty key instead of being dropped.
    auto lines = login::ReadAnswerLines("SESSIONID: 42\r\n  MSG/INFO: a: b \t\r\nSESSIONID:43\r\n\nLAST: x");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].key, "SESSIONID");
    EXPECT_EQ(lines[0].value, "42");
    EXPECT_EQ(lines[1].key, "MSG/INFO");
    EXPECT_EQ(lines[1].value, "a: b"); // split at the first ": " only
    // The separator is colon plus blank. Without the blank the whole line becomes the key and the
    // value stays empty, so such a line later matches no known key.
    EXPECT_EQ(lines[2].key, "SESSIONID:43");
    EXPECT_EQ(lines[2].value, "");
    EXPECT_EQ(lines[3].key, "");
    EXPECT_EQ(lines[4].key, "LAST");
    // An answer that ends in a line feed therefore yields one more, empty entry: "A: 1\n" gives
    // two.
    EXPECT_EQ(login::ReadAnswerLines("A: 1\n").back().key, ""); // text after the last line feed
    EXPECT_EQ(login::ExpandLineBreaks("a\\nb\\\\n\\"), "a\nb\\\n\\");
}

TEST(LoginProtocol, CredentialsOnlyOverHttpsOrToLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"https://login.example/anmelden", true},
        {"http://login.example/anmelden", false},
        {"http://127.0.0.1:8080/login", true},
        {"http://localhost/login", true},
        {"http://127.0.0.1.example/login", false},
        {"http://127.0.0.1@login.example/", false},
        {"", true}, // no address at all: the request layer reports it
    };
    for (auto [url, ok] : cases)
        EXPECT_EQ(login::IsCredentialUrlAllowed(url, false), ok) << url;
    // Through a proxy even a loopback address is another host.
    EXPECT_FALSE(login::IsCredentialUrlAllowed("http://127.0.0.1/login", true));
    // With https the proxy passes on an encrypted connection, so useProxy does not change the
    // result.
    EXPECT_TRUE(login::IsCredentialUrlAllowed("https://login.example/", true));
}

TEST(LoginProtocol, FormInItsOrderWithEveryValueEncoded) {
    TestHives hives("login_form");
    CClientApp app;
    // Set by hand so that the expected form does not depend on the machine that runs the test.
    app.m_osText = "Debian GNU/Linux 12 (bookworm) 6.1.0";
    EXPECT_TRUE(app.WriteProfileString("General", "RegVersion", "7"));
    // The ampersand would end the form field if it were sent raw; it has to arrive as %26 and the
    // blanks as %20.
    EXPECT_TRUE(app.WriteProfileString("Scanner", "TwnManufacturer", "Fujitsu & Co"));
    std::string info = login::BuildClientInfo(app, "CMA");
    // The name of the interface differs between machines, so the expectation asks the same
    // function and encodes its result in the same way.
    std::string netcon = EscapeFormValue(platform::default_route_interface());
    // The whole string is compared, so the order of the fields counts as well. No browser is set
    // yet, which leaves just the encoded slash in BrowserVersion, and TwnSourceName is sent with
    // an empty value although it has no setting.
    EXPECT_EQ(info, std::string("ClientVersion=TN_CL%20%5B1.6.1%20%28Build%201057%29%20") +
                        je_ausgabe("CH-DE", "CH-FR") +
                        "%5D&BrowserVersion=%2F"
                        "&OSVersion=Debian%20GNU%2FLinux%2012%20%28bookworm%29%206.1.0&RegVersion=7"
                        "&ClientLanguage=" +
                        je_ausgabe("DEU", "FRZ") + "&netcon=" + netcon +
                        "&LoginKontext=CMA&TwnManufacturer=Fujitsu%20%26%20Co&TwnSourceName=");
    app.m_browserBuild = "108.0.5359.220";
    app.m_browserVersion = 108.0;
    // Build and version are joined by the slash, the version with two decimals: 108.0 becomes
    // 108.00. The ampersands in the search text make sure that the complete field is matched.
    EXPECT_NE(login::BuildClientInfo(app, "CSE").find("&BrowserVersion=108.0.5359.220%2F108.00&"),
              std::string::npos);
    // Encoding works on UTF-8 bytes, so the one character ü becomes %C3%BC. The client part is
    // appended as it stands, since its values are already encoded; encoding it again would turn
    // its = and & into data.
    EXPECT_EQ(login::BuildLoginForm("m\u00fcller&co", "p=w d%", "X=1"),
              "benutzer=m%C3%BCller%26co&passwort=p%3Dw%20d%25&X=1");
    // An empty password keeps its field instead of dropping it from the form.
    EXPECT_EQ(login::BuildLoginForm("a", "", "X"), "benutzer=a&passwort=&X");
}

TEST(LoginProtocol, SessionStartPageAndContractsLogIn) {
    TestHives hives("login_parse_ok");
    platform::ScriptedPrompts prompts;
    CClientApp app;
    CLoginContext& ctx = app.m_loginContext;
    // VERTLIST holds number=name pairs separated by #. The numbers are filled up to six digits:
    // 123 is stored as 000123 and 456 as 000456, joined by a semicolon in Kundennummer.
    auto r =
        login::ParseLoginResponse("SESSIONID: ab12\r\nSTARTURL: https://portal.example/start\r\nVERTLIST: "
                                  "123=Praxis A#456=Praxis B\r\n",
                                  ctx, app);
    // The empty entry after the last line feed has no known key and is not counted.
    EXPECT_EQ(r.counted, 3);
    EXPECT_FALSE(r.endDialog);
    EXPECT_TRUE(ctx.m_loggedIn);
    EXPECT_EQ(ctx.m_sessionId, "ab12");
    EXPECT_EQ(ctx.m_startUrl, "https://portal.example/start");
    EXPECT_EQ(app.m_contractCount, 2);
    // The lookup is made with the six-digit form, not with 456 as the server wrote it.
    EXPECT_TRUE(app.IsContractOfUser("000456"));
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "000123;000456");
    // Without an ALLOWSENDTEST line the permission stays off; ServerWritesSettings covers the
    // other case.
    EXPECT_FALSE(ctx.m_testSendAllowed);
    EXPECT_TRUE(prompts.shown().empty());
}

TEST(LoginProtocol, FaultyAnswers) {
    // No known line (a key without the blank after the colon, or an update offer that may not be
    // obeyed) makes the answer faulty: logged out, message, the dialog ends.
    for (const char* answer : {"SESSIONID:ab12\r\nSTARTURL:x", "", "<html>Fehler</html>",
                               "AUTOUPDATE: https://upd.example/setup.exe"}) {
        TestHives hives("login_parse_faulty");
        platform::ScriptedPrompts prompts;
        CClientApp app;
        // With updates not allowed the AUTOUPDATE line does not count as known, which takes the
        // fourth answer to the same result as the other three.
        app.m_loginContext.m_updateAllowed = false;
        // The context starts logged in with an old session, so the checks below show that a faulty
        // answer clears earlier state and does not merely fail to set a new one.
        app.m_loginContext.m_loggedIn = true;
        app.m_loginContext.m_sessionId = "alt";
        auto r = login::ParseLoginResponse(answer, app.m_loginContext, app);
        EXPECT_EQ(r.counted, 0) << answer;
        EXPECT_TRUE(r.endDialog) << answer;
        EXPECT_FALSE(app.m_loginContext.m_loggedIn) << answer;
        EXPECT_EQ(app.m_loginContext.m_sessionId, "") << answer;
        // ASSERT and not EXPECT: without a recorded message the test has to stop before shown()[0]
        // is read.
        ASSERT_EQ(prompts.shown().size(), 1u) << answer;
        EXPECT_EQ(prompts.shown()[0].text,
                  je_ausgabe("Die Serverantwort war fehlerhaft!", "Réponse erronée du serveur!"));
        EXPECT_EQ(prompts.shown()[0].caption, "tarnovel");
        EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::error);
    }
}

TEST(LoginProtocol, MessagesLockAndEnd) {
    struct Case {
        const char* answer;
        bool loggedIn;
        bool endDialog;
        PromptIcon icon; // of the one message shown; none: no message
        const char* text;
    };
    // Four answers name a session first and then differ in the second line. A warning or an
    // information leaves the login standing, while MSG/ERROR, TN_LOCKED and ENDCLIENT take it
    // back; of these the last two also end the dialog. LOGINNOTOK refuses the login with the
    // information icon and leaves the dialog open for another try.
    const Case cases[] = {
        {"SESSIONID: 1\nMSG/ERROR: Konto\\ngesperrt", false, false, PromptIcon::error, "Konto\ngesperrt"},
        {"SESSIONID: 1\nMSG/WARNING: Achtung", true, false, PromptIcon::warning, "Achtung"},
        {"SESSIONID: 1\nMSG/INFO: Hallo", true, false, PromptIcon::information, "Hallo"},
        {"LOGINNOTOK: Kennwort falsch", false, false, PromptIcon::information, "Kennwort falsch"},
        {"SESSIONID: 1\nTN_LOCKED: Zugang gesperrt", false, true, PromptIcon::warning, "Zugang gesperrt"},
        {"SESSIONID: 1\nENDCLIENT", false, true, PromptIcon::none, nullptr},
    };
    for (const Case& c : cases) {
        TestHives hives("login_parse_msg");
        platform::ScriptedPrompts prompts;
        CClientApp app;
        auto r = login::ParseLoginResponse(c.answer, app.m_loginContext, app);
        EXPECT_EQ(app.m_loginContext.m_loggedIn, c.loggedIn) << c.answer;
        // A refused login keeps no session: the next EnsureLogin must ask again.
        EXPECT_EQ(app.m_loginContext.m_sessionId, c.loggedIn ? "1" : "") << c.answer;
        EXPECT_EQ(r.endDialog, c.endDialog) << c.answer;
        if (c.text) {
            ASSERT_EQ(prompts.shown().size(), 1u) << c.answer;
            EXPECT_EQ(prompts.shown()[0].text, c.text);
            EXPECT_EQ(prompts.shown()[0].icon, c.icon);
        } else {
            EXPECT_TRUE(prompts.shown().empty()) << c.answer;
        }
    }
}

TEST(LoginProtocol, RefusedLoginIsAskedForAgainByTheNextEnsureLogin) {
    TestHives hives("login_refused_again");
    platform::ScriptedPrompts prompts;
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("General", "LoginSuccess", "1"));
    app.m_loginUrl = "https://login.example/anmelden";
    int runs = 0;
    // Takes the place of the dialog: it feeds a refusal to the parser and returns false. The
    // counter shows how often EnsureLogin really asked for a login.
    app.SetLoginDialogRunner([&](CLoginContext& ctx) {
        ++runs;
        login::ParseLoginResponse("SESSIONID: 7\r\nMSG/ERROR: Konto gesperrt\r\n", ctx, app);
        return false;
    });
    EXPECT_FALSE(app.EnsureLogin("CSE", false));
    EXPECT_FALSE(app.EnsureLogin("CSE", false)); // no session was left behind to skip the login
    EXPECT_EQ(runs, 2);
    // One message for each run confirms that the second call went through the whole login again.
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{"Konto gesperrt", "Konto gesperrt"}));
}

TEST(LoginProtocol, ServerWritesSettings) {
    TestHives hives("login_parse_reg");
    platform::ScriptedPrompts prompts;
    CClientApp app;
    // These two values exist before the answer arrives, so that the REG_CREATE and REG_CREATE_INT
    // lines for them meet a setting that is already there.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "URL", "https://alt.example/upload"));
    EXPECT_TRUE(app.WriteProfileInt("General", "Zahl", 7));
    auto r = login::ParseLoginResponse("SESSIONID: s\n"
                                       "REG: Abrechnungsversand/AliveURL=https://alive.example/?a=b\n"
                                       "REG_INT: General/RegVersion2=12abc\n"
                                       "REG_CREATE: Abrechnungsversand/URL=https://neu.example/upload\n"
                                       "REG_CREATE: Abrechnungsversand/file_filter=*.CHZ\n"
                                       "REG_CREATE_INT: General/Zahl=9\n"
                                       "REG_CREATE_INT: General/Neu=5\n"
                                       "REG: NoSlash=x\n"
                                       "ALLOWSENDTEST\n",
                                       app.m_loginContext, app);
    // A create line counts as known even when it writes nothing because the setting exists.
    EXPECT_EQ(r.counted, 9);
    EXPECT_EQ(app.GetProfileString("", "NoSlash"), "x"); // no section: the profile key itself
    // The value starts after the first equals sign, so the second one in ?a=b belongs to it.
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "AliveURL"), "https://alive.example/?a=b");
    // The number is read up to the first character that is not a digit: 12abc gives 12.
    EXPECT_EQ(app.GetProfileInt("General", "RegVersion2", 0), 12);
    // REG_CREATE keeps the existing address, whereas the missing file_filter below is written; the
    // integer pair Zahl and Neu behaves the same way.
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "URL"), "https://alt.example/upload");
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "file_filter"), "*.CHZ");
    EXPECT_EQ(app.GetProfileInt("General", "Zahl", 0), 7);
    EXPECT_EQ(app.GetProfileInt("General", "Neu", 0), 5);
    EXPECT_TRUE(app.m_loginContext.m_testSendAllowed);
    EXPECT_TRUE(prompts.shown().empty());
}

TEST(LoginProtocol, UpdateOffer) {
    TestHives hives("login_parse_update");
    {
        // Accepted: logged out with the update address; the lines after it have no effect.
        platform::ScriptedPrompts prompts({PromptAnswer::yes});
        CClientApp app;
        // The address ends at the first blank, and the rest of the line is the question put to the
        // user.
        auto r = login::ParseLoginResponse("AUTOUPDATE: https://upd.example/setup.exe Neue Version\\nJetzt "
                                           "laden?\nSESSIONID: 9\nSTARTURL: x",
                                           app.m_loginContext, app);
        // Reading stops at the accepted offer, so the two lines after it are not counted.
        EXPECT_EQ(r.counted, 1);
        // The dialog is not told to end here; the outcome lies in m_updateUrl, which
        // MainWindowLogic::AfterLogin checks when the login did not succeed.
        EXPECT_FALSE(r.endDialog);
        EXPECT_FALSE(app.m_loginContext.m_loggedIn);
        EXPECT_EQ(app.m_loginContext.m_updateUrl, "https://upd.example/setup.exe");
        EXPECT_TRUE(app.m_loginContext.m_sessionId.empty());
        EXPECT_TRUE(app.m_loginContext.m_startUrl.empty());
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].text, "Neue Version\nJetzt laden?");
        EXPECT_EQ(prompts.shown()[0].buttons, platform::PromptButtons::yes_no);
        EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::question);
    }
    {
        // Declined: the answer is read on.
        platform::ScriptedPrompts prompts({PromptAnswer::no});
        CClientApp app;
        // With no text after the address the built-in question is shown instead.
        auto r = login::ParseLoginResponse("AUTOUPDATE: https://upd.example/setup.exe\nSESSIONID: 9",
                                           app.m_loginContext, app);
        // A declined offer still counts as a known line, so a declined offer does not make the
        // answer faulty.
        EXPECT_EQ(r.counted, 2);
        EXPECT_TRUE(app.m_loginContext.m_loggedIn);
        EXPECT_TRUE(app.m_loginContext.m_updateUrl.empty());
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].text,
                  je_ausgabe("Es steht eine neue Version dieser Software zur Verfügung!\nMöchten Sie "
                             "diese jetzt herunterladen und installieren?",
                             "Une nouvelle version de ce logiciel est disponible!\nSouhaitez-vous la "
                             "télécharger et l’installer maintenant?"));
    }
    {
        // Accepted after a session was named: the update wins and no session stays behind.
        platform::ScriptedPrompts prompts({PromptAnswer::yes});
        CClientApp app;
        login::ParseLoginResponse("SESSIONID: 9\nAUTOUPDATE: https://upd.example/setup.exe",
                                  app.m_loginContext, app);
        EXPECT_FALSE(app.m_loginContext.m_loggedIn);
        EXPECT_EQ(app.m_loginContext.m_sessionId, "");
    }
}

TEST(LoginProtocol, BackupAnswers) {
    struct Case {
        const char* answer;
        bool redirected;
        bool reached;
        const char* loginUrl;
        const char* message; // the one message, or none
    };
    // A redirect to an https address replaces m_loginUrl; one to plain http leaves the address
    // alone and explains why. TN_DONOTHING sets reached without a message, and an unknown line is
    // reported as a faulty answer.
    const Case cases[] = {
        {"TN_BACKUPMSG: Wartung\\nbis 18 Uhr", false, false, "https://login.example/", "Wartung\nbis 18 Uhr"},
        {"TN_LOGINREDIRECT: https://login2.example/anmelden\r\n", true, false,
         "https://login2.example/anmelden", nullptr},
        {"TN_LOGINREDIRECT: http://login2.example/anmelden", false, false, "https://login.example/",
         je_ausgabe("Die Anmeldeadresse http://login2.example/anmelden wird nicht verwendet:\nBenutzername "
                    "und Kennwort "
                    "werden nur über eine sichere Verbindung (https) übertragen.",
                    "L'adresse de connexion http://login2.example/anmelden n'est pas utilisée :\nle nom "
                    "d'utilisateur et le mot "
                    "de passe ne sont transmis que par une connexion sécurisée (https).")},
        {"TN_DONOTHING", false, true, "https://login.example/", nullptr},
        {"irgendwas", false, false, "https://login.example/",
         je_ausgabe("Die Backup-Serverantwort war fehlerhaft!", "Réponse erronée du serveur de sauvegarde!")},
    };
    for (const Case& c : cases) {
        platform::ScriptedPrompts prompts;
        CLoginContext ctx;
        ctx.m_loginUrl = "https://login.example/";
        // Starts as true so that the check of m_loggedIn below can see a faulty answer take the
        // login away.
        ctx.m_loggedIn = true;
        bool redirected = false, reached = false;
        auto r = login::ParseBackupResponse(c.answer, ctx, false, redirected, reached);
        EXPECT_EQ(redirected, c.redirected) << c.answer;
        EXPECT_EQ(reached, c.reached) << c.answer;
        EXPECT_EQ(ctx.m_loginUrl, c.loginUrl) << c.answer;
        // Both the end of the dialog and the loss of the login hang on the same condition, an
        // answer with no known line.
        EXPECT_EQ(r.endDialog, r.counted == 0) << c.answer;
        EXPECT_EQ(ctx.m_loggedIn, r.counted != 0) << c.answer;
        if (c.message) {
            ASSERT_EQ(prompts.shown().size(), 1u) << c.answer;
            EXPECT_EQ(prompts.shown()[0].text, c.message);
        } else {
            EXPECT_TRUE(prompts.shown().empty()) << c.answer;
        }
    }
}
