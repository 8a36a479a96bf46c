#include "client/CPopupBrowserDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/PageView.h"
#include "client/QtBridge.h"
#include "client/WebEngineSupport.h"
#include "platform/catalogue.h"
#include "platform/prompt.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

namespace {

class PopupPage : public QWebEnginePage {
public:
    PopupPage(QWebEngineProfile* profile, QObject* parent, CPopupBrowserDlg::NewWindow newWindow)
        : QWebEnginePage(profile, parent), m_newWindow(std::move(newWindow)) {
        webengine::accept_test_certificates(this);
    }

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return m_newWindow ? m_newWindow() : nullptr; }

private:
    CPopupBrowserDlg::NewWindow m_newWindow;
};

} // namespace

CPopupBrowserDlg::CPopupBrowserDlg(QWebEngineProfile* profile, NewWindow newWindow) : QDialog(nullptr) {
    setObjectName("CPopupBrowserDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    m_browser = new PageView(this);
    m_browser->setObjectName("browser");
    m_browser->setPage(new PopupPage(profile, m_browser, std::move(newWindow)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    connect(Page(), &QWebEnginePage::titleChanged, this, &CPopupBrowserDlg::OnTitleChange);
    webengine::recover_when_renderer_ends(Page(), this, [this] {
        qtbridge::prompt_over(this,
                              {platform::translate("CPopupBrowserDlg",
                                                   "Die Seite kann nicht angezeigt werden: ihre Darstellung "
                                                   "ist erneut abgebrochen.\nDas Fenster wird geschlossen."),
                               edition::kProduct, platform::PromptIcon::warning});
        close();
    });
    // Closed after the page's script has returned, never inside its call.
    connect(Page(), &QWebEnginePage::windowCloseRequested, this, &CPopupBrowserDlg::OnWindowClosing,
            Qt::QueuedConnection);
}

CPopupBrowserDlg::~CPopupBrowserDlg() {
    // The page goes before its profile, whoever owns that.
    delete m_browser;
}

QWebEnginePage* CPopupBrowserDlg::Page() const {
    return m_browser->page();
}

void CPopupBrowserDlg::OnInitDialog() {
    CClientApp* app = GetClientApp();
    int w = app ? app->m_popupWidth : 535;
    int h = app ? app->m_popupHeight : 540;
    bool resizable = app && app->m_popupResizable;
    // The page asks for a size; the screen limits it.
    QSize size(w + 5, h + 5);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        size = size.boundedTo(area.size());
    }
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    if (resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    if (resizable) {
        resize(size);
    } else {
        setFixedSize(size);
    }
    setWindowTitle(QString::fromUtf8(edition::kProduct));
    show();
    // The page opened it for the user: it comes to the front and takes the keys.
    raise();
    activateWindow();
}

void CPopupBrowserDlg::OnTitleChange(const QString& title) {
    // Without a title of its own a page reports its address; that is not shown as a title.
    if (!title.startsWith(QStringLiteral("http")))
        setWindowTitle(title);
}

void CPopupBrowserDlg::OnWindowClosing() {
    close();
}
