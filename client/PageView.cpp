#include "client/PageView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>

PageView::PageView(QWidget* parent, AddItems addItems)
    : QWebEngineView(parent), m_addItems(std::move(addItems)) {}

QMenu* PageView::CreatePageMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("pageMenu"));
    QWebEnginePage* p = page();
    // The page's own actions do the work; their English texts are not shown.
    auto item = [&](const QString& text, QWebEnginePage::WebAction action, bool enabled) {
        QAction* a = menu->addAction(text, this, [this, action] { page()->triggerAction(action); });
        a->setEnabled(enabled);
        return a;
    };
    // The way back and forward comes from the history itself: the page's actions learn of a
    // navigation only a moment later, and a menu opened in that moment would offer the wrong way.
    item(tr("&Zurück"), QWebEnginePage::Back, p->history()->canGoBack());
    item(tr("&Vorwärts"), QWebEnginePage::Forward, p->history()->canGoForward());
    item(tr("&Neu laden"), QWebEnginePage::Reload, p->action(QWebEnginePage::Reload)->isEnabled());
    // Copying and pasting only where the user has selected text or stands in a field.
    if (const QWebEngineContextMenuRequest* req = lastContextMenuRequest()) {
        auto flags = req->editFlags();
        bool field = req->isContentEditable();
        if (field || !req->selectedText().isEmpty()) {
            menu->addSeparator();
            if (field)
                menu->addAction(tr("&Ausschneiden"), this,
                                [this] { page()->triggerAction(QWebEnginePage::Cut); })
                    ->setEnabled(flags.testFlag(QWebEngineContextMenuRequest::CanCut));
            menu->addAction(tr("&Kopieren"), this, [this] { page()->triggerAction(QWebEnginePage::Copy); })
                ->setEnabled(flags.testFlag(QWebEngineContextMenuRequest::CanCopy));
            if (field)
                menu->addAction(tr("&Einfügen"), this,
                                [this] { page()->triggerAction(QWebEnginePage::Paste); })
                    ->setEnabled(flags.testFlag(QWebEngineContextMenuRequest::CanPaste));
        }
    }
    if (m_addItems) {
        menu->addSeparator();
        m_addItems(menu);
    }
    return menu;
}

void PageView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreatePageMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
