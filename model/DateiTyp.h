#pragma once
// What lies in the billing directory: the kind of one file by its bytes, and the spool kind of
// a directory, which tells the send dialog which send job to create.

#include <string>

// File-kind codes (GetDateiTyp).
enum DateiTyp : int {
    DATEITYP_DDS02 = 0xC001,        // DDS-RZ, interface "02"
    DATEITYP_DDS03 = 0xC002,        // DDS-RZ, interface "03"
    DATEITYP_DDS02_ANLAGE = 0xC003, // DDS-RZ, interface "02", attachment container
    DATEITYP_DDS03_ANLAGE = 0xC004, // DDS-RZ, interface "03", attachment container
    DATEITYP_QVL = 0xC008,          // QVL
    DATEITYP_PAD = 0xC010,          // PAD, 128-byte records without line ends
    DATEITYP_PAD_CRLF = 0xC011,     // PAD, records with line ends
    DATEITYP_CHZ = 0xC020,          // CHZ batch summary
    DATEITYP_CHA = 0xC021,          // CHA XML invoice
    DATEITYP_INI = 0xC100,          // INI control file
    DATEITYP_UNBEKANNT = 0,         // not recognised
    DATEITYP_NICHT_LESBAR = -1,     // the file cannot be opened
};

// Spool-kind codes (GetSpoolTyp).
enum SpoolTyp : int {
    SPOOLTYP_DDS = 3058,
    SPOOLTYP_PAD = 3060,
    SPOOLTYP_QVL = 3061,
    SPOOLTYP_CHZ = 3062,
    SPOOLTYP_CHA = 3063,
    SPOOLTYP_ANDERE = 3064,     // a recognised kind without send job
    SPOOLTYP_LEER = 0,          // no file in the billing directory
    SPOOLTYP_UNBEKANNT = -1,    // the file's kind is not recognised
    SPOOLTYP_NICHT_LESBAR = -2, // the file cannot be opened
};

// Kind of one file by its extension and its first and last records. Never raises.
int GetDateiTyp(const std::string& path);

// Spool kind of a billing directory (empty: the profile's). Raises CQuzException -19 when the
// directory cannot be searched.
int GetSpoolTyp(const std::string& directory);

// Spool kind of a file kind.
int SpoolTypAusDateiTyp(int dateiTyp);
