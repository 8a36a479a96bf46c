#pragma once
// Info dialog: the maker and the version of the client.

#include <QDialog>

class QLineEdit;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg();
    // Fills the version line and runs the dialog modally.
    int DoModal();
    void OnInitDialog();

    QLineEdit* m_editVersion;
};
