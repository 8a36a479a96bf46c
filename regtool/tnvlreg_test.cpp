/*
 * Checks the settings tool from both sides: in-process, through Run and the profile helpers, and
 * as the built program with its real exit status. A test creates a TestProfile under a name of its
 * own, fills it with the client's settings and, where needed, lays a request file into the
 * profile's directory. The tool reads both and writes its answer into that same request file,
 * which the tests read back key by key or byte for byte. The profile has to exist before the tool
 * runs, because the settings are the state that test and tool share.
 */
#include "regtool/tnvlreg.h"

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "regtool/test_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// From run() the code keeps its sign, such as -1. From run_program() it is a process exit status,
// so the same failure reads 255.
struct Result {
    int code;
    std::string out, err;
};

Result run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = tnvlreg::Run(args, out, err);
    return {code, out.str(), err.str()};
}

std::string answer(const fs::path& request, const char* key) {
    return platform::ini_get_string(request, "Status_Request", key, "<none>");
}

// An installed client with one billing directory.
void install(const TestProfile& p) {
    // Kundennummer is left out on purpose of the tests: without one in the request either, the
    // answer names customer 000000.
    p.set("General", "ClientPath", "/opt/tarnovel/bin/trnvl_cl");
    p.set("Abrechnungsversand", "spooldir", "/srv/praxis/abrechnung");
    p.set("Abrechnungsversand", "file_filter", "*.CHZ");
}

// Compared as a whole, version and line ends included, both in-process and against the program's
// output file, so a change to the usage text has to be made here too.
const char* const kUsage = "\ntarnovel-Konfigurationsschnittstelle V.4.1.0 (Build 1001)\n\n"
                           "Aufruf:                      \ttnvlreg /ini <iniDateiname>\n\n"
                           "Rueckgabewert/Errorlevel <0 :\tFehler / Text nach stderr \n"
                           "Unter Linux erscheinen die Errorlevel -1, -2 und -3 als Exit-Status 255, 254 "
                           "und 253.\n";

} // namespace

TEST(Tnvlreg, CommandLine) {
    TestProfile p("tnvlreg_cmdline");
    install(p);
    std::string req = (p.dir / "req.ini").string();
    // The option's case does not matter, but its length does for /ini: "/inix" is refused. For /w
    // the beginning is enough, so "/Wirgendwas" prints the path, while a further argument after it
    // is a usage error.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{}, -3, kUsage},
        {{"/ini"}, -3, kUsage},
        {{"/ini", req, req}, -3, kUsage},
        {{"/W", "x"}, -3, kUsage},
        {{"/setup"}, -3, kUsage},
        {{"/inix", req}, -3, kUsage},
        {{"/w"}, 0, "/opt/tarnovel/bin/trnvl_cl\n"},
        {{"/Wirgendwas"}, 0, "/opt/tarnovel/bin/trnvl_cl\n"},
        {{"/ini", req}, 0, ""},
        {{"/InI", req}, 0, ""},
    };
    for (const auto& c : cases) {
        // The first row has no args[0] to show in a failure message.
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        // Even a wrong command line leaves standard error empty: the usage text goes to standard
        // output and the code alone reports the error.
        EXPECT_EQ(r.err, "") << shown;
    }
    // The /ini rows created this file; it did not exist before them.
    EXPECT_EQ(answer(req, "Kundennummer"), "000000");
}

TEST(Tnvlreg, MissingClientSettingsLeaveTheRequestUntouched) {
    TestProfile p("tnvlreg_missing");
    p.set("Abrechnungsversand", "spooldir", "/srv/x"); // no General section: not installed
    fs::path req = p.dir / "req.ini";
    std::ofstream(req) << "[Status_Request]\r\nKundennummer=4711\r\n";
    Result r = run({"/ini", req.string()});
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.err, "Fehler: tarnovel ist nicht korrekt installiert!\n");
    // Compared byte for byte, so that a rewrite with the same values but another layout would be
    // noticed too.
    EXPECT_EQ(platform::read_file(req), "[Status_Request]\r\nKundennummer=4711\r\n");

    Result w = run({"/W"}); // the path is printed whatever is installed
    EXPECT_EQ(w.code, 0);
    EXPECT_EQ(w.out, "\n");
}

TEST(Tnvlreg, CustomerAndNextBatchNumber) {
    // A number named in the request wins and is padded to six digits, even if the client does not
    // list it. Otherwise the first listed customer is answered, but with several listed the batch
    // number stays 1: 000123 with last batch 41 gives 1, not 42. A leading "~" counts as no
    // number. For 99999999999 the expected 3648 fits a value held at 2147483647, whose last four
    // digits plus one are 3648; cutting it to 32 bits would lead to 2192.
    struct Case {
        const char* name;
        const char* requested; // nullptr: the request names no customer
        const char* customers;
        std::vector<std::pair<std::string, std::string>> stapel; // customer text -> last batch
        const char* kunde;
        const char* naechste;
    } cases[] = {
        {"explicit, padded", "4711", "", {{"004711", "9997"}}, "004711", "9998"},
        {"9998 wraps to 1", "4711", "", {{"004711", "9998"}}, "004711", "1"},
        {"9999 wraps to 1", "004711", "", {{"004711", "9999"}}, "004711", "1"},
        {"never sent", "4711", "000123", {}, "004711", "1"},
        {"explicit among several", "456", "000123;000456", {{"000456", "12"}}, "000456", "13"},
        {"the one customer", nullptr, "000123", {{"000123", "41"}}, "000123", "42"},
        {"several customers", nullptr, "000123;000456", {{"000123", "41"}}, "000123", "1"},
        {"no customer", nullptr, "", {}, "000000", "1"},
        {"marked absent", "~4711", "000123", {{"000123", "7"}}, "000123", "8"},
        {"beyond 32 bits", "4711", "", {{"004711", "99999999999"}}, "004711", "3648"},
        {"negative, counted on with its sign", "4711", "", {{"004711", "-5"}}, "004711", "-4"},
    };
    for (const auto& c : cases) {
        // The row's index, taken from its address, gives each row its own profile, so no batch
        // number of an earlier row is found. This needs c to be a reference, not a copy.
        TestProfile p(std::string("tnvlreg_batch_") + std::to_string(&c - cases));
        install(p);
        p.set("General", "Kundennummer", c.customers);
        for (const auto& [kunde, nr] : c.stapel) {
            // The key carries the padded number: a request for "4711" finds its batch only under
            // "004711:last_stapel".
            p.set("Abrechnungsversand", kunde + ":last_stapel", nr);
            p.set("Abrechnungsversand", kunde + ":last_send", "20261201:101500");
        }
        fs::path req = p.dir / "req.ini";
        std::ofstream f(req);
        f << "[Setup]\r\nProgramm=PVS\r\n";
        if (c.requested)
            f << "[Status_Request]\r\nKundennummer=" << c.requested << "\r\n";
        // Closed before the run, since buffered text would not yet be in the file the tool reads.
        f.close();
        Result r = run({"/ini", req.string()});
        ASSERT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(answer(req, "Kundennummer"), c.kunde) << c.name;
        EXPECT_EQ(answer(req, "AktuelleStapelnummer"), c.naechste) << c.name;
        // One entry at most per row, so the first is enough. The date is expected even where
        // several customers make the batch number 1.
        bool sent = !c.stapel.empty() && c.stapel[0].first == c.kunde;
        EXPECT_EQ(answer(req, "LetztesVersendeDatum"), sent ? "20261201:101500" : "") << c.name;
        EXPECT_EQ(platform::ini_get_string(req, "Setup", "Programm", ""), "PVS") << c.name;
    }
}

TEST(Tnvlreg, AnswersTheDirectoryTheDefaultAsFallbackAndTheFilter) {
    TestProfile p("tnvlreg_dir");
    install(p);
    fs::path req = p.dir / "req.ini";
    ASSERT_EQ(run({"/ini", req.string()}).code, 0);
    // The file is new here, so this fixes the order of the keys, the CRLF line ends and both
    // spellings of the directory key, which carry the same value.
    EXPECT_EQ(platform::read_file(req), "[Status_Request]\r\n"
                                        "Kundennummer=000000\r\n"
                                        "Abrechnungsverzeichniss=/srv/praxis/abrechnung\r\n"
                                        "Abrechnungsverzeichnis=/srv/praxis/abrechnung\r\n"
                                        "Abrechnungsdateifilter=*.CHZ\r\n"
                                        "AktuelleStapelnummer=1\r\n"
                                        "LetztesVersendeDatum=\r\n");

    // An empty spooldir counts like none and lets the default through. The second run replaces the
    // values in the same request file.
    p.set("Abrechnungsversand", "spooldir", "");
    p.set("Abrechnungsversand", "DefaultSpooldir", "/srv/standard");
    ASSERT_EQ(run({"/ini", req.string()}).code, 0);
    EXPECT_EQ(answer(req, "Abrechnungsverzeichnis"), "/srv/standard");
    EXPECT_EQ(answer(req, "Abrechnungsverzeichniss"), "/srv/standard");
}

TEST(Tnvlreg, RegistersTheBillingDirectoryOnlyInAnExistingSection) {
    {
        TestProfile p("tnvlreg_register");
        install(p);
        fs::path req = p.dir / "req.ini";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the tool starts.
        std::ofstream(req) << "[Setup]\r\nRegisterSpooldir=/srv/neu\r\n";
        Result r = run({"/ini", req.string()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(p.get("Abrechnungsversand", "spooldir"), "/srv/neu");
        EXPECT_EQ(answer(req, "Abrechnungsverzeichnis"), "/srv/neu");

        // The "~" marks the entry as absent here as well: nothing is registered and the directory
        // from the first run stays.
        std::ofstream(req) << "[Setup]\r\nRegisterSpooldir=~/srv/anders\r\n";
        EXPECT_EQ(run({"/ini", req.string()}).code, 0);
        EXPECT_EQ(p.get("Abrechnungsversand", "spooldir"), "/srv/neu");
    }
    {
        TestProfile p("tnvlreg_register_refused");
        // General alone makes the client count as installed, so the run gets as far as registering
        // and fails only at the missing section, which must not be created. The code stays 0
        // because the answer itself could be written.
        p.set("General", "Kundennummer", "000123");
        fs::path req = p.dir / "req.ini";
        std::ofstream(req) << "[Setup]\r\nRegisterSpooldir=/srv/neu\r\n";
        Result r = run({"/ini", req.string()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "Unbekannter Fehler: Setzen des Abrechnungsverzeichnisses gescheitert!\n");
        EXPECT_FALSE(p.has_section("Abrechnungsversand"));
        EXPECT_EQ(answer(req, "Kundennummer"), "000123"); // the answer is still written
        EXPECT_EQ(answer(req, "Abrechnungsverzeichnis"), "");
    }
}

TEST(Tnvlreg, AnAnswerThatCannotBeWrittenEndsWithAnErrorCode) {
    TestProfile p("tnvlreg_unwritable");
    install(p);
    // The folder "fehlt" is never created, so the request file cannot be opened for writing.
    std::string req = (p.dir / "fehlt" / "req.ini").string();
    Result r = run({"/ini", req});
    EXPECT_EQ(r.code, -2);
    EXPECT_EQ(r.err, "tarnovel-Konfigurationsschnittstelle: Fehler bei Zugriff auf Profile-Datei: \"" + req +
                         "\"\n");
    EXPECT_FALSE(fs::exists(req));
}

TEST(Tnvlreg, ProfileHelpers) {
    TestProfile p("tnvlreg_helpers");
    // No section exists yet, so both reads return their defaults and the write is refused.
    EXPECT_EQ(tnvlreg::ReadProfileValue("General", "Kundennummer", "def"), "def");
    EXPECT_EQ(tnvlreg::ReadProfileNumber("General", "Zahl", 7u), 7u);
    EXPECT_EQ(tnvlreg::CountCustomers(), 0);
    EXPECT_FALSE(tnvlreg::WriteProfileValue("General", "x", "y"));
    // Splits into "000123", "", "000456" and "": the two empty entries are not counted.
    p.set("General", "Kundennummer", "000123;;000456;");
    EXPECT_EQ(tnvlreg::CountCustomers(), 2);
    EXPECT_EQ(tnvlreg::ReadProfileValue("General", "fehlt", "def"), ""); // the section opens: no default
    // As with texts, the default stands for a missing section only; a missing key in an existing
    // one reads as 0, not 7.
    EXPECT_EQ(tnvlreg::ReadProfileNumber("General", "fehlt", 7u), 0u);
    // Section names are found regardless of case: the value lands in "General".
    EXPECT_TRUE(tnvlreg::WriteProfileValue("general", "x", "y"));
    EXPECT_EQ(p.get("General", "x"), "y");
}

namespace {

// Runs the real program; its exit status, standard output and standard error.
Result run_program(const fs::path& dir, const std::vector<std::string>& args) {
    // The first entry is the program's own name, which main skips before it calls Run.
    std::vector<std::string> argv = {"tnvlreg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::error_code ec;
    pid_t pid = platform::spawn_process(TNVLREG_PROGRAM, argv, ec, {dir / "out", dir / "err", false});
    // -1000 lies outside the range of an exit status, so a failed start cannot pass for an answer
    // of the tool.
    if (pid < 0)
        return {-1000, "", ec.message()};
    // The output files are complete only once the process has ended, so the wait comes before the
    // reads.
    int code = platform::wait_process(pid);
    return {code, platform::read_file(dir / "out"), platform::read_file(dir / "err")};
}

} // namespace

TEST(TnvlregProgram, ExitStatus) {
    TestProfile p("tnvlreg_exit");
    std::string req = (p.dir / "req.ini").string();
    EXPECT_EQ(run_program(p.dir, {"/ini", req}).code, 255); // -1: not installed
    install(p);
    Result ok = run_program(p.dir, {"/ini", req});
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(answer(req, "Abrechnungsverzeichnis"), "/srv/praxis/abrechnung");
    EXPECT_EQ(run_program(p.dir, {"/ini", (p.dir / "fehlt" / "r.ini").string()}).code, 254);
    Result usage = run_program(p.dir, {"/x"});
    EXPECT_EQ(usage.code, 253);
    EXPECT_EQ(usage.out, kUsage);
}

TEST(TnvlregProgram, WritesBesideTheClientWithoutLosingItsValues) {
    TestProfile p("tnvlreg_concurrent");
    install(p);
    constexpr int kTools = 12, kClientWrites = 150;
    std::set<std::string> registered;
    std::vector<pid_t> tools;
    // Works on p by reference while the tools run; it is joined below before the values are
    // checked.
    std::thread client([&] {
        // The client writing its own values into the same section meanwhile.
        for (int i = 0; i < kClientWrites; ++i)
            p.set("Abrechnungsversand", "wert" + std::to_string(i), std::to_string(i));
    });
    for (int i = 0; i < kTools; ++i) {
        // A folder per tool keeps request and output files apart, so the settings are the only
        // thing the processes compete for.
        fs::path d = p.dir / ("tool" + std::to_string(i));
        fs::create_directories(d);
        std::string dir = "/srv/dir" + std::to_string(i);
        registered.insert(dir);
        std::ofstream(d / "req.ini") << "[Setup]\r\nRegisterSpooldir=" << dir << "\r\n";
        std::error_code ec;
        pid_t pid = platform::spawn_process(TNVLREG_PROGRAM, {"tnvlreg", "/ini", (d / "req.ini").string()},
                                            ec, {d / "out", d / "err", false});
        ASSERT_GT(pid, 0) << ec.message();
        tools.push_back(pid);
    }
    client.join();
    for (pid_t pid : tools)
        EXPECT_EQ(platform::wait_process(pid), 0);
    // If a tool wrote back an older state of the section, values the client had stored meanwhile
    // would be missing here.
    for (int i = 0; i < kClientWrites; ++i)
        EXPECT_EQ(p.get("Abrechnungsversand", "wert" + std::to_string(i)), std::to_string(i));
    // Which tool writes last is open, so any of the twelve directories is right; the installed
    // "/srv/praxis/abrechnung" is not in the set and would fail.
    EXPECT_EQ(registered.count(p.get("Abrechnungsversand", "spooldir")), 1u);
    EXPECT_EQ(p.get("Abrechnungsversand", "file_filter"), "*.CHZ");
    // Each tool must also have read whole settings amid the writes: an empty filter here would
    // mean it saw the section half written.
    for (int i = 0; i < kTools; ++i) {
        fs::path req = p.dir / ("tool" + std::to_string(i)) / "req.ini";
        EXPECT_EQ(answer(req, "Abrechnungsdateifilter"), "*.CHZ");
        EXPECT_EQ(answer(req, "AktuelleStapelnummer"), "1");
    }
}
