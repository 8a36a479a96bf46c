#pragma once
// The invoice list of a DDS-RZ file as a work list of lab costs: one grid row per lab-cost item,
// with the state of its receipt and of its partner-lab billing and an edit button. What both
// kinds of delivery share; CAbrInhaltScanDlg (own scans) and CAbrInhaltAnlageDlg (delivered
// attachments) supply the rest. Nothing reaches the disk or the billing file before OK.

#include "client/AbrInhaltLabor.h"
#include "client/CAbrInhaltDlg.h"

#include <functional>
#include <string>
#include <vector>

class DDSrzDatei;
class DDSrzRechnung;
struct CAnlage;

class CAbrInhaltLaborDlg : public CAbrInhaltDlg {
    Q_OBJECT
public:
    // The attachment dialog on a record in a mode (0 delivered image, 1 earlier scan, 2 new scan)
    // with the partner labs offered (may be null); QDialog::Accepted or Rejected.
    using BelegDialog =
        std::function<int(AnlageRecord& record, int mode, const PartnerLabore* labore, QWidget* parent)>;
    // The attachment choice over an invoice's attachments; Accepted with the chosen index set.
    using AuswahlDialog =
        std::function<int(CAnlage* const* anlagen, int anzahl, int& gewaehlt, QWidget* parent)>;
    // The window layer installs the two dialogs here; without them an edit changes nothing.
    static void SetBelegDialog(BelegDialog dialog);
    static void SetAuswahlDialog(AuswahlDialog dialog);

    // The billing file must be a DDS-RZ file; it and the partner labs outlive the dialog.
    CAbrInhaltLaborDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                       QWidget* parent = nullptr);

    void SetupColumns() override;
    void FillRows() override;
    void AddButtons() override;
    void FillInvoiceRow(CRechnung* rechnung, abrinhalt::RechnungRow& row) override;
    bool IsComplete() override;
    // Writes the side files and registers the attachments; an error of the billing file is
    // reported as the send dialog reports it and keeps the list open (false).
    bool CommitChanges() override;
    void AddRow(int gridRow, const abrinhalt::ZeilenTexte& texte) override;
    void UpdateRowIcons(abrinhalt::RechnungRow& row) override;
    void OnEditButton(const std::string& key) override;

    virtual bool ReadAttachmentIni(AnlageRecord& record, const std::string& path) = 0;
    virtual void WriteAttachments() = 0;
    virtual void BuildAttachmentRecords(DDSrzRechnung& rechnung, abrinhalt::RechnungRow& row,
                                        const std::vector<LabItem>& items) = 0;
    virtual bool RegisterAttachment(abrinhalt::RechnungRow& row, const AnlageRecord& record,
                                    const std::string& iniPfad) = 0;
    virtual void EditAttachment(abrinhalt::RechnungRow& row, int index) = 0;
    virtual bool HasForeignSideFiles() { return false; }

    // A state image and its tip text in a grid cell (-1 removes both).
    void SetCellState(int gridRow, int gridColumn, int state);

    std::vector<std::string> m_fremdKeywords;
    std::vector<std::string> m_eigenKeywords;
    std::string m_anlagenDir;
    bool m_hatPartnerLabore = false;
    char m_laborArt = 'F';
    bool m_strictCheck = true;
    bool m_fremdeSeitendateien = false;
    DDSrzDatei* m_pDDS; // the billing file as the DDS-RZ file it is

protected:
    // Takes the list kind's columns and footnote.
    void UebernehmeSpalten(const abrinhalt::Spalten& s);
    int RunBelegDialog(AnlageRecord& record, int mode, const PartnerLabore* labore);
    int RunAuswahlDialog(CAnlage* const* anlagen, int anzahl, int& gewaehlt);
    // Profile value of the user's settings, def when there is no application object.
    static std::string Profil(const char* section, const char* key, const char* def);
};
