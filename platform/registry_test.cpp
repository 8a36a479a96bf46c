/*
 * Exercises the registry through its public calls and, where the stored form matters, through the
 * raw bytes of the hive file. A fixture points the current-user hive at an empty scratch directory
 * through the environment, so the real hive is never touched. Later sections damage the hive file,
 * swap it from outside, and write it from several threads and processes at once. The last test
 * kills writers in mid-run and checks that what survives is a whole, gapless series of commits.
 * Since the override is a process-wide variable, it has to be set before the first registry call
 * of a test.
 */
#include "platform/registry.h"

#include "platform/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace reg = platform::registry;
using reg::Hive;
using reg::Status;
using reg::Value;
using namespace std::string_literals;

namespace {

// Four key parts with blanks, a hyphen and a two-byte UTF-8 letter, so tests that use it also
// cover names beyond plain ASCII.
constexpr std::string_view app_key =
    "Software\\tarnovel - Abrechnungsservice f\xC3\xBCr Heilberufe\\TRNVL_CL\\General";

// A private hive for one test: TRNVL_HKCU_FILE points into a scratch directory named after it.
class Registry : public ::testing::Test {
protected:
    // Clears what an earlier run left, because nothing removes the directory afterwards. No hive
    // file is created here: a test starts without one, and its first write has to make it. The
    // directory carries the test's name, so tests run in separate processes do not share a hive.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / (std::string("registry_") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_hive = m_dir / "hkcu.reg";
        ::setenv("TRNVL_HKCU_FILE", m_hive.c_str(), 1);
    }
    // Also drops any other path that a test put into the variable itself, so the next test does
    // not inherit it.
    void TearDown() override { ::unsetenv("TRNVL_HKCU_FILE"); }

    // Reads the path chosen in SetUp, not the one the variable names at the moment. A test that
    // points the variable elsewhere still gets the original hive here.
    std::string hive_text() const { return platform::read_file(m_hive); }

    fs::path m_dir;
    fs::path m_hive;
};

constexpr Hive user = Hive::current_user;

// Waits for a child and tells whether it ended with status 0.
bool child_succeeded(pid_t pid) {
    // The exit code has a meaning only after WIFEXITED, so a child ended by a signal counts as
    // failed. A waitpid that returns anything but this pid counts as failed too.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Needs no scratch hive, since it only asks for names and paths. The file overrides are unset
// first because they take precedence over the folders tested here, as the /x/m.reg case shows.
TEST(RegistryHive, RootNamesAndFiles) {
    EXPECT_EQ(reg::hive_from_root_name("HKEY_LOCAL_MACHINE"), Hive::local_machine);
    EXPECT_EQ(reg::hive_from_root_name("HKEY_CURRENT_USER"), Hive::current_user);
    EXPECT_EQ(reg::hive_from_root_name("HKEY_CLASSES_ROOT"), Hive::classes_root);
    EXPECT_EQ(reg::hive_from_root_name("HKEY_USERS"), Hive::users);
    // Root names match exactly, unlike key and value names: neither lower case nor the short form
    // is accepted.
    EXPECT_EQ(reg::hive_from_root_name("hkey_current_user"), std::nullopt);
    EXPECT_EQ(reg::hive_from_root_name("HKCU"), std::nullopt);

    ::unsetenv("TRNVL_HKCU_FILE");
    ::unsetenv("TRNVL_HKLM_FILE");
    ::setenv("XDG_CONFIG_HOME", "/home/u/conf", 1);
    EXPECT_EQ(reg::hive_file(Hive::current_user), fs::path("/home/u/conf/tarnovel/hkcu.reg"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(reg::hive_file(Hive::current_user), fs::path("/home/u/.config/tarnovel/hkcu.reg"));
    // Where the installation put them: /etc/tarnovel for the prefix /usr.
    const fs::path etc = fs::path(TRNVL_SYSCONFDIR) / "tarnovel";
    EXPECT_EQ(reg::hive_file(Hive::local_machine), etc / "hklm.reg");
    EXPECT_EQ(reg::hive_file(Hive::classes_root), etc / "hkcr.reg");
    EXPECT_EQ(reg::hive_file(Hive::users), etc / "hku.reg");
    ::setenv("TRNVL_HKLM_FILE", "/x/m.reg", 1);
    EXPECT_EQ(reg::hive_file(Hive::local_machine), fs::path("/x/m.reg"));
    ::unsetenv("TRNVL_HKLM_FILE");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryHive, InstalledProgramsFindTheEtcFolderOfTheirOwnInstallation) {
    // This tree must exist on disk. The staged path and /srv/usr/bin/trnvl_cl have the same shape
    // but different expected results, so the etc/tarnovel folder created beside the staged usr is
    // what tells them apart. The usr/bin folder itself is never created, so the program need not
    // exist.
    const fs::path stage = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "etc_dir_stage";
    fs::remove_all(stage);
    fs::create_directories(stage / "etc" / "tarnovel");
    const fs::path fallback = "/compiled/in/etc";
    const struct {
        fs::path program;
        fs::path etc;
    } faelle[] = {
        {"/usr/bin/trnvl_cl", "/etc"},
        {"/usr/local/bin/trnvl_cl", "/usr/local/etc"},
        {"/opt/praxis/bin/tnvlreg", "/opt/praxis/etc"},
        // A /usr tree staged under DESTDIR: its defaults lie in the etc beside that usr.
        {stage / "usr" / "bin" / "trnvl_cl", stage / "etc"},
        // A usr tree of its own etc keeps it.
        {"/srv/usr/bin/trnvl_cl", "/srv/usr/etc"},
        // Programs of the build tree.
        {"/work/build/client/trnvl_cl", fallback},
        {"trnvl_cl", fallback},
    };
    // Streaming the program path names the failing row, as the loop has no other trace of it.
    for (const auto& f : faelle)
        EXPECT_EQ(reg::installation_etc_dir(f.program, fallback), f.etc) << f.program;
    fs::remove_all(stage);
}

TEST_F(Registry, KeysAndNamesCompareCaseInsensitivelyAndKeepTheFirstSpelling) {
    // The second write reaches the same value through other spellings, so it changes the text from
    // a to b and adds neither a key nor a name.
    ASSERT_EQ(reg::set_string(user, "Software\\Tarnovel\\General", "Pfad", "a"), Status::ok);
    ASSERT_EQ(reg::set_string(user, "software\\TARNOVEL\\general", "PFAD", "b"), Status::ok);
    ASSERT_EQ(reg::set_string(user, "SOFTWARE\\tarnovel\\Neu", "x", "c"), Status::ok);
    EXPECT_EQ(reg::get_string(user, "SOFTWARE\\tarnovel\\GENERAL", "pfad"), "b");
    EXPECT_EQ(reg::value_names(user, "software\\tarnovel\\general"), std::vector<std::string>{"Pfad"});
    std::string text = hive_text();
    // The leading line break ties the match to the start of a line. The value follows its section
    // directly, which shows that both stored names kept their first spelling.
    EXPECT_NE(text.find("\n[Software\\Tarnovel\\General]\n\"Pfad\"=\"b\"\n"), std::string::npos) << text;
    // A new key below an existing prefix takes the prefix as already spelled.
    EXPECT_NE(text.find("\n[Software\\Tarnovel\\Neu]\n"), std::string::npos) << text;

    // Latin-1 letters of UTF-8 fold too; the multiplication and division signs are no letters.
    ASSERT_EQ(reg::set_string(user, "Software\\f\xC3\xBCr", "\xC3\x89t\xC3\xA9", "1"), Status::ok);
    // The upper and lower forms differ by 0x20 in the second byte: C3 9C and C3 BC for the u
    // umlaut, C3 89 and C3 A9 for the accented e.
    EXPECT_EQ(reg::get_string(user, "SOFTWARE\\F\xC3\x9CR", "\xC3\xA9T\xC3\x89"), "1");
    EXPECT_TRUE(reg::key_exists(user, "software\\F\xC3\x9Cr"));
    // The two signs are C3 97 and C3 B7, also 0x20 apart. Folding by that distance alone would
    // merge them into one key, so the fold has to leave them out.
    ASSERT_EQ(reg::set_string(user, "Software\\\xC3\x97", "v", "times"), Status::ok);
    EXPECT_FALSE(reg::key_exists(user, "Software\\\xC3\xB7"));
    EXPECT_FALSE(reg::key_exists(user, "Software\\fuer"));
}

TEST_F(Registry, MissingValueDiffersFromEmptyValue) {
    Status st = Status::ok;
    EXPECT_EQ(reg::get_value(user, app_key, "Leer", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found); // no hive file yet
    ASSERT_EQ(reg::set_string(user, app_key, "Leer", ""), Status::ok);
    // An empty value name is valid and holds the key's default value; an empty key part, by
    // contrast, is refused.
    ASSERT_EQ(reg::set_string(user, app_key, "", "default value"), Status::ok);
    auto v = reg::get_value(user, app_key, "leer", &st);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(st, Status::ok);
    EXPECT_EQ(v->type, Value::Type::string);
    EXPECT_EQ(v->text, "");
    EXPECT_EQ(reg::get_string(user, app_key, ""), "default value");
    // The name extends an existing one by a character, so a lookup that compared only the
    // beginning would wrongly succeed. The status was ok before this call, which proves that a
    // miss overwrites it.
    EXPECT_EQ(reg::get_value(user, app_key, "Leer2", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found);
    EXPECT_EQ(reg::get_value(user, "Software\\Other", "Leer", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found);

    EXPECT_EQ(reg::delete_value(user, app_key, "LEER"), Status::ok);
    EXPECT_EQ(reg::get_value(user, app_key, "Leer", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found);
    // Deleting a missing value reports not_found, whereas a transaction that deletes a missing key
    // commits with ok. Callers that want deletion to be repeatable must accept both results here.
    EXPECT_EQ(reg::delete_value(user, app_key, "Leer"), Status::not_found);
}

TEST_F(Registry, NumbersRoundTripAndTypesAreChecked) {
    // The values sit at the edges of the signed and unsigned ranges. 0 and 0xFFFFFFFF must be
    // ordinary numbers, so a missing value can be told only by the empty optional, not by a
    // reserved number.
    const std::uint32_t numbers[] = {0, 1, 10, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (std::uint32_t n : numbers) {
        std::string name = "n" + std::to_string(n);
        ASSERT_EQ(reg::set_number(user, app_key, name, n), Status::ok);
        EXPECT_EQ(reg::get_number(user, app_key, name), n);
    }
    // Numbers are stored as exactly eight lower-case hex digits, so 10 becomes 0000000a. The name
    // keeps its decimal digits.
    EXPECT_NE(hive_text().find("\"n4294967295\"=dword:ffffffff\n"), std::string::npos);
    EXPECT_NE(hive_text().find("\"n10\"=dword:0000000a\n"), std::string::npos);

    // A string made of digits is still a string: reading it as a number gives wrong_type and no
    // conversion takes place.
    ASSERT_EQ(reg::set_string(user, app_key, "s", "10"), Status::ok);
    Status st = Status::ok;
    EXPECT_EQ(reg::get_number(user, app_key, "s", &st), std::nullopt);
    EXPECT_EQ(st, Status::wrong_type);
    EXPECT_EQ(reg::get_string(user, app_key, "n10", &st), std::nullopt);
    EXPECT_EQ(st, Status::wrong_type);
    EXPECT_EQ(reg::get_number(user, app_key, "missing", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found);

    // Writing the other type replaces the value, as in the Windows registry.
    ASSERT_EQ(reg::set_string(user, app_key, "n10", "ten"), Status::ok);
    EXPECT_EQ(reg::get_string(user, app_key, "n10"), "ten");
    EXPECT_EQ(reg::get_number(user, app_key, "n10", &st), std::nullopt);
    EXPECT_EQ(st, Status::wrong_type);
}

TEST_F(Registry, KeysExistWithoutValuesAndThroughTheirChildren) {
    EXPECT_FALSE(reg::key_exists(user, "Software"));
    ASSERT_EQ(reg::create_key(user, "Software\\A\\B\\C"), Status::ok);
    EXPECT_TRUE(reg::key_exists(user, "Software\\A\\B\\C"));
    EXPECT_TRUE(reg::key_exists(user, "software\\a\\b"));
    EXPECT_TRUE(reg::key_exists(user, "Software"));
    // Keys match by whole parts, so a shortened last part is not found although an existing key
    // begins with the same letters.
    EXPECT_FALSE(reg::key_exists(user, "Softwar"));
    EXPECT_FALSE(reg::key_exists(user, "Software\\A\\B\\C\\D"));
    // The character '!' sorts before the backslash, so in a sorted list this name would stand just
    // ahead of Software\A\B\C. Taking the next entry as a child without checking for the separator
    // would report a key that does not exist.
    EXPECT_FALSE(reg::key_exists(user, "Software\\A!"));
    EXPECT_TRUE(reg::value_names(user, "Software\\A\\B\\C").empty());

    // Deleting the last value keeps the key.
    ASSERT_EQ(reg::set_number(user, "Software\\V", "x", 1), Status::ok);
    ASSERT_EQ(reg::delete_value(user, "Software\\V", "x"), Status::ok);
    EXPECT_TRUE(reg::key_exists(user, "Software\\V"));

    // Deleting a key takes its sub-keys; its parent, which existed only through it, stays.
    reg::Transaction t(user);
    // Changes apply in the order they were added: D is created below C first, then the deletion of
    // C takes it along. In the reverse order D would bring C back.
    t.set_string("Software\\A\\B\\C\\D", "v", "x");
    t.delete_key("software\\a\\b\\c");
    ASSERT_EQ(t.commit(), Status::ok);
    EXPECT_FALSE(reg::key_exists(user, "Software\\A\\B\\C"));
    EXPECT_FALSE(reg::key_exists(user, "Software\\A\\B\\C\\D"));
    EXPECT_TRUE(reg::key_exists(user, "Software\\A\\B"));
    // Until now this key had no section of its own and was implied by C. The deletion has to write
    // one for it, or the parent would vanish together with its last child.
    EXPECT_NE(hive_text().find("\n[Software\\A\\B]\n"), std::string::npos) << hive_text();

    // Deleting a key that is not there, even beside or below existing ones, changes nothing.
    ASSERT_EQ(reg::set_string(user, "Software\\A\\B", "keep", "1"), Status::ok);
    // Comparing the whole text also catches a stray section or a changed order, which a lookup of
    // single keys would miss.
    const std::string before = hive_text();
    for (std::string_view missing : {"Software\\Missing", "Software\\A\\B\\C", "Softwar", "Other"}) {
        reg::Transaction gone(user);
        gone.delete_key(missing);
        EXPECT_EQ(gone.commit(), Status::ok) << missing;
        EXPECT_EQ(hive_text(), before) << missing;
        EXPECT_EQ(reg::get_string(user, "Software\\A\\B", "keep"), "1") << missing;
    }
}

TEST_F(Registry, OddNamesAndBytesRoundTripThroughTheFile) {
    struct Case {
        std::string key_part, name, text;
    };
    // The parts hold characters with a meaning in the file format, bytes that are not valid UTF-8,
    // outer blanks and control characters. Control characters appear only in value names and
    // texts, because key parts may not contain them. The s suffix is needed where a NUL is
    // embedded, since a plain literal would be cut off there.
    const Case cases[] = {
        {"a=b", "x=y", "1=2"},
        {"quote\"d", "\"name\"", "say \"hi\""},
        {"br]ack[et", "]", "[section]"},
        {"pct%41", "%41", "%41"},
        {"f\xC3\xBCr \xE2\x82\xAC", "\xC3\x9C", "\xE2\x82\xAC 10"},
        {"high\xFF\x80", "\xFF", "\xFE\x00\x01"s},
        {" blanks ", " n ", " t "},
        {"ctl", "line\nbreak\r\0nul\x01\x7F"s, "a\\b\\\\c\n\r\x1F\"\0"s},
        {";comment", ";", ";"},
    };
    for (const Case& c : cases) {
        std::string key = "Software\\" + c.key_part;
        ASSERT_EQ(reg::set_string(user, key, c.name, c.text), Status::ok) << c.key_part;
    }
    // A copy is parsed afresh, so what is read below came from the bytes of the file.
    fs::copy_file(m_hive, m_dir / "copy.reg");
    ::setenv("TRNVL_HKCU_FILE", (m_dir / "copy.reg").c_str(), 1);
    for (const Case& c : cases) {
        std::string key = "Software\\" + c.key_part;
        SCOPED_TRACE(c.key_part);
        EXPECT_TRUE(reg::key_exists(user, key));
        EXPECT_EQ(reg::get_string(user, key, c.name), c.text);
        EXPECT_EQ(reg::value_names(user, key), std::vector<std::string>{c.name});
    }
    std::string text = hive_text();
    // Section names escape brackets and the percent sign as % and two hex digits. Because the
    // percent sign is escaped too, pct%41 is stored as pct%2541 and does not come back as pctA.
    EXPECT_NE(text.find("\n[Software\\br%5Dack%5Bet]\n\"]\"=\"[section]\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[Software\\pct%2541]\n"), std::string::npos) << text;
    // Quoted names and texts use backslash escapes instead: short forms for line feed, carriage
    // return and NUL, and \x with two lower-case hex digits for other control bytes such as 01, 1F
    // and 7F.
    EXPECT_NE(text.find("\"line\\nbreak\\r\\0nul\\x01\\x7f\"=\"a\\\\b\\\\\\\\c\\n\\r\\x1f\\\"\\0\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\r'), std::string::npos); // every record stays on its line
}

TEST_F(Registry, BadNamesAreRefusedAndNothingIsWritten) {
    ASSERT_EQ(reg::set_string(user, "Software\\Keep", "v", "1"), Status::ok);
    const std::string before = hive_text();
    // The first four keys have an empty part: the whole key, the start, the end and the middle.
    // The other five contain a control character; the one with NUL needs the s suffix to keep the
    // rest of its text.
    const std::string bad_keys[] = {"",
                                    "\\Software",
                                    "Software\\",
                                    "Software\\\\X",
                                    "Soft\x01ware",
                                    "Software\\a\nb",
                                    "Software\\a\rb",
                                    "Soft\0ware"s,
                                    "Software\\\x7F"};
    for (const std::string& bad : bad_keys) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        reg::Transaction t(user);
        // A valid change goes first, so a commit that applied changes one by one would already
        // have stored 2 before it met the bad key. The value must still be 1 at the end.
        t.set_string("Software\\Keep", "v", "2");
        t.set_string(bad, "v", "x");
        EXPECT_EQ(t.commit(), Status::bad_name);
        EXPECT_EQ(reg::create_key(user, bad), Status::bad_name);
        Status st = Status::ok;
        EXPECT_EQ(reg::get_value(user, bad, "v", &st), std::nullopt);
        // Reads check the name as well and report bad_name, so a malformed key can be told from
        // one that is merely absent.
        EXPECT_EQ(st, Status::bad_name);
        EXPECT_FALSE(reg::key_exists(user, bad));
    }
    EXPECT_EQ(hive_text(), before);
    EXPECT_EQ(reg::get_string(user, "Software\\Keep", "v"), "1");
}

TEST_F(Registry, AllChangesOfATransactionLandTogether) {
    reg::Transaction t(user);
    EXPECT_TRUE(t.empty());
    t.set_string("Software\\T", "a", "1");
    t.set_number("Software\\T", "b", 2);
    t.create_key("Software\\T\\Sub");
    // Removes a value set earlier in the same transaction, so later changes see the effect of
    // earlier ones and only b reaches the file.
    t.delete_value("Software\\T", "a");
    EXPECT_FALSE(t.empty());
    ASSERT_EQ(t.commit(), Status::ok);
    EXPECT_EQ(reg::value_names(user, "Software\\T"), std::vector<std::string>{"b"});
    EXPECT_TRUE(reg::key_exists(user, "Software\\T\\Sub"));

    // A hive whose directory cannot be made: the write fails and reads see an empty hive.
    fs::path blocker = m_dir / "not_a_dir";
    // A regular file stands where the hive's directory would have to be, which no access right can
    // get around, so the case holds for root too. Reads report not_found rather than unreadable,
    // because there is no hive at that path.
    platform::write_file_atomic(blocker, "x");
    ::setenv("TRNVL_HKCU_FILE", (blocker / "hkcu.reg").c_str(), 1);
    EXPECT_EQ(reg::set_string(user, "Software\\T", "a", "1"), Status::write_failed);
    Status st = Status::ok;
    EXPECT_EQ(reg::get_value(user, "Software\\T", "a", &st), std::nullopt);
    EXPECT_EQ(st, Status::not_found);
    EXPECT_EQ(platform::read_file(blocker), "x");
}

TEST_F(Registry, BrokenHiveReadsAsUnreadableAndWritesLeaveItAlone) {
    // The rows break one rule of the format at a time. The header must be the exact first line, a
    // number needs eight hex digits (1234567 has seven), and value names must be quoted.
    const std::string broken[] = {
        "[Software\\X]\n\"a\"=\"1\"\n",                            // no header
        "; trnvl registry hive 2\n[Software\\X]\n",                // a later format
        "; trnvl registry hive 1\n\"a\"=\"1\"\n",                  // value outside a key
        "; trnvl registry hive 1\n[Software\\X]\n\"a\"=\"1\n",     // open quote
        "; trnvl registry hive 1\n[Software\\X]\n\"a\"=\"\\q\"\n", // unknown escape
        "; trnvl registry hive 1\n[Software\\X\n",                 // open section
        "; trnvl registry hive 1\n[Software\\\\X]\n",              // empty key part
        "; trnvl registry hive 1\n[Software\\%4]\n",               // short escape
        "; trnvl registry hive 1\n[Software\\X]\n\"a\"=dword:1234567\n",
        "; trnvl registry hive 1\n[Software\\X]\na=1\n",
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        {
            // The inner block destroys f before the registry opens the same path. The text is
            // written directly, since the registry calls would not produce such a file.
            platform::File f(m_hive, platform::File::Mode::create);
            f.write(text.data(), text.size());
        }
        Status st = Status::ok;
        EXPECT_EQ(reg::get_value(user, "Software\\X", "a", &st), std::nullopt);
        EXPECT_EQ(st, Status::unreadable);
        EXPECT_FALSE(reg::key_exists(user, "Software\\X"));
        EXPECT_TRUE(reg::value_names(user, "Software\\X").empty());
        // A write has to parse the existing hive before it can add to it. If it treated a broken
        // file as empty, it would replace the user's remaining data with a single value; the text
        // comparison below guards against that.
        EXPECT_EQ(reg::set_string(user, "Software\\X", "a", "2"), Status::unreadable);
        EXPECT_EQ(reg::create_key(user, "Software\\Y"), Status::unreadable);
        EXPECT_EQ(reg::delete_value(user, "Software\\X", "a"), Status::unreadable);
        EXPECT_EQ(hive_text(), text);
    }

    // A hive that exists but cannot be opened for reading (a directory here, so that the case
    // holds for root as well).
    fs::remove(m_hive);
    fs::create_directory(m_hive);
    Status st = Status::ok;
    EXPECT_EQ(reg::get_value(user, "Software\\X", "a", &st), std::nullopt);
    EXPECT_EQ(st, Status::unreadable);
    EXPECT_EQ(reg::set_string(user, "Software\\X", "a", "2"), Status::unreadable);
    // The refused write must not leave a temporary or any other entry inside the directory that
    // stands in for the hive.
    EXPECT_TRUE(fs::is_empty(m_hive));
    if (::geteuid() != 0) { // root reads whatever the access rights say
        fs::remove(m_hive);
        ASSERT_EQ(reg::set_string(user, "Software\\X", "a", "1"), Status::ok);
        ::chmod(m_hive.c_str(), 0);
        EXPECT_EQ(reg::get_value(user, "Software\\X", "a", &st), std::nullopt);
        EXPECT_EQ(st, Status::unreadable);
        // Replacing a file needs rights on its directory, not on the file, so the replacement
        // itself could succeed here. The refusal has to come from the failed read, and the old
        // value is still there once the rights are restored.
        EXPECT_EQ(reg::set_string(user, "Software\\X", "a", "2"), Status::unreadable);
        ::chmod(m_hive.c_str(), 0600);
        EXPECT_EQ(reg::get_string(user, "Software\\X", "a"), "1");
    }
}

TEST_F(Registry, ReadsSeeChangesMadeByOthersAndKeepAccessRights) {
    ASSERT_EQ(reg::set_number(user, "Software\\C", "n", 1), Status::ok);
    EXPECT_EQ(reg::get_number(user, "Software\\C", "n"), 1u);
    // Another program replaces the file with one of the same size.
    std::string text = hive_text();
    auto pos = text.find("dword:00000001");
    ASSERT_NE(pos, std::string::npos);
    // The text dword: takes 6 characters and is followed by 8 digits, so offset 13 is the last
    // digit and 00000001 becomes 00000002. The size stays equal, so a reader that judged changes
    // by size alone would still return 1.
    text[pos + 13] = '2';
    platform::write_file_atomic(m_hive, text);
    EXPECT_EQ(reg::get_number(user, "Software\\C", "n"), 2u);
    fs::remove(m_hive);
    EXPECT_FALSE(reg::key_exists(user, "Software\\C"));

    // The user's hive and its directory are private; a hive made readable stays readable.
    fs::path dir = m_dir / "new" / "tarnovel";
    ::setenv("TRNVL_HKCU_FILE", (dir / "hkcu.reg").c_str(), 1);
    ASSERT_EQ(reg::set_number(user, "Software\\C", "n", 1), Status::ok);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask strips the file type from st_mode and leaves the permission bits. The first write
    // creates both missing directory levels as well as the hive.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "hkcu.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod((dir / "hkcu.reg").c_str(), 0644);
    // This write puts a new file in the hive's place, so the 0644 set by hand survives only if the
    // mode is carried over from the old file.
    ASSERT_EQ(reg::set_number(user, "Software\\C", "n", 2), Status::ok);
    ASSERT_EQ(::stat((dir / "hkcu.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Registry, ThreadsOfOneProcessLoseNoWrites) {
    constexpr int threads = 4, per_thread = 50;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            // All threads write to one key under names of their own, such as t2_17. If two writers
            // started from the same old state, one name would be lost and the final count would
            // fall below 4 x 50 = 200. Reading back at once also checks reads while other threads
            // replace the file.
            for (int i = 0; i < per_thread; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(reg::set_number(user, "Software\\Threads", name, i), Status::ok);
                EXPECT_EQ(reg::get_number(user, "Software\\Threads", name), static_cast<std::uint32_t>(i));
            }
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(reg::value_names(user, "Software\\Threads").size(),
              static_cast<std::size_t>(threads * per_thread));
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int per_process = 1000;
    auto start = std::chrono::steady_clock::now();
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // The children report through their exit status, because a failed check inside a child
        // would be recorded only in its own copy of the test. They leave with _exit so that they
        // neither run the remaining tests nor flush buffers copied from the parent.
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            for (int i = 0; i < per_process; ++i) {
                std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
                if (reg::set_string(user, app_key, name, "value " + name) != Status::ok)
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    // Both children must have ended before the values are counted. The time is printed for
    // information and is not checked.
    EXPECT_TRUE(child_succeeded(children[0]));
    EXPECT_TRUE(child_succeeded(children[1]));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "2 x " << per_process << " locked writes took " << ms.count() << " ms\n";

    // The count shows that nothing was lost or added; the loop below then shows that each name
    // kept its own text.
    EXPECT_EQ(reg::value_names(user, app_key).size(), 2u * per_process);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < per_process; ++i) {
            std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
            ASSERT_EQ(reg::get_string(user, app_key, name), "value " + name);
        }
}

namespace {

// Large value that contains every byte, different for each sequence number.
std::string blob(std::uint32_t seq) {
    // The factor 7 is odd, so i * 7 runs through all 256 byte values before it repeats. The
    // sequence number shifts the start: blob(0) begins 0, 7, 14 and blob(1) begins 131, 138, 145,
    // so the blobs of neighbouring commits differ. The size makes a write long enough for a kill
    // to land inside it.
    std::string s(256 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((seq * 131 + i * 7) & 0xFF);
    return s;
}

} // namespace

// A child commits numbered transactions without end and reports each number through a pipe after
// its commit; the parent kills it at a random moment and compares the hive with the reports. The
// seed is traced so that a failing run's delays can be repeated, though the scheduling cannot.
TEST_F(Registry, KilledWriterLeavesAWholeHiveWithEveryCommittedValue) {
    std::random_device rd;
    const unsigned seed = rd();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_ms(20, 150);
    const std::string key = "Software\\Crash";
    std::uint32_t next = 0; // first sequence number the next child writes
    std::uint32_t reported_total = 0;
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            for (std::uint32_t seq = next;; ++seq) {
                // The three values carry the same number, so a hive that mixed two commits would
                // show a blob that does not fit last.
                reg::Transaction t(user);
                t.set_number(key, "n" + std::to_string(seq), seq);
                t.set_string(key, "blob", blob(seq));
                t.set_number(key, "last", seq);
                if (t.commit() != Status::ok)
                    ::_exit(1);
                // The report comes after the commit, so a number read from the pipe must be in the
                // hive. A kill between the two steps leaves one commit unreported.
                if (::write(fds[1], &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq))
                    ::_exit(2);
            }
        }
        ::close(fds[1]);
        std::optional<std::uint32_t> reported;
        std::uint32_t seq = 0;
        // The first writer is killed only after its first commit: on a slow machine no writer might
        // otherwise commit anything, and the test would check nothing.
        if (round == 0 && ::read(fds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq))
            reported = seq;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The writer's loop ends by itself only on an error: status 1 for a failed commit, 2 for a
        // failed report. Without this check such an error would pass for a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << status;
        // Drains the reports left in the pipe and keeps the last. The loop can end because no
        // write end is open any more: the parent has closed its own and the child is dead.
        while (::read(fds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq))
            reported = seq;
        ::close(fds[0]);

        SCOPED_TRACE("round " + std::to_string(round));
        Status st = Status::ok;
        auto last = reg::get_number(user, key, "last", &st);
        // Possible only while no round has committed anything. In a later round without a report,
        // last still comes from an earlier writer and the checks below go on.
        if (!reported && !last) {
            EXPECT_EQ(st, Status::not_found); // killed before its first commit
            continue;
        }
        ASSERT_TRUE(last.has_value()) << "status " << static_cast<int>(st);
        if (reported) {
            // Counts the commits reported in this round: with next at 5 and a last report of 7, 7
            // + 1 - 5 gives the three commits 5, 6 and 7.
            reported_total += *reported + 1 - next;
            // The commit after the last report may have landed before the kill, no more.
            EXPECT_TRUE(*last == *reported || *last == *reported + 1) << *last << " vs " << *reported;
        }
        // Starts at 0, not at this round's first number, so a later writer that dropped values of
        // an earlier one is noticed too.
        for (std::uint32_t i = 0; i <= *last; ++i)
            ASSERT_EQ(reg::get_number(user, key, "n" + std::to_string(i)), i);
        EXPECT_EQ(reg::get_number(user, key, "n" + std::to_string(*last + 1)), std::nullopt);
        EXPECT_EQ(reg::get_string(user, key, "blob"), blob(*last));
        // Continues after what the hive holds, not after the last report. A commit that landed
        // unreported is thus not repeated, and the numbers stay without gaps across rounds.
        next = *last + 1;
    }
    // The first round waits for a report before the kill, so zero would mean that the test never
    // saw a commit.
    EXPECT_GT(reported_total, 0u);

    // Temporaries of killed writers are cleared by the next writer.
    ASSERT_EQ(reg::set_number(user, key, "after", 1), Status::ok);
    // The lock file is expected to stay beside the hive. That the write above succeeded also shows
    // that the lock of a killed writer does not outlive it.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "hkcu.reg" || name == "hkcu.reg.lock") << name;
    }
}
