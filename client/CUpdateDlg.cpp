/*
 * Downloads an update in a modal dialog and then asks whether to install it. The download starts
 * before exec(), and its messages come back through handleMessage. The end of a request need not
 * be the end of the run: m_download decides in OnDownloadDone whether to go on, report an error or
 * put the question. As soon as the run ends or is cancelled, m_beendet shuts out later messages
 * and a second ending.
 */
#include "client/CUpdateDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/TransferLayout.h"
#include "platform/prompt.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

CUpdateDlg::CUpdateDlg(const std::string& updateUrl, QWidget* parent)
    : QDialog(parent), qtbridge::GuiMessageTarget(this), m_download(*GetClientApp(), updateUrl) {
    setWindowTitle(QString::fromUtf8(edition::kProduct));
    TransferLayout l = BuildTransferLayout(this, "4OK");
    m_lblInfo = l.info;
    m_progress = l.progress;
    m_btnOk = l.ok;
    m_btnAbbrechen = l.abbrechen;
    connect(m_btnAbbrechen, &QPushButton::clicked, this, &CUpdateDlg::OnCancel);
}

CUpdateDlg::~CUpdateDlg() {
    // Set before the cancel, so that a message delivered meanwhile is ignored.
    m_beendet = true;
    if (m_download.IsBusy())
        m_download.CancelDownload(); // the dialog and its request end only after the worker
}

int CUpdateDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CUpdateDlg::OnInitDialog() {
    m_lblInfo->setText(QString::fromUtf8(UpdateDownload::texts().info));
    StartDownload();
}

void CUpdateDlg::StartDownload() {
    m_download.StartDownload(this);
}

void CUpdateDlg::CancelDownload() {
    m_download.CancelDownload();
}

void CUpdateDlg::OnProgress(int percent) {
    // Percentages that arrive while the signature loads are dropped, so the bar keeps its value
    // instead of following a second count.
    if (!m_download.IsLoadingSignature())
        m_progress->setValue(percent);
}

void CUpdateDlg::OnDownloadDone() {
    std::string meldung;
    UpdateDownload::Schritt schritt = m_download.OnDownloadDone(meldung);
    // m_beendet stays false here, so the dialog remains open for further messages and can still be
    // cancelled.
    if (schritt == UpdateDownload::Schritt::weiter)
        return;
    m_beendet = true;
    if (schritt == UpdateDownload::Schritt::fehler) {
        platform::prompt(meldung, edition::kProduct, platform::PromptIcon::error);
    } else if (platform::prompt(UpdateDownload::texts().frage, edition::kProduct,
                                platform::PromptIcon::question,
                                platform::PromptButtons::yes_no) == platform::PromptAnswer::yes) {
        // On failure the text to show comes back in meldung.
        if (!m_download.Install(meldung))
            platform::prompt(meldung, edition::kProduct, platform::PromptIcon::error);
    } else {
        m_download.Discard();
    }
    // Reached after an error, an installation and a refusal alike, so Accepted does not mean that
    // anything was installed. OnCancel does not come through here.
    GetClientApp()->HangUpDialConnections(true);
    done(QDialog::Accepted);
}

void CUpdateDlg::OnCancel() {
    if (m_beendet)
        return;
    m_beendet = true;
    CancelDownload();
    platform::prompt(UpdateDownload::texts().unterbrochen, edition::kProduct, platform::PromptIcon::error);
    done(QDialog::Rejected);
}

void CUpdateDlg::handleMessage(const platform::Message& msg) {
    if (m_beendet)
        return;
    switch (msg.id) {
    case WM_DOWNLOAD_PROGRESS:
        OnProgress(static_cast<int>(msg.wparam));
        break;
    case WM_REQUEST_DONE:
        OnDownloadDone();
        break;
    default:
        break;
    }
}

// Blocks until the dialog has ended and returns its result: Accepted when the download ran to its
// end, Rejected after a cancel.
int RunUpdateDownload(const std::string& updateUrl, QWidget* parent) {
    CUpdateDlg dlg(updateUrl, parent);
    return dlg.DoModal();
}
