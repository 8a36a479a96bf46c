// Any bytes as record bodies and layouts: field access and field checks must neither crash nor
// raise anything but the layout error of a type without a valid layout.
#include "model/CSatz.h"
#include "model/CZiffernChecks.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Kopf : CSatzTyp<Kopf> {
    Kopf() : CSatzTyp(0, 1, 0x0000, nullptr) {}
};
struct Leistung : CSatzTyp<Leistung> {
    Leistung() : CSatzTyp(1, 2, 0x0300, nullptr) {}
};
struct Zeile : CSatzTyp<Zeile> { // ends with a line-end field
    Zeile() : CSatzTyp(2, 3, 0x0320, nullptr) {}
};
struct Ohne : CSatzTyp<Ohne> { // never gets a layout
    Ohne() : CSatzTyp(3, 4, 0x0390, nullptr) {}
};
struct Frei : CSatzTyp<Frei> { // laid out from the input
    Frei() : CSatzTyp(4, 5, 0x0700, nullptr) {}
};

// With mussGehen set the type has a fixed layout, so a layout exception is a finding. Otherwise
// the exception is accepted, but it must name the record's own type.
void check(const CSatz& satz, const CSatzLayout& layout, bool mussGehen) {
    try {
        // The walk goes one index below the fields and two past the last: with 6 fields it asks
        // for -1 to 7, and -1, 6 and 7 must give kKeinFeld.
        for (int i = -1; i <= layout.m_anzahl + 1; ++i) {
            std::string feld = satz.GetFeld(i);
            if (i < 0 || i >= layout.m_anzahl) {
                if (feld != CSatz::kKeinFeld)
                    __builtin_trap();
            } else if (feld != CSatz::kFeldFehler &&
                       feld.size() != static_cast<std::size_t>(layout.m_laengen[i])) {
                __builtin_trap();
            }
        }
        // An invalid start value, so that a failed check which leaves index unset trips the test
        // below.
        int index = -1;
        std::string inhalt;
        char typ = 0;
        if (!satz.CheckFelder(index, inhalt, typ)) {
            if (index < 0 || index >= layout.m_anzahl || typ != layout.m_typen[index])
                __builtin_trap();
        }
    } catch (const CSatzLayoutException& e) {
        if (mussGehen || e.m_satzart != satz.m_satzartText)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A layout belongs to the type, not to a single record, so these three are set once per
    // process; that of Frei is replaced from the input below.
    static const bool laid = [] {
        Kopf::SetFeldLaengen({4, 11, 5, 4, 12, 8, 4, 4, 4, 4, 3, 1, 12, 1, 147, 0});
        Kopf::SetFeldTypen("NNNNADAAAANAAAX");
        Leistung::SetFeldLaengen(
            {8, 30, 2, 8, 6, 7, 1, 1, 30, 30, 1, 6, 2, 8, 7, 7, 7, 7, 7, 4, 1, 1, 43, 0});
        Leistung::SetFeldTypen("DANANNAAAAAANANNNNNNAN-");
        Zeile::SetFeldLaengen({6, 6, 8, 2, 40, 50, 0});
        Zeile::SetFeldTypen("24DNAZ");
        return true;
    }();
    (void)laid;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    Kopf kopf;
    Leistung leistung;
    Zeile zeile;
    Ohne ohne;
    kopf.m_daten = leistung.m_daten = zeile.m_daten = ohne.m_daten = std::string(input);
    check(kopf, Kopf::GetLayout(), true);
    check(leistung, Leistung::GetLayout(), true);
    check(zeile, Zeile::GetLayout(), true);
    check(ohne, Ohne::GetLayout(), false);

    // A layout from the first bytes (lengths, then as many letters), the rest as the body.
    if (size >= 2) {
        // With a first byte of 3 and 10 bytes of input, bytes 1 to 3 are lengths, 4 to 6 type
        // letters and 7 to 9 the body. A short input gives fewer lengths or letters than n.
        std::size_t n = data[0] % 40;
        std::vector<std::int32_t> laengen;
        // The signed cast lets lengths be negative: 0xFF becomes -1.
        for (std::size_t i = 0; i < n && 1 + i < size; ++i)
            laengen.push_back(static_cast<std::int8_t>(data[1 + i]));
        std::string_view rest = input.substr(std::min(size, 1 + n));
        std::string typen(rest.substr(0, n));
        Frei::SetFeldLaengen(std::span<const std::int32_t>(laengen));
        Frei::SetFeldTypen(typen);
        Frei frei;
        frei.m_daten = std::string(rest.substr(typen.size()));
        check(frei, Frei::GetLayout(), false);
    }

    std::string feld(input.substr(0, 40));
    // n runs from -5 to 44, past the 40 bytes feld can have, so the field is padded or cut, and
    // must be empty for n of 0 or less.
    int n = size ? data[0] % 50 - 5 : 0;
    FormatNumFeld(feld, n);
    if (feld.size() != static_cast<std::size_t>(std::max(n, 0)) || !IsNumFeld(feld))
        __builtin_trap();
    std::string text(input);
    Din66003ToAnsi(text.data(), text.size());
    PadFeld(text, n);

    CZiffernGruppe gruppe;
    // Check is asked only of a group that parsed; its first argument may be shorter than four
    // bytes.
    if (gruppe.Parse(input))
        gruppe.Check(input.substr(0, 4), 100);
    return 0;
}
