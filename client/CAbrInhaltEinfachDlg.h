#pragma once
// The plain invoice list of QVL and PAD files: six columns, one row per invoice.

#include "client/CAbrInhaltDlg.h"

class CAbrInhaltEinfachDlg : public CAbrInhaltDlg {
    Q_OBJECT
public:
    // The partner labs are not used by this list.
    CAbrInhaltEinfachDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                         QWidget* parent = nullptr);

    void FillRows() override;
    void FillInvoiceRow(CRechnung* rechnung, abrinhalt::RechnungRow& row) override;
    void AddRow(int gridRow, const abrinhalt::ZeilenTexte& texte) override;
};
