#pragma once
// What the embedded browser needs from the program: its start-up switches, the status-text
// channel of the portal's pages, and the test certificate authority of tests and the demo.

#include <QObject>
#include <QString>

class QWebEnginePage;
class QWebChannel;

namespace webengine {

// Before the application object: the browser engine's switches. It never phones home
// (no background networking, component updates or sync); as root it runs without its
// sandbox (the sandbox refuses root); without a display it renders without a GPU.
void prepare_environment();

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
