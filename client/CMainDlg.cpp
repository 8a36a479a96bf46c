/*
 * Runs the main window from login to close: the login's cookies go into the browser profile, then
 * a request file is posted or a page is loaded. Status texts from the page become commands in
 * m_pending, which RunPendingCommands takes out from the event loop while no modal step runs.
 * Dialogs and prompts go through Modal, whose counter m_modalDepth holds the commands back and
 * whose end restarts them. m_ended stops queued calls that arrive after EndDialog, and
 * m_awaitingDocument mutes the old page until a new document is announced. OnInitDialog has to
 * come before the event loop, because it queues the first login.
 */
#include "client/CMainDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/CAboutDlg.h"
#include "client/CConfigDlg.h"
#include "client/CPopupBrowserDlg.h"
#include "client/CSendADDlg.h"
#include "client/CTestSendDlg.h"
#include "client/CUpdateDlg.h"
#include "client/PageView.h"
#include "client/QtBridge.h"
#include "client/WebEngineSupport.h"
#include "platform/catalogue.h"
#include "platform/prompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QNetworkCookie>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// The application object has to exist before the window is constructed, since the result is
// dereferenced unchecked and the constructor's initialisers already use it.
CClientApp& app() {
    return *GetClientApp();
}

const std::string kProduct = edition::kProduct;

// The edition's text of one of the main window's messages.
const char* katalog(const char* text) {
    return platform::translate("CMainDlg", text);
}

// The main window's page: new windows become popups of the main window.
class PortalPage : public QWebEnginePage {
public:
    PortalPage(QWebEngineProfile* profile, QObject* parent, std::function<QWebEnginePage*()> newWindow)
        : QWebEnginePage(profile, parent), m_newWindow(std::move(newWindow)) {
        webengine::accept_test_certificates(this);
    }

protected:
    // The engine loads the new window's address into the page returned here. The type is ignored,
    // so a tab, a dialog and a plain window all become the same kind of popup.
    QWebEnginePage* createWindow(WebWindowType) override { return m_newWindow(); }

private:
    std::function<QWebEnginePage*()> m_newWindow;
};

} // namespace

// Nothing is loaded and no login is started here. That waits for OnInitDialog, so a test can still
// replace the dialog runners after construction.
CMainDlg::CMainDlg(const std::string& argument, QWidget* parent)
    : QDialog(parent), m_instanceChecker(app().m_instanceName), m_logic(app(), argument) {
    setObjectName("CMainDlg");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // A profile of its own, kept in memory: the portal's session lives only as long as the window.
    m_profile = new QWebEngineProfile(this);
    webengine::use_edition_language(m_profile);
    // The callback adds the window's two items to the menu the page view builds, so they appear
    // there beside its navigation items.
    auto* view = new PageView(this, [this](QMenu* menu) {
        menu->addAction(QStringLiteral("&Info"), this, &CMainDlg::OnInfo);
        menu->addAction(QString::fromUtf8(edition::current().configMenu), this, &CMainDlg::OnConfig);
    });
    m_browser = view;
    m_browser->setObjectName("browser");
    // The page is a child of the view and goes with it, which lets the destructor remove the page
    // before the profile by deleting m_browser.
    m_browser->setPage(new PortalPage(m_profile, m_browser, [this] { return CreatePopup(); }));
    webengine::recover_when_renderer_ends(Page(), this, [this] { OnRendererEndedAgain(); });
    m_statusChannel = new webengine::StatusChannel(this);
    webengine::install_status_channel(Page(), m_statusChannel);
    // The announced document becomes the one whose status texts are accepted, and its arrival ends
    // the wait that a session end or a new login after a renderer's end has begun.
    connect(m_statusChannel, &webengine::StatusChannel::documentAnnounced, this, [this](const QString& doc) {
        m_currentDocument = doc;
        m_awaitingDocument = false;
    });
    connect(m_statusChannel, &webengine::StatusChannel::statusTextChanged, this,
            &CMainDlg::OnDocumentStatusText);
    connect(Page(), &QWebEnginePage::loadStarted, this, [this] { m_logic.OnPageLoadStarted(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);

    // The window manager's menu cannot take items: Info and configuration are on keys and in the context
    // menu.
    new QShortcut(QKeySequence(Qt::Key_F1), this, this, &CMainDlg::OnInfo);
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this, this, &CMainDlg::OnConfig);

    // These defaults build a fresh dialog for each run, on the stack, so no state of a dialog is
    // carried over to the next run.
    m_runSendDialog = [this] {
        CSendADDlg dlg(false, "", 1, this);
        // The page the server names after a send goes through Navigate, so that its commands are
        // accepted like those of the start page.
        dlg.m_openNextPage = [this](const std::string& url) {
            Navigate(url);
            return true;
        };
        dlg.DoModal();
    };
    m_runConfigDialog = [this] {
        CConfigDlg dlg(this);
        dlg.DoModal();
    };
    m_runInfoDialog = [this] {
        CAboutDlg dlg(this);
        dlg.DoModal();
    };
    m_runTestSend = [this] {
        CTestSendDlg dlg(this);
        dlg.DoModal();
    };
    m_runUpdateDownload = [this](const std::string& url) { RunUpdateDownload(url, this); };
}

// The profile is a child of this window and is destroyed later, by the base class. Entries of
// popups that are already gone are null, and deleting null does nothing.
CMainDlg::~CMainDlg() {
    // Pages go before the profile they stand on.
    for (auto& popup : m_popups)
        delete popup.data();
    // Left to the base class, the view would be removed among the other children, and the profile
    // was created before it.
    delete m_browser;
}

QWebEnginePage* CMainDlg::Page() const {
    return m_browser->page();
}

// Blocks until the dialog's finished signal and returns the result code given to done(): Rejected
// for the close box, Accepted after an update run.
int CMainDlg::DoModal() {
    OnInitDialog();
    // The window runs its own loop instead of exec(): exec() makes it application-modal, and then
    // the toolkit refuses every click and key to the popups and the window manager keeps them
    // behind it. The dialogs this window opens are modal themselves.
    bool finished = false;
    // The signal is connected before show(). If the dialog finishes before exec() starts, quit()
    // has no effect on a loop that is not yet running, so the flag keeps exec() from waiting for a
    // signal that has already passed.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    setWindowModality(Qt::NonModal);
    show();
    if (!finished)
        loop.exec(QEventLoop::DialogExec);
    // Both steps run however the window was ended. The window is hidden by now but still exists,
    // so its position and size can be read.
    SaveWindowPos();
    app().HangUpDialConnections(true);
    return result();
}

void CMainDlg::OnInitDialog() {
    RestoreWindowPos();
    // The blank stays when the configuration has no name: the title is then "tarnovel " with a
    // trailing space.
    setWindowTitle(QString::fromStdString(kProduct + " " + app().GetConfigName()));
    // Queued, so that the login starts from the event loop, after DoModal has shown the window. A
    // direct call would run it before show().
    QMetaObject::invokeMethod(this, &CMainDlg::OnStartLogin, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Also queued, because raising and activating are meant for a window that is already
            // on the screen.
            raise();
            activateWindow();
        },
        Qt::QueuedConnection);
    m_instanceChecker.TrackFirstInstance([this](const std::string& text) { OnCopyData(text); });
}

// The depth is a counter because modal steps can nest. With one step inside another it goes 1, 2,
// 1, 0, and the waiting commands are queued at 0, not when the inner step returns.
void CMainDlg::Modal(const std::function<void()>& f) {
    ++m_modalDepth;
    f();
    if (--m_modalDepth == 0)
        QMetaObject::invokeMethod(this, &CMainDlg::RunPendingCommands, Qt::QueuedConnection);
}

// m_ended is set before done(), so that a login or command run still in the event queue finds it
// and returns without doing anything.
void CMainDlg::EndDialog(int result) {
    m_ended = true;
    done(result);
}

// Escape arrives here. Until the portal's logout command has set m_closeAllowed, the call is
// swallowed and the window stays open.
void CMainDlg::reject() {
    if (m_closeAllowed)
        EndDialog(QDialog::Rejected);
}

// The base class would go through reject(), which does nothing before a logout, so the window is
// ended directly.
void CMainDlg::closeEvent(QCloseEvent* event) {
    // The close box always closes, logged out by the portal or not.
    event->accept();
    EndDialog(QDialog::Rejected);
}

// Serves context menu events that reach the dialog itself, with the same two items the page view's
// menu gets.
void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Info"), this, &CMainDlg::OnInfo);
    menu.addAction(QString::fromUtf8(edition::current().configMenu), this, &CMainDlg::OnConfig);
    menu.exec(event->globalPos());
}

// An empty runner is skipped, because calling an empty std::function throws.
void CMainDlg::OnInfo() {
    if (m_runInfoDialog)
        Modal(m_runInfoDialog);
}

void CMainDlg::OnConfig() {
    if (m_runConfigDialog)
        Modal(m_runConfigDialog);
}

// The address is noted before the load begins, so the logic knows it by the time the page sends
// its first status text. A load started directly on Page() gets no such note.
void CMainDlg::Navigate(const std::string& url) {
    m_logic.NoteServerNavigation(url); // the page the server named may drive the window
    Page()->load(QUrl(QString::fromStdString(url)));
}

void CMainDlg::OnRendererEndedAgain() {
    if (m_ended)
        return;
    platform::PromptAnswer answer = platform::PromptAnswer::yes;
    Modal([&] {
        answer = qtbridge::prompt_over(
            this, {katalog("Die Seite des Portals kann nicht angezeigt werden: ihre Darstellung ist erneut "
                           "abgebrochen.\n\nSoll die Seite neu geladen werden?\n(Nein: neu anmelden)"),
                   kProduct, platform::PromptIcon::warning, platform::PromptButtons::yes_no});
    });
    // Yes keeps the session and the page's address. No falls through to the steps below, which
    // drop the login context and log in again.
    if (answer == platform::PromptAnswer::yes) {
        Page()->triggerAction(QWebEnginePage::Reload);
        return;
    }
    // As after a session end: nothing of the old page is obeyed, the login starts anew.
    m_awaitingDocument = true;
    m_pending.clear();
    Navigate("about:blank");
    app().ResetLoginContext();
    QMetaObject::invokeMethod(this, &CMainDlg::OnStartLogin, Qt::QueuedConnection);
}

// Runs the login and acts on its outcome. It can run several times in one window: at the start,
// after a session end, after a send that ended logged out, and when the user chooses a new login
// after the renderer ended.
void CMainDlg::OnStartLogin() {
    if (m_ended)
        return;
    bool loggedIn = false;
    // A modal step, because the login can open a dialog with its own event loop, in which page
    // commands must not run.
    Modal([&] { loggedIn = app().EnsureLogin("CMA", true); });
    const CLoginContext& ctx = app().m_loginContext;
    switch (m_logic.AfterLogin(loggedIn)) {
    case StartLoginOutcome::showPortal: {
        // Comes before the first request to the portal, so that this request can carry the session
        // cookie.
        HandOverCookies();
        // If the file is refused, the user has been told and the start page is loaded below, so
        // the window does not stay blank.
        std::string file = m_logic.TakeRequestFile();
        if (!file.empty() && UploadRequestFile(file))
            return;
        Navigate(m_logic.TakeStartPage());
        return;
    }
    case StartLoginOutcome::runUpdate:
        if (m_runUpdateDownload) {
            // The address is copied out of the login context, so the download does not depend on
            // that context staying unchanged while it runs.
            std::string url = ctx.m_updateUrl;
            Modal([&] { m_runUpdateDownload(url); });
        }
        EndDialog(QDialog::Accepted);
        return;
    // The product name is put between separately translated pieces, so the catalogue needs no
    // entry per product: the last sentence ends in "an die tarnovel-Serviceline."
    case StartLoginOutcome::threeFailures:
        Modal([] {
            platform::prompt(
                std::string(katalog("Die Anmeldung war nicht erfolgreich!\n\n")) +
                    katalog("Falls Sie Ihr Kennwort vergessen haben,\nwenden Sie sich bitte an die ") +
                    kProduct + katalog("-Serviceline."),
                kProduct, platform::PromptIcon::error);
        });
        EndDialog(QDialog::Rejected);
        return;
    case StartLoginOutcome::failed:
        Modal([] {
            platform::prompt(katalog("Die Anmeldung war nicht erfolgreich!"), kProduct,
                             platform::PromptIcon::error);
        });
        EndDialog(QDialog::Rejected);
        return;
    // No message here: the user ended the login.
    case StartLoginOutcome::cancelled:
        EndDialog(QDialog::Rejected);
        return;
    }
}

// Copies the login's cookies into the window's profile, which the popups share. A line that cannot
// be parsed is skipped and the rest are still set.
void CMainDlg::HandOverCookies() {
    // The portal must see the session the client's own login opened.
    const CLoginContext& ctx = app().m_loginContext;
    bool httpsLogin = QUrl(QString::fromStdString(ctx.m_loginUrl)).scheme() == QStringLiteral("https");
    for (const std::string& line : ctx.m_cookies) {
        std::optional<BrowserCookie> c = ParseCookieLine(line);
        if (!c)
            continue;
        QNetworkCookie cookie(QByteArray::fromStdString(c->name), QByteArray::fromStdString(c->value));
        cookie.setPath(QString::fromStdString(c->path));
        cookie.setSecure(c->secure);
        cookie.setHttpOnly(c->httpOnly);
        // With 0 as the expiry no date is set, and the cookie is a session cookie.
        if (c->expires > 0)
            cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(c->expires));
        // Without a domain the cookie belongs to the origin's host alone. Otherwise portal.example
        // becomes .portal.example, which covers its subdomains too.
        if (!c->hostOnly)
            cookie.setDomain(QStringLiteral(".") + QString::fromStdString(c->domain));
        QUrl origin;
        // The engine refuses a secure cookie from an http origin, so a secure cookie gets an https
        // origin even after an http login. A cookie that is not secure, from an http login, gets
        // http.
        origin.setScheme(c->secure || httpsLogin ? QStringLiteral("https") : QStringLiteral("http"));
        origin.setHost(QString::fromStdString(c->domain));
        origin.setPath(QStringLiteral("/"));
        m_profile->cookieStore()->setCookie(cookie, origin);
    }
}

// True means that the load was started, not that the portal accepted the file.
bool CMainDlg::UploadRequestFile(const std::string& path) {
    RequestUpload up = m_logic.BuildRequestUpload(path);
    if (!up.ok) {
        Modal([&] { platform::prompt(up.error, kProduct, platform::PromptIcon::error); });
        return false;
    }
    // The POST bypasses Navigate, so the address has to be noted here for the answer page's
    // commands to count.
    m_logic.NoteServerNavigation(up.url);
    QWebEngineHttpRequest request(QUrl(QString::fromStdString(up.url), QUrl::StrictMode),
                                  QWebEngineHttpRequest::Post);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setPostData(QByteArray::fromStdString(up.body));
    Page()->load(request);
    return true;
}

void CMainDlg::OnDocumentStatusText(const QString& document, const QString& text) {
    if (m_awaitingDocument || document != m_currentDocument)
        return;
    OnStatusTextChange(text);
}

// The logic gets the page's address along with the text, and yields nothing when the text is no
// command to obey.
void CMainDlg::OnStatusTextChange(const QString& text) {
    std::optional<PageCommand> cmd =
        m_logic.OnStatusText(text.toStdString(), Page()->url().toString().toStdString());
    if (!cmd)
        return;
    m_pending.push_back(std::move(*cmd));
    QMetaObject::invokeMethod(this, &CMainDlg::RunPendingCommands, Qt::QueuedConnection);
}

// The conditions are checked again before each command, because the one before may have ended the
// window. A call made from inside a modal step leaves the queue alone, and Modal queues another
// run at its end.
void CMainDlg::RunPendingCommands() {
    while (!m_pending.empty() && m_modalDepth == 0 && !m_ended) {
        // Taken off the queue before it runs, because a session end clears m_pending and a
        // command's own event loop can append to it.
        PageCommand cmd = std::move(m_pending.front());
        m_pending.pop_front();
        RunCommand(cmd);
    }
}

void CMainDlg::RunCommand(const PageCommand& cmd) {
    switch (cmd.kind) {
    case PageCommand::Kind::sendAd:
        OpenSendDialog();
        break;
    case PageCommand::Kind::config:
        OnConfig();
        break;
    case PageCommand::Kind::popupProp:
        // Takes effect for popups opened later; those already open are not touched here.
        m_logic.ApplyPopupProp(cmd.value);
        break;
    case PageCommand::Kind::reg:
        Modal([&] { (void)m_logic.ApplyReg(cmd.value); });
        break;
    case PageCommand::Kind::sessionEnd:
        // Two session end texts can be queued before the first is handled. The second finds the
        // end already taken and shows no second message.
        if (!m_logic.TakeSessionEnd())
            break;
        // Nothing the ended session's page still sends is obeyed.
        m_awaitingDocument = true;
        m_pending.clear();
        // The blank page replaces the old one before the message opens, so the ended session's
        // page is not left behind it.
        Navigate("about:blank");
        Modal([&] { platform::prompt(cmd.value, kProduct, platform::PromptIcon::information); });
        app().ResetLoginContext();
        QMetaObject::invokeMethod(this, &CMainDlg::OnStartLogin, Qt::QueuedConnection);
        break;
    case PageCommand::Kind::logout:
        // From here on Escape closes the window too. The close itself is queued, so that it
        // happens after this command has returned.
        m_closeAllowed = true;
        QMetaObject::invokeMethod(
            this, [this] { reject(); }, Qt::QueuedConnection);
        break;
    }
}

// Answering no to the test question leads on to the normal send dialog, as does a login without
// the test permission.
void CMainDlg::OpenSendDialog() {
    if (app().m_loginContext.m_testSendAllowed && m_runTestSend) {
        platform::PromptAnswer answer = platform::PromptAnswer::no;
        Modal([&] {
            answer = platform::prompt(
                katalog("Wollen Sie zu Testzwecken eine beliebige Datei an tarnovel übertragen?"), kProduct,
                platform::PromptIcon::question, platform::PromptButtons::yes_no);
        });
        if (answer == platform::PromptAnswer::yes) {
            Modal(m_runTestSend);
            return;
        }
    }
    if (m_runSendDialog)
        Modal(m_runSendDialog);
    // The send can end logged out. The page then belongs to a dead session, so it is blanked and
    // the login starts again.
    if (!app().m_loginContext.m_loggedIn && !m_ended) {
        Navigate("about:blank");
        QMetaObject::invokeMethod(this, &CMainDlg::OnStartLogin, Qt::QueuedConnection);
    }
}

// A popup gets the same callback, so windows opened from popups are also recorded here and deleted
// with the main window.
QWebEnginePage* CMainDlg::CreatePopup() {
    auto* popup = new CPopupBrowserDlg(m_profile, [this] { return CreatePopup(); });
    // Entries of popups that have closed are null by now and are removed, so the list does not
    // grow with each popup opened.
    m_popups.erase(std::remove_if(m_popups.begin(), m_popups.end(), [](const auto& p) { return p.isNull(); }),
                   m_popups.end());
    m_popups.emplace_back(popup);
    m_lastPopup = popup;
    // The popup is set up before its page is handed to the engine, which then starts loading into
    // it.
    popup->OnInitDialog();
    return popup->Page();
}

void CMainDlg::OnCopyData(const std::string& text) {
    // A later start asks for the window: it comes back from the task bar, its open dialog to the front.
    if (isMinimized())
        showNormal();
    // A modal dialog blocks the main window, so raising the main window instead would bring up
    // something the user cannot use.
    QWidget* front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
    front->raise();
    front->activateWindow();
    if (text.empty())
        return;

    QWidget* active = QApplication::activeWindow();
    if (!active) {
        // Another program is in front: give the window manager a moment to hand over the focus.
        QElapsedTimer waited;
        waited.start();
        // Waits at most about half a second. The 50 ms limit a single round of event handling; a
        // round with nothing to do returns sooner.
        while (!active && waited.elapsed() < 500) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            active = QApplication::activeWindow();
        }
    }
    // A popup in front counts as another window, just like a dialog, since the comparison is with
    // the main window alone.
    ActiveWindow state = !active          ? ActiveWindow::none
                         : active == this ? ActiveWindow::main
                                          : ActiveWindow::other;
    std::string file;
    switch (MainWindowLogic::DecideForward(text, state, file)) {
    case ForwardAction::upload:
        UploadRequestFile(file);
        break;
    case ForwardAction::busy:
        Modal([] {
            platform::prompt(
                katalog("Die angeforderte Datenübermittlung kann nicht durchgeführt werden,\nweil das "
                        "tarnovel-Abrechnungsmodul noch beschäftigt ist.\n\nBitte versuchen Sie die "
                        "Datenübermittlung erneut."),
                kProduct, platform::PromptIcon::warning);
        });
        break;
    case ForwardAction::otherWindowOpen: {
        // The dialog may be closed and destroyed while the message is open, so it is held by a
        // pointer that then turns null.
        QPointer<QWidget> dialog(active);
        Modal([] {
            platform::prompt(
                katalog("Die angeforderte Datenübermittlung kann nicht durchgeführt werden,\nweil im "
                        "tarnovel-Abrechnungsmodul ein weiteres Fenster geöffnet ist.\n\nBitte schließen "
                        "Sie das Fenster und versuchen Sie die Datenübermittlung erneut."),
                kProduct, platform::PromptIcon::warning);
        });
        if (dialog)
            dialog->activateWindow();
        break;
    }
    case ForwardAction::activateOnly:
    case ForwardAction::ignore:
        break;
    }
}

void CMainDlg::SaveWindowPos() {
    // The same measure that RestoreWindowPos gives back: the frame's corner (where move() puts it)
    // and the size of the window's inside (what resize() sets). The frame's size is the window
    // manager's and unknown before the window is shown; saved with it, the window would grow by
    // the frame at every start.
    QPoint corner = pos();
    QSize inside = size();
    // The chain stops at the first value that cannot be written, so a failing store is reported
    // once and not four times.
    if (!app().WriteProfileInt("WindowPos", "x", corner.x()) ||
        !app().WriteProfileInt("WindowPos", "y", corner.y()) ||
        !app().WriteProfileInt("WindowPos", "cx", inside.width()) ||
        !app().WriteProfileInt("WindowPos", "cy", inside.height()))
        app().ReportProfileNotWritten("WindowPos", "x");
}

void CMainDlg::RestoreWindowPos() {
    // Stands in when there is no primary screen.
    QRect area(0, 0, 1024, 768);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Without saved values the window starts from 810 by 572 at 0, 0. The last two arguments are
    // the edges just past the usable area: an area at 0, 27 of 1920 by 1053 gives 1920 and 1080.
    WindowPlacement p = PlaceMainWindow(
        app().GetProfileInt("WindowPos", "x", 0), app().GetProfileInt("WindowPos", "y", 0),
        app().GetProfileInt("WindowPos", "cx", 810), app().GetProfileInt("WindowPos", "cy", 572),
        area.x() + area.width(), area.y() + area.height());
    resize(p.cx, p.cy);
    // In the 1024 by 768 area the centre is 511, 383. A window of 810 by 572 then goes to 106, 97.
    if (p.centred)
        move(area.center() - QPoint(p.cx / 2, p.cy / 2));
    else
        move(p.x, p.y);
    // Added after sizing and moving, so that the window has a normal size and place to return to
    // when it is restored.
    if (p.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
}
