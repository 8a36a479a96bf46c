#include "client/ScanProcess.h"

#include "model/test_support.h"
#include "tests/fixtures/sane_test_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace scanning;
using Clock = std::chrono::steady_clock;

namespace {

std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Scans on SANE's test devices: the scan program inherits the private configuration.
class ScanInProcess : public ::testing::Test {
protected:
    ScanInProcess() : m_dir(test_support::scratch("scanproc_" + testName())), m_backend(m_dir / "sane") {}
    fs::path m_dir;
    fixtures::SaneTestBackend m_backend;
};

ScanSettings small(int dpi = 10) {
    ScanSettings s;
    s.xResolution = dpi;
    s.yResolution = dpi;
    s.pixelType = 1;
    return s;
}

// A slow page: every read of 16 bytes waits 200 ms, so the whole page would take minutes.
const DeviceOptions kLangsam = {{"read-limit", "yes"},
                                {"read-limit-size", "16"},
                                {"read-delay", "yes"},
                                {"read-delay-duration", "200000"}};

// A stand-in scan program from a shell script, for programs that misbehave.
struct FakeProgram {
    explicit FakeProgram(const fs::path& dir, const std::string& body) {
        const fs::path p = dir / "fake_scan.sh";
        test_support::write_file(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0700);
        s_scanProgram = p.string();
    }
    ~FakeProgram() { s_scanProgram.clear(); }
};

} // namespace

TEST_F(ScanInProcess, ScansAPageAndReportsTheDevice) {
    ScanProcess scan;
    ASSERT_TRUE(scan.start("test:1", small()));
    EXPECT_FALSE(scan.start("test:1", small())); // one scan at a time
    const ScanResult r = scan.wait();
    ASSERT_EQ(r.status, ScanStatus::ok) << r.message;
    EXPECT_EQ(r.device.name, "test:1");
    EXPECT_FALSE(r.device.vendor.empty());
    EXPECT_EQ(r.image.channels, 1);
    EXPECT_EQ(r.image.pixels.size(), std::size_t(r.image.width) * std::size_t(r.image.height));
    EXPECT_FALSE(r.image.empty());

    ASSERT_TRUE(scan.start("test:99", small())); // a device SANE does not have
    const ScanResult fehl = scan.wait();
    EXPECT_EQ(fehl.status, ScanStatus::failed);
    EXPECT_NE(fehl.code, 0);

    // The device of the last scan while SANE offers it, else the first, chosen by the scan itself.
    for (const auto& [letztes, erwartet] :
         {std::pair{"test:1", "test:1"}, {"test:99", "test:0"}, {"", "test:0"}}) {
        ASSERT_TRUE(scan.start(letztes, small(), {}, DeviceChoice::or_first));
        const ScanResult r2 = scan.wait();
        ASSERT_EQ(r2.status, ScanStatus::ok) << letztes << ": " << r2.message;
        EXPECT_EQ(r2.device.name, erwartet) << letztes;
    }

    const std::vector<DeviceInfo> geraete = list_devices_isolated();
    ASSERT_EQ(geraete.size(), 2u);
    EXPECT_EQ(geraete[0].name, "test:0");
}

TEST_F(ScanInProcess, CancelledInTheMiddleOfAPageThirtyTimesWithoutAHang) {
    // In one process, a backend stopped in the middle of a page hung about one time in thirty.
    for (int i = 1; i <= 30; ++i) {
        SCOPED_TRACE(i);
        ScanProcess scan;
        ASSERT_TRUE(scan.start("test:0", small(150), kLangsam));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 10 * (i % 7)));
        EXPECT_FALSE(scan.finished());
        const auto vorher = Clock::now();
        scan.cancel();
        const ScanResult r = scan.wait();
        EXPECT_EQ(r.status, ScanStatus::cancelled);
        EXPECT_TRUE(r.image.empty());
        EXPECT_LT(Clock::now() - vorher, ScanProcess::s_answerTime + std::chrono::seconds(2));
    }
}

// True once the process has ended, waiting at most limit for it.
bool endet(int pid, std::chrono::milliseconds limit) {
    const auto bis = Clock::now() + limit;
    while (::kill(pid, 0) == 0) {
        if (Clock::now() > bis)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(ScanInProcess, AProgramThatFailsIsEndedAndToldApart) {
    struct Case {
        const char* name;
        std::string skript; // empty: no program at all
        bool abbrechen;
        ScanStatus status;
        ProgramFailure art;
        int detail;
    } cases[] = {
        // Ignores the cancel and its input, as a program stuck in a backend does.
        {"deaf after the cancel",
         "echo $$ > \"$0.pid\"\ntrap '' TERM\nwhile :; do printf .; sleep 0.1; done\n", true,
         ScanStatus::cancelled, ProgramFailure::none, 0},
        // Not a sign for longer than a scan may take.
        {"silent", "echo $$ > \"$0.pid\"\nexec sleep 60\n", false, ScanStatus::failed, ProgramFailure::silent,
         1},
        // Ends without an answer.
        {"gone", "echo $$ > \"$0.pid\"\nprintf '..'\nexit 3\n", false, ScanStatus::failed,
         ProgramFailure::exited, 3},
        // Ended from outside, as the system does to a program out of memory.
        {"killed", "echo $$ > \"$0.pid\"\nprintf '..'\nkill -9 $$\n", false, ScanStatus::failed,
         ProgramFailure::killed, 9},
        // Answers with bytes of another form.
        {"garbage", "echo $$ > \"$0.pid\"\nprintf 'HTTP/1.1 200 OK\\n'\nexec sleep 60\n", false,
         ScanStatus::failed, ProgramFailure::garbage, 0},
        {"missing", "", false, ScanStatus::failed, ProgramFailure::not_started, 0},
    };
    const auto stille = ScanProcess::s_silenceTime;
    const auto antwort = ScanProcess::s_answerTime;
    ScanProcess::s_silenceTime = std::chrono::milliseconds(700);
    ScanProcess::s_answerTime = std::chrono::milliseconds(500);
    std::set<std::string> texte;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProgram programm(m_dir, c.skript);
        if (c.skript.empty())
            s_scanProgram = (m_dir / "kein_scan_programm").string();
        const fs::path pidDatei = m_dir / "fake_scan.sh.pid";
        fs::remove(pidDatei);
        ScanProcess scan;
        const auto vorher = Clock::now();
        ASSERT_TRUE(scan.start("test:0", small()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.abbrechen)
            scan.cancel();
        const ScanResult r = scan.wait();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.program, c.art);
        EXPECT_EQ(r.programDetail, c.detail);
        EXPECT_LT(Clock::now() - vorher, std::chrono::seconds(5));
        if (c.status == ScanStatus::failed) {
            const std::string text = failure_text(r);
            EXPECT_EQ(text.find("(Fehler"), std::string::npos) << text;
            EXPECT_TRUE(texte.insert(text).second) << "told like another failure: " << text;
            if (c.art == ProgramFailure::not_started) {
                EXPECT_NE(text.find(s_scanProgram), std::string::npos) << text;
            }
        }
        if (c.skript.empty())
            continue;
        ASSERT_TRUE(fs::exists(pidDatei));
        const int pid = std::stoi(test_support::read_file(pidDatei));
        EXPECT_TRUE(endet(pid, ScanProcess::s_answerTime + std::chrono::seconds(2)))
            << "the program still runs";
    }
    ScanProcess::s_silenceTime = stille;
    ScanProcess::s_answerTime = antwort;
}

TEST_F(ScanInProcess, TheWindowNeverWaitsForTheProgramToEnd) {
    // Answers, then lingers without reading its input, as a backend slow to close its device does.
    FakeProgram programm(m_dir,
                         "echo $$ > \"$0.pid\"\nprintf 'R 2 4 0 0 0 0 0 0 0 0 0 0\\n'\ntrap '' TERM HUP\n"
                         "exec sleep 30\n");
    const auto antwort = ScanProcess::s_answerTime;
    ScanProcess::s_answerTime = std::chrono::milliseconds(1500);
    const auto laengster = std::chrono::milliseconds(300);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        fs::remove(m_dir / "fake_scan.sh.pid");
        auto dauer = Clock::duration::zero();
        auto scan = std::make_unique<ScanProcess>();
        ASSERT_TRUE(scan->start("test:0", small()));
        // The window's poll: every call returns at once, also the one that reads the answer.
        bool fertig = false;
        for (int k = 0; k < 500 && !fertig; ++k) {
            const auto t = Clock::now();
            fertig = scan->finished();
            dauer = std::max(dauer, Clock::now() - t);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fertig);
        auto t = Clock::now();
        const ScanResult r = scan->wait();
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.program, ProgramFailure::none);
        dauer = std::max(dauer, Clock::now() - t);
        t = Clock::now();
        scan.reset();
        dauer = std::max(dauer, Clock::now() - t);
        EXPECT_LT(dauer, laengster);
        const int pid = std::stoi(test_support::read_file(m_dir / "fake_scan.sh.pid"));
        // Given its time to end, then ended.
        EXPECT_EQ(::kill(pid, 0), 0) << "ended before its time";
        EXPECT_TRUE(endet(pid, ScanProcess::s_answerTime + std::chrono::seconds(2)));
    }
    ScanProcess::s_answerTime = antwort;
}

TEST(ScanProtocol, AnswersReadBackWholeAndOnlyWhenWhole) {
    ScanResult r;
    r.status = ScanStatus::ok;
    r.image.width = 3;
    r.image.height = 2;
    r.image.channels = 1;
    r.image.dpi = 150;
    r.image.pixels = {0, 1, 2, 3, '\n', 5};
    r.device = {"test:0", "Noname", "frontend-tester", "virtual device"};
    const std::string bytes = "..." + encode_result(r);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ScanResult teil;
        ASSERT_EQ(decode_result(bytes.substr(0, n), teil), 0) << n;
    }
    ScanResult zurueck;
    ASSERT_EQ(decode_result(bytes, zurueck), 1);
    EXPECT_EQ(zurueck.image.pixels, r.image.pixels);
    EXPECT_EQ(zurueck.image.dpi, 150);
    EXPECT_EQ(zurueck.device.model, "frontend-tester");
    EXPECT_EQ(zurueck.device.type, "virtual device");

    ScanResult fehl;
    EXPECT_EQ(decode_result("X 1 2\n", fehl), -1);
    EXPECT_EQ(decode_result("R 0 0 3 2 1 0 5 0 0 0 0 0\n12345", fehl), -1); // pixels do not fill the page
    EXPECT_EQ(decode_result("R 0 0 x\n", fehl), -1);

    std::vector<DeviceInfo> geraete;
    ASSERT_EQ(decode_devices(encode_devices({{"a:1", "V", "M", "T"}, {"b", "", "", ""}}), geraete), 1);
    ASSERT_EQ(geraete.size(), 2u);
    EXPECT_EQ(geraete[1].name, "b");
    EXPECT_EQ(decode_devices(encode_devices({}), geraete), 1);
    EXPECT_TRUE(geraete.empty());

    std::string device;
    DeviceChoice choice = DeviceChoice::exact;
    ScanSettings s;
    DeviceOptions o;
    ASSERT_TRUE(parse_scan_arguments(scan_arguments("test:0", DeviceChoice::or_first, small(150), kLangsam),
                                     device, choice, s, o));
    EXPECT_EQ(device, "test:0");
    EXPECT_EQ(choice, DeviceChoice::or_first);
    EXPECT_EQ(s.xResolution, 150);
    EXPECT_EQ(s.pixelType, 1);
    EXPECT_EQ(o, kLangsam);
}
