#pragma once
// The record types of a QVL file: 128-byte records of a 15-character header (customer number,
// system invoice number, type) and a 113-character body whose field layout depends on the file
// version. One class per record type, each with its own class-wide layout.

#include "model/CSatz.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CAbrechnungsDatei;

// The record type with the four-digit code given in hexadecimal digits (0x700 for 0700).
template <std::int32_t Code> class QVLrzSatz final : public CSatzTyp<QVLrzSatz<Code>> {
public:
    static constexpr std::int32_t kCode = Code;

    QVLrzSatz(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei)
        : CSatzTyp<QVLrzSatz<Code>>(satzIndex, laufendeNr, Code, datei) {}
};

using QVLrzSatz0000 = QVLrzSatz<0x000>; // header record
using QVLrzSatz0100 = QVLrzSatz<0x100>;
using QVLrzSatz0200 = QVLrzSatz<0x200>;
using QVLrzSatz0201 = QVLrzSatz<0x201>;
using QVLrzSatz0250 = QVLrzSatz<0x250>;
using QVLrzSatz0251 = QVLrzSatz<0x251>;
using QVLrzSatz0300 = QVLrzSatz<0x300>; // invoice data
using QVLrzSatz0390 = QVLrzSatz<0x390>; // no layout in any version: every field read is refused
using QVLrzSatz0400 = QVLrzSatz<0x400>;
using QVLrzSatz0410 = QVLrzSatz<0x410>;
using QVLrzSatz0500 = QVLrzSatz<0x500>;
using QVLrzSatz0600 = QVLrzSatz<0x600>;
using QVLrzSatz0700 = QVLrzSatz<0x700>; // service line
using QVLrzSatz0800 = QVLrzSatz<0x800>;
using QVLrzSatz0900 = QVLrzSatz<0x900>; // invoice totals
using QVLrzSatz0990 = QVLrzSatz<0x990>; // control record

// The layout generations of the format. Versions between two of them take the older one;
// versions above 1.3 take the 1.3 layouts.
enum class QVLLayout { v10, v11, v12, v13 };

// Sets the layouts of the 15 record types that have one, for every QVL record of the process.
// The last field of each layout is a filler of the given letter ('X' strict blanks, '-' anything).
// 0390 stays without a layout.
void SetQVLSatzLayouts(QVLLayout layout, char filler);

// The layout of the control record before the version is known: its field 1 is the version.
void SetQVLKontrollsatzVorlaeufig();

// A record object of the type with the decimal type number (700 for 0700) and the record
// body taken from the record text at offset 15 (113 characters; "[NULL]" without text).
// Null for a type outside the 16.
std::unique_ptr<CSatz> MakeQVLrzSatz(int satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                     CAbrechnungsDatei* datei, const char* satzText);

// The class-wide layout of the type with the decimal type number (700 for 0700); null for a type
// outside the 16.
CSatzLayout* QVLrzSatzLayout(int satzart);

// Converts a record of a QVL or PAD file in place by its character set: none while it is empty
// or "ANSI", the DIN 66003 national characters for "ASC7", else from the DOS code page 850.
void QVLZeichensatzNachAnsi(std::string_view zeichensatz, char* satz, std::size_t n);
// Whether QVLZeichensatzNachAnsi changes anything in a record of the character set.
bool QVLZeichensatzWandelt(std::string_view zeichensatz);
// False only when QVLZeichensatzNachAnsi leaves a record of the character set as it is, by
// whether the record holds bytes above ASCII.
bool QVLZeichensatzAendert(std::string_view zeichensatz, bool ueberAscii);

// Value of a number field that is used in arithmetic: leading blanks count as zeros, then only
// the digits 0 to 9 (no sign, no '#'). An empty or blank field is 0. False for any other content
// or a value beyond 18 digits.
inline bool digits_value(std::string_view feld, std::int64_t& wert) {
    const char* p = feld.data();
    const char* const ende = p + feld.size();
    while (p != ende && *p == ' ')
        ++p;
    if (ende - p > 18)
        return false;
    std::int64_t v = 0;
    for (; p != ende; ++p) {
        const unsigned ziffer = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (ziffer > 9)
            return false;
        v = v * 10 + static_cast<std::int64_t>(ziffer);
    }
    wert = v;
    return true;
}
