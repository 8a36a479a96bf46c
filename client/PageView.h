#pragma once
// The page view of the main window and of the popups. The browser engine's own context menu is
// English in every edition and offers saving the page and showing its source; this view's menu
// holds only the way back, forward and reload (and copy and paste where the page allows them) in
// the edition's language, followed by what the window adds.

#include <QWebEngineView>

#include <functional>

class QMenu;

class PageView : public QWebEngineView {
    Q_OBJECT
public:
    // Adds the window's own items (Info, configuration) at the end of the menu.
    using AddItems = std::function<void(QMenu*)>;

    explicit PageView(QWidget* parent, AddItems addItems = {});

    // The menu a right click shows at that moment; the caller owns it.
    QMenu* CreatePageMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AddItems m_addItems;
};
