#pragma once
// The DDS-RZ billing file of interface "02" (kinds 0xC001 and 0xC003). Its attachments come in
// pairs: an image (TIFF or PDF) and an INI side file that names the invoice. A file whose first
// record is a container header (type 2828) is unpacked when it is opened.

#include "dds/DDSrzDatei.h"

#include <cstdint>
#include <string>
#include <string_view>

class DDSrz2Datei : public DDSrzDatei {
public:
    // Opens path, unpacks an attachment container, and, unless doNotPrepare, checks the control
    // record and builds the empty tables. Raises CQuzException (-703 for a broken container).
    DDSrz2Datei(const std::string& path, int currencyRequired, int strict, int doNotPrepare);

    std::string GetFormatName() override;
    bool LoadAll() override;
    const char* GetSollSchnittstelle() override { return "02"; }
    const char* GetSollVersion() override { return "1.0"; }
    int GetAnlagenAnzahl(int which) override; // the list's entry count
    // Appends an image with its side INI ("same path, extension ini") and attaches it to the invoice
    // the side INI names. Null when the list is missing or full; raises -1 when the image cannot be
    // read, 34 when it has no side INI, -1 for a 26th attachment of one invoice.
    CAnlage* AddAnlageDatei(const std::string& path) override;

    // Writes the invoice's attachments (numbered 0, 1, ... in list order) into ziel as single
    // pages; the number of pages, 0 for an invoice the file lacks, -1 when a split failed or a name
    // the export writes is taken in ziel (ziel is then left as it was). Raises -605 when an
    // attachment cannot be taken out of the container, and what MultiTiffExtract raises.
    int ExportRechnungAnlagen(int rechnung, const std::string& ziel) override;

    // Unpacks the interface-"02" container at path whose record 0 is satz0.
    void ReadContainer(const std::string& path, std::string_view satz0);
    // Copies attachment i (its image, or its side INI) out of the container into target; 1, or 0
    // for an index that is no pair or when no container is known. container may be null.
    int ExtractAnlage(int i, const std::string& target, const platform::File* container = nullptr);
    int ExtractAnlageIni(int i, const std::string& target, const platform::File* container = nullptr);
    // Reads the invoice index and lab amount of a side INI into e and attaches e to that invoice.
    void ReadAnlageIni(CAnlage* e, const std::string& ini);

    std::int32_t m_markierteKopfsaetze = 0;
    std::string m_splitTiffPath;
    std::int32_t m_containerTyp = 0;
    std::int32_t m_anlagenPaare = 99999;

private:
    int Extract(int i, bool ini, const std::string& target, const platform::File* container);
};
