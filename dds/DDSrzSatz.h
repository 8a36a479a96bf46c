#pragma once
// The 28 record types of a DDS-RZ billing file and their field layouts, which depend on the
// file version named by the control record. Each type is its own record class with its own
// class-wide layout, so the layouts set for the file parsed last hold for every record object.

#include "model/CSatz.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One record class per type; T is the type code in hexadecimal digits (0x0100 for type 0100).
template <std::int32_t T> class DDSrzSatz : public CSatzTyp<DDSrzSatz<T>> {
public:
    DDSrzSatz(std::int32_t satzIndex, std::int32_t laufendeNr, CAbrechnungsDatei* datei)
        : CSatzTyp<DDSrzSatz<T>>(satzIndex, laufendeNr, T, datei) {}
};

using DDSrzSatz0000 = DDSrzSatz<0x0000>;
using DDSrzSatz0010 = DDSrzSatz<0x0010>;
using DDSrzSatz0100 = DDSrzSatz<0x0100>;
using DDSrzSatz0101 = DDSrzSatz<0x0101>;
using DDSrzSatz0110 = DDSrzSatz<0x0110>;
using DDSrzSatz0111 = DDSrzSatz<0x0111>;
using DDSrzSatz0115 = DDSrzSatz<0x0115>;
using DDSrzSatz0120 = DDSrzSatz<0x0120>;
using DDSrzSatz0121 = DDSrzSatz<0x0121>;
using DDSrzSatz0122 = DDSrzSatz<0x0122>;
using DDSrzSatz0123 = DDSrzSatz<0x0123>;
using DDSrzSatz0130 = DDSrzSatz<0x0130>;
using DDSrzSatz0131 = DDSrzSatz<0x0131>;
using DDSrzSatz0132 = DDSrzSatz<0x0132>;
using DDSrzSatz0200 = DDSrzSatz<0x0200>;
using DDSrzSatz0201 = DDSrzSatz<0x0201>;
using DDSrzSatz0210 = DDSrzSatz<0x0210>;
using DDSrzSatz0250 = DDSrzSatz<0x0250>;
using DDSrzSatz0300 = DDSrzSatz<0x0300>;
using DDSrzSatz0500 = DDSrzSatz<0x0500>;
using DDSrzSatz0510 = DDSrzSatz<0x0510>;
using DDSrzSatz0520 = DDSrzSatz<0x0520>;
using DDSrzSatz0521 = DDSrzSatz<0x0521>;
using DDSrzSatz0600 = DDSrzSatz<0x0600>;
using DDSrzSatz0605 = DDSrzSatz<0x0605>;
using DDSrzSatz0610 = DDSrzSatz<0x0610>;
using DDSrzSatz0850 = DDSrzSatz<0x0850>;
using DDSrzSatz0860 = DDSrzSatz<0x0860>;

// The type numbers of the 28 record types, as decimal numbers (100 for type 0100).
extern const std::array<std::int32_t, 28> kDDSrzSatzarten;

// The layout of one record type for one version value.
struct DDSrzLayout {
    std::vector<std::int32_t> laengen; // field widths in field order, without the ending 0
    std::string typen;                 // one type letter per field (0121 carries one more)
};

// The layout of type satzart (decimal, 100 for 0100) for version value v; an empty layout for a
// number that is no DDS-RZ record type. v must have passed the version gate.
DDSrzLayout DDSrzLayoutFuer(std::int32_t satzart, double v);

// True when v passes the version gate: 1.0, 1.01, 1.02 to 2.7, or above 2.7 when not strict.
bool IsDDSrzVersionZulaessig(double v, bool strict);

// The numeric value of a version text: its leading decimal number with a point, read without
// the locale; 0 when there is none.
double DDSrzVersionWert(const std::string& version);

// Sets the class-wide layouts of all 28 types for version value v (which passed the gate).
void SetDDSrzLayouts(double v);

// Sets the short layout of the control record through which its version text is read
// (widths 56, 4, 164; field 1 is the version).
void SetDDSrzVersionsLayout();

// The position of the record type with that decimal number in kDDSrzSatzarten; -1 for any other number.
int DDSrzSatzIndex(std::int32_t satzart);

// The class-wide layout of the record type with that decimal number; null for any other number.
CSatzLayout* DDSrzSatzLayout(std::int32_t satzart);

// Field i of a body of the record type with that decimal number, as GetFeld of a record object of
// that type with that body reads it (the layout check included: raises CSatzLayoutException).
// "-/-" for a number that is no DDS-RZ record type.
std::string_view DDSrzFeld(std::int32_t satzart, std::string_view daten, int i,
                           const CAbrechnungsDatei* datei);

// CheckFelder of a record object of the type with that decimal number and that body, without the
// object (the layout check included: raises CSatzLayoutException). True for any other number.
bool CheckDDSrzFelder(std::int32_t satzart, std::string_view daten, const CAbrechnungsDatei* datei, int& feld,
                      std::string& inhalt, char& typ);

// A new record object of the type with that decimal number, or null for any other number.
std::unique_ptr<CSatz> ErzeugeDDSrzSatz(std::int32_t satzart, std::int32_t satzIndex, std::int32_t laufendeNr,
                                        CAbrechnungsDatei* datei);
