#pragma once
// The window a portal page opens with window.open or a link to a new window: its own browser
// on the main window's browser profile (so it shares the session), sized by the portal's
// "TN_POPUPPROP", closed by the page's window.close(). Popups run no page command channel.

#include <QDialog>

#include <functional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

class CPopupBrowserDlg : public QDialog {
    Q_OBJECT
public:
    // Creates the page a further new window of this popup goes to (the main window's popup factory).
    using NewWindow = std::function<QWebEnginePage*()>;

    CPopupBrowserDlg(QWebEngineProfile* profile, NewWindow newWindow);
    ~CPopupBrowserDlg() override;

    // Size and frame from the application's popup values, then shown; the window frees itself when closed.
    void OnInitDialog();
    // A page title becomes the window title unless it is an address.
    void OnTitleChange(const QString& title);
    // The page closed its window.
    void OnWindowClosing();

    QWebEnginePage* Page() const;
    QWebEngineView* m_browser;

protected:
    void accept() override {} // Enter never closes
};
