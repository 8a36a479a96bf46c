// The yardstick of the portal's start time: a bare Qt WebEngine window that loads one page,
// with the same engine switches and test certificate authority as the client, nothing else.
//   bench_portal_page URL
#include "client/WebEngineSupport.h"

#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    webengine::prepare_environment();
    QApplication app(argc, argv);
    QWebEngineView view;
    webengine::accept_test_certificates(view.page());
    view.resize(810, 572);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
