/*
 * Tests the application object against registry hives set up for each test. The helpers write
 * machine values as an installation would; the tests then import them or load a login address, and
 * check both the app's members and the user profile. Each test creates its TestHives before the
 * app, since the app reads and writes through them. Failing starts are observed through
 * ScriptedPrompts, which records the messages shown, and through a comparison of the user hive's
 * file before and after.
 */
#include "client/app/CClientApp.h"
#include "client/app/Edition.h"
#include "client/app/test_hives.h"

#include "platform/file.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <fstream>

namespace reg = platform::registry;

namespace {

const std::string kMachine = "SOFTWARE\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL";
const std::string kUser = "Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL";

// The suffix goes between the program's key and the section: "_CH" with "General" addresses
// TRNVL_CL_CH\General. A failed ASSERT_EQ leaves only this helper; the calling test is marked as
// failed but runs on.
void machine(const std::string& section, const std::string& name, const std::string& value,
             const std::string& suffix = "") {
    ASSERT_EQ(reg::set_string(reg::Hive::local_machine, kMachine + suffix + "\\" + section, name, value),
              reg::Status::ok);
}

// A complete installation as the set-up program writes it.
void complete_installation() {
    // The login address alone lives in the country's branch; the other values belong to the branch
    // without a suffix.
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

// The marker "<fehlt>" comes back for a value the profile does not hold, which keeps a missing
// value apart from an empty one.
std::string user(const CClientApp& app, const char* section, const char* key) {
    return app.GetProfileString(section, key, "<fehlt>");
}

} // namespace

TEST(CClientApp, StartValuesAndEditionConstants) {
    TestHives hives("app_start");
    CClientApp app;
    EXPECT_EQ(GetClientApp(), &app);
    EXPECT_EQ(app.GetClientVersion(), "1.6.1 (Build 1057) CH-DE");
    EXPECT_EQ(app.GetProductName(), "tarnovel");
    EXPECT_EQ(app.GetClientLanguage(), "DEU");
    EXPECT_EQ(app.m_instanceName, "tarnovel_Client_CH_DE");
    EXPECT_EQ(app.m_popupWidth, 535);
    EXPECT_EQ(app.m_popupHeight, 540);
    EXPECT_FALSE(app.m_popupResizable);
    EXPECT_TRUE(app.m_loginContext.m_updateAllowed);
    EXPECT_EQ(app.m_contractCount, 0);
    EXPECT_FALSE(app.m_programPath.empty());
    // Nothing is installed yet, so the built-in number answers. The lines below write to the hives
    // after the app was constructed and still expect the new numbers, so these must be looked up
    // at the call and not kept from the start.
    EXPECT_EQ(app.GetServicelineTel(), edition::kServicelineTelFallback);
    machine("General", "ServicelineTel", "044 000 00 00");
    EXPECT_EQ(app.GetTechHotlineTel(), "044 000 00 00"); // the installation's number is the default
    app.WriteProfileString("General", "TechHotlineTel", "031 111 11 11");
    EXPECT_EQ(app.GetTechHotlineTel(), "031 111 11 11");
}

TEST(CClientApp, ProfileValuesByTypeAndWithoutRegardToCase) {
    TestHives hives("app_profile");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/rz"));
    EXPECT_EQ(app.GetProfileString("AbrechnungsVersand", "SPOOLDIR"), "/daten/rz");
    EXPECT_EQ(app.GetProfileString("General", "fehlt", "vorgabe"), "vorgabe");
    EXPECT_TRUE(app.WriteProfileString("General", "leer", ""));
    EXPECT_EQ(app.GetProfileString("General", "leer", "vorgabe"), ""); // an empty value is a value
    EXPECT_TRUE(app.WriteProfileInt("WindowPos", "cx", 810));
    EXPECT_EQ(app.GetProfileInt("windowpos", "CX", 0), 810);
    EXPECT_TRUE(app.WriteProfileInt("WindowPos", "x", -5));
    EXPECT_EQ(app.GetProfileInt("WindowPos", "x", 0), -5);
    EXPECT_EQ(app.GetProfileInt("WindowPos", "y", 572), 572);
    // The stored value is the text "/daten/rz", so the caller's default 3 is returned.
    EXPECT_EQ(app.GetProfileInt("Abrechnungsversand", "spooldir", 3), 3); // a text is not a number
    // Reads past the app, straight from the hive, to check that WriteProfileInt stores a number
    // and not its digits as text.
    auto v = reg::get_value(reg::Hive::current_user, kUser + "\\WindowPos", "cx");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, reg::Value::Type::number);
}

TEST(ImportMachineSettings, FreshProfileFromACompleteInstallation) {
    TestHives hives("import_fresh");
    complete_installation();
    CClientApp app;
    // Set before the import, which records this path in the user profile as ClientPath.
    app.SetProgramPath("/opt/trnvl/bin/trnvl_cl");
    ASSERT_TRUE(app.ImportMachineSettings(""));
    EXPECT_EQ(app.m_registryKeyName, "tarnovel - Abrechnungsservice für Heilberufe");
    EXPECT_EQ(app.m_loginUrl, "https://login.example/ch");
    EXPECT_FALSE(app.m_useProxy);
    // The installation defines no spooldir of its own; the import fills it from DefaultSpooldir.
    EXPECT_EQ(user(app, "Abrechnungsversand", "spooldir"), "/srv/abrechnung");
    EXPECT_EQ(user(app, "Abrechnungsversand", "DefaultSpooldir"), "/srv/abrechnung");
    EXPECT_EQ(user(app, "Abrechnungsversand", "UseProxy"), "0");
    EXPECT_EQ(user(app, "General", "UseBackupURL"), "1");
    EXPECT_EQ(user(app, "General", "UseLan"), "0");
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "https://backup.example/");
    EXPECT_EQ(user(app, "General", "ClientVersion"), "1.6.1");
    EXPECT_EQ(user(app, "RZAnlagen", "ScanDir"), "/srv/scan");
    EXPECT_EQ(user(app, "RZAnlagen", "TmpDir"), "/srv/tmp");
    EXPECT_EQ(user(app, "General", "LoginURL"), "https://login.example/ch");
    EXPECT_EQ(user(app, "General", "ClientPath"), "/opt/trnvl/bin/trnvl_cl");
}

TEST(ImportMachineSettings, UserChoicesStayInstallationValuesAreRenewed) {
    TestHives hives("import_again");
    complete_installation();
    CClientApp app;
    // These four values exist in the profile before the import. UseLan, UseProxy and
    // DefaultSpooldir must survive it, while LoginBackupURL is replaced by the installation's
    // address.
    app.WriteProfileString("General", "UseLan", "1");
    app.WriteProfileString("General", "LoginBackupURL", "https://alt.example/");
    app.WriteProfileString("Abrechnungsversand", "UseProxy", "1");
    app.WriteProfileString("Abrechnungsversand", "DefaultSpooldir", "/home/praxis/rz");
    ASSERT_TRUE(app.ImportMachineSettings(""));
    EXPECT_EQ(user(app, "General", "UseLan"), "1");
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "https://backup.example/");
    EXPECT_TRUE(app.m_useProxy);
    EXPECT_EQ(user(app, "Abrechnungsversand", "spooldir"), "/home/praxis/rz"); // the user's own default first
    EXPECT_EQ(user(app, "Abrechnungsversand", "DefaultSpooldir"), "/home/praxis/rz");
}

TEST(ImportMachineSettings, FailuresStopTheStartAndLeaveTheUserProfileAsItWas) {
    // Each case damages an installation in one way. The lambdas capture nothing, which lets them
    // convert to plain function pointers; they reach the helper and the key names at namespace
    // scope.
    struct Case {
        const char* name;
        void (*prepare)();
    } cases[] = {
        {"no installation", [] {}},
        {"empty LoginBackupURL", [] { machine("General", "LoginBackupURL", ""); }},
        {"empty TmpDir", [] { machine("RZAnlagen", "TmpDir", ""); }},
        {"no country login",
         [] { reg::delete_value(reg::Hive::local_machine, kMachine + "_CH\\General", "LoginURL"); }},
    };
    for (const auto& c : cases) {
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index: "empty TmpDir" gets the hives import_fail_2. A copy would break this calculation.
        TestHives hives(std::string("import_fail_") + std::to_string(&c - cases));
        if (std::string(c.name) != "no installation")
            complete_installation();
        // Has to follow the complete installation, because it overwrites or deletes one of the
        // values written there.
        c.prepare();
        CClientApp app;
        // Gives the user hive some content before the snapshot, so that the comparison at the end
        // would notice a partial import as well as a lost entry.
        app.WriteProfileString("General", "Kundennummer", "000123");
        std::string before = platform::read_file(hives.user());
        platform::ScriptedPrompts prompts;
        EXPECT_FALSE(app.ImportMachineSettingsOrReport("")) << c.name;
        auto shown = prompts.shown();
        // Exactly one message is expected, and the ASSERT also guards the access to shown[0]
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
    // Only the country's branch gets a General section. RZAnlagen is absent altogether, and the
    // second import is still expected to succeed.
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    machine("Abrechnungsversand", "DefaultSpooldir", "/srv/abrechnung");
    machine("Abrechnungsversand", "UseProxy", "");
    CClientApp app;
    EXPECT_FALSE(app.ImportMachineSettings("")); // UseBackupURL missing and nowhere to take it from
    // With both switches present in the user profile, the import no longer needs the machine's
    // General section. LoginBackupURL then simply stays missing.
    app.WriteProfileString("General", "UseBackupURL", "0");
    app.WriteProfileString("General", "UseLan", "0");
    EXPECT_TRUE(app.ImportMachineSettings(""));
    EXPECT_EQ(user(app, "General", "LoginBackupURL"), "<fehlt>");
    EXPECT_EQ(user(app, "Abrechnungsversand", "UseProxy"), ""); // copied although empty
}

TEST(ImportMachineSettings, BrokenUserProfileIsNeitherOverwrittenNorAccepted) {
    TestHives hives("import_brokenuser");
    complete_installation();
    {
        // The inner block closes the stream, so the damaged text is on disk before it is read back
        // and before the app opens the hive.
        std::ofstream out(hives.user(), std::ios::binary);
        out << "[Software\\x\n\"kaputt";
    }
    std::string before = platform::read_file(hives.user());
    CClientApp app;
    platform::ScriptedPrompts prompts;
    EXPECT_FALSE(app.ImportMachineSettingsOrReport(""));
    EXPECT_EQ(platform::read_file(hives.user()), before);
}

TEST(LoadLoginURL, NamedConfigurationThenCountry) {
    TestHives hives("loginurl");
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    // A configuration name selects the branch with that suffix: "Praxis2" leads to
    // TRNVL_CL_Praxis2.
    machine("General", "LoginURL", "https://praxis.example/", "_Praxis2");
    machine("General", "Andere", "x", "_OhneURL");
    CClientApp app;
    EXPECT_TRUE(app.LoadLoginURL("Praxis2"));
    EXPECT_EQ(app.m_loginUrl, "https://praxis.example/");
    // The name also matches "_OhneURL" despite the different case.
    EXPECT_TRUE(app.LoadLoginURL("ohneurl")); // key present without LoginURL: the country's
    EXPECT_EQ(app.m_loginUrl, "https://login.example/ch");
    // The address is stored in the user profile too, and the second load has replaced the one from
    // Praxis2 there.
    EXPECT_EQ(user(app, "General", "LoginURL"), "https://login.example/ch");
}

TEST(LoadLoginURL, UnknownOrUnsafeConfigurationNamesAreRefused) {
    TestHives hives("loginurl_bad");
    machine("General", "LoginURL", "https://login.example/ch", "_CH");
    // The suffix contains a section of its own, so this value lies at TRNVL_CL_X\General\General
    // and a branch for X exists in the hive.
    machine("General", "LoginURL", "https://evil.example/", "_X\\General");
    // "Fehlt" has no branch at all; the other names contain path separators. All four must end in
    // the same message.
    for (std::string name : {"Fehlt", "X\\General\\..", "../x", "a/b"}) {
        // A new app for each name starts without a login address, so the last check shows that the
        // refused name left none behind.
        CClientApp app;
        platform::ScriptedPrompts prompts;
        EXPECT_FALSE(app.LoadLoginURL(name)) << name;
        auto shown = prompts.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Registryeinträge für Konfiguration " + name + " sind nicht vorhanden.");
        EXPECT_EQ(shown[0].caption, "tarnovel");
        EXPECT_EQ(app.m_loginUrl, "");
    }
}
