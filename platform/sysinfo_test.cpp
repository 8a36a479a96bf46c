/*
 * Checks the system queries against small files written for the purpose, so that the results do
 * not depend on the machine's own tables. The kernel release and the affinity mask cannot be
 * replaced by a file: the one is read with uname and appended to the expected text, the other is
 * changed for a single thread.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/utsname.h>
#include <thread>

namespace {

// Writes content to a file in an emptied directory and returns its path; a second call with the
// same test name replaces the first file. The temporary stream is closed at the end of its
// statement, so the content is on file before the path is used.
std::filesystem::path scratch_file(const std::string& test, const std::string& content) {
    auto dir = std::filesystem::path(TRNVL_TEST_BINARY_DIR) / "tmp" / test;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file", std::ios::binary) << content;
    return dir / "file";
}

std::string kernel() {
    struct utsname u {};
    ::uname(&u);
    return u.release;
}

} // namespace

TEST(SysInfo, OsVersionText) {
    struct Case {
        const char* content;
        const char* text;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", "A \"quoted\" name"},
        {"garbage\n", "Linux"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::os_version_text(scratch_file("sysinfo_os", c.content)),
                  std::string(c.text) + " " + kernel())
            << c.content;
    EXPECT_EQ(platform::os_version_text("/nonexistent/os-release"), "Linux " + kernel());
}

TEST(SysInfo, DefaultRouteInterface) {
    // One row for each condition: eth1 is up but leads to a single network, wlan0 has the default
    // destination but flags 2 without the up bit, eth0 has flags 3 and matches.
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0100A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(platform::default_route_interface(scratch_file("sysinfo_route", table)), "eth0");
    EXPECT_EQ(platform::default_route_interface(scratch_file("sysinfo_route", "Iface\tDestination\n")), "");
    EXPECT_EQ(platform::default_route_interface("/nonexistent/route"), "");
}

TEST(UsableProcessors, FollowTheAffinityMask) {
    const unsigned alle = platform::usable_processors();
    EXPECT_GE(alle, 1u);
    EXPECT_LE(alle, std::max(1u, std::thread::hardware_concurrency()));
    // A thread pinned to one processor (as taskset pins a program) may use that one alone.
    unsigned gepinnt = 0;
    // The mask is changed inside a thread of its own, so the test's main thread keeps its
    // processors. If pinning fails, gepinnt stays 0 and the expectation below reports it.
    std::thread([&] {
        cpu_set_t einer;
        CPU_ZERO(&einer);
        CPU_SET(static_cast<int>(::sched_getcpu()), &einer);
        if (::sched_setaffinity(0, sizeof einer, &einer) == 0)
            gepinnt = platform::usable_processors();
    }).join();
    EXPECT_EQ(gepinnt, 1u);
}
