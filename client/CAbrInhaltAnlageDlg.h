#pragma once
// The lab-attachment list of DDS-RZ files of interface "03" and of INI control-file deliveries:
// the receipt images come with the billing file, the user assigns them and gives the
// partner-lab billing.

#include "client/CAbrInhaltLaborDlg.h"

class CAbrInhaltAnlageDlg : public CAbrInhaltLaborDlg {
    Q_OBJECT
public:
    CAbrInhaltAnlageDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                        QWidget* parent = nullptr);

    bool ReadAttachmentIni(AnlageRecord& record, const std::string& path) override;
    void WriteAttachments() override;
    void BuildAttachmentRecords(DDSrzRechnung& rechnung, abrinhalt::RechnungRow& row,
                                const std::vector<LabItem>& items) override;
    bool RegisterAttachment(abrinhalt::RechnungRow& row, const AnlageRecord& record,
                            const std::string& iniPfad) override;
    // Picks the invoice's attachment (asking when there are several), then runs the attachment
    // dialog on a copy of the image in the attachment work directory, never on the delivered file;
    // Cancel restores the record.
    void EditAttachment(abrinhalt::RechnungRow& row, int index) override;
    bool HasForeignSideFiles() override;
};
