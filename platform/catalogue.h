#pragma once
// The edition's message catalogue of the plain program (everything outside the windows, whose
// texts come from the toolkit's translations). The program writes its messages in German; the
// French edition replaces some of them. The edition is chosen when the program is built
// (TRNVL_EDITION), so the catalogue holds the replacements of that edition only: none in CH-DE.

#include <span>
#include <string_view>

namespace platform {

struct CatalogueEntry {
    const char* context;     // the class that shows the text: one German text may be replaced
                             // differently in different places, or only in some of them
    const char* source;      // the German text exactly as the program writes it
    const char* translation; // the edition's text
};

// The edition's text for `source` shown by `context`; `source` itself when the edition keeps it.
// The result lives as long as the program (it is `source` or an entry of the catalogue).
[[nodiscard]] const char* translate(std::string_view context, const char* source);

// Every entry of the edition's catalogue.
[[nodiscard]] std::span<const CatalogueEntry> catalogue_entries();

} // namespace platform
