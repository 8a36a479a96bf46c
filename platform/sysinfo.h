#pragma once
// What the system tells about itself: for the login form the operating system's name and the
// network connection in use; for the loads the processors this process may run on.

#include <filesystem>
#include <string>

namespace platform {

// "PRETTY_NAME" of an os-release file (else NAME and VERSION, else "Linux"), followed by a blank
// and the kernel release.
std::string os_version_text(const std::filesystem::path& osRelease = "/etc/os-release");

// Interface of the default route in a /proc/net/route table; empty when there is none.
std::string default_route_interface(const std::filesystem::path& routeTable = "/proc/net/route");

// The processors this process may run on (its affinity mask, which taskset and containers narrow),
// at least 1; the machine's count when the mask cannot be read.
unsigned usable_processors();

} // namespace platform
