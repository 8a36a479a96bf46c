/*
 * Runs the modal login: shows the name and password fields, posts them on a worker and leaves the
 * outcome in the CLoginContext. OnOK() takes the fields and StartLogin() sends the form; the end
 * message comes back through a DialogTarget to OnLoginDone() on the GUI thread, which closes the
 * dialog, asks again or queries the backup server. OnBackupDone() then sends the same form to a
 * new address or gives up. Login and backup query share m_loginThread, so one request runs at a
 * time.
 */
#include "client/CLoginDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "app/LoginProtocol.h"
#include "client/CAboutDlg.h"
#include "platform/catalogue.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/printf.h>

namespace {

constexpr unsigned kLoginDone = platform::WM_USER + 200;

// Hands a worker's end message to the dialog on the GUI thread.
class DialogTarget : public platform::MessageTarget {
public:
    DialogTarget(CLoginDlg* dlg, void (CLoginDlg::*handler)()) : m_dlg(dlg), m_handler(handler) {}
    void post(platform::Message msg) override {
        // Queued with the dialog as context: dropped when the dialog is gone by then.
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg = m_dlg, handler = m_handler, id = msg.id] {
                // Both of the dialog's targets wait for this same id; the handler given at
                // construction tells the login from the backup query.
                if (id == kLoginDone)
                    (dlg->*handler)();
            },
            Qt::QueuedConnection);
    }
    // Queues like post(), so a sending worker does not wait for the GUI thread.
    void send(platform::Message msg) override { post(std::move(msg)); }

private:
    CLoginDlg* m_dlg;
    void (CLoginDlg::*m_handler)();
};

CClientApp& app() {
    return *GetClientApp();
}

// The edition's text of one of the login's messages.
const char* katalog(const char* text) {
    return platform::translate("CLoginDlg", text);
}

std::string general_error(int code) {
    return fmt::sprintf(katalog("Es ist der allgemeine Fehler %d aufgetreten!"), code);
}

} // namespace

CLoginDlg::CLoginDlg(CLoginContext* context, QWidget* parent)
    : QDialog(parent), m_pContext(context),
      m_pNotify(std::make_unique<DialogTarget>(this, &CLoginDlg::OnLoginDone)),
      m_pBackupNotify(std::make_unique<DialogTarget>(this, &CLoginDlg::OnBackupDone)) {
    m_textHinweis = new QLabel(tr("Bitte geben Sie Benutzernamen und Kennwort ein."));
    m_editBenutzer = new QLineEdit;
    m_editPasswort = new QLineEdit;
    m_editPasswort->setEchoMode(QLineEdit::Password);
    m_btnAnmelden = new QPushButton(tr("Anmelden"));
    m_btnAnmelden->setDefault(true);
    m_btnAbbrechen = new QPushButton(tr("Abbrechen"));

    auto* felder = new QGridLayout;
    felder->addWidget(new QLabel(tr("Benutzername:")), 0, 0);
    felder->addWidget(m_editBenutzer, 0, 1);
    felder->addWidget(new QLabel(tr("Kennwort:")), 1, 0);
    felder->addWidget(m_editPasswort, 1, 1);
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addWidget(m_btnAnmelden);
    knoepfe->addWidget(m_btnAbbrechen);
    knoepfe->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize); // its content gains nothing from more room
    layout->addWidget(m_textHinweis);
    layout->addLayout(felder);
    layout->addLayout(knoepfe);
    // setTabOrder() needs both widgets in the same window, so it comes after the layouts have made
    // the dialog their parent.
    setTabOrder(m_editBenutzer, m_editPasswort);
    setTabOrder(m_editPasswort, m_btnAnmelden);
    setTabOrder(m_btnAnmelden, m_btnAbbrechen);

    connect(m_btnAnmelden, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_btnAbbrechen, &QPushButton::clicked, this, [this] { OnCancel(); });

    InstallInfoEntry(this);
    m_clientInfo = login::BuildClientInfo(app(), m_pContext->m_contextName);
}

// Accepted does not mean logged in: a refused address, a server error and a third failure end with
// it too, so the caller reads the outcome from the context.
int CLoginDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CLoginDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(std::string(edition::kProduct) + " " + app().GetConfigName()));
    m_benutzer = app().GetProfileString("General", "LastUser");
    ShowFields();
    if (m_benutzer.empty())
        m_editBenutzer->setFocus();
    else
        m_editPasswort->setFocus();
    raise();
    activateWindow();
}

void CLoginDlg::OnOK() {
    if (m_loginThread.busy())
        return; // the buttons are disabled while a login runs; Return must not count either
    // Counted before the fields are checked, so an empty entry also uses up one of the three
    // attempts.
    ++m_versuche;
    TakeFields();
    if (!m_benutzer.empty() && !m_passwort.empty())
        StartLogin();
    else
        platform::prompt(katalog("Bitte geben Sie Benutzernamen und Kennwort ein!"), edition::kProduct);
}

void CLoginDlg::OnCancel() {
    if (m_loginThread.busy())
        return; // the worker still writes into this dialog's request record
    m_pContext->LogOut();
    EndDialog(QDialog::Rejected);
}

// Sends the login; returns false when nothing was sent. OnOK() comes with a password and gets a
// new form; OnBackupDone() comes after m_passwort was cleared, and the empty password selects the
// form kept in m_request. OnOK() turns empty passwords away, so the two cases cannot mix.
bool CLoginDlg::StartLogin() {
    if (m_loginThread.busy())
        return false;
    const std::string& url = m_pContext->m_loginUrl;
    if (!login::IsCredentialUrlAllowed(url, app().m_useProxy)) {
        login::ReportUnsafeLoginUrl(url);
        m_pContext->LogOut();
        EndDialog(QDialog::Accepted);
        return false;
    }
    setCursor(Qt::WaitCursor);
    // The form is built once per attempt; the login redirected to a backup address sends the
    // same form again.
    std::string form = m_passwort.empty() ? std::move(m_request.m_formDaten)
                                          : login::BuildLoginForm(m_benutzer, m_passwort, m_clientInfo);
    // The kept form has already been moved out here; clearing or resetting m_request earlier would
    // make a redirected login send an empty form. The fresh record drops the result and error text
    // of the attempt before.
    platform::secure_clear(m_request.m_formDaten);
    m_request = CInternetRequest{};
    m_request.m_url = url;
    m_request.m_userAgent = app().m_userAgent;
    m_request.m_useProxy = app().m_useProxy;
    m_request.m_formDaten = std::move(form);
    // From here on the form is the password's only copy that this program keeps.
    platform::secure_clear(m_passwort);
    m_editPasswort->clear();
    m_request.m_pOwner = m_pNotify.get();
    m_request.m_pNotifyWnd = m_pNotify.get();
    m_request.m_zugangsdaten = true;
    // The worker uses m_request itself, so the record stays untouched until OnLoginDone(). Its end
    // message is queued to this thread and cannot enable the buttons before the next line disables
    // them.
    StartPostRequest(m_request, m_loginThread);
    EnableButtons(false);
    return true;
}

void CLoginDlg::OnLoginDone() {
    m_loginThread.finished(); // its last act was the end message: no wait
    EnableButtons(true);
    unsetCursor();

    // 0 means the server answered, not that it accepted the login; the parser settles that in the
    // context. The form can go, since only a failed request leads to a redirect and a second
    // sending.
    if (m_request.m_result == 0) {
        platform::secure_clear(m_request.m_formDaten);
        m_antwort = m_request.m_antwort;
        ParseLoginResponse();
        if (m_pContext->m_loggedIn)
            m_pContext->m_cookies = m_request.m_cookies;
        // An update address ends the dialog as a login does, even without m_loggedIn, and the user
        // name is remembered in both cases.
        if (m_pContext->m_loggedIn || !m_pContext->m_updateUrl.empty()) {
            if (!app().WriteProfileString("General", "LastUser", m_benutzer))
                app().ReportProfileNotWritten("General", "LastUser");
            if (!app().WriteProfileString("General", "LoginSuccess", "1"))
                app().ReportProfileNotWritten("General", "LoginSuccess");
            EndDialog(QDialog::Accepted);
        } else if (m_versuche < 3) {
            // Attempts 1 and 2 return to the fields with the name kept and the password empty; at
            // m_versuche 3 the branch below closes the dialog instead.
            m_passwort.clear();
            ShowFields();
            m_editPasswort->setFocus();
        } else {
            m_pContext->m_threeFailures = true;
            EndDialog(QDialog::Accepted);
        }
        return;
    }

    const std::string fehler =
        m_request.m_fehlerText.empty() ? general_error(m_request.m_result) : m_request.m_fehlerText;
    if (m_request.m_result == 2) {
        ShowError(katalog("Die Anmeldung konnte nicht durchgeführt werden,\nda sich der Internet Explorer "
                          "im 'Offlinebetrieb' befindet."));
    } else if (m_umgeleitet || app().GetProfileString("General", "UseBackupURL") != "1") {
        // After a redirect the backup server is not asked again, so two failing addresses cannot
        // send the login back and forth without end.
        ShowError(fehler);
    } else {
        // The form is kept on this path, as a redirect sends it again.
        QueryBackupServer(); // its answer goes on in OnBackupDone
        return;
    }
    platform::secure_clear(m_request.m_formDaten);
    m_pContext->LogOut();
    EndDialog(QDialog::Accepted);
}

void CLoginDlg::OnBackupDone() {
    m_loginThread.finished(); // its last act was the end message: no wait
    EnableButtons(true);
    unsetCursor();
    std::string antwort;
    if (!TakeBackupAnswer(antwort)) {
        ShowError("Backup-Server: " + antwort);
    } else {
        ParseBackupResponse(antwort);
        if (m_umgeleitet) {
            StartLogin(); // the same form to the new address; the dialog stays open
            return;
        }
        // The query has its own record, so m_request still holds the failed login's result and
        // text, and the message shows that first error.
        if (m_backupErreicht)
            ShowError(
                m_request.m_fehlerText.empty()
                    ? fmt::sprintf(katalog("Es ist der allgemeine Fehler %d aufgetreten! "
                                           "(Backup-Server wurde erreicht!)"),
                                   m_request.m_result)
                    : fmt::sprintf(katalog("%s (Backup-Server wurde erreicht!)"), m_request.m_fehlerText));
    }
    platform::secure_clear(m_request.m_formDaten);
    m_pContext->LogOut();
    EndDialog(QDialog::Accepted);
}

void CLoginDlg::QueryBackupServer() {
    // On the login's worker: the buttons stay disabled and the dialog does not end meanwhile,
    // as during the login request.
    m_backupRequest = CInternetRequest{};
    m_backupRequest.m_url = app().GetProfileString("General", "LoginBackupURL");
    m_backupRequest.m_userAgent = app().m_userAgent;
    m_backupRequest.m_useProxy = app().m_useProxy;
    m_backupRequest.m_pNotifyWnd = m_pBackupNotify.get();
    setCursor(Qt::WaitCursor);
    EnableButtons(false);
    StartPostRequest(m_backupRequest, m_loginThread);
}

// The text has two meanings: the server's answer when true is returned, the error message when
// false.
bool CLoginDlg::TakeBackupAnswer(std::string& text) const {
    if (m_backupRequest.m_result == 0) {
        text = m_backupRequest.m_antwort;
        return true;
    }
    text = m_backupRequest.m_fehlerText.empty() ? general_error(m_backupRequest.m_result)
                                                : m_backupRequest.m_fehlerText;
    return false;
}

void CLoginDlg::ParseLoginResponse() {
    if (login::ParseLoginResponse(m_antwort, *m_pContext, app()).endDialog)
        EndDialog(QDialog::Accepted);
}

void CLoginDlg::ParseBackupResponse(const std::string& answer) {
    if (login::ParseBackupResponse(answer, *m_pContext, app().m_useProxy, m_umgeleitet, m_backupErreicht)
            .endDialog)
        EndDialog(QDialog::Accepted);
}

void CLoginDlg::EnableButtons(bool enable) {
    m_btnAnmelden->setEnabled(enable);
    m_btnAbbrechen->setEnabled(enable);
}

void CLoginDlg::ShowFields() {
    m_editBenutzer->setText(QString::fromStdString(m_benutzer));
    m_editPasswort->setText(QString::fromStdString(m_passwort));
}

void CLoginDlg::TakeFields() {
    m_benutzer = m_editBenutzer->text().toStdString();
    m_passwort = m_editPasswort->text().toStdString();
}

void CLoginDlg::EndDialog(int result) {
    done(result);
}

void CLoginDlg::ShowError(const std::string& text) {
    platform::prompt(text, edition::kProduct, platform::PromptIcon::error);
}

// True tells the application that the login was cancelled; for other ends the outcome is in ctx,
// which the dialog only points to. Each run builds a new dialog, so attempts are not carried over.
void InstallLoginDialog(CClientApp& application) {
    application.SetLoginDialogRunner([](CLoginContext& ctx) {
        CLoginDlg dlg(&ctx, QApplication::activeWindow());
        return dlg.DoModal() == QDialog::Rejected;
    });
}
