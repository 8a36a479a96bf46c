/*
 * Sets up the browser engine in stages. The switches go into the process environment before the
 * application object exists; after that, language, renderer recovery, status texts and test
 * certificates are attached to a given profile or page. A status text travels from the page's
 * assignment to window.status, as a DOM event, to a script in the application world, and from
 * there over a web channel to the StatusChannel's slots. Recovery and certificate checks run as
 * handlers of the page's signals.
 */
#include "client/WebEngineSupport.h"

#include "app/Edition.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace webengine {

void prepare_environment() {
    std::string flags;
    if (const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        flags = old;
    // Appends a switch unless its text already occurs in the flags, so what the caller set stays
    // in front and is not repeated. With "--disable-sync" preset, the result starts with it,
    // followed by "--disable-background-networking" and the others.
    auto add = [&](const char* f) {
        if (flags.find(f) == std::string::npos)
            flags += (flags.empty() ? "" : " ") + std::string(f);
    };
    add("--disable-background-networking");
    add("--disable-component-update");
    add("--disable-sync");
    add("--disable-breakpad");
    // The engine takes its language from the process's locale (English under C or en_US)
    // unless told; a --lang the caller set stays.
    if (flags.find("--lang=") == std::string::npos)
        add((std::string("--lang=") + edition::current().uiLanguage + "-CH").c_str());
    if (::geteuid() == 0)
        add("--no-sandbox");
    // The platform name must be exactly "offscreen", whereas TRNVL_BROWSER_NO_GPU counts by being
    // set at all: even the value 0 turns the GPU off.
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if ((qpa && std::string(qpa) == "offscreen") || std::getenv("TRNVL_BROWSER_NO_GPU"))
        add("--disable-gpu");
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    // Qt takes this attribute into account only if it is set before the application object is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Only a reload moves the time stamp; telling the user leaves it alone. With ends at 0 s, 30 s and
// 60 s the answers are reload, tell_user, reload, because 60 s is no longer less than the window.
// The first end finds no stamp and reloads.
RendererRecovery::Step RendererRecovery::OnRendererEnded(std::chrono::steady_clock::time_point now) {
    if (m_lastReload && now - *m_lastReload < kRepeatWindow)
        return Step::tell_user;
    m_lastReload = now;
    return Step::reload;
}

void recover_when_renderer_ends(QWebEnginePage* page, QObject* context, std::function<void()> tellUser) {
    // One recovery state per call, thus per connected page. It is held by pointer because the
    // lambda's call operator is const and could not change a member captured by value.
    auto recovery = std::make_shared<RendererRecovery>();
    // The context object bounds the connection: once it is destroyed the handler is no longer
    // called. Queued delivery lets the engine's signal return before the page is reloaded or a
    // dialog opens.
    QObject::connect(
        page, &QWebEnginePage::renderProcessTerminated, context,
        [page, recovery, tellUser = std::move(tellUser)](
            QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            std::fprintf(stderr, "trnvl_cl: the renderer of %s ended (status %d, exit code %d)\n",
                         qPrintable(page->url().toString()), static_cast<int>(status), exitCode);
            if (recovery->OnRendererEnded(std::chrono::steady_clock::now()) == RendererRecovery::Step::reload)
                page->triggerAction(QWebEnginePage::Reload);
            else
                tellUser();
        },
        Qt::QueuedConnection);
}

// For the language "de" this gives "de-CH,de": the Swiss variant first, then the plain language as
// the fallback.
QString accept_language() {
    const QString lang = QString::fromLatin1(edition::current().uiLanguage);
    return lang + QStringLiteral("-CH,") + lang;
}

void use_edition_language(QWebEngineProfile* profile) {
    profile->setHttpAcceptLanguage(accept_language());
}

namespace {

// Page world, document creation, main frame only: window.status keeps its value and reports
// every assignment as an event on the document, which only this frame's isolated script hears.
const char* const kStatusHook = R"JS(
(function () {
  var current = "";
  Object.defineProperty(window, "status", {
    configurable: false,
    get: function () { return current; },
    set: function (v) {
      current = String(v);
      document.dispatchEvent(new CustomEvent("trnvl-status", { detail: current }));
    }
  });
})();
)JS";

// Isolated world: announces the document, then forwards its texts; texts set before the channel
// is up wait.
const char* const kStatusForward = R"JS(
(function () {
  var waiting = [], channel = null;
  var doc = String(Math.random()).slice(2) + "-" + Date.now();
  document.addEventListener("trnvl-status", function (e) {
    var text = String(e.detail);
    if (channel) channel.statusText(doc, text); else waiting.push(text);
  });
  new QWebChannel(qt.webChannelTransport, function (c) {
    channel = c.objects.trnvlStatus;
    channel.documentCreated(doc);
    waiting.forEach(function (t) { channel.statusText(doc, t); });
    waiting = [];
  });
})();
)JS";

// Reads the QWebChannel client library from the resources compiled into the program. If it cannot
// be opened the result is empty, and the forwarding script then finds no QWebChannel constructor.
QString web_channel_script() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QWebEngineScript script(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    // Injection at document creation comes before the page's own scripts, so an early assignment
    // to window.status already meets the hook.
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(world);
    s.setRunsOnSubFrames(false);
    return s;
}

} // namespace

void install_status_channel(QWebEnginePage* page, StatusChannel* channel) {
    // The page owns the web channel as its parent; registering the StatusChannel object does not
    // pass on its ownership.
    auto* webChannel = new QWebChannel(page);
    webChannel->registerObject(QStringLiteral("trnvlStatus"), channel);
    // The transport object exists only in the world named here, so it must be the world of the
    // forwarding script. The registered name likewise has to match the one that script looks up in
    // c.objects.
    page->setWebChannel(webChannel, QWebEngineScript::ApplicationWorld);
    page->scripts().insert(script(QStringLiteral("trnvl-status-hook"), QString::fromUtf8(kStatusHook),
                                  QWebEngineScript::MainWorld));
    // Library and forwarder form one script, library first, because the forwarder constructs a
    // QWebChannel as soon as it runs. The two worlds share the DOM but not their JavaScript
    // globals, which is why the texts cross as document events.
    page->scripts().insert(script(QStringLiteral("trnvl-status-forward"),
                                  web_channel_script() + QString::fromUtf8(kStatusForward),
                                  QWebEngineScript::ApplicationWorld));
}

void accept_test_certificates(QWebEnginePage* page) {
    const char* caFile = std::getenv("TRNVL_TEST_CA_FILE");
    if (!caFile || !*caFile)
        return;
    // A file that yields no certificate is treated like an unset variable: no handler is connected
    // and the engine keeps its own treatment of certificate errors.
    QList<QSslCertificate> cas = QSslCertificate::fromPath(QString::fromLocal8Bit(caFile));
    if (cas.isEmpty())
        return;
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [cas](const QWebEngineCertificateError& error) {
                         // The signal passes a const reference, while accepting and rejecting need
                         // a modifiable object.
                         QWebEngineCertificateError e = error;
                         QList<QSslCertificate> chain = e.certificateChain();
                         QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
                         conf.addCaCertificates(cas);
                         // QSslCertificate::verify takes its root certificates from the default
                         // configuration, so the test authorities must be in it before the call
                         // below.
                         QSslConfiguration::setDefaultConfiguration(conf);
                         // verify returns the list of errors found, so an empty list means that
                         // the chain and the host name both passed. Errors the engine marks as not
                         // overridable are rejected regardless.
                         bool trusted = !chain.isEmpty() && e.isOverridable() &&
                                        QSslCertificate::verify(chain, e.url().host()).isEmpty();
                         if (trusted)
                             e.acceptCertificate();
                         else
                             e.rejectCertificate();
                     });
}

} // namespace webengine
