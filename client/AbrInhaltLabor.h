#pragma once
// What the lab-attachment lists of DDS-RZ files decide, without any window: the keyword lists,
// the column tables, the texts and state icons of a lab-cost row, the matching of lab-cost items
// to attachments, the completeness check, and the registration of the decisions with the
// billing file. The dialogs CAbrInhaltScanDlg and CAbrInhaltAnlageDlg put this on their grid.

#include "client/AbrInhaltListe.h"
#include "client/AnlageRecord.h"
#include "dds/DDSrzRechnung.h"

#include <string>
#include <vector>

class DDSrzDatei;

namespace abrinhalt {

// State of an attachment or partner cell: the image index and the tip text of the cell.
enum AttachmentState : int {
    STATE_KEINS = -1,
    STATE_OK = 0,
    STATE_OFFEN = 1,
    STATE_WEITERE = 2,
    STATE_ANLAGE = 3,
    STATE_KEINE_ANLAGE = 4,
    STATE_ANLAGE_OK = 5,
    STATE_PARTNER = 6,
    STATE_KEIN_PARTNER = 7,
    STATE_PARTNER_OK = 8,
};
// The tip text of a state; empty for STATE_KEINS.
[[nodiscard]] std::string StateTipText(int state);

// The attachment index of an invoice row that has no attachment record.
inline constexpr int kOhneAnlage = 9999;

// A ';'-separated keyword list: each token lower-cased, blanks, '.', '-' and '/' removed. An
// empty text gives one empty keyword.
[[nodiscard]] std::vector<std::string> ParseKeywordList(const std::string& text);

// The 11 columns of the own-scan list: the partner column shows only with partner labs, the
// lab-service column only when the lab-service letter is not 'F'.
[[nodiscard]] Spalten ScanSpalten(bool mitPartnerLaboren, char laborArt, const std::string& betragErgText);
// The 11 columns of the delivered-attachment list: partner, button and lab-amount columns show only
// with partner labs and when no foreign side files were found; attachment and lab-service never.
[[nodiscard]] Spalten AnlageSpalten(bool mitPartnerLaboren, bool fremd, const std::string& betragErgText);

// The row key "%04d/%04d" of invoice index and attachment index, and its reading by the first and
// the last four characters; false for a key of another form.
[[nodiscard]] std::string LaborKey(int rechnung, int anlage);
[[nodiscard]] bool SplitLaborKey(const std::string& key, int& rechnung, int& anlage);

// Recipient ("%s, %s" of fields 0 and 1 of record 0100) and patient (fields 0 and 1 of 0110, or
// fields 3 and 2 of 0121) of an invoice; a missing record leaves the text empty.
void FillLaborTexte(const CRechnung& rechnung, RechnungRow& row);

// Texts of the grid row of record h of a row (the invoice's texts only for h = 0), or of the row
// without records (h = kOhneAnlage).
[[nodiscard]] ZeilenTexte LaborTexte(const RechnungRow& row, int h);

// Cell states of a record.
[[nodiscard]] int AnlageState(const AnlageRecord& r);
[[nodiscard]] int PartnerState(const AnlageRecord& r); // with partner labs; STATE_KEINS for own lab
// A record still lacks a decision: a receipt without an image, or (with partner labs) an external
// lab's partner billing without a contract number.
[[nodiscard]] bool RecordOffen(const AnlageRecord& r, bool mitPartnerLaboren);

// One record per lab item, matched to the scanned attachments of the invoice by amount. An
// attachment is matched to one item at most; an item without one reads the side INI
// "<anlagenDir>%04d%04d.ini" (invoice index, item) and is undecided without it.
[[nodiscard]] std::vector<AnlageRecord> BuildScanRecords(const DDSrzRechnung& rechnung,
                                                         const RechnungRow& row,
                                                         const std::vector<LabItem>& items,
                                                         const std::string& anlagenDir);
// One record per lab item, matched to the first delivered attachment (not yet matched to another
// item) whose side INI this program wrote.
[[nodiscard]] std::vector<AnlageRecord>
BuildAnlageRecords(const DDSrzRechnung& rechnung, const RechnungRow& row, const std::vector<LabItem>& items);

// Some delivered attachment of the file has a side INI that another program wrote.
[[nodiscard]] bool HasForeignSideFiles(DDSrzDatei& datei);

// Own scans: a new attachment list of the file from the rows' records: every record's side INI is
// written, every receipt with an image is added to the file. Raises what the file raises
// (CQuzException), for example for a 26th attachment of one invoice; a receipt the full list cannot
// take raises -1 too instead of being dropped.
void WriteScanAttachments(DDSrzDatei& datei, std::vector<RechnungRow>& rows, const std::string& anlagenDir);
// Delivered attachments: every record's side INI is written and recorded with the file's
// attachment entries of that image (name compared ignoring case) that have none yet.
void WriteAnlageAttachments(DDSrzDatei& datei, std::vector<RechnungRow>& rows, const std::string& anlagenDir);
// Records iniPfad with every attachment entry of bildPfad that has no side INI yet.
void RegisterDeliveredIni(DDSrzDatei& datei, const std::string& bildPfad, const std::string& iniPfad);

} // namespace abrinhalt
