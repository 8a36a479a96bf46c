/*
 * Shows the maker and version of the client in a small modal dialog and lets other dialogs offer
 * it. The constructor only builds the widgets; DoModal fills in the version before it starts the
 * event loop, so callers go through DoModal and not exec.
 */
#include "client/CAboutDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("Info "));
    auto* layout = new QVBoxLayout(this);
    auto* maker = new QLabel(QString::fromUtf8(edition::current().makerLine));
    // Plain text keeps characters such as < or & in the edition's line from being read as markup.
    maker->setTextFormat(Qt::PlainText);
    auto* line2 = new QLabel(QStringLiteral("tarnovel - Abrechnungsservice für Heilberufe"));
    line2->setTextFormat(Qt::PlainText);
    m_editVersion = new QLineEdit;
    m_editVersion->setReadOnly(true);
    auto* ok = new QPushButton(QStringLiteral("Ok"));
    ok->setDefault(true);
    layout->addWidget(maker);
    layout->addWidget(line2);
    layout->addWidget(m_editVersion);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CAboutDlg::OnInitDialog() {
    CClientApp* app = GetClientApp();
    // Without an application object the version built into the edition is shown.
    m_editVersion->setText(
        QStringLiteral("Version ") +
        QString::fromStdString(app ? app->GetClientVersion() : edition::current().version));
}

void InstallInfoEntry(QWidget* dialog) {
    auto* info = new QAction(QStringLiteral("&Info"), dialog);
    info->setObjectName(QStringLiteral("infoAction"));
    info->setShortcut(QKeySequence(Qt::Key_F1));
    info->setShortcutContext(Qt::WindowShortcut);
    dialog->addAction(info);
    // Fields keep their own menus; a click anywhere else offers the dialog's actions.
    dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The dialog is also the context of the connection, which therefore ends with it and leaves no
    // dangling pointer.
    QObject::connect(info, &QAction::triggered, dialog, [dialog] {
        CAboutDlg about(dialog);
        about.DoModal();
    });
}
