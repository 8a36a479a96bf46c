#pragma once
// The record types of a PAD file: 128-byte records of a 15-character header (customer number,
// system invoice number, type) and a 113-character body. A file holds them back to back or
// follows each with a line end (130 bytes). The header record's version switches the 0300 record
// and two type letters between the plain and the extended form. One class per record type, each
// with its own class-wide layout.

#include "model/CSatz.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class CAbrechnungsDatei;

// The record type with the four-digit code given in hexadecimal digits (0x700 for 0700).
template <std::int32_t Code> class PADSatz final : public CSatzTyp<PADSatz<Code>> {
public:
    static constexpr std::int32_t kCode = Code;

    PADSatz(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei)
        : CSatzTyp<PADSatz<Code>>(satzIndex, laufendeNr, Code, datei) {}
};

using PADSatz0000 = PADSatz<0x000>; // header record
using PADSatz0100 = PADSatz<0x100>; // opens an invoice group
using PADSatz0200 = PADSatz<0x200>; // group key and invoice recipient
using PADSatz0300 = PADSatz<0x300>; // invoice data
using PADSatz0310 = PADSatz<0x310>;
using PADSatz0320 = PADSatz<0x320>; // 112 characters: record offset 127 belongs to no field
using PADSatz0400 = PADSatz<0x400>;
using PADSatz0410 = PADSatz<0x410>;
using PADSatz0500 = PADSatz<0x500>;
using PADSatz0600 = PADSatz<0x600>;
using PADSatz0700 = PADSatz<0x700>; // service line
using PADSatz0800 = PADSatz<0x800>;
using PADSatz0900 = PADSatz<0x900>; // invoice totals
using PADSatz0990 = PADSatz<0x990>; // control record

// Whether a version text asks for the extended form: the value of its leading digits is not 0.
bool IsPADErweitert(std::string_view version);

// Sets the layouts of all 14 record types for every PAD record of the process: the 0300 layout
// and the letters of header field 4 and control field 1 by the version's form, fillers 'X' when
// strict and '-' otherwise.
void SetPADSatzLayouts(std::string_view version, bool strict);

// The header layout before the version is known: its field 1 is the version field.
void SetPADKopfsatzVorlaeufig();

// A record object of the type with the decimal type number (700 for 0700), its body taken from
// the record text at offset 15 (113 characters; "[NULL]" without text). Null for a type outside
// the 14.
std::unique_ptr<CSatz> MakePADSatz(int satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                   CAbrechnungsDatei* datei, const char* satzText);

// The class-wide layout of the type with the decimal type number (700 for 0700); null for a type
// outside the 14.
CSatzLayout* PADSatzLayout(int satzart);

// A record read as its type and body, without an object: its fields by the type's class-wide
// layout, as the object of that type reads them.
struct PADSatzText {
    PADSatzText() = default;
    // Not copied: the body may lie in the copy's own m_kopie.
    PADSatzText(const PADSatzText&) = delete;
    PADSatzText& operator=(const PADSatzText&) = delete;

    std::int32_t m_satzart = -1;
    // The body where it stays while the record is read: in the text it was read from, or in
    // m_kopie. A conversion reads every record of its invoice once; viewing the body saves it a
    // copy each.
    std::string_view m_daten;
    const CSatzLayout* m_layout = nullptr;
    std::string m_kopie; // the body of a text that does not stay

    std::string_view GetFeld(int i) const { return CSatz::FeldNachLayout(*m_layout, m_daten, i); }

    // Fields 0 to N - 1 as GetFeld reads them. A body that holds the last of them holds them all,
    // as the fields follow each other: then one test serves every field of a service line.
    template <std::size_t N> std::array<std::string_view, N> GetFelder() const {
        return CSatz::FelderNachLayout<N>(*m_layout, m_daten);
    }
};

// DDMMYY to YYYYMMDD: years 00 to 90 are 20YY, 91 to 99 are 19YY; six zeros or six blanks give
// "00000000".
std::string ConvertDatumTTMMJJ(std::string_view datum);
// DDMMYYYY to YYYYMMDD; eight zeros or eight blanks give "00000000".
std::string ConvertDatumTTMMJJJJ(std::string_view datum);

namespace pad_digits {

// PADZahl for the fields not read at once: one character at a time.
std::int64_t one_by_one(std::string_view feld);

} // namespace pad_digits

// The value of a number field as the reader takes it: leading blanks skipped, then the digits up
// to the first other character; 0 when there are none.
inline std::int64_t PADZahl(std::string_view feld) {
    std::int64_t ziffern = 0;
    if (digit_words::digits_only(feld, ziffern))
        return ziffern;
    return pad_digits::one_by_one(feld);
}