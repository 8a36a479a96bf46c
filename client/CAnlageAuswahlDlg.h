#pragma once
// Choice of one of an invoice's delivered attachments: a two-column grid (file name,
// description) from which the user picks the attachment that a partner billing is for.

#include <QDialog>

struct CAnlage;
class CGridCtrl;

class CAnlageAuswahlDlg : public QDialog {
    Q_OBJECT
public:
    // anlagen points to the invoice's anzahl attachment entries, which belong to the caller and
    // outlive the dialog. The result variable is set to -1 at once and, after OK, to the 0-based
    // index of the chosen attachment.
    CAnlageAuswahlDlg(CAnlage* const* anlagen, int anzahl, int* ergebnis, QWidget* parent = nullptr);

    // Runs the dialog: QDialog::Accepted with the result variable set, else Rejected with -1.
    int DoModal();
    // Fills the grid.
    void OnInitDialog();
    // Column widths and the grid's least size from the texts shown, for the given attachment count.
    void SpaltenAnpassen(int zeilen);
    // Keeps the dialog open with a warning while no attachment is selected.
    void OnOK();
    void OnGridClick(int row, int col);
    void OnGridDoubleClick(int row, int col);

    [[nodiscard]] int GetSelectedIndex() const { return m_ausgewaehlt; }

    CGridCtrl* m_grid;
    CAnlage* const* m_pAnlagen;
    int m_anzahl;
    int m_ausgewaehlt = -1;
    int* m_pErgebnis;
};

// Makes the lab-attachment lists open this choice and the attachment dialog.
void InstallAttachmentDialogs();
