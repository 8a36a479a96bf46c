#pragma once
// What the embedded browser needs from the program: its start-up switches, the status-text
// channel of the portal's pages, and the test certificate authority of tests and the demo.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebChannel;

namespace webengine {

// Before the application object: the browser engine's switches. It never phones home
// (no background networking, component updates or sync); as root it runs without its
// sandbox (the sandbox refuses root); without a display it renders without a GPU; it speaks
// the edition's language (its own texts and what pages read as the browser's language).
void prepare_environment();

// The edition's language as a portal that chooses its language by the request reads it:
// "de-CH,de" in the German-speaking edition, "fr-CH,fr" in the French-speaking one.
QString accept_language();

// Makes every request of the profile's pages (main window and popups) ask for the edition's
// language.
void use_edition_language(QWebEngineProfile* profile);

// When the engine's renderer of a page ends (a crash, memory running out, killed), the window
// would stay an empty area that takes no click. The page is loaded again once; a renderer that
// ends again soon after that reload is told to the user instead, so that a page that kills its
// renderer on every load is not loaded for ever.
class RendererRecovery {
public:
    enum class Step { reload, tell_user };
    // A renderer that ends this long after the last automatic reload counts as a new failure.
    static constexpr std::chrono::seconds kRepeatWindow{60};
    Step OnRendererEnded(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::chrono::steady_clock::time_point> m_lastReload;
};

// Connects the recovery to a page: reloads it once, else calls tellUser on the window's thread
// (never inside the engine's signal).
void recover_when_renderer_ends(QWebEnginePage* page, QObject* context, std::function<void()> tellUser);

// Receives the status texts the page's main frame sets with window.status = "...". Each
// document announces itself with a token of its own before its first text, so texts of a
// document the window has already left can be told apart.
class StatusChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    // Called by the page's injected script.
    void documentCreated(const QString& document) { emit documentAnnounced(document); }
    void statusText(const QString& document, const QString& text) { emit statusTextChanged(document, text); }
signals:
    void documentAnnounced(const QString& document);
    void statusTextChanged(const QString& document, const QString& text);
};

// Installs the status channel on a page: a script in the page's own world, main frame only,
// that keeps window.status and reports each new value, and a script in an isolated world that
// hands it to the channel object (the page's other frames and scripts cannot reach the channel).
void install_status_channel(QWebEnginePage* page, StatusChannel* channel);

// When TRNVL_TEST_CA_FILE names a certificate authority (tests, the demo), server certificates
// it issued are accepted by the page; no other certificate error is ever overridden.
void accept_test_certificates(QWebEnginePage* page);

} // namespace webengine
