/*
 * Answers a request written in an INI file from the client's registry settings, and writes the
 * answer back into the same file. Run picks the action from the arguments and returns the exit
 * code. The profile functions open the section's key anew on each call, so a value written early
 * in a request is seen by later reads.
 */
#include "regtool/tnvlreg.h"

#include "platform/ini.h"
#include "platform/number.h"
#include "platform/text.h"
#include "platform/RegKeyReader.h"

#include <fmt/printf.h>

#include <ostream>

namespace tnvlreg {

namespace {

constexpr const char* kProfilKey =
    "HKEY_CURRENT_USER\\Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\";
constexpr std::size_t kIniPuffer = 255; // request values are read into a buffer of this size

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return s;
}

// The tool's one message box, as one line on standard error.
void message_line(std::ostream& err, std::string_view text) {
    // Joins the trimmed, non-empty lines with single blanks, so "a:\n\nb\n" becomes "a: b".
    std::string line;
    for (std::string_view part : platform::split_text(text, '\n')) {
        part = platform::trim_space(part);
        if (part.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += part;
    }
    err << kCaption << ' ' << line << '\n';
}

// A request value; absent when missing or written with a leading "~".
bool read_request(const std::string& path, const char* section, const char* key, std::string& value) {
    // The default "~" stands for a missing key, so one test covers both cases. A key that is
    // present but empty counts as given. When the result is false, value still holds the text with
    // the "~".
    value = platform::ini_get_string(path, section, key, "~", kIniPuffer);
    return value.empty() || value.front() != '~';
}

} // namespace

std::string SectionKeyText(std::string_view section) {
    return fmt::sprintf("[%s%s]", kProfilKey, std::string(section));
}

std::string ReadProfileValue(std::string_view section, std::string_view key, std::string_view def) {
    RegKeyReader k(SectionKeyText(section));
    // The default applies only when the section's key cannot be opened; a value missing from an
    // open key gives an empty text.
    return k.IsOpen() ? k.GetString(key) : std::string(def);
}

bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value) {
    return RegKeyReader(SectionKeyText(section)).SetString(key, value);
}

std::uint32_t ReadProfileNumber(std::string_view section, std::string_view key, std::uint32_t def) {
    RegKeyReader k(SectionKeyText(section));
    // As with texts, the default is for a closed key only; a missing number in an open key is 0.
    return k.IsOpen() ? k.GetDword(key) : def;
}

int CountCustomers() {
    int count = 0;
    // Empty parts are not counted: "123;;456;" gives 2.
    for (std::string_view token : platform::split_text(ReadProfileValue("General", "Kundennummer"), ';'))
        if (!token.empty())
            ++count;
    return count;
}

void PrintUsage(std::ostream& out) {
    out << "\ntarnovel-Konfigurationsschnittstelle V.4.1.0 (Build 1001)\n\n"
        << "Aufruf:" << std::string(22, ' ') << "\ttnvlreg /ini <iniDateiname>\n\n"
        << "Rueckgabewert/Errorlevel <0 :\tFehler / Text nach stderr \n"
        << "Unter Linux erscheinen die Errorlevel -1, -2 und -3 als Exit-Status 255, 254 und 253.\n";
}

void PrintClientPath(std::ostream& out) {
    out << ReadProfileValue("General", "ClientPath") << "\n";
}

bool CheckInstalled(std::ostream& err) {
    if (RegKeyReader(SectionKeyText("General")).IsOpen())
        return true;
    err << "Fehler: tarnovel ist nicht korrekt installiert!\n";
    return false;
}

int AnswerStatusRequest(const std::string& path, std::ostream& err) {
    std::string wert;
    // A failed write is reported but does not end the request. This step comes before the
    // directory is read below, so the answer already names the new one.
    if (read_request(path, "Setup", "RegisterSpooldir", wert) &&
        !WriteProfileValue("Abrechnungsversand", "spooldir", wert))
        err << "Unbekannter Fehler: Setzen des Abrechnungsverzeichnisses gescheitert!\n";

    bool explizit = read_request(path, "Status_Request", "Kundennummer", wert);
    if (!explizit) {
        std::string liste = ReadProfileValue("General", "Kundennummer");
        // Takes the first customer of the list; without a semicolon, find gives npos and substr
        // keeps the whole text.
        wert = liste.substr(0, liste.find(';'));
    }
    // The six-digit form is also the prefix of the customer's value names: "4711" becomes
    // "004711".
    std::string kunde = fmt::sprintf("%06d", platform::atoi_c(wert));

    std::string verzeichnis = ReadProfileValue("Abrechnungsversand", "spooldir");
    if (verzeichnis.empty())
        verzeichnis = ReadProfileValue("Abrechnungsversand", "DefaultSpooldir");

    std::int64_t letzte = 0;
    // The last batch number is looked up only when the customer was named in the request or is the
    // only one; otherwise counting starts again at 1.
    if (explizit || CountCustomers() == 1)
        letzte = platform::atoi_c(ReadProfileValue("Abrechnungsversand", kunde + ":last_stapel", "0"));
    // The next number runs from 1 to 9998: after 9997 comes 9998, while 9998 leads to 9999 and
    // 9999 to 0, and both become 1.
    std::int64_t naechste = (letzte + 1) % 10000;
    if (naechste == 9999 || naechste == 0)
        naechste = 1;

    const std::pair<const char*, std::string> antwort[] = {
        {"Kundennummer", kunde},
        {"Abrechnungsverzeichniss", verzeichnis},
        {"Abrechnungsverzeichnis", verzeichnis},
        {"Abrechnungsdateifilter", ReadProfileValue("Abrechnungsversand", "file_filter")},
        {"AktuelleStapelnummer", fmt::sprintf("%d", naechste)},
        {"LetztesVersendeDatum", ReadProfileValue("Abrechnungsversand", kunde + ":last_send")},
    };
    // Stops at the first failed write; answers written before it stay in the file.
    for (const auto& [key, value] : antwort) {
        if (!platform::ini_write_string(path, "Status_Request", key, value)) {
            message_line(err, fmt::sprintf("Fehler bei Zugriff auf Profile-Datei:\n\n\"%s\"\n", path));
            return kExitAntwortFehler;
        }
    }
    return kExitOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string erstes = args.empty() ? std::string() : upper_ascii(args[0]);
    // Any single argument that begins with /w, in either case, asks for the client path.
    if (args.size() == 1 && erstes.starts_with("/W")) {
        PrintClientPath(out);
        return kExitOk;
    }
    if (args.size() == 2 && erstes == "/INI") {
        if (!CheckInstalled(err))
            return kExitNichtInstalliert;
        // Only the switch was put in upper case; the file name is passed on as given.
        return AnswerStatusRequest(args[1], err);
    }
    PrintUsage(out);
    return kExitAufruf;
}

} // namespace tnvlreg
