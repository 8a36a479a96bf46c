// The status-request answer of the application object: practice software asks for the billing
// settings through a small INI file named with "/ini".
#include "app/CClientApp.h"

#include "platform/ini.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <fmt/printf.h>

namespace {

constexpr std::size_t kIniPuffer = 255; // request values are read into a buffer of this size

} // namespace

bool CClientApp::RunConfigInterface() {
    const std::string& datei = m_fileParameter;
    std::string wert;
    // A request value counts as absent when it is missing or written with a leading "~".
    auto gegeben = [&](const char* section, const char* key) {
        wert = platform::ini_get_string(datei, section, key, "~", kIniPuffer);
        return wert.empty() || wert.front() != '~';
    };

    if (gegeben("Setup", "RegisterSpooldir") && !WriteProfileString("Abrechnungsversand", "spooldir", wert)) {
        // A refusal keeps the old directory, and the answer below names it: the requester sees
        // there that the new one was not taken.
    }

    bool explizit = gegeben("Status_Request", "Kundennummer");
    if (!explizit) {
        std::string liste = GetProfileString("General", "Kundennummer");
        wert = liste.substr(0, liste.find(';'));
    }
    std::string kunde = fmt::sprintf("%06d", platform::atoi_c(wert));

    // 64 bits: a stored number at the top of the 32-bit range must not overflow when counted on.
    std::int64_t letzte = 0;
    if (explizit || CountCustomers() == 1)
        letzte = platform::atoi_c(GetProfileString("Abrechnungsversand", kunde + ":last_stapel", "0"));
    std::int64_t naechste = (letzte + 1) % 10000;
    if (naechste == 9999 || naechste == 0)
        naechste = 1;

    std::string verzeichnis = GetProfileString("Abrechnungsversand", "spooldir");
    const std::pair<const char*, std::string> antwort[] = {
        {"Kundennummer", kunde},
        {"Abrechnungsverzeichnis", verzeichnis},
        {"Abrechnungsverzeichniss", verzeichnis},
        {"Abrechnungsdateifilter", GetProfileString("Abrechnungsversand", "file_filter")},
        {"AktuelleStapelnummer", fmt::sprintf("%d", naechste)},
        {"LetztesVersendeDatum", GetProfileString("Abrechnungsversand", kunde + ":last_send")},
    };
    for (const auto& [key, value] : antwort) {
        if (!platform::ini_write_string(datei, "Status_Request", key, value)) {
            platform::prompt(fmt::sprintf("Fehler bei Zugriff auf Profile-Datei:\n\n\"%s\"\n", datei),
                             "tarnovel-Konfigurationsschnittstelle:", platform::PromptIcon::error);
            return false;
        }
    }
    return true;
}
