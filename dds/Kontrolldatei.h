#pragma once
// The INI control file "tnvlabr.ini" that practice software of the VDDS send interface puts beside
// an interface-"03" billing file: the batch's key data, the attachment files with the invoice each
// belongs to, and the section [Rueckgabe] that receives the outcome of the send. The intake opens
// the billing file named by the batch number, cross-checks it against the control file, binds the
// attachments to their invoices and writes the attachment container that is then sent.
//
// Status codes written to [Rueckgabe] Status before the matching error is raised:
//   27 a key of [Einstellungen] is missing, 29 STAPELNUMMER is missing, 534 control file and
//   billing file disagree (or the billing file cannot be taken in), 538 an attachment line is not
//   referenced by the billing file, 539 an attachment has a type that is not allowed.

#include "dds/DDSrz3Datei.h"
#include "platform/ini.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The name of the control file in a billing directory.
inline constexpr const char* kKontrolldateiName = "tnvlabr.ini";

// One attachment line of [Anlagen] while the intake runs.
struct KontrollAnlage {
    std::string m_pfad;            // path of the attachment file (at most 255 characters kept)
    std::string m_referenz;        // system invoice number it belongs to (at most 10 characters kept)
    std::int32_t m_vorkommen = 0;  // which 0850 record of the invoice: 0 or 1 the first, 2 the second
    std::int32_t m_zugeordnet = 0; // bound to an 0850 record
    std::int32_t m_typErlaubt = 0; // the extension is an allowed attachment type
};

// Parses "path [reference],occurrence". False when '[' is missing or first, ']' is missing or
// before '[', or a ',' comes before the ']'.
[[nodiscard]] bool ParseKontrollAnlage(std::string_view zeile, KontrollAnlage& out);

// Value of key in section (read up to 511 characters); a missing key sets missing to 1 (it is
// never reset here) and gives an empty text.
std::string ReadKontrollwert(std::string_view section, std::string_view key, const std::string& kontrollDatei,
                             int& missing);
// The same on a control file read before (read with a value limit of at least 511).
std::string ReadKontrollwert(const platform::IniDocument& kontrollDatei, std::string_view section,
                             std::string_view key, int& missing);

// True when [Einstellungen] STAPELNUMMER is a number above 0 (a batch already marked as sent
// reads as 0). Writes status 29 and raises CQuzException 29 when the key is missing.
bool CheckStapelnummer(const std::string& kontrollDatei);

// The value that marks the batch as sent in STAPELNUMMER; empty when the key is missing or reads as 0.
std::string StapelVersendetWert(const std::string& kontrollDatei);

// Marks the batch as sent in STAPELNUMMER; false when the key is missing or reads as 0.
[[nodiscard]] bool MarkStapelVersendet(const std::string& kontrollDatei);

// Writes [Rueckgabe] Status, and with a status other than 0 first Error (text, or
// " (unspezifizierter Fehler)" when it is empty). CR, LF and NUL in the text become blanks.
// Returns the result of the last write.
[[nodiscard]] bool WriteRueckgabe(const std::string& kontrollDatei, int status, std::string_view text = {});

// The message when the status could not be written into the control file.
std::string RueckgabeNichtGeschrieben(const std::string& kontrollDatei);

// ".TIF", ".TIFF" or ".PDF" in any case, with or without the leading dot.
bool IsAnlageTypeAllowed(std::string_view extension);

// Takes in the batch named by the control file: the billing file "RZnnnn.001" beside it (deciphered
// in place first when it is a VDDS delivery; decrypted tells), loaded, cross-checked and with its
// attachments bound and written into the attachment container. kontrollFlag set binds the lines by
// file name and reference, clear in their order. Raises CQuzException (codes above, 28 for a bad
// attachment line, the billing file's own errors unchanged) and platform::FileException from the
// decipherment.
std::unique_ptr<DDSrz3Datei> LoadKontrolldatei(const std::string& kontrollDatei, int currencyRequired,
                                               int strict, bool& decrypted, bool kontrollFlag);
