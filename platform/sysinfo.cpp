/*
 * Turns plain Linux sources, an os-release file, the kernel's route table and the scheduler's
 * affinity mask, into one short answer each. The three public functions share no state and read
 * their source anew on each call. None of them reports an error: a source that cannot be read
 * leads to a fallback value, which is "Linux" as the system name, an empty interface name or the
 * machine's processor count.
 */
#include "platform/sysinfo.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

namespace platform {

namespace {

// One os-release value: optional double or single quotes, backslash escapes inside double quotes.
std::string unquote(std::string v) {
    // The length test comes first: a lone quote character would otherwise count as both opening
    // and closing quote.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        char q = v.front();
        v = v.substr(1, v.size() - 2);
        if (q == '"') {
            std::string out;
            for (std::size_t i = 0; i < v.size(); ++i) {
                // A backslash as the last character has nothing to escape and stays in the value.
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                out += v[i];
            }
            v = out;
        }
    }
    return v;
}

} // namespace

std::string os_version_text(const std::filesystem::path& osRelease) {
    std::map<std::string, std::string> values;
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // Split at the first '=', so later ones stay in the value; a repeated key overwrites the
        // earlier one.
        values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    std::string text = values["PRETTY_NAME"];
    if (text.empty()) {
        text = values["NAME"];
        if (!values["VERSION"].empty())
            text += (text.empty() ? "" : " ") + values["VERSION"];
    }
    if (text.empty())
        text = "Linux";
    // The text travels in a form value: no control characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    struct utsname u {};
    if (::uname(&u) == 0)
        text += std::string(" ") + u.release;
    return text;
}

std::string default_route_interface(const std::filesystem::path& routeTable) {
    std::ifstream in(routeTable);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        const unsigned long kRouteUp = 0x1;
        if (destination == "00000000" && mask == "00000000" &&
            (std::strtoul(flags.c_str(), nullptr, 16) & kRouteUp))
            return iface;
    }
    return {};
}

unsigned usable_processors() {
    cpu_set_t maske;
    CPU_ZERO(&maske);
    // Process id 0 means the calling thread, so a thread with a narrower mask gets its own count.
    if (::sched_getaffinity(0, sizeof maske, &maske) == 0 && CPU_COUNT(&maske) > 0)
        return static_cast<unsigned>(CPU_COUNT(&maske));
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace platform
