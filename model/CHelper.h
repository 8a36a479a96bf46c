#pragma once
// Display aids of the attachment dialog.

#include <optional>
#include <string>
#include <string_view>

// A date with an optional time of day, as a user types it.
struct CDatumZeit {
    int tag = 0, monat = 0, jahr = 0; // four-digit year
    int stunde = 0, minute = 0, sekunde = 0;
};

class CHelper {
public:
    // The one instance, made on first use.
    static CHelper& Instance();

    // Cents as "units,cc"; empty for 0 and for -1 (no amount).
    std::string FormatCents(int cents) const;
    // True when the text is a valid date (DD.MM.YYYY, D.M.YY, optionally followed by a time HH:MM[:SS]).
    bool IsDatumGueltig(std::string_view text) const;
    // The date and time of such a text (a two-digit year below 30 is 20YY, else 19YY); none when
    // the text is no valid date.
    std::optional<CDatumZeit> LeseDatum(std::string_view text) const;
};
