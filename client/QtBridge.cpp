#include "client/QtBridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace qtbridge {

namespace {

bool on_gui_thread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

} // namespace

platform::PromptAnswer show_message_box(const platform::Prompt& p, QWidget* parent) {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(p.text));
    box.setWindowTitle(QString::fromStdString(p.caption));
    switch (p.icon) {
    case platform::PromptIcon::error:
        box.setIcon(QMessageBox::Critical);
        break;
    case platform::PromptIcon::warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case platform::PromptIcon::information:
        box.setIcon(QMessageBox::Information);
        break;
    case platform::PromptIcon::question:
        box.setIcon(QMessageBox::Question);
        break;
    case platform::PromptIcon::none:
        break;
    }
    switch (p.buttons) {
    case platform::PromptButtons::ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case platform::PromptButtons::ok_cancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case platform::PromptButtons::yes_no:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case platform::PromptButtons::yes_no_cancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case platform::PromptButtons::retry_cancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return platform::PromptAnswer::yes;
    case QMessageBox::No:
        return platform::PromptAnswer::no;
    case QMessageBox::Retry:
        return platform::PromptAnswer::retry;
    case QMessageBox::Cancel:
        return platform::PromptAnswer::cancel;
    default:
        return platform::PromptAnswer::ok;
    }
}

void install_prompt_handler() {
    platform::set_prompt_handler([](const platform::Prompt& p) {
        if (on_gui_thread())
            return show_message_box(p, QApplication::activeWindow());
        platform::PromptAnswer answer = platform::PromptAnswer::cancel;
        QMetaObject::invokeMethod(
            qApp, [&] { answer = show_message_box(p, QApplication::activeWindow()); },
            Qt::BlockingQueuedConnection);
        return answer;
    });
}

void GuiMessageTarget::post(platform::Message msg) {
    QPointer<QObject> alive(m_context);
    QMetaObject::invokeMethod(
        m_context,
        [this, alive, msg = std::move(msg)] {
            if (alive)
                handleMessage(msg);
        },
        Qt::QueuedConnection);
}

void GuiMessageTarget::send(platform::Message msg) {
    if (QThread::currentThread() == m_context->thread()) {
        handleMessage(msg);
        return;
    }
    QMetaObject::invokeMethod(
        m_context, [this, &msg] { handleMessage(msg); }, Qt::BlockingQueuedConnection);
}

} // namespace qtbridge
