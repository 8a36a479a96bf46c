/*
 * Runs the control file functions against real files in a scratch directory per test. Umgebung
 * points XDG_RUNTIME_DIR into that directory, so the send folders arise there and not in the
 * user's runtime directory. rz_datei builds a data file with its control record, schreibe and lies
 * move raw bytes, and ScriptedPrompts collects the messages that would otherwise be shown. The
 * tests cover the classification, the status answers, a successful preparation and its repetition,
 * the refusals, and the program's end when the send folder is a link.
 */
#include "app/ControlFile.h"

#include "platform/ini.h"
#include "platform/prompt.h"
#include "tests/fixtures/fifo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the data is in the file before the
// code under test opens it. Binary mode keeps "\r\n" as written.
void schreibe(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// Returns the raw bytes, so that a copy can be compared with its source exactly.
std::string lies(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory whose "run" folder is the private temporary directory of the test.
struct Umgebung {
    // The name must differ from test to test, since the directory is wiped here and a shared one
    // would be pulled away from a test running in parallel.
    explicit Umgebung(const std::string& name) : d(fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name) {
        fs::remove_all(d);
        fs::create_directories(d / "run");
        ::chmod((d / "run").c_str(), 0700);
        // The old value is kept for the destructor. getenv's pointer may go stale with the setenv
        // below, so the text is copied first.
        if (const char* alt = std::getenv("XDG_RUNTIME_DIR"))
            m_alt = alt;
        ::setenv("XDG_RUNTIME_DIR", (d / "run").c_str(), 1);
    }
    ~Umgebung() {
        // An empty m_alt stands for a variable that was not set before, so it is removed again
        // rather than set to "".
        if (m_alt.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_alt.c_str(), 1);
    }
    fs::path sendeOrdner() const { return d / "run" / "trnvl" / kVddsSendOrdner; }
    fs::path d;
    std::string m_alt;
};

// A data file whose last 256 bytes are a control record with 2 invoices, batch 0815, 20240115.
std::string rz_datei(const std::string& stapel = "0815") {
    // These pieces fill the first 30 bytes (8 + 2 + 10 + 2 + 4 + 4), which puts the invoice count
    // "0002" at offset 30.
    std::string kontroll = "00123456"
                           "03"
                           "          "
                           "00"
                           "0000"
                           "0001";
    // After 4 + 11 + 5 more bytes the batch number starts at 50, and 4 + 12 later the date at 66.
    // A stapel that is not four characters long would shift the date.
    kontroll += "0002"
                "00000003000"
                "00003" +
                stapel +
                "PRAXIS      "
                "20240115";
    // 254 bytes and the closing "\r\n" make the 256 of the record; with the 256 filler bytes
    // before it the file has 512.
    kontroll.resize(254, ' ');
    return std::string(256, 'd') + kontroll + "\r\n";
}

} // namespace

TEST(ControlFile, Probe) {
    Umgebung u("controlfile_probe");
    struct Case {
        const char* inhalt; // nullptr: no file
        ControlFileKind art;
    };
    // The first row shows that a send outranks a recipient, the second that case and blanks around
    // '=' do not matter, the third that an empty Datei is passed over. An empty file is still
    // readable and so a plain request.
    const Case cases[] = {
        {nullptr, CONTROLFILE_NICHT_LESBAR},
        {"[SENDEN]\nDatei=x.001\n[RECHNUNGSEMPFAENGER]\nLASTNAME=Muster\n", CONTROLFILE_VDDS_SENDEN},
        {"[senden]\ndatei = x.001\n", CONTROLFILE_VDDS_SENDEN},
        {"[RECHNUNGSEMPFAENGER]\nLASTNAME=Muster\n[SENDEN]\nDatei=\n", CONTROLFILE_EMPFAENGER},
        {"[ANFRAGE]\nTEXT=x\n", CONTROLFILE_ANFRAGE},
        {"", CONTROLFILE_ANFRAGE},
    };
    for (const Case& c : cases) {
        fs::path p = u.d / "anfrage.ini";
        // Removes the file of the previous row; otherwise the row without a file would find one.
        fs::remove(p);
        if (c.inhalt)
            schreibe(p, c.inhalt);
        EXPECT_EQ(ProbeControlFile(p.string()), c.art) << (c.inhalt ? c.inhalt : "(none)");
    }
    EXPECT_EQ(ProbeControlFile(u.d.string()), CONTROLFILE_NICHT_LESBAR);
    // A FIFO named on the command line is no control file, and is refused without waiting.
    fixtures::Fifo fifo(u.d / "fifo.ini");
    ASSERT_TRUE(fifo.ok());
    // Starts with a value other than the expected one, so the last check fails if the probe never
    // assigned its result.
    ControlFileKind art = CONTROLFILE_ANFRAGE;
    EXPECT_TRUE(fifo.returns_within([&] { art = ProbeControlFile(fifo.str()); }));
    EXPECT_EQ(art, CONTROLFILE_NICHT_LESBAR);
}

TEST(ControlFile, StatusAnswers) {
    Umgebung u("controlfile_status");
    const std::string p = (u.d / "anfrage.ini").string();
    // ERRORTEXT is there beforehand with an old text: it must be emptied in its place, while
    // ERRORLEVEL and READY are appended. The key order checked below shows this.
    schreibe(p, "[RECHNUNGSEMPFAENGER]\r\nLASTNAME=Muster\r\n[STATUS]\r\nERRORTEXT=alt\r\n");
    WriteControlStatus(p, "0");
    EXPECT_EQ(platform::ini_get_keys(p, "STATUS"),
              (std::vector<std::string>{"ERRORTEXT", "ERRORLEVEL", "READY"}));
    EXPECT_EQ(platform::ini_get_string(p, "STATUS", "ERRORLEVEL", "?"), "0");
    EXPECT_EQ(platform::ini_get_string(p, "STATUS", "ERRORTEXT", "?"), "");
    EXPECT_EQ(platform::ini_get_string(p, "STATUS", "READY", "?"), "1");
    EXPECT_EQ(platform::ini_get_string(p, "RECHNUNGSEMPFAENGER", "LASTNAME", "?"), "Muster");

    // The intake's status in the send directory decides the answer.
    const fs::path send = u.d / "send";
    fs::create_directories(send);
    struct Case {
        const char* steuer; // nullptr: no tnvlabr.ini
        bool gesendet;
    };
    // Blanks around the 0 are accepted, but "00" is not, because the comparison is one of text and
    // not of numbers. A missing file counts as not sent.
    const Case cases[] = {
        {"[Rueckgabe]\r\nStatus= 0 \r\n", true},
        {"[Rueckgabe]\r\nStatus=-943\r\nError=x\r\n", false},
        {"[Rueckgabe]\r\nStatus=-1\r\n", false},
        {"[Rueckgabe]\r\nStatus=00\r\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        fs::remove(send / "tnvlabr.ini");
        if (c.steuer)
            schreibe(send / "tnvlabr.ini", c.steuer);
        EXPECT_EQ(ReportVddsSendResult(p, send.string() + "/"), c.gesendet)
            << (c.steuer ? c.steuer : "(none)");
        EXPECT_EQ(platform::ini_get_string(p, "STATUS", "ERRORLEVEL", "?"), c.gesendet ? "0" : "-1");
        EXPECT_EQ(platform::ini_get_string(p, "STATUS", "READY", "?"), "1");
    }
}

TEST(ControlFile, SendDirectoryIsPrepared) {
    Umgebung u("controlfile_prepare");
    schreibe(u.d / "RZ0815.001", rz_datei());
    const std::string p = (u.d / "vdds.ini").string();
    // The practice id of [PRAXIS] serves when [SENDEN] has none; attachment 3 is missing, so 4 is not read.
    schreibe(p, "[SENDEN]\r\nDatei=" + (u.d / "RZ0815.001").string() +
                    "\r\nANLAGE1=/praxis/a.tif\r\nANLAGE2=/praxis/b.pdf\r\nANLAGE4=/praxis/d.tif\r\n"
                    "[PRAXIS]\r\nPXID=123456\r\n");
    platform::ScriptedPrompts prompts;
    const std::string dir = PrepareVddsSend(p);
    // An empty list proves that the preparation went through without a message.
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(dir, (u.sendeOrdner() / "123456_0815").string() + "/");
    EXPECT_EQ(lies(fs::path(dir) / "RZ0815.001"), rz_datei());
    const fs::path steuer = fs::path(dir) / "tnvlabr.ini";
    // The keys come in the order of writing; ANLAGEN is last because the count is written after
    // the attachments.
    EXPECT_EQ(platform::ini_get_keys(steuer, "Einstellungen"),
              (std::vector<std::string>{"KUNDENNUMMER", "STAPELNUMMER", "DATUM", "RECHNUNGEN", "ANLAGEN"}));
    auto wert = [&](const char* s, const char* k) {
        // The default "<fehlt>" tells a missing key from one that is present but empty.
        return platform::ini_get_string(steuer, s, k, "<fehlt>");
    };
    EXPECT_EQ(wert("Einstellungen", "KUNDENNUMMER"), "123456");
    EXPECT_EQ(wert("Einstellungen", "STAPELNUMMER"), "0815");
    EXPECT_EQ(wert("Einstellungen", "DATUM"), "20240115");
    EXPECT_EQ(wert("Einstellungen", "RECHNUNGEN"), "0002");
    EXPECT_EQ(wert("Einstellungen", "ANLAGEN"), "2");
    EXPECT_EQ(platform::ini_get_keys(steuer, "Anlagen"),
              (std::vector<std::string>{"ANLAGE00001", "ANLAGE00002"}));
    EXPECT_EQ(wert("Anlagen", "ANLAGE00001"), "/praxis/a.tif [xxx],1");
    EXPECT_EQ(wert("Anlagen", "ANLAGE00002"), "/praxis/b.pdf [xxx],1");

    // A second preparation of the batch reuses the folder and starts a fresh control file.
    EXPECT_TRUE(platform::ini_write_string(steuer, "Rueckgabe", "Status", "-943"));
    schreibe(p, "[SENDEN]\r\nPXID=123456\r\nDatei=" + (u.d / "RZ0815.001").string() + "\r\n");
    EXPECT_EQ(PrepareVddsSend(p), dir);
    EXPECT_EQ(wert("Rueckgabe", "Status"), "<fehlt>");
    EXPECT_EQ(wert("Einstellungen", "ANLAGEN"), "0");
    // The second request names no attachments, so the [Anlagen] section of the first run must be
    // gone as well.
    EXPECT_EQ(platform::ini_get_sections(steuer), std::vector<std::string>{"Einstellungen"});
    // The mask limits the comparison to the permission bits; owner_all alone means mode 0700.
    EXPECT_EQ((fs::status(u.sendeOrdner()).permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST(ControlFile, PreparationRefusals) {
    Umgebung u("controlfile_refused");
    schreibe(u.d / "RZ0815.001", rz_datei());
    // One byte less than the control record needs.
    schreibe(u.d / "kurz.001", std::string(255, 'x'));
    // Four characters, so the record keeps its layout and just the digit check can refuse it.
    schreibe(u.d / "RZ9999.001", rz_datei("0/.."));
    const std::string rz = (u.d / "RZ0815.001").string();
    struct Case {
        std::string inhalt;
        std::string meldung;
    };
    // Each row fails at a later check than the ones before it or in another way at the same check.
    // The numbers after "Fehler:" are the exception causes: 2 for the missing file, 5 for the one
    // that is too short.
    const Case cases[] = {
        {"[SENDEN]\r\nDatei=" + rz + "\r\n",
         "Die Kundennummer konnte aus der VDDS-Datei nicht ermittelt werden!"},
        {"[SENDEN]\r\nPXID=../12\r\nDatei=" + rz + "\r\n",
         "Die Kundennummer konnte aus der VDDS-Datei nicht ermittelt werden!"},
        {"[SENDEN]\r\nPXID=12 34\r\nDatei=" + rz + "\r\n",
         "Die Kundennummer konnte aus der VDDS-Datei nicht ermittelt werden!"},
        {"[SENDEN]\r\nPXID=1234\r\n",
         "Der Name der RZ-Datei konnte aus der VDDS-Datei nicht ermittelt werden!"},
        {"[SENDEN]\r\nPXID=1234\r\nDatei=" + (u.d / "fehlt.001").string() + "\r\n",
         "Fehler beim Lesen der RZ-Datei von " + (u.d / "fehlt.001").string() + "\nFehler: 2"},
        {"[SENDEN]\r\nPXID=1234\r\nDatei=" + (u.d / "kurz.001").string() + "\r\n",
         "Fehler beim Lesen der RZ-Datei von " + (u.d / "kurz.001").string() + "\nFehler: 5"},
        {"[SENDEN]\r\nPXID=1234\r\nDatei=" + (u.d / "RZ9999.001").string() + "\r\n",
         "Die Stapelnummer konnte aus der RZ-Datei " + (u.d / "RZ9999.001").string() +
             " nicht ermittelt werden!"},
    };
    for (const Case& c : cases) {
        const std::string p = (u.d / "vdds.ini").string();
        schreibe(p, c.inhalt);
        // Fresh for each row, so the count of messages starts at zero.
        platform::ScriptedPrompts prompts;
        EXPECT_EQ(PrepareVddsSend(p), "") << c.inhalt;
        // ASSERT leaves the test here, since the lines below index the first message.
        ASSERT_EQ(prompts.shown().size(), 1u) << c.inhalt;
        EXPECT_EQ(prompts.shown()[0].text, c.meldung);
        EXPECT_EQ(prompts.shown()[0].caption, "tarnovel");
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
    }
    EXPECT_FALSE(fs::exists(u.sendeOrdner())); // nothing made for a refused control file
}

TEST(ControlFile, SendFolderBehindALinkEndsTheProgram) {
    Umgebung u("controlfile_link");
    // Shows first that the same call succeeds with an ordinary folder, so the exit below is due to
    // the link.
    EXPECT_EQ(CreateSendTempDir("123456_0815"), (u.sendeOrdner() / "123456_0815").string() + "/");
    fs::remove_all(u.sendeOrdner());
    fs::create_directories(u.d / "fremd");
    fs::create_directory_symlink(u.d / "fremd", u.sendeOrdner());
    // EXPECT_EXIT runs the call in a child process, so std::exit does not end the test run; the
    // pattern is matched against the child's stderr.
    EXPECT_EXIT(CreateSendTempDir("123456_0815"), testing::ExitedWithCode(1),
                "Das Verzeichnis: .*tarnovel_RZClientSend konnte nicht erzeugt werden.");
    // Nothing may have been created through the link in the foreign folder.
    EXPECT_TRUE(fs::is_empty(u.d / "fremd"));
}
