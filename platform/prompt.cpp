/*
 * Routes every prompt to one process-wide handler, or to standard error when none is set. A
 * caller's text, caption, icon and buttons become a Prompt, the handler is copied under a mutex,
 * and its answer goes straight back to the caller. ScriptedPrompts plugs into the same slot and
 * keeps its own record and answer queue under a second mutex.
 */
#include "platform/prompt.h"

#include <fmt/core.h>

#include <cstdio>

namespace platform {

namespace {

std::mutex g_handler_mutex;
PromptHandler g_handler;

// The answer of a box whose user just presses Enter: its first button, or No where that is the default.
PromptAnswer first_button(const Prompt& p) {
    // The flag counts only for boxes that have a No button. With ok or retry_cancel it is ignored.
    if (p.defaultNo && (p.buttons == PromptButtons::yes_no || p.buttons == PromptButtons::yes_no_cancel))
        return PromptAnswer::no;
    switch (p.buttons) {
    case PromptButtons::yes_no:
    case PromptButtons::yes_no_cancel:
        return PromptAnswer::yes;
    case PromptButtons::retry_cancel:
        return PromptAnswer::retry;
    case PromptButtons::ok:
    case PromptButtons::ok_cancel:
        break;
    }
    return PromptAnswer::ok;
}

PromptAnswer default_handler(const Prompt& p) {
    if (p.caption.empty())
        fmt::print(stderr, "{}\n", p.text);
    else
        fmt::print(stderr, "{}: {}\n", p.caption, p.text);
    std::fflush(stderr);
    return first_button(p);
}

} // namespace

PromptHandler set_prompt_handler(PromptHandler handler) {
    std::lock_guard lock(g_handler_mutex);
    // After the move the old slot is unspecified, so it is assigned right away, still under the
    // lock.
    PromptHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

PromptAnswer prompt(const Prompt& p) {
    PromptHandler handler;
    {
        std::lock_guard lock(g_handler_mutex);
        handler = g_handler;
    }
    // Called outside the lock: a handler may itself prompt or install another handler.
    return handler ? handler(p) : default_handler(p);
}

PromptAnswer prompt(std::string text, std::string caption, PromptIcon icon, PromptButtons buttons) {
    return prompt(Prompt{std::move(text), std::move(caption), icon, buttons});
}

ScriptedPrompts::ScriptedPrompts(std::vector<PromptAnswer> answers)
    : m_answers(answers.begin(), answers.end()) {
    // The handler holds a pointer to this object, which is why the class cannot be copied and must
    // outlive its registration.
    m_previous = set_prompt_handler([this](const Prompt& p) { return answer(p); });
}

ScriptedPrompts::~ScriptedPrompts() {
    // Puts back what was current at construction, so nested scripts must end in reverse order of
    // their creation.
    set_prompt_handler(std::move(m_previous));
}

std::vector<Prompt> ScriptedPrompts::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<std::string> ScriptedPrompts::texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const Prompt& p : m_shown)
        out.push_back(p.text);
    return out;
}

void ScriptedPrompts::push_answer(PromptAnswer a) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(a);
}

PromptAnswer ScriptedPrompts::answer(const Prompt& p) {
    std::lock_guard lock(m_mutex);
    // Recorded before the answer is chosen, so prompts beyond the end of the script are listed
    // too.
    m_shown.push_back(p);
    if (m_answers.empty())
        return first_button(p);
    PromptAnswer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

} // namespace platform
