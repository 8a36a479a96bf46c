/*
 * Writes values through the registry functions into test hives and reads them back through
 * RegKeyReader. The hives have to be filled before a reader is built, because whether the key is
 * open is settled in its constructor.
 */
#include "app/RegKeyReader.h"
#include "app/test_hives.h"

#include <gtest/gtest.h>

#include <fstream>

namespace reg = platform::registry;

// Each hive holds a different text under the same value name, so the letter read back proves which
// root was opened and not merely that some key was found.
TEST(RegKeyReader, OpensOnlyUnderTheFourExactRootNames) {
    TestHives hives("regkey_roots");
    EXPECT_EQ(reg::set_string(reg::Hive::users, "S-1\\Soft", "Wert", "u"), platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "SOFTWARE\\Test", "Wert", "m"),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::classes_root, "CLSID\\X", "Wert", "c"),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::current_user, "Software\\Test", "Wert", "cu"),
              platform::registry::Status::ok);

    struct Case {
        const char* text;
        bool open;
        const char* wert;
    } cases[] = {
        {"[HKEY_USERS\\S-1\\Soft]", true, "u"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]", true, "m"},
        {"[HKEY_LOCAL_MACHINE\\software\\test]", true, "m"}, // key names ignore case
        {"[HKEY_CLASSES_ROOT\\CLSID\\X]", true, "c"},
        {"[HKEY_CURRENT_USER\\Software\\Test]", true, "cu"},
        {"[HKLM\\SOFTWARE\\Test]", false, ""},               // abbreviated roots open nothing
        {"[hkey_local_machine\\SOFTWARE\\Test]", false, ""}, // root names are exact
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fehlt]", false, ""},
        {"HKEY_LOCAL_MACHINE", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        RegKeyReader key(c.text);
        EXPECT_EQ(key.IsOpen(), c.open) << c.text;
        EXPECT_EQ(key.GetString("Wert"), c.wert) << c.text;
    }
}

TEST(RegKeyReader, ReadsAtMost1023BytesAndStopsAtAZero) {
    TestHives hives("regkey_limit");
    // The limit counts the terminating zero of a 1024 byte buffer: 1023 characters fit, 1024 read
    // as empty instead of being cut short.
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "lang", std::string(1024, 'a')),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "passt", std::string(1023, 'b')),
              platform::registry::Status::ok);
    // The explicit length of 5 stores the zero byte and the text after it; reading then stops
    // after "ab".
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "null", std::string("ab\0cd", 5)),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "leer", ""), platform::registry::Status::ok);
    EXPECT_EQ(reg::set_number(reg::Hive::local_machine, "K", "zahl", 7), platform::registry::Status::ok);
    RegKeyReader key("[HKEY_LOCAL_MACHINE\\K]");
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.GetString("lang"), "");
    EXPECT_EQ(key.GetString("passt"), std::string(1023, 'b'));
    EXPECT_EQ(key.GetString("null"), "ab");
    EXPECT_EQ(key.GetString("leer"), "");
    EXPECT_EQ(key.GetString("zahl"), ""); // a number is not a string
    EXPECT_EQ(key.GetNumber("zahl"), 7u);
    EXPECT_EQ(key.GetNumber("fehlt"), std::nullopt);
}

TEST(RegKeyReader, MissingOrBrokenHiveGivesAClosedKey) {
    TestHives hives("regkey_broken");
    // Nothing has been written to the machine hive yet, so this is the case of the missing hive.
    EXPECT_FALSE(RegKeyReader("[HKEY_LOCAL_MACHINE\\SOFTWARE]").IsOpen());
    {
        // The inner block closes the stream, so the broken content is in the file before the next
        // reader looks at it.
        std::ofstream out(hives.machine());
        out << "\x01\x02 this is not a hive [[[\n\"unterminated=\n";
    }
    EXPECT_FALSE(RegKeyReader("[HKEY_LOCAL_MACHINE\\SOFTWARE]").IsOpen());
}
