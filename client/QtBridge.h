#pragma once
// The Qt side of our platform layer: message boxes for the prompt function, and a base for
// windows that take messages posted or sent from worker threads.

#include "platform/message.h"
#include "platform/prompt.h"

#include <QObject>
#include <QTranslator>

#include <memory>
#include <string_view>

class QWidget;

namespace qtbridge {

// Installs Qt's own catalogue of the language ("de", "fr") for the toolkit's texts: standard
// buttons of message boxes, field menus, the folder picker. Null when the catalogue is not
// installed (the toolkit then speaks English); the translator is active as long as it lives.
std::unique_ptr<QTranslator> install_qt_translations(std::string_view language);

// Installs the program's own catalogue of the edition it was built as: the texts of the dialogs
// that the edition replaces. Null in the German edition, whose dialogs show their texts as written;
// an edition built without its catalogue throws (the build embeds it, so this is a broken build).
std::unique_ptr<QTranslator> install_edition_translations();

// Installs message boxes as the prompt handler; prompts from other threads wait for the GUI thread.
void install_prompt_handler();

// Shows one prompt over the window it belongs to, whichever window is active (logged like every
// prompt); on the GUI thread only.
platform::PromptAnswer prompt_over(QWidget* window, const platform::Prompt& p);

// A message box shows at most this many characters and lines of a text (a server's answer can be
// megabytes on one line); what is cut off is marked.
inline constexpr std::size_t kMaxShownChars = 4000;
inline constexpr std::size_t kMaxShownLines = 60;
// The part of a text a message box shows, with the mark when it was cut.
QString shown_part(std::string_view text);

// Shows one prompt as a message box (text shown as plain text, never as rich text).
platform::PromptAnswer show_message_box(const platform::Prompt& p, QWidget* parent = nullptr);

// A message target whose messages are handled on the GUI thread by handleMessage.
class GuiMessageTarget : public platform::MessageTarget {
public:
    explicit GuiMessageTarget(QObject* context) : m_context(context) {}
    // Queues the message for the GUI thread.
    void post(platform::Message msg) override;
    // Handles the message on the GUI thread and returns when it is done.
    void send(platform::Message msg) override;

protected:
    virtual void handleMessage(const platform::Message& msg) = 0;

private:
    QObject* m_context;
};

} // namespace qtbridge
