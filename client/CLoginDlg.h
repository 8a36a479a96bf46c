#pragma once
// Login dialog: user name and password, sent to the login server on a worker thread; the
// answer fills the application's login context. Up to three attempts; when the login server
// cannot be reached, the backup server may show a message or redirect the login.

#include "app/CLoginContext.h"
#include "net/CInternetRequest.h"
#include "net/WorkerThread.h"
#include "platform/message.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class CClientApp;
class QLabel;
class QLineEdit;
class QPushButton;

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the client part of the login form for the context's login.
    explicit CLoginDlg(CLoginContext* context, QWidget* parent = nullptr);

    // Prepares the dialog and runs it modally; QDialog::Accepted (OK) or QDialog::Rejected (Cancel).
    int DoModal();
    // Title, last user name and focus.
    void OnInitDialog();
    // The login button: counts the attempt and starts the login when both fields are filled.
    void OnOK();
    // Cancel, Escape or the close box: logged out, the dialog ends with Cancel; refused while a
    // login request runs.
    void OnCancel();
    // Starts the login request on a worker; false when one is already running or the address is refused.
    bool StartLogin();
    // The end of the login request: evaluates it, retries, asks the backup server or ends.
    void OnLoginDone();
    // Asks the backup server on the login's worker; OnBackupDone goes on with its answer.
    void QueryBackupServer();
    // The end of the backup query: shows its message, redirects the login, or ends the dialog.
    void OnBackupDone();
    // The backup server's answer (true) or the error text (false) of the finished query.
    bool TakeBackupAnswer(std::string& text) const;
    void ParseLoginResponse();
    void ParseBackupResponse(const std::string& answer);
    const std::string& GetClientInfo() const { return m_clientInfo; }
    bool IsLoginRunning() const { return m_loginThread.busy(); }

    std::string m_passwort;
    std::string m_benutzer;
    int m_versuche = 0;
    bool m_umgeleitet = false;     // a backup server redirected the login
    bool m_backupErreicht = false; // the backup server answered "TN_DONOTHING"
    CLoginContext* m_pContext;     // the application's login context (borrowed)
    std::string m_clientInfo;
    std::string m_antwort;
    CInternetRequest m_request;
    CInternetRequest m_backupRequest;
    std::unique_ptr<platform::MessageTarget> m_pNotify; // takes the request's end message to the GUI thread
    std::unique_ptr<platform::MessageTarget> m_pBackupNotify; // the same for the backup query
    WorkerThread m_loginThread; // busy flag of the login request and the backup query; after the
                                // requests and the targets they use, so it ends before them

    QLabel* m_textHinweis;
    QLineEdit* m_editBenutzer;
    QLineEdit* m_editPasswort;
    QPushButton* m_btnAnmelden;
    QPushButton* m_btnAbbrechen;

    // Return and the default button, Escape and the close box come through here.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    void EnableButtons(bool enable);
    void ShowFields();
    void TakeFields();
    void EndDialog(int result);
    void ShowError(const std::string& text);
};

// Makes the login dialog the one the application object runs for EnsureLogin.
void InstallLoginDialog(CClientApp& app);
