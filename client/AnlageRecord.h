#pragma once
// The attachment of one lab-cost item of a DDS-RZ invoice and its side files: the receipt image
// (a multipage TIFF) and the INI beside it that names the invoice, the receipt decision and the
// partner-lab billing. The lab-attachment lists and the attachment dialog edit the record; this
// file writes and reads the INI. No window here: a write failure is told through platform::prompt.

#include <cstdint>
#include <optional>
#include <string>

namespace abrinhalt {
struct RechnungRow;
}

struct AnlageRecord {
    std::string m_bildPfad;                 // full path of the TIFF image; empty: none yet
    std::string m_laborVertragsNr;          // customer number of the partner lab
    std::string m_laborRechnungsNr;         // the partner lab's invoice number
    std::int64_t m_laborRechnungsDatum = 0; // local time in seconds; 0 none, -1 unreadable
    std::int32_t m_betrag = 0;              // lab amount of the item in cents
    std::string m_patient;                  // patient's name, shown by the attachment dialog
    int m_beleg = 0;                        // the image is sent as a receipt
    int m_partner = 0;                      // billed through a partner lab
    std::string m_laborArt;                 // "E" own lab, any other letter an external lab

    bool operator==(const AnlageRecord&) const = default;
};

// The text of INI key GENERAL/Ersteller in side files this program writes.
inline constexpr const char* kAnlageErsteller = "trnvl_cl";

// Where the side INI of an image goes: the image's path with the extension "ini" when the image
// lies in the attachment work directory anlagenDir (ending in '/'); an image elsewhere (named by
// a delivery) gets its INI under its base name in anlagenDir, so that nothing is written beside
// files the practice software owns. Empty for a record without an image path.
[[nodiscard]] std::string AttachmentIniPath(const std::string& bildPfad, const std::string& anlagenDir);

// The INI text of a record for the row's invoice (number text and index), CR LF line ends,
// single-byte Windows-1252 text; created is the local time of writing.
[[nodiscard]] std::string AttachmentIniText(const abrinhalt::RechnungRow& row, const AnlageRecord& record,
                                            std::int64_t created);

// Writes the INI of a record (replacing an older one atomically) and returns its path. Empty
// without writing when the record has no image path; empty after the message "Fehler beim
// Schreiben von <path>\nFehler: <reason>" (error icon, product caption) when it cannot be written.
[[nodiscard]] std::string WriteAttachmentIni(const abrinhalt::RechnungRow& row, const AnlageRecord& record,
                                             const std::string& anlagenDir);

// Reads the receipt and partner data of an INI into the record (own scans). False, the record
// unchanged, when the file cannot be opened. Malformed values never fail: an amount that does not
// parse reads as its leading number, a date as -1.
bool ReadAttachmentIniEigen(AnlageRecord& record, const std::string& path);

// The same for delivered attachments, but only for an INI whose GENERAL/Ersteller is exactly
// "trnvl_cl"; false with the record unchanged for any other.
bool ReadAttachmentIniGeliefert(AnlageRecord& record, const std::string& path);

// GENERAL/Ersteller of an INI (at most 63 characters); empty when missing or unreadable.
[[nodiscard]] std::string AttachmentIniCreator(const std::string& path);

// "%d.%m.%Y" read by position (day characters 1-2, month 4-5, year 7-10) as local midnight;
// -1 when that is no valid date.
[[nodiscard]] std::int64_t ParseLaborDatum(const std::string& text);

// The working copy of the attachment dialog for the image bildPfad under the profile's TmpDir:
// TmpDir's folder, then TmpDir's last name without extension as a folder (TmpDir itself when it
// ends in a separator), then the image's base name with the extension "tmp". Nothing when TmpDir
// is empty: the dialog then stops with its message instead of working at the file-system root.
[[nodiscard]] std::optional<std::string> WorkingCopyPath(const std::string& tmpDir,
                                                         const std::string& bildPfad);
