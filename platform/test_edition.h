#pragma once
// Test aid: what a test expects in the edition this build makes (TRNVL_EDITION). Tests write both
// forms out, so that each build checks its own edition's texts and constants.

#ifndef TRNVL_EDITION_CH_FR
#define TRNVL_EDITION_CH_FR 0
#endif

inline constexpr bool kFranzoesischeAusgabe = TRNVL_EDITION_CH_FR != 0;

// The German edition's form or the French edition's form of one expectation.
inline constexpr const char* je_ausgabe(const char* deutsch, const char* franzoesisch) {
    return kFranzoesischeAusgabe ? franzoesisch : deutsch;
}
