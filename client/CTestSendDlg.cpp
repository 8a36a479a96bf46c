/*
 * Takes one test file from its choice to a closing message in a modal dialog. The choice and the
 * start of the upload come before exec(); progress and the end then arrive as messages in
 * handleMessage. The upload's end and a cancel compete to finish the dialog: whichever comes first
 * sets m_beendet, and the other is dropped, so the user gets one closing message.
 */
#include "client/CTestSendDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/TransferLayout.h"
#include "net/CPostThreadParam.h"
#include "platform/prompt.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

CTestSendDlg::CTestSendDlg(QWidget* parent)
    : QDialog(parent), qtbridge::GuiMessageTarget(this), m_upload(*GetClientApp()) {
    setWindowTitle(QStringLiteral("Testdatei senden"));
    TransferLayout l = BuildTransferLayout(this, "OK4");
    m_lblInfo = l.info;
    m_progress = l.progress;
    m_btnOk = l.ok;
    m_btnAbbrechen = l.abbrechen;
    connect(m_btnAbbrechen, &QPushButton::clicked, this, &CTestSendDlg::OnCancel);

    m_dateiWahl = [this](const std::string& title, const std::string& dir) {
        return QFileDialog::getOpenFileName(this, QString::fromStdString(title), QString::fromStdString(dir))
            .toStdString();
    };
}

CTestSendDlg::~CTestSendDlg() {
    m_beendet = true;
    if (m_upload.IsBusy())
        m_upload.CancelTransfer(); // the dialog and its block end only after the worker
}

int CTestSendDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CTestSendDlg::OnInitDialog() {
    std::string dir = GetClientApp()->GetProfileString("Abrechnungsversand", "spooldir");
    // An unset m_dateiWahl would throw when called, so it counts as no file chosen.
    std::string datei = m_dateiWahl ? m_dateiWahl(TestUpload::texts().dateiWahl, dir) : std::string();
    if (datei.empty()) {
        // As a close of the window: the cancel path ends the dialog once its loop runs.
        QMetaObject::invokeMethod(this, &CTestSendDlg::OnCancel, Qt::QueuedConnection);
        return;
    }
    m_upload.SetFile(datei);
    m_lblInfo->setText(QString::fromStdString(m_upload.GetInfoText()));
    StartTransfer();
}

void CTestSendDlg::StartTransfer() {
    m_upload.StartTransfer(this);
}

void CTestSendDlg::CancelTransfer() {
    m_upload.CancelTransfer();
}

void CTestSendDlg::OnProgress(int percent) {
    m_progress->setValue(percent);
}

void CTestSendDlg::OnTransferDone() {
    // Set before the prompt: should a cancel come in while the message is up, OnCancel returns at
    // once and adds no second message or result.
    m_beendet = true;
    TestUpload::Meldung m = m_upload.OnTransferDone();
    platform::prompt(m.text, edition::kProduct, m.icon);
    // done() is called directly because accept() is overridden to do nothing and reject() leads
    // back to OnCancel.
    done(QDialog::Accepted);
}

void CTestSendDlg::OnCancel() {
    if (m_beendet)
        return;
    m_beendet = true;
    CancelTransfer();
    platform::prompt(TestUpload::texts().unterbrochen, edition::kProduct, platform::PromptIcon::error);
    done(QDialog::Rejected);
}

void CTestSendDlg::handleMessage(const platform::Message& msg) {
    // Checked before the switch, so a late progress message cannot move the bar either.
    if (m_beendet)
        return; // e.g. the end message of a worker that was cancelled: the user was told already
    switch (msg.id) {
    case WM_UPLOAD_PROGRESS:
        OnProgress(static_cast<int>(msg.wparam));
        break;
    case WM_UPLOAD_DONE:
        OnTransferDone();
        break;
    default:
        break; // status lines and the upload start are not shown
    }
}
