#pragma once
// The main window between sends: the billing service's portal in an embedded browser. On
// opening it logs in, then uploads a pending request file to the portal's request page or
// shows the start page. The portal's pages drive the client through window.status (page
// commands); pages that open new windows get popup windows; requests of later starts of the
// program arrive through the single-instance socket. Decisions live in MainWindowLogic.

#include "app/MainWindowLogic.h"
#include "client/CInstanceChecker.h"
#include "client/CPopupBrowserDlg.h"

#include <QDialog>
#include <QPointer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace webengine {
class StatusChannel;
}

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    // argument: "" (normal start), "REQ:" + request file, or "StartURL:" + the page to show after login.
    explicit CMainDlg(const std::string& argument, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // Initialises the window and runs it until it ends; the program ends when it returns. The
    // window is modeless towards its popups, so that they take the user's clicks and keys.
    int DoModal();
    // Menu, placement, title, the queued start-up login, and the single-instance socket.
    void OnInitDialog();

    // Shows a page (the send dialog shows the page the server named next).
    void Navigate(const std::string& url);
    // Uploads a request file to the portal's request page; false (after telling the user) when
    // the file cannot be sent whole.
    bool UploadRequestFile(const std::string& path);
    // The start-up login (also after a session end or a send that ended logged out).
    void OnStartLogin();
    // The page's renderer ended again soon after it was reloaded: the user chooses between
    // loading the page again and logging in anew.
    void OnRendererEndedAgain();
    // A status text of the main frame; commands run queued, never inside the page's call.
    void OnStatusTextChange(const QString& text);
    // The same from the page's status channel: texts of a document other than the latest one,
    // or sent while the window waits for a new page after a session end, are dropped.
    void OnDocumentStatusText(const QString& document, const QString& text);
    // A text forwarded by a later start of the program.
    void OnCopyData(const std::string& text);
    // "TN_SENDAD": the test-send question when allowed, else the send dialog.
    void OpenSendDialog();
    void OnInfo();
    void OnConfig();

    // Section WindowPos: x, y the frame's corner, cx, cy the size of the window's inside (the
    // measure the window is resized by, so that it keeps its size from start to start).
    void SaveWindowPos();
    void RestoreWindowPos();

    // The page of the last popup opened for this window's pages.
    CPopupBrowserDlg* LastPopup() const { return m_lastPopup; }
    QWebEnginePage* Page() const;
    // True while a modal dialog of this window runs (page commands then wait).
    bool InModal() const { return m_modalDepth > 0; }

    CInstanceChecker m_instanceChecker;
    MainWindowLogic m_logic;
    bool m_closeAllowed = false;
    QWebEngineView* m_browser;

    // The dialogs a command opens; the defaults run the real ones. Tests replace them.
    std::function<void()> m_runSendDialog;
    std::function<void()> m_runConfigDialog;
    std::function<void()> m_runInfoDialog;
    std::function<void()> m_runTestSend;
    std::function<void(const std::string& url)> m_runUpdateDownload;

protected:
    void accept() override {} // Enter never closes the window
    void reject() override;   // Escape closes only after the portal's logout
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWebEnginePage* CreatePopup();
    void RunPendingCommands();
    void RunCommand(const PageCommand& cmd);
    void HandOverCookies();
    void EndDialog(int result);
    void ShowMenu(const QPoint& globalPos);
    // Runs f as a modal step: page commands that arrive meanwhile wait until it is over.
    void Modal(const std::function<void()>& f);

    QWebEngineProfile* m_profile;
    webengine::StatusChannel* m_statusChannel;
    QPointer<CPopupBrowserDlg> m_lastPopup;
    std::vector<QPointer<CPopupBrowserDlg>> m_popups;
    std::deque<PageCommand> m_pending;
    QString m_currentDocument;
    bool m_awaitingDocument = false;
    int m_modalDepth = 0;
    bool m_ended = false;
};
