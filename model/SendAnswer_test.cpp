/*
 * Runs literal server answers through the marker functions and compares the extracted text
 * exactly, line ends included. One table puts each answer through all three extractors, which
 * shows that they read their markers independently. A second table covers the decision whether a
 * success text is shown.
 */
#include "model/SendAnswer.h"

#include <gtest/gtest.h>

TEST(SendAnswer, Markers) {
    struct Case {
        const char* answer;
        bool sessionEnd;
        const char* okText;
        const char* nextUrl;
    };
    // A value starts two characters after its marker, whatever they are: "TN_NEXTURL:xhttps" loses
    // the x. For "Fehler TN_SENDOK" the start would be 18 in a text of 16 characters, which must
    // give an empty string.
    const Case cases[] = {
        {"TN_SENDOK: NOMSG\r\nTN_NEXTURL: https://p.example/next \r\n", false,
         "NOMSG\r\nTN_NEXTURL: https://p.example/next \r\n", "https://p.example/next"},
        {"Vorspann TN_SENDOK: 3 Rechnungen angenommen", false, "3 Rechnungen angenommen", ""},
        {"TN_SENDOK: NOMSG\nTN_SESSIONEND", true, "NOMSG\nTN_SESSIONEND", ""},
        {"Fehler: Datei unvollständig", false, "", ""},
        {"Fehler TN_SENDOK", false, "", ""},   // marker at the very end
        {"Fehler TN_SENDOK: ", false, "", ""}, // nothing after the two characters
        {"TN_NEXTURL: \nhttps://p.example/x", false, "", "\nhttps://p.example/x"},
        {"TN_NEXTURL: \nhttps://p.example/x\nTN_SENDOK: NOMSG\n", false, "NOMSG\n",
         "\nhttps://p.example/x\nTN_SENDOK: NOMSG\n"},
        {"TN_NEXTURL:xhttps://p.example/y\r\nmehr", false, "", "https://p.example/y"},
        {"TN_NEXTURL:   \r\n", false, "", ""},
        {"TN_NEXTURL: a\nTN_NEXTURL: b", false, "", "a"}, // the first occurrence counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSessionEnd(c.answer), c.sessionEnd) << c.answer;
        EXPECT_EQ(GetSendOkText(c.answer), c.okText) << c.answer;
        EXPECT_EQ(GetNextUrl(c.answer), c.nextUrl) << c.answer;
    }
}

TEST(SendAnswer, NoMessage) {
    // Blanks and line ends are cut at the end alone, so " NOMSG" remains a message.
    const std::pair<const char*, bool> cases[] = {
        {"NOMSG", true},   {"NOMSG\r\n", true}, {"NOMSG \r\nTN_NEXTURL: https://p.example/next\r\n", false},
        {"NOMSG2", false}, {" NOMSG", false},   {"3 Rechnungen\r\nNOMSG", false},
        {"", false},
    };
    for (auto [text, none] : cases)
        EXPECT_EQ(IsNoMessage(text), none) << text;
}
