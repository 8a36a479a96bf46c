#pragma once
// Test-file dialog: asks for any file at once, uploads it as a test file with progress and
// cancel, says how it went and ends. Open it modally: CTestSendDlg(parent).DoModal(); the
// application object must exist (the URL, contract, session and user agent come from it).

#include "app/TestUpload.h"
#include "client/QtBridge.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class CTestSendDlg : public QDialog, public qtbridge::GuiMessageTarget {
    Q_OBJECT
public:
    explicit CTestSendDlg(QWidget* parent = nullptr);
    ~CTestSendDlg() override;

    // Asks for the file and runs the dialog: QDialog::Accepted after the upload's end (whatever
    // its outcome), QDialog::Rejected after a cancel or when no file was chosen.
    int DoModal();
    // The file choice and the start of the upload; without a file the dialog closes as cancelled.
    void OnInitDialog();
    void StartTransfer();
    void CancelTransfer();
    void OnProgress(int percent);
    // The worker's end: the outcome in a message box, then the dialog ends.
    void OnTransferDone();
    // Cancel button, Escape and the close box: stops the upload, tells the user once, ends.
    void OnCancel();

    // The file choice (title, start directory) → full path, empty when none; a file dialog by default.
    std::function<std::string(const std::string& title, const std::string& dir)> m_dateiWahl;

    TestUpload m_upload;
    QLabel* m_lblInfo;
    QProgressBar* m_progress;
    QPushButton* m_btnOk; // hidden and disabled, as the dialog's layout has it
    QPushButton* m_btnAbbrechen;

    // Escape and the close box cancel; Enter never ends the dialog (only the upload's end or a cancel does).
    void reject() override { OnCancel(); }
    void accept() override {}

protected:
    void handleMessage(const platform::Message& msg) override;

private:
    bool m_beendet = false; // the dialog is ending: later messages of the worker are not shown
};
