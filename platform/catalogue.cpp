/*
 * Looks up the edition's text by context and source together and hands back the source pointer
 * itself when nothing matches, so a caller needs no check for a missing entry.
 */
#include "platform/catalogue.h"

#include <algorithm>

#ifndef TRNVL_EDITION_CH_FR
#define TRNVL_EDITION_CH_FR 0
#endif

namespace platform {

namespace {

#if TRNVL_EDITION_CH_FR
constexpr CatalogueEntry kEintraege[] = {
#include "platform/catalogue_ch_fr.inc"
};
#else
// The German edition shows every text as the program writes it.
constexpr std::span<const CatalogueEntry> kEintraege{};
#endif

} // namespace

const char* translate(std::string_view context, const char* source) {
    const std::string_view text(source);
    // A linear search by content; of two entries with the same key the first wins.
    auto it = std::find_if(std::begin(kEintraege), std::end(kEintraege),
                           [&](const CatalogueEntry& e) { return context == e.context && text == e.source; });
    return it == std::end(kEintraege) ? source : it->translation;
}

std::span<const CatalogueEntry> catalogue_entries() {
    return kEintraege;
}

} // namespace platform
