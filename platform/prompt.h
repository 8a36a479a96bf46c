#pragma once
// Message boxes: one prompt function dispatching to the registered handler (dialogs in the
// program, scripted answers in tests, standard error where no handler is set).

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class PromptIcon { none, error, warning, information, question };
enum class PromptButtons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
enum class PromptAnswer { ok, cancel, yes, no, retry };

struct Prompt {
    std::string text;    // UTF-8
    std::string caption; // UTF-8
    PromptIcon icon = PromptIcon::none;
    PromptButtons buttons = PromptButtons::ok;
    bool defaultNo = false; // yes/no: Enter answers No (a question whose Yes cannot be undone)
};

using PromptHandler = std::function<PromptAnswer(const Prompt&)>;

// Installs a handler and returns the previous one (empty: the default handler).
PromptHandler set_prompt_handler(PromptHandler handler);

// Shows a prompt through the current handler. The default handler writes it to standard
// error and answers the first button (ok, yes or retry).
PromptAnswer prompt(const Prompt& p);
PromptAnswer prompt(std::string text, std::string caption, PromptIcon icon = PromptIcon::none,
                    PromptButtons buttons = PromptButtons::ok);

// Test handler: records every prompt and answers from a script (ok/first button once the script is empty).
// Installs itself on construction and restores the previous handler on destruction.
class ScriptedPrompts {
public:
    explicit ScriptedPrompts(std::vector<PromptAnswer> answers = {});
    ~ScriptedPrompts();
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    std::vector<Prompt> shown() const;
    // The texts of the prompts shown, in order.
    std::vector<std::string> texts() const;
    void push_answer(PromptAnswer a);

private:
    PromptAnswer answer(const Prompt& p);

    mutable std::mutex m_mutex;
    std::deque<PromptAnswer> m_answers;
    std::vector<Prompt> m_shown;
    PromptHandler m_previous;
};

} // namespace platform
