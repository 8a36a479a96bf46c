/*
 * Runs the INI functions on real files and checks both what they read back and the exact bytes
 * they leave behind. Most tests put a known text into the fixture's file, call one reading or
 * writing function per row of a table, then compare the result or the raw file with what is
 * expected. Writes are often read back through the lookup functions too, so writer and reader must
 * agree. The shared sample text gathers the odd lines once, and expected contents after a write
 * are often derived from it by a single edit.
 */
#include "platform/ini.h"

#include "platform/file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::ini_delete_section;
using platform::ini_get_int;
using platform::ini_get_keys;
using platform::ini_get_sections;
using platform::ini_get_string;
using platform::ini_write_string;

namespace {

// Gives each test a directory of its own, named after the test, so no test sees another's files.
// Nothing is deleted at the end; the files stay for inspection until the next run of the same
// test.
class Ini : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / (std::string("ini_") + info->name());
        // Leftovers of an earlier run must go: several tests rely on the file not existing until
        // they create it.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Only the path is set here, no file is created. A test that needs content calls put
        // first.
        m_file = m_dir / "praxis.ini";
    }

    void put(std::string_view content) const { platform::write_file_atomic(m_file, content); }
    std::string text() const { return platform::read_file(m_file); }

    fs::path m_dir;
    fs::path m_file;
};

// Windows-1252 text with CRLF, the way practice software writes it, with the odd lines found in
// hand-edited files.
const std::string sample = "; Einstellungen=alt\r\n"
                           "[Allgemein]\r\n"
                           "Pfad = C:\\Daten \r\n"
                           "Name=\"quoted value\"\r\n"
                           "Inner=\" a \"\r\n"
                           "Single='x'\r\n"
                           "Mismatch=\"abc'\r\n"
                           "OnlyQuote=\"\r\n"
                           "Empty=\r\n"
                           "Dup=first\r\n"
                           "dup=second\r\n"
                           ";Commented=1\r\n"
                           "no equals sign\r\n"
                           "\r\n"
                           "  [ Blanks ]  trailing\r\n"
                           "  key  =  v w  \r\n"
                           "[allgemein]\r\n"
                           "Later=hidden\r\n"
                           "[LF]\n"
                           "Mixed=lf\n"
                           "[\xC4rzte]\r\n"
                           "Umlaut=\xE4\xF6\xFC\x80\xFF\r\n"
                           "Last=end";

} // namespace

TEST_F(Ini, ReadsValuesAsTheWindowsProfileFunctionsDo) {
    put(sample);
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::size_t buffer;
        std::string expected;
    };
    // Quotes go only as a matching pair, so Mismatch and the lone quote keep theirs, and the
    // blanks inside Inner survive because trimming happens outside the quotes. A default loses its
    // trailing blanks but keeps leading ones.
    const Case cases[] = {
        {"Allgemein", "Pfad", "-", 0, "C:\\Daten"},
        {"ALLGEMEIN", "pfad", "-", 0, "C:\\Daten"},
        {" allgemein ", " PFAD ", "-", 0, "C:\\Daten"},
        {"Allgemein", "Name", "-", 0, "quoted value"},
        {"Allgemein", "Inner", "-", 0, " a "},
        {"Allgemein", "Single", "-", 0, "x"},
        {"Allgemein", "Mismatch", "-", 0, "\"abc'"},
        {"Allgemein", "OnlyQuote", "-", 0, "\""},
        {"Allgemein", "Empty", "-", 0, ""},
        {"Allgemein", "Dup", "-", 0, "first"},
        {"Allgemein", ";Commented", "-", 0, "-"},
        {"Allgemein", "Commented", "-", 0, "-"},
        {"Allgemein", "no equals sign", "-", 0, "-"},
        {"Allgemein", "Later", "-", 0, "-"}, // only the first matching section counts
        {"Blanks", "KEY", "-", 0, "v w"},
        {"lf", "MIXED", "-", 0, "lf"},
        {"\xC4rzte", "umlaut", "-", 0, "\xE4\xF6\xFC\x80\xFF"},
        {"\xE4rzte", "umlaut", "-", 0, "-"}, // only ASCII letters fold
        {"\xC4rzte", "Last", "-", 0, "end"},
        {"Fehlt", "Pfad", "Vorgabe \t ", 0, "Vorgabe"},
        {"Allgemein", "Fehlt", "  lead", 0, "  lead"},
        {"Allgemein", "Pfad", "-", 4, "C:\\"},
        {"Allgemein", "Pfad", "-", 1, ""},
        {"Allgemein", "Pfad", "-", 100, "C:\\Daten"},
        {"Fehlt", "x", "abcdef", 3, "ab"},
    };
    for (const Case& c : cases) {
        // All rows fail at the same source line, so the trace names the section and key concerned.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini_get_string(m_file, c.section, c.key, c.def, c.buffer), c.expected);
    }
    EXPECT_EQ(ini_get_string(m_dir / "missing.ini", "Allgemein", "Pfad", "def  "), "def");
    EXPECT_EQ(ini_get_string(m_dir, "Allgemein", "Pfad", "def"), "def"); // not a readable file
}

// Numbers beyond the range of int stop at its ends: 99999999999 gives INT_MAX. Reading stops at
// the first character that is no digit, so 0x10 gives 0. The default of -3 tells a missing key
// apart from a value without digits, which gives 0.
TEST_F(Ini, ReadsLeadingDecimalNumbers) {
    put("[N]\nplain=42\nlead=  -17x\nplus=+5\nword=abc\nempty=\nquoted=\"12\"\nbig=99999999999\n"
        "small=-99999999999\nhex=0x10\n");
    struct Case {
        const char* key;
        int expected;
    };
    const Case cases[] = {{"plain", 42},  {"lead", -17},    {"plus", 5},        {"word", 0}, {"empty", 0},
                          {"quoted", 12}, {"big", INT_MAX}, {"small", INT_MIN}, {"hex", 0},  {"missing", -3}};
    for (const Case& c : cases)
        EXPECT_EQ(ini_get_int(m_file, "n", c.key, -3), c.expected) << c.key;
    EXPECT_EQ(ini_get_int(m_dir / "missing.ini", "N", "plain", 7), 7);
}

// Listing shows more than lookups find: both spellings of the Allgemein header appear, and so do
// Dup and dup. Later is absent from the keys because it stands under the second header, and the
// comment line and the line without an equals sign are no keys.
TEST_F(Ini, ListsKeysAndSectionsInFileOrder) {
    put(sample);
    EXPECT_EQ(ini_get_sections(m_file),
              (std::vector<std::string>{"Allgemein", "Blanks", "allgemein", "LF", "\xC4rzte"}));
    EXPECT_EQ(ini_get_keys(m_file, "allgemein"),
              (std::vector<std::string>{"Pfad", "Name", "Inner", "Single", "Mismatch", "OnlyQuote", "Empty",
                                        "Dup", "dup"}));
    EXPECT_EQ(ini_get_keys(m_file, "Blanks"), std::vector<std::string>{"key"});
    EXPECT_TRUE(ini_get_keys(m_file, "Fehlt").empty());
    EXPECT_TRUE(ini_get_sections(m_dir / "missing.ini").empty());
}

TEST_F(Ini, RewriteChangesOnlyTheLineConcerned) {
    put(sample);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        // The text in from must occur in the sample; its first occurrence is the one replaced.
        std::string from, to; // the one change expected in the file
    };
    const Case cases[] = {
        // In place: key spelling and the blanks around '=' stay.
        {"ALLGEMEIN", "PFAD", "D:\\Neu", "Pfad = C:\\Daten \r\n", "Pfad = D:\\Neu\r\n"},
        {"allgemein", "dup", "1", "Dup=first\r\n", "Dup=1\r\n"},
        {"blanks", "Key", "", "  key  =  v w  \r\n", "  key  =  \r\n"},
        // A new key goes to the end of its section, before the section's trailing blank lines.
        {"Allgemein", "Neu", "n", "no equals sign\r\n\r\n", "no equals sign\r\nNeu=n\r\n\r\n"},
        // Line ends of new lines follow the file's first line end; a last line gets one first.
        {"\xC4rzte", "Neu", "\xE9", "Last=end", "Last=end\r\nNeu=\xE9\r\n"},
        {"Fehlt", "Key", "v", "Last=end", "Last=end\r\n[Fehlt]\r\nKey=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // Each row starts from the untouched sample, so its expected text needs just one
        // replacement.
        put(sample);
        ASSERT_TRUE(ini_write_string(m_file, c.section, c.key, std::string_view(c.value)));
        std::string expected = sample;
        auto pos = expected.find(c.from);
        ASSERT_NE(pos, std::string::npos);
        expected.replace(pos, c.from.size(), c.to);
        EXPECT_EQ(text(), expected);
        // The row with an empty value shows that the key is still there: the result is empty, not
        // the default.
        EXPECT_EQ(ini_get_string(m_file, c.section, c.key, "-"), c.value);
    }
}

// Without a file there is no line end to follow, so CRLF is used. In the second half the first
// line ends in LF, so new lines do too; y goes before the two blank lines closing section A, while
// the new section B goes after them.
TEST_F(Ini, NewFilesAndSectionsFollowTheLineEndStyle) {
    ASSERT_TRUE(ini_write_string(m_file, "Neu", "a", std::string_view("1")));
    ASSERT_TRUE(ini_write_string(m_file, "Neu", "b", std::string_view("2")));
    ASSERT_TRUE(ini_write_string(m_file, "Zwei", "c", std::string_view("3")));
    EXPECT_EQ(text(), "[Neu]\r\na=1\r\nb=2\r\n[Zwei]\r\nc=3\r\n");

    put("; unix\n[A]\nx=1\n\n\n");
    ASSERT_TRUE(ini_write_string(m_file, "A", "y", std::string_view("2")));
    ASSERT_TRUE(ini_write_string(m_file, "B", "z", std::string_view("3")));
    EXPECT_EQ(text(), "; unix\n[A]\nx=1\ny=2\n\n\n[B]\nz=3\n");
}

TEST_F(Ini, LastLineEndingInABareCarriageReturnKeepsWhatItReads) {
    // The CR belongs to the last line's text; the line end added after it must not swallow it.
    struct Case {
        const char* content;
        const char* section;
    } cases[] = {
        {"[A]\nx=1\n[S\r", "S"}, // "[S" + CR is no header of S, before the write or after it
        {"[A]\nx=1\r", "A"},     {"[A]\nx=1\r", "B"}, {"[A]\r\nx=1\r", "B"}, {"[A]\r\n[S\r", "S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content + std::string(" / ") + c.section);
        put(c.content);
        // Read before the write, so the test does not fix what a value with a stray CR looks like,
        // only that it stays the same. Where x is missing, both reads give the default.
        const std::string x = ini_get_string(m_file, "A", "x", "-");
        ASSERT_TRUE(ini_write_string(m_file, c.section, "k", std::string_view("neu")));
        EXPECT_EQ(ini_get_string(m_file, c.section, "k", "-"), "neu");
        EXPECT_EQ(ini_get_string(m_file, "A", "x", "-"), x);
        // The old bytes must remain an unbroken start of the file; everything new is appended.
        EXPECT_TRUE(text().starts_with(c.content)) << text();
    }
}

// Deleting a key removes every line of that name in the section. If only Dup=first went,
// dup=second would take its place and the key would seem to live on.
TEST_F(Ini, DeletesKeysAndSections) {
    put(sample);
    ASSERT_TRUE(ini_write_string(m_file, "allgemein", "DUP", std::nullopt));
    std::string expected = sample;
    const std::string dups = "Dup=first\r\ndup=second\r\n";
    expected.erase(expected.find(dups), dups.size());
    EXPECT_EQ(text(), expected);
    EXPECT_EQ(ini_get_string(m_file, "Allgemein", "Dup", "gone"), "gone");

    // Deleting what is not there changes nothing and creates nothing.
    ASSERT_TRUE(ini_write_string(m_file, "Allgemein", "Fehlt", std::nullopt));
    ASSERT_TRUE(ini_write_string(m_file, "Fehlt", "Fehlt", std::nullopt));
    EXPECT_EQ(text(), expected);
    // Deleting from a missing file succeeds, since there is nothing left to remove, but must not
    // create the file.
    ASSERT_TRUE(ini_write_string(m_dir / "new.ini", "A", "b", std::nullopt));
    ASSERT_TRUE(ini_delete_section(m_dir / "new.ini", "A"));
    EXPECT_FALSE(fs::exists(m_dir / "new.ini"));

    // A section goes with all its lines, duplicates included; the rest stays as it was.
    put(sample);
    ASSERT_TRUE(ini_delete_section(m_file, "ALLGEMEIN"));
    // The comment line stays because it stands before the first header and so belongs to no
    // section. The blank line before Blanks goes, being part of the deleted section.
    EXPECT_EQ(text(), "; Einstellungen=alt\r\n"
                      "  [ Blanks ]  trailing\r\n"
                      "  key  =  v w  \r\n"
                      "[LF]\n"
                      "Mixed=lf\n"
                      "[\xC4rzte]\r\n"
                      "Umlaut=\xE4\xF6\xFC\x80\xFF\r\n"
                      "Last=end");
    EXPECT_EQ(ini_get_string(m_file, "Allgemein", "Later", "gone"), "gone");
    ASSERT_TRUE(ini_delete_section(m_file, "Fehlt"));
}

TEST_F(Ini, WrittenValuesLoseLineBreaksAndKeepEveryOtherByte) {
    // The s suffix keeps the text after the embedded zero byte, where a plain C string would end.
    // Each replaced byte gets its own blank, so CR LF turns into two.
    ASSERT_TRUE(ini_write_string(m_file, "S", "k", "a\r\nb\0c\rd\ne"s));
    EXPECT_EQ(text(), "[S]\r\nk=a  b c d e\r\n");
    EXPECT_EQ(ini_get_keys(m_file, "S"), std::vector<std::string>{"k"});

    std::string high;
    // The counter is an int because an unsigned char could never exceed 0xFF and the loop would
    // not end.
    for (int c = 0x80; c <= 0xFF; ++c)
        high += static_cast<char>(c);
    ASSERT_TRUE(ini_write_string(m_file, "\xC4rzte \xA4", "Geb\xFChr", high));
    EXPECT_EQ(ini_get_string(m_file, "\xC4rzte \xA4", "Geb\xFChr", "-"), high);
    EXPECT_NE(text().find("\r\n[\xC4rzte \xA4]\r\nGeb\xFChr=" + high + "\r\n"), std::string::npos);
}

TEST_F(Ini, NamesThatCannotBeReadBackAreRefused) {
    put(sample);
    struct Case {
        // These are std::string rather than const char* so that rows can hold a zero byte.
        std::string section, key;
    };
    // Such names would blur the line structure: a key k=v leaves open where the key ends, ;k makes
    // the line a comment, and a line break splits it in two.
    const Case cases[] = {
        {"A\rB", "k"}, {"A\nB", "k"}, {"A\0B"s, "k"}, {"A=B", "k"}, {"A]B", "k"},
        {"", "k"},     {"  ", "k"},   {"A", "k\r"},   {"A", "k\n"}, {"A", "k\0"s},
        {"A", "k=v"},  {"A", "k]"},   {"A", ""},      {"A", "[k"},  {"A", ";k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.section) + " " + ::testing::PrintToString(c.key));
        EXPECT_FALSE(ini_write_string(m_file, c.section, c.key, std::string_view("v")));
        // The same names against a missing file show that a refusal leaves no new file behind.
        EXPECT_FALSE(ini_write_string(m_dir / "new.ini", c.section, c.key, std::string_view("v")));
    }
    EXPECT_FALSE(ini_delete_section(m_file, "A]B"));
    EXPECT_EQ(text(), sample);
    EXPECT_FALSE(fs::exists(m_dir / "new.ini"));
}

TEST_F(Ini, UnreadableFilesAreNotReplaced) {
    // A directory in the file's place cannot be read, whoever runs the test.
    fs::create_directory(m_file);
    EXPECT_FALSE(ini_write_string(m_file, "A", "b", std::string_view("c")));
    EXPECT_FALSE(ini_delete_section(m_file, "A"));
    EXPECT_TRUE(fs::is_directory(m_file));
    // The directory must make way before put can create an ordinary file under the same name.
    fs::remove(m_file);

    put("[A]\r\nb=old\r\n");
    ::chmod(m_file.c_str(), 0640);
    ASSERT_TRUE(ini_write_string(m_file, "A", "b", std::string_view("new")));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // access rights survive the replacement
    if (::geteuid() != 0) {              // root reads whatever the access rights say
        ::chmod(m_file.c_str(), 0);
        // Replacing a file by renaming needs rights on the directory, not on the file, so the
        // refusal has to come from the failed read. Otherwise the old content would be lost.
        EXPECT_FALSE(ini_write_string(m_file, "A", "b", std::string_view("newer")));
        EXPECT_EQ(ini_get_string(m_file, "A", "b", "def"), "def");
        ::chmod(m_file.c_str(), 0600);
    }
    // The refused write left the earlier value in place; the mode was set back first so that the
    // file can be read here.
    EXPECT_EQ(text(), "[A]\r\nb=new\r\n");
}
