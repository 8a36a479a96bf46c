#pragma once
// The DDS-RZ billing file of interface "03" (kinds 0xC002 and 0xC004). Invoices name their
// attachments in 0850 records; the files arrive in an attachment container (unpacked when the
// file is opened) or beside the billing file.

#include "dds/DDSrzDatei.h"

#include <cstdint>
#include <string>
#include <string_view>

class DDSrz3Datei : public DDSrzDatei {
public:
    // Opens path, unpacks an attachment container, checks the control record and builds the empty
    // tables. Raises CQuzException (-703 for a broken container).
    DDSrz3Datei(const std::string& path, int currencyRequired, int strict);

    std::string GetFormatName() override;
    bool IsVersionSupported() override; // the control record's interface is "03"
    bool LoadAll() override;
    const char* GetSollSchnittstelle() override { return "03"; }
    const char* GetSollVersion() override { return "1.00"; }
    // With a non-zero flag the list's entry count, with 0 the unflagged 0850 records (99999 before LOAD_ALL).
    int GetAnlagenAnzahl(int which) override;
    int GetZusatzAnzahl() override; // flagged invoice headers (99999 before LOAD_ALL)
    using DDSrzDatei::GetDateiGroesse;
    // With 0 the opened file's size; otherwise the size of the file to send (the container once one
    // is set), -1 when it cannot be read.
    std::int64_t GetDateiGroesse(int flag);
    // Fills the first free entry of the pre-sized list with the file and its side INI, when there is
    // one. Null when the list is missing or full; raises -1 when the file cannot be read.
    CAnlage* AddAnlageDatei(const std::string& path) override;

    // Writes the attachments that the invoice's 0850 records name into ziel as single pages,
    // numbered from the invoice's attachment-reference count down to 1; the number of pages, 0 for
    // an invoice the file lacks or one without references, -1 when a split failed or a name the
    // export writes is taken in ziel (ziel is then left as it was). Raises -605 when an attachment
    // cannot be taken out of the container, and what MultiTiffExtract raises.
    int ExportRechnungAnlagen(int rechnung, const std::string& ziel) override;

    // Unpacks the interface-"03" container at path whose record 0 is satz0.
    void ReadContainer(const std::string& path, std::string_view satz0);
    // Copies entry i out of the container into target; 1, or 0 for an index outside the list or
    // when no container is known. container may be null.
    int ExtractAnlage(int i, const std::string& target, const platform::File* container = nullptr);

    std::int32_t m_markierteKopfsaetze = 99999;
    std::string m_kontrollDatei;
    std::int32_t m_containerTyp = 0;
    std::int32_t m_anlagenVerweise = 99999;
    std::string m_splitTiffPath;
};
