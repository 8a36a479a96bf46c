#include "client/CAboutDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/CLoginDlg.h"
#include "client/CSendADDlg.h"
#include "platform/test_edition.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// What came up while the user asked for Info: the context menu's items and the Info dialogs.
struct InfoWatch {
    QStringList menuItems;
    int infoDialogs = 0;
    QString version;
};

// Answers what comes up as a user would: picks "&Info" in a context menu, reads and closes the
// Info dialog. Runs inside the nested event loops of the menu and the modal dialog.
std::unique_ptr<QTimer> watch(InfoWatch& w) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(20);
    QObject::connect(timer.get(), &QTimer::timeout, [&w] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* info = nullptr;
            for (QAction* a : menu->actions()) {
                w.menuItems << a->text();
                if (a->objectName() == QLatin1String("infoAction"))
                    info = a;
            }
            if (info)
                menu->setActiveAction(info);
            // Queued: the Info dialog it opens runs its own loop, in which this timer must fire again.
            QMetaObject::invokeMethod(
                menu, [menu, info] { QTest::keyClick(menu, info ? Qt::Key_Return : Qt::Key_Escape); },
                Qt::QueuedConnection);
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == QLatin1String("CAboutDlg")) {
            ++w.infoDialogs;
            if (auto* edit = modal->findChild<QLineEdit*>())
                w.version = edit->text();
            static_cast<QDialog*>(modal)->done(0);
        }
    });
    timer->start();
    return timer;
}

} // namespace

TEST(InfoEntry, ContextMenuAndF1OpenTheInfoDialogInTheLoginAndSendDialogs) {
    TestHives hives("info_entry");
    CClientApp app;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
    } cases[] = {
        {"login", [&] { return std::make_unique<CLoginDlg>(&app.m_loginContext); }},
        {"send", [&] { return std::make_unique<CSendADDlg>(true, hives.dir.string(), 1); }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QDialog> dlg = c.make();
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get())) << c.name;
        // A right click on a plain text of the dialog.
        QWidget* ziel = nullptr;
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (!ziel && l->isVisible())
                ziel = l;
        ASSERT_NE(ziel, nullptr) << c.name;
        InfoWatch w;
        {
            auto timer = watch(w);
            QPoint p = ziel->rect().center();
            QContextMenuEvent klick(QContextMenuEvent::Mouse, p, ziel->mapToGlobal(p));
            QApplication::sendEvent(ziel, &klick);
            QTest::qWait(50);
        }
        EXPECT_EQ(w.menuItems, QStringList{QStringLiteral("&Info")}) << c.name;
        EXPECT_EQ(w.infoDialogs, 1) << c.name;
        EXPECT_EQ(w.version, QString::fromUtf8(je_ausgabe("Version 1.6.1 (Build 1057) CH-DE",
                                                          "Version 1.6.1 (Build 1057) CH-FR")))
            << c.name;

        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get())) << c.name;
        InfoWatch f1;
        {
            auto timer = watch(f1);
            QTest::keyClick(dlg.get(), Qt::Key_F1);
            QTest::qWait(50);
        }
        EXPECT_EQ(f1.infoDialogs, 1) << c.name;
        EXPECT_TRUE(f1.menuItems.isEmpty()) << c.name;
        dlg->hide();
    }
}
