#pragma once
// The constants that tell the two editions of the client apart.

namespace edition {

struct Constants {
    const char* version;      // version text, ends with the edition
    const char* language;     // language code sent at login
    const char* instanceName; // default name of the single-instance lock
    const char* makerLine;    // maker's legal form in the Info dialog
    const char* configMenu;   // system-menu item of the main window
    const char* uiLanguage;   // ISO 639-1 language of the windows, for the toolkit's own texts
};

inline constexpr const char* kProduct = "tarnovel";
inline constexpr const char* kCountry = "CH";
inline constexpr const char* kTitle = "TRNVL_CL";
inline constexpr const char* kRegistryKeyName = "tarnovel - Abrechnungsservice für Heilberufe";
// Phone number of the service line when neither the user's nor the installation's settings name one.
inline constexpr const char* kServicelineTelFallback = "0800 000 000";

// The edition this program was built as (TRNVL_EDITION); it cannot change while it runs.
const Constants& current();

} // namespace edition
