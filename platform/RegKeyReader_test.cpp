/*
 * Checks RegKeyReader against hives filled directly through the registry functions, so that its
 * results are compared with values it did not write itself. A key must be stored before its reader
 * is built, because the constructor decides once whether the key is open. The cases run from root
 * names through length limits and number decoding to hives that are missing or broken.
 */
#include "platform/RegKeyReader.h"
#include "platform/test_hives.h"

#include <gtest/gtest.h>

#include <fstream>

namespace reg = platform::registry;

TEST(RegKeyReader, OpensOnlyUnderTheFourExactRootNames) {
    TestHives hives("regkey_roots");
    // Each hive gets its own value, so the text read back shows that the root name led to the
    // right hive, not just to some open key.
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
    // With its terminating zero this text needs 1025 bytes, one more than the buffer holds; the
    // next one needs 1024 and just fits.
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "lang", std::string(1024, 'a')),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "passt", std::string(1023, 'b')),
              platform::registry::Status::ok);
    // The explicit length 5 keeps the zero and "cd" in the stored text; built from the literal
    // alone, the string would end at "ab".
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "null", std::string("ab\0cd", 5)),
              platform::registry::Status::ok);
    EXPECT_EQ(reg::set_string(reg::Hive::local_machine, "K", "leer", ""), platform::registry::Status::ok);
    EXPECT_EQ(reg::set_number(reg::Hive::local_machine, "K", "zahl", 7), platform::registry::Status::ok);
    RegKeyReader key("[HKEY_LOCAL_MACHINE\\K]");
    // Must stop here on failure: a closed key gives an empty string for each name, so several
    // checks below would pass without testing anything.
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.GetString("lang"), "");
    EXPECT_EQ(key.GetString("passt"), std::string(1023, 'b'));
    EXPECT_EQ(key.GetString("null"), "ab");
    EXPECT_EQ(key.GetString("leer"), "");
    EXPECT_EQ(key.GetString("zahl"), ""); // a number is not a string
}

// The settings tool reads numbers the way the system stores them and writes into existing keys only.
TEST(RegKeyReader, NumbersAsStoredAndWritesIntoExistingKeysOnly) {
    TestHives hives("regkey_dword");
    const std::string kKey = "Software\\tarnovel\\TRNVL_CL\\General";
    ASSERT_EQ(reg::set_number(reg::Hive::current_user, kKey, "Zahl", 4711), reg::Status::ok);
    ASSERT_EQ(reg::set_string(reg::Hive::current_user, kKey, "Text", "AB"), reg::Status::ok);
    ASSERT_EQ(reg::set_string(reg::Hive::current_user, kKey, "Lang", std::string(1024, 'x')),
              reg::Status::ok);
    RegKeyReader k("[HKEY_CURRENT_USER\\" + kKey + "]", RegKeyReader::Access::all);
    ASSERT_TRUE(k.IsOpen());
    EXPECT_EQ(k.GetDword("Zahl"), 4711u);
    // 'A' is 0x41 in the low byte and 'B' is 0x42 shifted by 8; the two missing bytes stay zero.
    EXPECT_EQ(k.GetDword("Text"), 0x4241u); // a text's first bytes, little-endian
    // Refused for its length; otherwise four times 'x' would give 0x78787878.
    EXPECT_EQ(k.GetDword("Lang"), 0u);
    EXPECT_EQ(k.GetDword("fehlt"), 0u);

    EXPECT_TRUE(k.SetString("Neu", "wert"));
    EXPECT_EQ(reg::get_string(reg::Hive::current_user, kKey, "Neu"), "wert");

    const std::string kFehlt = "Software\\tarnovel\\TRNVL_CL\\Abrechnungsversand";
    RegKeyReader zu("[HKEY_CURRENT_USER\\" + kFehlt + "]", RegKeyReader::Access::all);
    // The closed reader returns false before it calls set_string, so the write cannot create the
    // key.
    EXPECT_FALSE(zu.SetString("spooldir", "/x"));
    EXPECT_FALSE(reg::key_exists(reg::Hive::current_user, kFehlt)); // never created
    EXPECT_EQ(zu.GetDword("spooldir"), 0u);
}

TEST(RegKeyReader, MissingOrBrokenHiveGivesAClosedKey) {
    TestHives hives("regkey_broken");
    EXPECT_FALSE(RegKeyReader("[HKEY_LOCAL_MACHINE\\SOFTWARE]").IsOpen());
    {
        // The inner block closes the stream, so the broken text is in the file before the next
        // reader opens it.
        std::ofstream out(hives.machine());
        out << "\x01\x02 this is not a hive [[[\n\"unterminated=\n";
    }
    EXPECT_FALSE(RegKeyReader("[HKEY_LOCAL_MACHINE\\SOFTWARE]").IsOpen());
}
