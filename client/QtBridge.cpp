#include "client/QtBridge.h"

#include "platform/catalogue.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qtbridge {

namespace {

bool on_gui_thread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// Qt wraps every message wider than half the screen again, which breaks hand-made lines (the
// first-run hint) in their middle. A text that brings its own line breaks gets a label as wide as
// its widest line, as far as the screen has room for it, so that Qt's wrapping never bites.
void keep_own_line_breaks(QMessageBox& box, const QString& text) {
    if (!text.contains(QLatin1Char('\n')))
        return;
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    label->ensurePolished();
    const QFontMetrics fm = label->fontMetrics();
    int breite = 0;
    for (const QString& zeile : text.split(QLatin1Char('\n')))
        breite = std::max(breite, fm.horizontalAdvance(zeile));
    breite += fm.averageCharWidth(); // room for rounding: the widest line must never wrap
    if (QScreen* screen = box.screen())
        breite = std::min(breite, screen->availableGeometry().width() * 3 / 4);
    label->setMinimumWidth(breite);
}

} // namespace

QString shown_part(std::string_view text) {
    // Cut in the UTF-8 bytes first: a server's answer of megabytes is never converted whole.
    const bool tooLong = text.size() > kMaxShownChars * 4;
    QString shown =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), kMaxShownChars * 4)));
    qsizetype cut = std::min(shown.size(), static_cast<qsizetype>(kMaxShownChars));
    qsizetype line = 0, lines = 0;
    while ((line = shown.indexOf(QLatin1Char('\n'), line)) >= 0 && line < cut)
        if (++lines >= static_cast<qsizetype>(kMaxShownLines))
            cut = line;
        else
            ++line;
    if (cut == shown.size() && !tooLong)
        return shown;
    if (cut > 0 && shown.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    shown.truncate(cut);
    return shown + QString::fromUtf8(platform::translate("QtBridge", "\n[… gekürzt]"));
}

platform::PromptAnswer show_message_box(const platform::Prompt& p, QWidget* parent) {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    const QString text = shown_part(p.text);
    box.setText(text);
    keep_own_line_breaks(box, text);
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
    if (p.defaultNo && box.button(QMessageBox::No))
        box.setDefaultButton(QMessageBox::No);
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

// Test aid: with TRNVL_TEST_PROMPT_LOG set, every message box's caption and text are appended to
// that file as one line (line ends written as \n) before the box shows, so that a test driving
// the real program knows what it was told.
static void log_prompt(const platform::Prompt& p) {
    static const char* file = std::getenv("TRNVL_TEST_PROMPT_LOG");
    if (!file || !*file)
        return;
    std::string line = p.caption + "\t";
    for (char c : p.text)
        line += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    line += '\n';
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size()); // one write: lines of two processes never mix
    ::close(fd);
}

std::unique_ptr<QTranslator> install_qt_translations(std::string_view language) {
    auto translator = std::make_unique<QTranslator>();
    QLocale locale(QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())));
    // "qt_<lang>" gathers the catalogues of all Qt modules (qtbase_<lang> and its kin).
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

std::unique_ptr<QTranslator> install_edition_translations() {
#if TRNVL_EDITION_CH_FR
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/trnvl_cl_fr.qm")) ||
        !QCoreApplication::installTranslator(translator.get()))
        throw std::runtime_error("the French catalogue of the dialogs is missing from this build");
    return translator;
#else
    return nullptr;
#endif
}

platform::PromptAnswer prompt_over(QWidget* window, const platform::Prompt& p) {
    log_prompt(p);
    return show_message_box(p, window);
}

void install_prompt_handler() {
    platform::set_prompt_handler([](const platform::Prompt& p) {
        log_prompt(p);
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
