#pragma once
// One attachment of a DDS-RZ billing file: a receipt image (TIFF or PDF) with, for interface
// "02", its INI side file, and where both lie in an attachment container.

#include <cstdint>
#include <string>

struct CAnlage {
    std::uint32_t m_groesse = 0;          // size of the attachment file in bytes
    std::int32_t m_offset = 0;            // byte position of its data in the container, 0 outside one
    std::string m_pfad;                   // path of the attachment file
    std::string m_dateiName;              // file name with extension, no folder
    std::string m_iniPfad;                // path or name of the side INI; empty without one
    std::uint32_t m_iniGroesse = 0;       // size of the side INI in bytes
    std::int32_t m_iniOffset = 0;         // byte position of the side INI's data in the container
    std::string m_rechNr;                 // invoice number named by the side INI
    std::int32_t m_rechIndex = 0;         // invoice index named by the side INI
    bool m_kundennummerVorhanden = false; // the side INI names a customer number
    std::int32_t m_laborBetrag = -1;      // lab amount in cents from the side INI, -1 when missing
    std::string m_beschreibung;           // description from the attachment's 0850 record
};
