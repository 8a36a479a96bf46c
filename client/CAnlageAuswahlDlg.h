#pragma once
// Choice of one of an invoice's delivered attachments: a two-column grid (file name,
// description) from which the user picks the attachment that a partner billing is for.

#include <QDialog>

#include <vector>

struct CAnlage;
class CGridCtrl;

class CAnlageAuswahlDlg : public QDialog {
    Q_OBJECT
public:
    // The attachments belong to the caller and outlive the dialog; count says how many of them
    // are shown. The result variable is set to -1 at once and, after OK, to the 0-based index of
    // the chosen attachment.
    CAnlageAuswahlDlg(const std::vector<CAnlage*>* anlagen, int anzahl, int* ergebnis,
                      QWidget* parent = nullptr);

    // Runs the dialog: QDialog::Accepted with the result variable set, else Rejected with -1.
    int DoModal();
    // Fills the grid.
    void OnInitDialog();
    // Keeps the dialog open with a warning while no attachment is selected.
    void OnOK();
    void OnGridClick(int row, int col);
    void OnGridDoubleClick(int row, int col);

    [[nodiscard]] int GetSelectedIndex() const { return m_ausgewaehlt; }

    CGridCtrl* m_grid;
    const std::vector<CAnlage*>* m_pAnlagen;
    int m_anzahl;
    int m_ausgewaehlt = -1;
    int* m_pErgebnis;
};
