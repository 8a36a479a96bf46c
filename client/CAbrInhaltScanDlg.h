#pragma once
// The lab-attachment list of DDS-RZ files of interface "02": the user scans the receipts.

#include "client/CAbrInhaltLaborDlg.h"

class CAbrInhaltScanDlg : public CAbrInhaltLaborDlg {
    Q_OBJECT
public:
    CAbrInhaltScanDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                      QWidget* parent = nullptr);

    bool ReadAttachmentIni(AnlageRecord& record, const std::string& path) override;
    void WriteAttachments() override;
    void BuildAttachmentRecords(DDSrzRechnung& rechnung, abrinhalt::RechnungRow& row,
                                const std::vector<LabItem>& items) override;
    bool RegisterAttachment(abrinhalt::RechnungRow& row, const AnlageRecord& record,
                            const std::string& iniPfad) override;
    // The attachment dialog on the record: a new scan into "<work dir>%04d%04d.tif" unless the
    // record holds a receipt image already; Cancel restores the record.
    void EditAttachment(abrinhalt::RechnungRow& row, int index) override;
};
