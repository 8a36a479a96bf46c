/*
 * Builds the widgets without a parent; installing the outer layout on the dialog hands them to it,
 * so the returned pointers are borrowed and end with the dialog.
 */
#include "client/TransferLayout.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TransferLayout BuildTransferLayout(QDialog* dialog, const char* okText) {
    TransferLayout l;
    l.info = new QLabel;
    l.info->setObjectName("info");
    l.info->setTextFormat(Qt::PlainText); // file names are shown as they are, never as rich text
    l.info->setWordWrap(true);
    l.progress = new QProgressBar;
    l.progress->setObjectName("progress");
    l.progress->setRange(0, 100);
    l.progress->setValue(0);
    l.ok = new QPushButton(QString::fromUtf8(okText));
    l.ok->setObjectName("ok");
    // Hidden and disabled are separate states, so a caller that offers OK has to undo both.
    l.ok->hide();
    l.ok->setEnabled(false);
    l.abbrechen = new QPushButton(QStringLiteral("Abbrechen"));
    l.abbrechen->setObjectName("abbrechen");
    l.abbrechen->setAutoDefault(false); // Enter is not a cancel
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addWidget(l.abbrechen);
    // The stretch keeps the cancel button at the left edge whether or not OK is visible.
    knoepfe->addStretch(1);
    knoepfe->addWidget(l.ok);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(l.info);
    layout->addWidget(l.progress);
    layout->addLayout(knoepfe);
    return l;
}
