/*
 * Checks which handler a prompt reaches and what answer comes back: the default one, a script,
 * nested scripts and a handler installed by hand. The handler is global to the process, so each
 * test leaves the slot as it found it, through the destructor of ScriptedPrompts or by an explicit
 * call. Standard error is captured where the test must show that the default handler did or did
 * not run.
 */
#include "platform/prompt.h"

#include <gtest/gtest.h>

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;
using platform::ScriptedPrompts;

TEST(Prompt, DefaultHandlerWritesToStderrAndAnswersFirstButton) {
    struct Case {
        PromptButtons buttons;
        PromptAnswer answer;
    };
    // One row for each button set, all with defaultNo left false, so the two yes/no sets answer
    // yes.
    const Case cases[] = {
        {PromptButtons::ok, PromptAnswer::ok},
        {PromptButtons::ok_cancel, PromptAnswer::ok},
        {PromptButtons::yes_no, PromptAnswer::yes},
        {PromptButtons::yes_no_cancel, PromptAnswer::yes},
        {PromptButtons::retry_cancel, PromptAnswer::retry},
    };
    for (const Case& c : cases) {
        // Capturing starts anew for each row, so the comparison sees the output of a single
        // prompt.
        testing::internal::CaptureStderr();
        PromptAnswer a = platform::prompt("Datei fehlt", "Versand", PromptIcon::error, c.buttons);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Versand: Datei fehlt\n");
        EXPECT_EQ(a, c.answer);
    }
}

TEST(Prompt, ScriptedPromptsRecordAndAnswerFromScript) {
    // Two answers for the first two prompts. The third finds the queue empty, and the fourth gets
    // the answer pushed after it.
    ScriptedPrompts script({PromptAnswer::no, PromptAnswer::cancel});
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::prompt("Senden?", "Frage", PromptIcon::question, PromptButtons::yes_no),
              PromptAnswer::no);
    EXPECT_EQ(platform::prompt("Nochmals?", "", PromptIcon::warning, PromptButtons::retry_cancel),
              PromptAnswer::cancel);
    // Script used up: the first button, as an Enter key would give.
    EXPECT_EQ(platform::prompt("Weiter?", "", PromptIcon::none, PromptButtons::retry_cancel),
              PromptAnswer::retry);
    script.push_answer(PromptAnswer::no);
    EXPECT_EQ(platform::prompt({"Löschen?", "Frage", PromptIcon::question, PromptButtons::yes_no_cancel}),
              PromptAnswer::no);
    // Ends the capture and shows that the default handler was not reached.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // nothing printed

    auto shown = script.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, "Senden?");
    EXPECT_EQ(shown[0].caption, "Frage");
    EXPECT_EQ(shown[0].icon, PromptIcon::question);
    EXPECT_EQ(shown[0].buttons, PromptButtons::yes_no);
    EXPECT_EQ(shown[1].icon, PromptIcon::warning);
    EXPECT_EQ(shown[1].buttons, PromptButtons::retry_cancel);
    EXPECT_EQ(shown[3].text, "Löschen?");
    EXPECT_EQ(script.texts(), (std::vector<std::string>{"Senden?", "Nochmals?", "Weiter?", "Löschen?"}));
}

TEST(Prompt, NestedScriptsRestoreThePreviousHandler) {
    ScriptedPrompts outer({PromptAnswer::cancel, PromptAnswer::cancel});
    {
        // While inner lives, its handler hides outer's. Its destruction puts outer's back, so the
        // last prompt takes outer's first answer and outer has recorded one prompt, not two.
        ScriptedPrompts inner({PromptAnswer::no});
        EXPECT_EQ(platform::prompt("inner", "", PromptIcon::none, PromptButtons::yes_no), PromptAnswer::no);
        ASSERT_EQ(inner.shown().size(), 1u);
    }
    EXPECT_EQ(platform::prompt("outer", "", PromptIcon::none, PromptButtons::ok_cancel),
              PromptAnswer::cancel);
    ASSERT_EQ(outer.shown().size(), 1u);
    EXPECT_EQ(outer.shown()[0].text, "outer");
}

TEST(Prompt, SetHandlerReturnsThePreviousOne) {
    int calls = 0;
    // Captures calls by reference, so the copies of the handler kept in the slot count in the same
    // variable.
    platform::PromptHandler mine = [&](const platform::Prompt&) {
        ++calls;
        return PromptAnswer::no;
    };
    platform::PromptHandler before = platform::set_prompt_handler(mine);
    EXPECT_FALSE(before); // the default handler
    EXPECT_EQ(platform::prompt("x", "y"), PromptAnswer::no);
    {
        // Takes the slot over for this block only. With no script it answers ok, where the handler
        // below it would have said no.
        ScriptedPrompts script;
        EXPECT_EQ(platform::prompt("x", "y"), PromptAnswer::ok);
    }
    EXPECT_EQ(platform::prompt("x", "y"), PromptAnswer::no);
    // One call before the block and one after it. The prompt inside went to the script.
    EXPECT_EQ(calls, 2);
    // Moving the empty handler back restores the default, and the returned one is then called
    // directly to show that it is the one installed above.
    platform::PromptHandler back = platform::set_prompt_handler(std::move(before));
    ASSERT_TRUE(back);
    EXPECT_EQ(back(platform::Prompt{}), PromptAnswer::no);
}
