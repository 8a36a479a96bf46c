#pragma once
// The invoice list of a fixed-width billing file: a modal dialog around a grid with one row per
// invoice, a grey total row, a footnote and a print button. Each group of file kinds has its
// variant; the base holds the grid, the column table, printing, the total row and the check mode,
// in which the dialog never shows and only reports whether the list is complete.

#include "client/AbrInhaltListe.h"
#include "client/CSendADDlg.h"

#include <QDialog>

#include <array>
#include <string>
#include <vector>

class CAbrechnungsDatei;
class CGridCtrl;
class CRechnung;
class QLabel;

class CAbrInhaltDlg : public QDialog {
    Q_OBJECT
public:
    using PartnerLabore = std::vector<CSendADDlg::PartnerLabor>;

    // The billing file and the partner labs belong to the caller and outlive the dialog.
    CAbrInhaltDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                  QWidget* parent = nullptr);
    ~CAbrInhaltDlg() override;

    // Runs the dialog: QDialog::Accepted after OK, Rejected after close or Escape. In check mode
    // it never shows and returns 1 when the list is complete, else 0.
    int DoModal();
    // Grid, rows and total row; false when the dialog must close at once.
    bool OnInitDialog();
    void OnOK();
    void OnDrucken();
    void OnGridClick(int row, int col);

    virtual void SetupColumns();
    virtual void FillRows() = 0;
    virtual void AddButtons() {}
    virtual void FillInvoiceRow(CRechnung* rechnung, abrinhalt::RechnungRow& row) = 0;
    virtual bool IsComplete() { return true; }
    virtual bool CommitChanges() { return true; }
    virtual void AddRow(int gridRow, const abrinhalt::ZeilenTexte& texte) = 0;
    virtual void UpdateRowIcons(abrinhalt::RechnungRow&) {}
    virtual void OnEditButton(const std::string&) {}

    std::string m_fussnote;
    int m_spaltenAnzahl = 0;
    std::array<abrinhalt::ColumnDef, abrinhalt::SPALTEN_MAX> m_spalten{};
    CGridCtrl* m_grid;
    int m_listenArt = 0; // 0 base, 1 plain, 2 own scans, 3 delivered attachments
    CAbrechnungsDatei* m_pDatei;
    bool m_pruefModus;
    std::vector<abrinhalt::RechnungRow> m_rows;
    const PartnerLabore* m_pPartnerLabore;

    // The shown width of a logical column: its table width scaled to this font, at least as wide
    // as its heading and its widest value; 0 for a hidden column.
    [[nodiscard]] int SpaltenBreite(int logisch) const;

protected:
    void InitGrid();
    void SizeToGrid();
    // Puts the texts of the logical columns 0..last into the grid row.
    void SetzeTexte(int gridRow, const abrinhalt::ZeilenTexte& texte, int last);

private:
    QLabel* m_fussnoteLabel;
};
