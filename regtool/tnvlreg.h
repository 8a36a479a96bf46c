#pragma once
// tnvlreg: answers a practice software's status request from the client's settings without
// starting the client, stores a new billing directory for it, and prints the client's path.
// It works on the client's per-user settings hive and nothing else of the client.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tnvlreg {

// Exit codes. A process exit status holds only their low eight bits: -1 is 255, -2 254, -3 253.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNichtInstalliert = -1; // the client's settings are missing
inline constexpr int kExitAntwortFehler = -2;    // the answer could not be written into the request file
inline constexpr int kExitAufruf = -3;           // wrong command line

inline constexpr const char* kCaption = "tarnovel-Konfigurationsschnittstelle:";

// Runs the tool on its arguments (without the program's name); returns the exit code.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "[HKEY_CURRENT_USER\Software\<client's key>\TRNVL_CL\<section>]".
std::string SectionKeyText(std::string_view section);

// A profile value; def when the section does not exist or (for texts) the value is not readable.
std::string ReadProfileValue(std::string_view section, std::string_view key, std::string_view def = {});
// Writes a text into an existing section; false when the section is missing or the write failed.
[[nodiscard]] bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value);
std::uint32_t ReadProfileNumber(std::string_view section, std::string_view key, std::uint32_t def);
// Non-empty ";"-separated entries of General/Kundennummer.
int CountCustomers();

void PrintUsage(std::ostream& out);
// The client's program path as it stored it (there are no short 8.3 names: the path itself).
void PrintClientPath(std::ostream& out);
// True when the client's General section exists; otherwise tells standard error.
bool CheckInstalled(std::ostream& err);
// Answers the request file at path; returns kExitOk, or kExitAntwortFehler when a write failed.
int AnswerStatusRequest(const std::string& path, std::ostream& err);

} // namespace tnvlreg
