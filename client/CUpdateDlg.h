#pragma once
// Update dialog: downloads the installer the login server offered, with progress and cancel,
// asks whether to install it, and starts it only when its signature verifies.
// Open it with RunUpdateDownload(updateUrl, parent); the application object must exist.

#include "app/UpdateDownload.h"
#include "client/QtBridge.h"

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class CUpdateDlg : public QDialog, public qtbridge::GuiMessageTarget {
    Q_OBJECT
public:
    explicit CUpdateDlg(const std::string& updateUrl, QWidget* parent = nullptr);
    ~CUpdateDlg() override;

    // Starts the download and runs the dialog: QDialog::Accepted after the download's end
    // (whatever its outcome), QDialog::Rejected after a cancel.
    int DoModal();
    void OnInitDialog();
    void StartDownload();
    void CancelDownload();
    void OnProgress(int percent);
    // The end of a download: the signature is fetched next; or the failure, or the question
    // whether to install, is shown and the dialog ends.
    void OnDownloadDone();
    // Cancel button, Escape and the close box: stops the download, removes it, tells the user once.
    void OnCancel();

    UpdateDownload m_download;
    QLabel* m_lblInfo;
    QProgressBar* m_progress;
    QPushButton* m_btnOk; // hidden and disabled, as the dialog's layout has it
    QPushButton* m_btnAbbrechen;

    // Escape and the close box cancel; Enter never ends the dialog.
    void reject() override { OnCancel(); }
    void accept() override {}

protected:
    void handleMessage(const platform::Message& msg) override;

private:
    bool m_beendet = false; // the dialog is ending: later messages are not acted on
};

// Runs the update dialog modally on the update URL of the login answer; returns its result.
int RunUpdateDownload(const std::string& updateUrl, QWidget* parent = nullptr);
