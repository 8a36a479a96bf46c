#include "net/transfer.h"

#include <gtest/gtest.h>

TEST(AnswerText, DecodedByTheCharsetOfTheAnswer) {
    struct Case {
        const char* contentType;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        // Declared charsets win, in any spelling.
        {"text/plain; charset=windows-1252", "ung\xFCltig \x80", "ungültig €"},
        {"text/plain;charset=\"ISO-8859-1\"",
         "Gr\xFC\xDF"
         "e",
         "Grüße"},
        {"text/html; charset=UTF-8; format=flowed", "ungültig", "ungültig"},
        {"text/plain; charset=utf-8", "ung\xFCltig", "ung\uFFFDltig"}, // declared UTF-8, broken: marked
        {"text/plain; charset=us-ascii", "Caf\xE9", "Café"},
        {"text/plain; charset=ISO-8859-15", "5 \xA4", "5 €"},
        // No charset, or one that does not fit: UTF-8 when the bytes are UTF-8, else Windows-1252.
        {"text/plain", "ungültig", "ungültig"},
        {"text/plain", "ung\xFCltig", "ungültig"},
        {"", "Zürich", "Zürich"},
        {"", "Z\xFCrich", "Zürich"},
        {"text/plain; charset=x-unbekannt", "Z\xFCrich", "Zürich"},
        {"text/plain; charset=x-unbekannt", "Zürich", "Zürich"},
        {"text/plain; format=fixed", "TN_SENDOK: NOMSG\r\n", "TN_SENDOK: NOMSG\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::answer_to_utf8(c.body, c.contentType), c.text) << c.contentType << " / " << c.text;
}
