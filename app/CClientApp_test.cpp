/*
 * Checks the application object against named test hives that take the place of the real settings.
 * Each test creates its TestHives before the application object, writes machine or user values,
 * calls the object and reads the profile back. ScriptedPrompts records the messages a user would
 * have seen, so tests can check their number and wording. The keep-alive test also runs a local
 * server and shortens the transfer limits, which it resets at its end.
 */
#include "app/CClientApp.h"
#include "app/Edition.h"
#include "platform/test_hives.h"
#include "platform/test_edition.h"

#include "net/transfer.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "tests/server/FakeServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace reg = platform::registry;

namespace {

// Both paths are written out instead of being taken from MachineKeyText and ProfileKey, so a
// change to either of those shows up as a failure.
const std::string kMachine = "SOFTWARE\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL";
const std::string kUser = "Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL";

// The suffix is appended as given, so callers pass the underscore with it, as in "_CH". A failed
// ASSERT in here leaves only this helper; the test goes on and is marked as failed.
void machine(const std::string& section, const std::string& name, const std::string& value,
             const std::string& suffix = "") {
    ASSERT_EQ(reg::set_string(reg::Hive::local_machine, kMachine + suffix + "\\" + section, name, value),
              reg::Status::ok);
}

// A complete installation as the set-up program writes it.
void complete_installation() {
    // The login address lies under the country key alone. The import reaches it with an empty
    // configuration name, through the second half of LoadLoginURL.
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    machine("General", "LoginBackupURL", "https://backup.example/");
    machine("General", "ClientVersion", "1.6.1");
    machine("General", "UseBackupURL", "1");
    machine("General", "UseLan", "0");
    machine("Abrechnungsversand", "DefaultSpooldir", "/srv/abrechnung");
    machine("Abrechnungsversand", "UseProxy", "0");
    machine("RZAnlagen", "ScanDir", "/srv/scan");
    machine("RZAnlagen", "TmpDir", "/srv/tmp");
}

// The default tells a missing value from an empty one, which GetProfileString returns as it is.
std::string user(const CClientApp& app, const char* section, const char* key) {
    return app.GetProfileString(section, key, "<fehlt>");
}

} // namespace

TEST(CClientApp, StartValuesAndEditionConstants) {
    TestHives hives("app_start");
    CClientApp app;
    // The constructor has published the object, although no start-up has run.
    EXPECT_EQ(GetClientApp(), &app);
    // The first expectation belongs to the DE edition, the second to the FR edition, so the same
    // test serves both.
    EXPECT_EQ(app.GetClientVersion(), je_ausgabe("1.6.1 (Build 1057) CH-DE", "1.6.1 (Build 1057) CH-FR"));
    EXPECT_EQ(app.GetProductName(), "tarnovel");
    EXPECT_EQ(app.GetClientLanguage(), je_ausgabe("DEU", "FRZ"));
    EXPECT_EQ(app.m_instanceName, je_ausgabe("tarnovel_Client_CH_DE", "tarnovel_Client_CH_FR"));
    EXPECT_STREQ(edition::current().makerLine, je_ausgabe("Fostak AG", "Fostak SA"));
    EXPECT_STREQ(edition::current().configMenu, je_ausgabe("&Konfiguration", "&Configuration"));
    EXPECT_EQ(app.m_popupWidth, 535);
    EXPECT_EQ(app.m_popupHeight, 540);
    EXPECT_FALSE(app.m_popupResizable);
    EXPECT_TRUE(app.m_loginContext.m_updateAllowed);
    EXPECT_EQ(app.m_contractCount, 0);
    // Filled by the constructor from the running executable, here the test program itself.
    EXPECT_FALSE(app.m_programPath.empty());
    // Neither the profile nor the installation has a number yet, so the edition's constant is
    // left.
    EXPECT_EQ(app.GetServicelineTel(), edition::kServicelineTelFallback);
    // Written after the object was built and still found, because the getters read the store at
    // each call.
    machine("General", "ServicelineTel", "044 000 00 00");
    EXPECT_EQ(app.GetTechHotlineTel(), "044 000 00 00"); // the installation's number is the default
    EXPECT_TRUE(app.WriteProfileString("General", "TechHotlineTel", "031 111 11 11"));
    EXPECT_EQ(app.GetTechHotlineTel(), "031 111 11 11");
}

TEST(CClientApp, ProfileValuesByTypeAndWithoutRegardToCase) {
    TestHives hives("app_profile");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/rz"));
    // Section and key are both spelled in another case than they were written in.
    EXPECT_EQ(app.GetProfileString("AbrechnungsVersand", "SPOOLDIR"), "/daten/rz");
    EXPECT_EQ(app.GetProfileString("General", "fehlt", "vorgabe"), "vorgabe");
    EXPECT_TRUE(app.WriteProfileString("General", "leer", ""));
    EXPECT_EQ(app.GetProfileString("General", "leer", "vorgabe"), ""); // an empty value is a value
    EXPECT_TRUE(app.WriteProfileInt("WindowPos", "cx", 810));
    EXPECT_EQ(app.GetProfileInt("windowpos", "CX", 0), 810);
    EXPECT_TRUE(app.WriteProfileInt("WindowPos", "x", -5));
    // The negative number travels through an unsigned 32-bit value and has to come back with its
    // sign.
    EXPECT_EQ(app.GetProfileInt("WindowPos", "x", 0), -5);
    EXPECT_EQ(app.GetProfileInt("WindowPos", "y", 572), 572);
    EXPECT_EQ(app.GetProfileInt("Abrechnungsversand", "spooldir", 3), 3); // a text is not a number
    // Asks the store directly under the written-out path, which checks where ProfileKey leads as
    // well as the stored type.
    auto v = reg::get_value(reg::Hive::current_user, kUser + "\\WindowPos", "cx");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, reg::Value::Type::number);
}

TEST(ImportMachineSettings, FreshProfileFromACompleteInstallation) {
    TestHives hives("import_fresh");
    complete_installation();
    CClientApp app;
    // Replaces the path of the test program, so that the ClientPath expected below is known.
    app.SetProgramPath("/opt/trnvl/bin/trnvl_cl");
    // An empty configuration name skips the named lookup and its message and goes straight to the
    // country's address.
    ASSERT_TRUE(app.ImportMachineSettings(""));
    EXPECT_EQ(app.m_registryKeyName, "tarnovel - Abrechnungsservice für Heilberufe");
    EXPECT_EQ(app.m_loginUrl, "https://login.example/ch");
    EXPECT_FALSE(app.m_useProxy);
    // With neither directory in the profile, the machine default must land under both names.
    EXPECT_EQ(user(app, "Abrechnungsversand", "spooldir"), "/srv/abrechnung");
    EXPECT_EQ(user(app, "Abrechnungsversand", "DefaultSpooldir"), "/srv/abrechnung");
    EXPECT_EQ(user(app, "Abrechnungsversand", "UseProxy"), "0");
    EXPECT_EQ(user(app, "General", "UseBackupURL"), "1");
    EXPECT_EQ(user(app, "General", "UseLan"), "0");
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "https://backup.example/");
    EXPECT_EQ(user(app, "General", "ClientVersion"), "1.6.1");
    EXPECT_EQ(user(app, "RZAnlagen", "ScanDir"), "/srv/scan");
    EXPECT_EQ(user(app, "RZAnlagen", "TmpDir"), "/srv/tmp");
    // The address is part of the same transaction as the other values, so it is in the profile
    // only after the final commit.
    EXPECT_EQ(user(app, "General", "LoginURL"), "https://login.example/ch");
    EXPECT_EQ(user(app, "General", "ClientPath"), "/opt/trnvl/bin/trnvl_cl");
}

TEST(ImportMachineSettings, UserChoicesStayInstallationValuesAreRenewed) {
    TestHives hives("import_again");
    complete_installation();
    CClientApp app;
    // The four values cover both kinds: UseLan, UseProxy and the directory are the user's to keep,
    // LoginBackupURL belongs to the installation and must be overwritten. Each differs from the
    // value in complete_installation, so a wrong copy is noticed.
    EXPECT_TRUE(app.WriteProfileString("General", "UseLan", "1"));
    EXPECT_TRUE(app.WriteProfileString("General", "LoginBackupURL", "https://alt.example/"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "UseProxy", "1"));
    // Only the default is set, not spooldir, so the import has to derive spooldir from the user's
    // own value and leave the machine's aside.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "DefaultSpooldir", "/home/praxis/rz"));
    ASSERT_TRUE(app.ImportMachineSettings(""));
    EXPECT_EQ(user(app, "General", "UseLan"), "1");
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "https://backup.example/");
    // The member follows the user's "1", not the installation's "0".
    EXPECT_TRUE(app.m_useProxy);
    EXPECT_EQ(user(app, "Abrechnungsversand", "spooldir"), "/home/praxis/rz"); // the user's own default first
    EXPECT_EQ(user(app, "Abrechnungsversand", "DefaultSpooldir"), "/home/praxis/rz");
}

TEST(ImportMachineSettings, FailuresStopTheStartAndLeaveTheUserProfileAsItWas) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*prepare)();
    } cases[] = {
        {"no installation", [] {}},
        {"empty LoginBackupURL", [] { machine("General", "LoginBackupURL", ""); }},
        {"empty TmpDir", [] { machine("RZAnlagen", "TmpDir", ""); }},
        {"no country login",
         [] {
             // The complete installation has been written by then; taking away this one value
             // leaves no source for the login address.
             EXPECT_EQ(reg::delete_value(reg::Hive::local_machine, kMachine + "_CH\\General", "LoginURL"),
                       reg::Status::ok);
         }},
    };
    for (const auto& c : cases) {
        // The distance of the case from the start of the array gives every case its own hive name,
        // from import_fail_0 to import_fail_3.
        TestHives hives(std::string("import_fail_") + std::to_string(&c - cases));
        if (std::string(c.name) != "no installation")
            complete_installation();
        c.prepare();
        CClientApp app;
        // Gives the user's file some content that a failed import could damage.
        EXPECT_TRUE(app.WriteProfileString("General", "Kundennummer", "000123"));
        // Comparing the whole file catches a partial import as well. With an empty LoginBackupURL,
        // for instance, the login address is already queued when the import gives up.
        std::string before = platform::read_file(hives.user());
        platform::ScriptedPrompts prompts;
        EXPECT_FALSE(app.ImportMachineSettingsOrReport("")) << c.name;
        auto shown = prompts.shown();
        // Exactly one message is expected: with an empty configuration name LoadLoginURL fails
        // silently, and only the reporting wrapper speaks. The assertion also guards the index
        // below.
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].text,
                  "Programmausführung abgebrochen: Die Registrierungsdaten konnten nicht gelesen werden!");
        EXPECT_EQ(shown[0].caption, "TRNVL_CL/ Registrierungsfehler");
        EXPECT_EQ(shown[0].icon, platform::PromptIcon::error);
        EXPECT_EQ(platform::read_file(hives.user()), before) << c.name;
    }
}

TEST(ImportMachineSettings, MissingMachineGeneralMattersOnlyForMissingUserValues) {
    TestHives hives("import_nogeneral");
    // Only the country key has a General section. The plain one does not exist, so values the
    // installation owns are passed over, while values the user lacks cannot be supplied.
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    machine("Abrechnungsversand", "DefaultSpooldir", "/srv/abrechnung");
    // Empty on purpose: UseProxy may be copied empty, which the last expectation checks.
    machine("Abrechnungsversand", "UseProxy", "");
    CClientApp app;
    EXPECT_FALSE(app.ImportMachineSettings("")); // UseBackupURL missing and nowhere to take it from
    // With both user values present, copyWhenMissing returns before it looks at the missing
    // machine section.
    EXPECT_TRUE(app.WriteProfileString("General", "UseBackupURL", "0"));
    EXPECT_TRUE(app.WriteProfileString("General", "UseLan", "0"));
    EXPECT_TRUE(app.ImportMachineSettings(""));
    // Still absent after a successful import, since its section does not exist.
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "<fehlt>");
    EXPECT_EQ(user(app, "Abrechnungsversand", "UseProxy"), ""); // copied although empty
}

TEST(ImportMachineSettings, BrokenUserProfileIsNeitherOverwrittenNorAccepted) {
    TestHives hives("import_brokenuser");
    complete_installation();
    {
        // The block closes the stream, so the text is in the file before it is read back. Both the
        // section header and the quotation are left unterminated.
        std::ofstream out(hives.user(), std::ios::binary);
        out << "[Software\\x\n\"kaputt";
    }
    std::string before = platform::read_file(hives.user());
    CClientApp app;
    platform::ScriptedPrompts prompts;
    // The installation is the one that imports without trouble into a fresh profile, so the
    // failure comes from the user's file.
    EXPECT_FALSE(app.ImportMachineSettingsOrReport(""));
    EXPECT_EQ(platform::read_file(hives.user()), before);
}

TEST(LoadLoginURL, NamedConfigurationThenCountry) {
    TestHives hives("loginurl");
    // Three configurations side by side: the country with an address, one with its own address,
    // and one whose section exists but holds no address.
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    machine("General", "LoginURL", "https://praxis.example/", "_Praxis2");
    machine("General", "Andere", "x", "_OhneURL");
    CClientApp app;
    EXPECT_TRUE(app.LoadLoginURL("Praxis2"));
    EXPECT_EQ(app.m_loginUrl, "https://praxis.example/");
    // Also spelled in lower case, unlike the stored name, so the lookup of machine keys ignores
    // case too.
    EXPECT_TRUE(app.LoadLoginURL("ohneurl")); // key present without LoginURL: the country's
    EXPECT_EQ(app.m_loginUrl, "https://login.example/ch");
    // The address of the previous call is replaced in the profile, not only in the member.
    EXPECT_EQ(user(app, "General", "LoginURL"), "https://login.example/ch");
}

TEST(LoadLoginURL, UnknownOrUnsafeConfigurationNamesAreRefused) {
    TestHives hives("loginurl_bad");
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    // Puts an address one level deeper, so that a name containing a backslash is tried while a
    // value really exists near the path it spells.
    machine("General", "LoginURL", "https://evil.example/", "_X\\General");
    // The first name is well formed but has no key; the other three contain a separator. The same
    // message is expected for both reasons.
    for (std::string name : {"Fehlt", "X\\General\\..", "../x", "a/b"}) {
        CClientApp app;
        platform::ScriptedPrompts prompts;
        EXPECT_FALSE(app.LoadLoginURL(name)) << name;
        auto shown = prompts.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Registryeinträge für Konfiguration " + name + " sind nicht vorhanden.");
        EXPECT_EQ(shown[0].caption, "tarnovel");
        // The country's address exists, yet a refused name must not fall back to it.
        EXPECT_EQ(app.m_loginUrl, "");
    }
}

TEST(Contracts, AListReplacesTheLastAndNamesItsCustomers) {
    TestHives hives("contracts");
    CClientApp app;
    // Fills five rows, so that the shorter list below can show that nothing of them stays.
    app.SetContractList("100=Praxis A#200=Praxis B#300=C#400=D#500=E");
    EXPECT_EQ(app.m_contractCount, 5);
    EXPECT_TRUE(app.IsContractOfUser("500"));
    // Four entries, two of them usable: one has an empty number, one has no '=' and counts as a
    // bare name. Rows 0 and 3 are filled.
    app.SetContractList("100=Praxis A#=ohne Nummer#ohne Gleich#000200=B");
    EXPECT_EQ(app.m_contractCount, 2);
    EXPECT_EQ(app.m_contracts[1].m_nummer, ""); // the entry holds its position but stays empty
    EXPECT_EQ(app.m_contracts[2].m_nummer, "");
    EXPECT_EQ(app.m_contracts[3].m_nummer, "000200");
    EXPECT_EQ(app.m_contracts[4].m_nummer, "");
    EXPECT_FALSE(app.IsContractOfUser("500")); // only in the earlier list
    EXPECT_TRUE(app.IsContractOfUser("200"));  // leading integers compare
    // "0" and the empty text both have the leading integer 0, which must not match the empty rows.
    EXPECT_FALSE(app.IsContractOfUser("0"));
    EXPECT_FALSE(app.IsContractOfUser(""));
    // A new list selects row 0, which holds 100 here.
    EXPECT_EQ(app.GetCurrentContractNumber(), "100");
    // The customers of the first list remain although their contracts are gone, and 000200 is not
    // entered twice, as it equals the 200 already listed.
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "000100;000200;000300;000400;000500");
    EXPECT_EQ(app.CountCustomers(), 5);

    std::string many;
    // Five entries more than kMaxContracts, and a trailing '#' as well.
    for (int i = 1; i <= 205; ++i)
        many += std::to_string(i) + "=N#";
    app.SetContractList(many);
    EXPECT_EQ(app.m_contractCount, 200);
    // Entry 201 is the first one beyond the limit and is dropped without a message.
    EXPECT_FALSE(app.IsContractOfUser("201"));
}

TEST(Customers, ListIsNormalisedAndComparedByWholeEntries) {
    TestHives hives("customers");
    CClientApp app;
    // One short number, one empty token, one number already padded and one text without digits.
    EXPECT_TRUE(app.WriteProfileString("General", "Kundennummer", "123;;000456;abc"));
    app.NormaliseCustomerList();
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "000123;000456");
    EXPECT_EQ(app.CountCustomers(), 2);

    EXPECT_TRUE(app.WriteProfileString("General", "Kundennummer", "001234"));
    app.AddCustomer("123"); // a substring of 001234, but another customer
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "001234;000123");
    // None of these three calls may change the list: the number is listed, is zero, or has no
    // leading digits.
    app.AddCustomer("000123");
    app.AddCustomer("0");
    app.AddCustomer("xyz");
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "001234;000123");
    // An empty list must take the first entry without a ';' in front.
    EXPECT_TRUE(app.WriteProfileString("General", "Kundennummer", ""));
    app.AddCustomer("7");
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "000007");
}

TEST(ServerSettings, WrittenAsTheServerSaysUnlessAlreadyDefined) {
    TestHives hives("server_settings");
    CClientApp app;
    // The value contains further '=' and '/' characters; only the first of each splits the text,
    // so the address stays whole.
    EXPECT_TRUE(app.WriteServerProfileString("Abrechnungsversand/URL=https://x/?a=b", false));
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "URL"), "https://x/?a=b");
    EXPECT_TRUE(app.WriteServerProfileString("Abrechnungsversand/URL=https://y/", false)); // defined: kept
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "URL"), "https://x/?a=b");
    EXPECT_TRUE(app.WriteProfileString("General", "Leer", ""));
    // The empty value counts as defined, so the call leaves it and the result is not looked at
    // here.
    app.WriteServerProfileString("General/Leer=voll", false); // present although empty
    EXPECT_EQ(app.GetProfileString("General", "Leer", "?"), "");
    app.WriteServerProfileString("Abrechnungsversand/URL=https://y/", true);
    EXPECT_EQ(app.GetProfileString("Abrechnungsversand", "URL"), "https://y/");

    // The leading integer 300 is stored as a number, and the unit after it is ignored.
    EXPECT_TRUE(app.WriteServerProfileInt("Scanner/XRESOLUTION=300dpi", false));
    EXPECT_EQ(app.GetProfileInt("Scanner", "XRESOLUTION", 0), 300);
    app.WriteServerProfileInt("Scanner/XRESOLUTION=600", false);
    EXPECT_EQ(app.GetProfileInt("Scanner", "XRESOLUTION", 0), 300);
    app.WriteServerProfileInt("Scanner/XRESOLUTION=600", true);
    EXPECT_EQ(app.GetProfileInt("Scanner", "XRESOLUTION", 0), 600);

    platform::ScriptedPrompts prompts;
    // The section has a line break but no backslash, so it passes the check of section names and
    // fails only in the write. The user sees the same message in both cases.
    EXPECT_FALSE(app.WriteServerProfileString("Gen\neral/Key=1", true)); // refused by the store
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              "Die Aktualisierung der Registrierungsinformation ist fehlgeschlagen.");
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::warning);
}

TEST(ServerSettings, MalformedTextsAreWrittenAsTheySplit) {
    TestHives hives("server_settings_malformed");
    CClientApp app;
    platform::ScriptedPrompts prompts;
    // Shows how each text splits when a separator is missing or lies in an unexpected place; none
    // of them is an error.
    struct Case {
        const char* text;
        const char* section; // empty: the profile key itself
        const char* key;     // empty: the key's unnamed value
        const char* value;
    } cases[] = {
        {"NoSlash=x", "", "NoSlash", "x"},
        {"NurText", "", "NurText", "NurText"},
        {"General/=leer", "General", "", "leer"},
        {"Kein=a/b", "Kein", "", "a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(app.WriteServerProfileString(c.text, true)) << c.text;
        EXPECT_EQ(app.GetProfileString(c.section, c.key, "?"), c.value) << c.text;
    }
    // The integer variant follows the same split. Nothing is defined under this name yet, so the
    // value is written although always is false.
    EXPECT_TRUE(app.WriteServerProfileInt("Zahl=42", false));
    EXPECT_EQ(app.GetProfileInt("", "Zahl", 0), 42);
    EXPECT_TRUE(prompts.shown().empty());
    // Everything stays inside the profile key.
    for (const std::string& name : reg::value_names(reg::Hive::current_user, app.ProfileKey("")))
        EXPECT_TRUE(name == "NoSlash" || name == "NurText" || name == "Zahl") << name;
    // An empty section means the profile key, not the top of the user's hive.
    EXPECT_FALSE(reg::key_exists(reg::Hive::current_user, "NoSlash"));

    // A section that would name a key below another one is refused and reported.
    for (const char* text : {"General\\Sub/Key=1", "..\\..\\Other/Key=1"}) {
        EXPECT_FALSE(app.WriteServerProfileString(text, true)) << text;
        EXPECT_FALSE(app.WriteServerProfileInt(text, true)) << text;
    }
    // A refusal must happen before the write, so no key may have been created, neither below a
    // section nor under a name made of dots.
    EXPECT_FALSE(reg::key_exists(reg::Hive::current_user, app.ProfileKey("General\\Sub")));
    EXPECT_FALSE(reg::key_exists(reg::Hive::current_user, app.ProfileKey("..")));
    // Two texts, each tried with the string and the integer variant, give one message apiece: 2 x
    // 2 = 4.
    EXPECT_EQ(prompts.shown().size(), 4u);
}

TEST(Connection, FirstRunHintUntilALoginSucceeded) {
    TestHives hives("first_run");
    CClientApp app;
    // Fixes the number in the profile, so that the end of the hint can be compared literally.
    EXPECT_TRUE(app.WriteProfileString("General", "TechHotlineTel", "044 123 45 67"));
    platform::ScriptedPrompts prompts;
    // The result is true even while the hint is shown; the hint informs but does not stop
    // anything.
    EXPECT_TRUE(app.EnsureConnection());
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_NE(prompts.shown()[0].text.find(je_ausgabe("\"Ja, Zugriff immer erlauben\"", "«Oui»")),
              std::string::npos);
    EXPECT_TRUE(prompts.shown()[0].text.ends_with(
        je_ausgabe("Telefon 044 123 45 67.\n", "hotline tarnovel au\n«téléphone» 044 123 45 67.\n")));
    EXPECT_TRUE(app.WriteProfileString("General", "LoginSuccess", "1"));
    EXPECT_TRUE(app.EnsureConnection());
    // The count is still one, so the second call has shown nothing.
    EXPECT_EQ(prompts.shown().size(), 1u);
}

TEST(PrepareStart, FillsTheSharedStateAndTidiesTheSettings) {
    TestHives hives("prepare_start");
    complete_installation();
    CClientApp app;
    // Two usable numbers among an empty token and a text, to see the customer list tidied as part
    // of the start.
    EXPECT_TRUE(app.WriteProfileString("General", "Kundennummer", "42;;abc;7"));
    EXPECT_TRUE(app.WriteProfileString("General", "UseLan", "1"));
    StartParameters start{ModeConf, "", "Praxis", "tarnovel_Client_Praxis"};
    // The configuration named in start needs its own key before PrepareStart runs, or the import
    // would end with a message.
    machine("General", "LoginURL", "https://praxis.example/", "_Praxis");
    ASSERT_TRUE(app.PrepareStart(start));
    EXPECT_EQ(app.m_userAgent, je_ausgabe("tarnovel-Client 1.6.1 (Build 1057) CH-DE",
                                          "tarnovel-Client 1.6.1 (Build 1057) CH-FR"));
    EXPECT_EQ(app.m_instanceName, "tarnovel_Client_Praxis");
    EXPECT_EQ(app.m_loginUrl, "https://praxis.example/");
    // The user's "1" outlasts the installation's "0", and the member is read after the import.
    EXPECT_TRUE(app.m_useLan);
    EXPECT_FALSE(app.m_osText.empty());
    // Order is kept, the numbers are padded to six digits, and the other two tokens are gone.
    EXPECT_EQ(app.GetProfileString("General", "Kundennummer"), "000042;000007");
}

TEST(PrepareStart, InstalledUpdateIsRemovedOnlyFromOurOwnDirectory) {
    TestHives hives("update_cleanup");
    std::filesystem::path runtime = hives.dir / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The directory comes from the function that CleanUpUpdateFile compares with, so the parent
    // path of this file matches exactly.
    std::filesystem::path own = platform::private_temp_dir() / "setup.run";
    std::ofstream(own) << "x";
    std::filesystem::path foreign = hives.dir / "wichtig.dat";
    std::ofstream(foreign) << "x";

    CClientApp app;
    // Both files run through identical settings, so their place alone explains why one goes and
    // the other stays.
    for (const auto& file : {own, foreign}) {
        EXPECT_TRUE(app.WriteProfileString("General", "AutoUpdateFile", file.string()));
        EXPECT_TRUE(app.WriteProfileString("General", "AutoUpdateSuccess", "1"));
        app.CleanUpUpdateFile();
        // The "?" shows that the setting is still present and empty, not removed. It is cleared
        // for the foreign file too, so the attempt is not repeated.
        EXPECT_EQ(app.GetProfileString("General", "AutoUpdateFile", "?"), "");
        EXPECT_EQ(app.GetProfileString("General", "AutoUpdateSuccess", "?"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Login, DialogRunsOnlyWithoutASessionAndFillsTheContext) {
    TestHives hives("ensure_login");
    platform::ScriptedPrompts prompts;
    CClientApp app;
    // Suppresses the first-run hint, so that the check for no messages below means something.
    EXPECT_TRUE(app.WriteProfileString("General", "LoginSuccess", "1"));
    app.m_loginUrl = "https://login.example/anmelden";
    // Left over from an earlier attempt; the runner checks that EnsureLogin has cleared it.
    app.m_loginContext.m_threeFailures = true;
    int runs = 0;
    app.SetLoginDialogRunner([&](CLoginContext& ctx) {
        ++runs;
        // The runner gets the object's own context by reference, so what it writes is what
        // EnsureLogin reads afterwards.
        EXPECT_EQ(&ctx, &app.m_loginContext);
        EXPECT_EQ(ctx.m_loginUrl, "https://login.example/anmelden");
        EXPECT_EQ(ctx.m_contextName, "CSE");
        EXPECT_FALSE(ctx.m_updateAllowed);
        EXPECT_FALSE(ctx.m_threeFailures);
        // Both are needed: m_loggedIn is what the first call returns, and the session id is what
        // keeps the second call from opening a dialog.
        ctx.m_loggedIn = true;
        ctx.m_sessionId = "S1";
        return false;
    });
    EXPECT_TRUE(app.EnsureLogin("CSE", false));
    EXPECT_TRUE(app.EnsureLogin("CMA", true)); // the session exists: no second dialog
    EXPECT_EQ(runs, 1);
    // The second call asked for CMA, but with a session present the context is left untouched.
    EXPECT_EQ(app.m_loginContext.m_contextName, "CSE");
    EXPECT_FALSE(app.m_loginContext.m_dialogCancelled);
    EXPECT_TRUE(prompts.shown().empty());

    // Without the reset the session S1 would still stand and the new runner would not be called.
    app.ResetLoginContext();
    app.SetLoginDialogRunner([&](CLoginContext& ctx) {
        ++runs;
        EXPECT_TRUE(ctx.m_updateAllowed);
        // Sets nothing in the context, so m_loggedIn is still false from the reset, and that is
        // what the call returns.
        return true; // cancelled
    });
    EXPECT_FALSE(app.EnsureLogin("CMA", true));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(app.m_loginContext.m_dialogCancelled);
    EXPECT_EQ(app.m_loginContext.m_contextName, "CMA");
}

TEST(Login, ResetKeepsContextNameAndEndFlagsButDropsTheSession) {
    TestHives hives("reset_login");
    CClientApp app;
    CLoginContext& ctx = app.m_loginContext;
    // The values follow the order in which CLoginContext declares its members, so a new member in
    // between shifts them. Fields that are reset start with the opposite of their reset value, and
    // the two end flags start true to show that they survive.
    ctx = {true, true, "S", "https://l", "https://s", "https://u", "CMA", false, true, true, {"cookie line"}};
    app.ResetLoginContext();
    EXPECT_FALSE(ctx.m_loggedIn);
    EXPECT_FALSE(ctx.m_testSendAllowed);
    EXPECT_TRUE(ctx.m_sessionId.empty() && ctx.m_loginUrl.empty() && ctx.m_startUrl.empty() &&
                ctx.m_updateUrl.empty() && ctx.m_cookies.empty());
    EXPECT_TRUE(ctx.m_updateAllowed);
    EXPECT_EQ(ctx.m_contextName, "CMA");
    EXPECT_TRUE(ctx.m_dialogCancelled && ctx.m_threeFailures);
}

TEST(Login, AliveTimeoutFromTheServerIsChecked) {
    TestHives hives("alive_timeout");
    CClientApp app;
    EXPECT_EQ(app.GetAliveTimeout(), 60000); // not set
    // The limits are tried on both sides: 1000 is the lowest value kept and 999 gives the default.
    // The last number does not fit a 32-bit int, and "5000ms" fails for its unit.
    const std::pair<const char*, int> cases[] = {{"30000", 30000}, {"1000", 1000},    {"999", 60000},
                                                 {"0", 60000},     {"-5", 60000},     {"abc", 60000},
                                                 {"", 60000},      {"5000ms", 60000}, {"99999999999", 60000}};
    for (auto [text, ms] : cases) {
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "AliveTimeout", text));
        EXPECT_EQ(app.GetAliveTimeout(), ms) << text;
    }
}

TEST(Login, KeepAliveOfTheSession) {
    TestHives hives("keep_alive");
    // Short limits let the stalled server below end the wait within seconds.
    net::set_transfer_limits({std::chrono::milliseconds(500), std::chrono::seconds(1)});
    testserver::Options o;
    o.dir = hives.dir / "server";
    o.certDir = hives.dir / "certs";
    // A session id with characters that mean something in a form: it must arrive whole.
    o.scenario = R"({"sessions": ["S1 &x=y+z%"]})";
    testserver::FakeServer srv(o);
    CClientApp app;
    app.m_userAgent = "tarnovel-Client test";
    // Starts with some text, so that each outcome has to replace or clear it.
    std::string message = "alt";

    EXPECT_FALSE(app.CheckSessionAlive(nullptr, message));
    EXPECT_EQ(message, "Es keine gültige Sitzung vorhanden!");
    // Without a session the call must stop before anything is sent.
    EXPECT_TRUE(srv.requests().empty());

    app.m_loginContext.m_sessionId = "S1 &x=y+z%";
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "AliveURL", srv.url("/alive")));
    EXPECT_TRUE(app.CheckSessionAlive(nullptr, message));
    EXPECT_EQ(message, "");
    auto log = srv.waitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].form["CurrentSessionId"], "S1 &x=y+z%");
    // The decoded form would look the same if the space were sent as '+', but the length would
    // not: the encoded text has 37 characters, against 35 with a '+'.
    EXPECT_EQ(log[0].bodyLen,
              static_cast<std::int64_t>(std::string("CurrentSessionId=S1%20%26x%3Dy%2Bz%25").size()));
    EXPECT_EQ(log[0].headers["user-agent"], "tarnovel-Client test");

    struct Case {
        const char* scenario;
        std::string message;
    };
    // Three answers that must not count as alive: a session the server does not know, a body that
    // is "1" plus a line end and so not exactly "1", and an HTTP error whose body is "1", where
    // the error is looked at first.
    const Case cases[] = {
        {R"({"sessions": []})",
         "Ihre Sitzung ist wegen Zeitüberschreitung abgelaufen!"}, // the server answers 0
        {R"({"endpoints": {"/alive": {"body": "1\r\n"}}})",
         "Ihre Sitzung ist wegen Zeitüberschreitung abgelaufen!"},
        {R"({"endpoints": {"/alive": {"status": 500, "body": "1"}}})",
         je_ausgabe("Es ist der HTTP-Fehler 500 aufgetreten!", "L'erreur http 500 est apparue ! ")},
    };
    for (const Case& c : cases) {
        // Copies the options so that certificates are shared, while directory and scenario are the
        // case's own. The server lives for one pass of the loop.
        testserver::Options o2 = o;
        o2.dir = hives.dir / "server2";
        o2.scenario = c.scenario;
        testserver::FakeServer other(o2);
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "AliveURL", other.url("/alive")));
        EXPECT_FALSE(app.CheckSessionAlive(nullptr, message)) << c.scenario;
        EXPECT_EQ(message, c.message) << c.scenario;
    }

    // A server that never answers: the layer's time-outs end the wait.
    srv.setScenario(
        R"({"sessions": ["S1 &x=y+z%"], "endpoints": {"/alive": {"stall": "before_answer", "stall_seconds": 20}}})");
    // Points back to the first server, as the loop left the address of one that is gone.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "AliveURL", srv.url("/alive")));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.CheckSessionAlive(nullptr, message));
    // Eight seconds lie far below the 20-second stall, so the limits must have ended the wait and
    // not a late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_FALSE(message.empty());

    // The session id goes nowhere but over https or to loopback; no keep-alive address fails too.
    for (const char* url : {"http://alive.example/alive", ""}) {
        // The first address is plain http to a host other than loopback, the second is empty.
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "AliveURL", url));
        EXPECT_FALSE(app.CheckSessionAlive(nullptr, message)) << url;
        EXPECT_FALSE(message.empty()) << url;
    }
    // Puts the usual limits back for tests that run later in the same process.
    net::reset_transfer_limits();
}
