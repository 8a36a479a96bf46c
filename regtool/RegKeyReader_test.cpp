/*
 * Checks which key texts open a registry key and what is read from and written to it, against the
 * fresh hive files that TestProfile sets up. Keys must be seeded before the reader is constructed,
 * because the reader decides then whether it is open.
 */
#include "regtool/RegKeyReader.h"

#include "regtool/test_profile.h"

#include <gtest/gtest.h>

namespace reg = platform::registry;
using tnvlreg::RegKeyReader;

TEST(ToolKeyHolder, OpensOnlyExistingKeysUnderTheFourExactRoots) {
    TestProfile p("tool_key_open");
    p.set("General", "x", "1");
    ASSERT_EQ(reg::set_string(reg::Hive::users, "S-1\\Env", "a", "b"), reg::Status::ok);
    // Upper and lower case do not matter in the sub key. The short root HKCU is refused although
    // the key behind it exists, Scanner was never seeded, and a root without a sub key stays
    // closed.
    struct Case {
        const char* text;
        bool open;
    } cases[] = {
        {"[HKEY_CURRENT_USER\\Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\General]",
         true},
        {"[HKEY_CURRENT_USER\\software\\TARNOVEL - Abrechnungsservice für Heilberufe\\trnvl_cl\\general]",
         true},
        {"[HKEY_USERS\\S-1\\Env]", true},
        {"[HKCU\\Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\General]", false},
        {"[HKEY_CURRENT_USER\\Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\Scanner]",
         false},
        {"[HKEY_CURRENT_USER]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegKeyReader(c.text).IsOpen(), c.open) << c.text;
}

TEST(ToolKeyHolder, ValuesAndWrites) {
    TestProfile p("tool_key_values");
    p.set("General", "Text", "AB");
    // The two lengths sit on either side of the limit: 1023 bytes are still returned, 1024 count
    // as missing.
    p.set("General", "Lang", std::string(1024, 'x'));
    p.set("General", "Fast", std::string(1023, 'y'));
    ASSERT_EQ(
        reg::set_number(reg::Hive::current_user, std::string(TestProfile::kKey) + "General", "Zahl", 4711),
        reg::Status::ok);
    RegKeyReader k(std::string("[HKEY_CURRENT_USER\\") + TestProfile::kKey + "General]");
    ASSERT_TRUE(k.IsOpen());
    EXPECT_EQ(k.GetString("text"), "AB");
    EXPECT_EQ(k.GetString("Lang"), "");
    EXPECT_EQ(k.GetString("Fast"), std::string(1023, 'y'));
    EXPECT_EQ(k.GetString("Zahl"), "");
    EXPECT_EQ(k.GetDword("Zahl"), 4711u);
    // The text's bytes 41 and 42 are taken as a little-endian number, with zeros above them.
    EXPECT_EQ(k.GetDword("Text"), 0x4241u);
    EXPECT_EQ(k.GetDword("Lang"), 0u);
    EXPECT_EQ(k.GetDword("fehlt"), 0u);

    EXPECT_TRUE(k.SetString("Neu", "wert"));
    EXPECT_EQ(p.get("General", "Neu"), "wert");

    // This section was never seeded, so the reader is closed and the write must fail without
    // creating the key.
    RegKeyReader zu(std::string("[HKEY_CURRENT_USER\\") + TestProfile::kKey + "Abrechnungsversand]");
    EXPECT_FALSE(zu.SetString("spooldir", "/x"));
    EXPECT_FALSE(p.has_section("Abrechnungsversand")); // never created
    EXPECT_EQ(zu.GetDword("spooldir"), 0u);
}
