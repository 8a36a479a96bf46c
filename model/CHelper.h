#pragma once
// Display aids of the attachment dialog.

#include <string>
#include <string_view>

class CHelper {
public:
    // The one instance, made on first use.
    static CHelper& Instance();

    // Cents as "units,cc"; empty for 0 and for -1 (no amount).
    std::string FormatCents(int cents) const;
    // True when the text is a valid date (DD.MM.YYYY, D.M.YY, optionally followed by a time HH:MM[:SS]).
    bool IsDatumGueltig(std::string_view text) const;
};
