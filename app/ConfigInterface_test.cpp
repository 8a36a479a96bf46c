/*
 * Checks the status request end to end: a test stores profile values, writes a small request file,
 * calls RunConfigInterface and reads the answer back from that same file. IniFixture supplies the
 * application object, the file path and the basic settings. ScriptedPrompts stands in for the
 * message box where a test checks whether an error was shown.
 */
#include "app/CClientApp.h"
#include "platform/test_hives.h"

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Members are initialised in the order declared, and request is built from hives.dir, so hives has
// to stay above it.
struct IniFixture {
    TestHives hives;
    CClientApp app;
    fs::path request;

    // No customer number is stored here, so a test that adds none gets "000000". DefaultSpooldir
    // differs from spooldir so that an answer taken from the wrong key would show.
    explicit IniFixture(const std::string& name) : hives(name), request(hives.dir / "status.ini") {
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/srv/praxis/abrechnung"));
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "DefaultSpooldir", "/srv/standard"));
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "file_filter", "*.CHZ"));
        app.m_fileParameter = request.string();
    }
    std::string answer(const char* key) const {
        return platform::ini_get_string(request, "Status_Request", key, "<none>");
    }
};

} // namespace

TEST(StatusRequest, CustomerAndNextBatchNumber) {
    // The next number is (last + 1) % 10000, with 9999 and 0 replaced by 1: 9998 gives 9999 and so
    // 1, 9999 gives 0 and so 1, and 2147483647 gives 2147483648 % 10000 = 3648. With several
    // customers and none requested the stored 41 is not read, so counting starts from 0 and gives
    // 1.
    struct Case {
        const char* name;
        const char* requested; // nullptr: the request names no customer
        const char* customers;
        const char* lastOfCustomer; // last batch of the answered customer; nullptr: none
        const char* kunde;
        const char* naechste;
    } cases[] = {
        {"explicit, padded", "4711", "", "9997", "004711", "9998"},
        {"9998 wraps to 1", "4711", "000123", "9998", "004711", "1"},
        {"9999 wraps to 1", "4711", "", "9999", "004711", "1"},
        {"never sent", "4711", "", nullptr, "004711", "1"},
        {"the one customer", nullptr, "000123", "41", "000123", "42"},
        {"several customers", nullptr, "000123;000456", "41", "000123", "1"},
        {"no customer", nullptr, "", nullptr, "000000", "1"},
        {"marked absent", "~4711", "000123", "7", "000123", "8"},
        {"top of the range", "4711", "", "2147483647", "004711", "3648"},
        {"negative, counted on with its sign", "4711", "", "-5", "004711", "-4"},
    };
    for (const auto& c : cases) {
        // The row's index makes the fixture name different for each row.
        IniFixture f(std::string("status_batch_") + std::to_string(&c - cases));
        EXPECT_TRUE(f.app.WriteProfileString("General", "Kundennummer", c.customers));
        if (c.lastOfCustomer) {
            // The key uses the six-digit form, "004711" for a request of 4711, because
            // RunConfigInterface pads the number before it looks up the customer's values.
            EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", std::string(c.kunde) + ":last_stapel",
                                                 c.lastOfCustomer));
            EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", std::string(c.kunde) + ":last_send",
                                                 "20261201:101500"));
        }
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the request is read. Rows without a requested number start with no file written
        // here, and the answer creates it.
        if (c.requested)
            std::ofstream(f.request) << "[Status_Request]\r\nKundennummer=" << c.requested << "\r\n";
        platform::ScriptedPrompts prompts;
        ASSERT_TRUE(f.app.RunConfigInterface()) << c.name;
        EXPECT_TRUE(prompts.shown().empty()) << c.name;
        EXPECT_EQ(f.answer("Kundennummer"), c.kunde) << c.name;
        EXPECT_EQ(f.answer("AktuelleStapelnummer"), c.naechste) << c.name;
        // The date is looked up even when several customers exist, unlike the batch number, so
        // that row still expects it.
        EXPECT_EQ(f.answer("LetztesVersendeDatum"), c.lastOfCustomer ? "20261201:101500" : "") << c.name;
    }
}

TEST(StatusRequest, AnswersTheDirectoryAsStoredAfterTakingANewOne) {
    IniFixture f("status_dir");
    // Section and key are in lower case on purpose: they must still match "Setup" and
    // "RegisterSpooldir".
    std::ofstream(f.request) << "[setup]\r\nregisterspooldir=/srv/neu\r\n";
    ASSERT_TRUE(f.app.RunConfigInterface());
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "spooldir"), "/srv/neu");
    // The whole file is compared: the request lines stay untouched and the answer section follows,
    // its keys in the order they are written. Both spellings of the directory key carry the same
    // value.
    EXPECT_EQ(platform::read_file(f.request), "[setup]\r\nregisterspooldir=/srv/neu\r\n"
                                              "[Status_Request]\r\n"
                                              "Kundennummer=000000\r\n"
                                              "Abrechnungsverzeichnis=/srv/neu\r\n"
                                              "Abrechnungsverzeichniss=/srv/neu\r\n"
                                              "Abrechnungsdateifilter=*.CHZ\r\n"
                                              "AktuelleStapelnummer=1\r\n"
                                              "LetztesVersendeDatum=\r\n");

    // A directory marked with "~" is ignored; an empty one is answered empty (no fallback).
    std::ofstream(f.request) << "[Setup]\r\nRegisterSpooldir=~/srv/anders\r\n";
    ASSERT_TRUE(f.app.RunConfigInterface());
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "spooldir"), "/srv/neu");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "spooldir", ""));
    // The file still holds the "~" entry, so this run leaves the emptied directory alone. It also
    // holds the Kundennummer=000000 answered by the run before, which now counts as an explicit
    // request.
    ASSERT_TRUE(f.app.RunConfigInterface());
    EXPECT_EQ(f.answer("Abrechnungsverzeichnis"), "");
}

TEST(StatusRequest, AnUnwritableRequestFileIsReportedOnce) {
    IniFixture f("status_unwritable");
    // The folder "fehlt" is not created, so writing the answer fails.
    f.app.m_fileParameter = (f.hives.dir / "fehlt" / "status.ini").string();
    platform::ScriptedPrompts prompts;
    EXPECT_FALSE(f.app.RunConfigInterface());
    // RunConfigInterface returns at the first failed write, so there is one prompt and not one for
    // each of the six keys. ASSERT stops the test before shown()[0] would be read from an empty
    // list.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              "Fehler bei Zugriff auf Profile-Datei:\n\n\"" + f.app.m_fileParameter + "\"\n");
    EXPECT_EQ(prompts.shown()[0].caption, "tarnovel-Konfigurationsschnittstelle:");
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
}
