/*
 * Holds one constant set per edition and hands out the one chosen at compile time.
 */
#include "app/Edition.h"

#ifndef TRNVL_EDITION_CH_FR
// Without a definition from the build the value is 0, which selects kChDe in current().
#define TRNVL_EDITION_CH_FR 0
#endif

namespace edition {

namespace {

constexpr Constants kChDe{.version = "1.6.1 (Build 1057) CH-DE",
                          .language = "DEU",
                          .instanceName = "tarnovel_Client_CH_DE",
                          .makerLine = "Fostak AG",
                          .configMenu = "&Konfiguration",
                          .uiLanguage = "de"};
constexpr Constants kChFr{.version = "1.6.1 (Build 1057) CH-FR",
                          .language = "FRZ",
                          .instanceName = "tarnovel_Client_CH_FR",
                          .makerLine = "Fostak SA",
                          .configMenu = "&Configuration",
                          .uiLanguage = "fr"};

} // namespace

const Constants& current() {
    // Both sets have static storage, so the returned reference stays valid throughout the run.
    return TRNVL_EDITION_CH_FR ? kChFr : kChDe;
}

} // namespace edition
