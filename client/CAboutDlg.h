#pragma once
// Info dialog: the maker and the version of the client.

#include <QDialog>

class QLineEdit;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // Opened from a window, it stands over it and gives the focus back to it when it closes.
    explicit CAboutDlg(QWidget* parent = nullptr);
    // Fills the version line and runs the dialog modally.
    int DoModal();
    void OnInitDialog();

    QLineEdit* m_editVersion;
};

// Gives a dialog the item "&Info" where a Linux user looks for it (the window manager owns the
// system menu): the dialog's context menu and the key F1. Both open the Info dialog modally.
void InstallInfoEntry(QWidget* dialog);
