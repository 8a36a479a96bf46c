#include "client/AppIcon.h"

#include <QFile>
#include <QGuiApplication>

QIcon client_icon() {
    QIcon icon;
    for (int n : {16, 24, 32, 48, 64, 128, 256}) {
        QString file = QStringLiteral(":/icons/%1x%1/apps/trnvl_cl.png").arg(n);
        if (QFile::exists(file))
            icon.addFile(file, QSize(n, n));
    }
    return icon;
}

void install_client_icon() {
    QGuiApplication::setWindowIcon(client_icon());
    // Lets the desktop match the windows to trnvl_cl.desktop (its name and icon in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("trnvl_cl"));
}
