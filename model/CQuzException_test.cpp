/*
 * Follows errors from their cause to what the user sees: a failed file open, the control file
 * mark, the message box and the system texts. The expected texts are compared literally, so a
 * change of wording in the error layer shows up here.
 */
#include "model/CQuzException.h"

#include "platform/file.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

TEST(CQuzException, MissingFileBecomesAReadableAccessError) {
    std::string missing = std::string(TRNVL_TEST_BINARY_DIR) + "/does/not/exist.dat";
    try {
        // The inner block turns the file error into a CQuzException. That one is thrown from a
        // handler, so only the outer block can catch it.
        try {
            platform::File f(missing, platform::File::Mode::read);
        } catch (const platform::FileException& e) {
            throw QUZ_FROM_FILE_EXCEPTION(e);
        }
        FAIL() << "no error";
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text.rfind("Dateizugriffsfehler [", 0), 0u) << e.m_text;
        EXPECT_NE(e.m_text.find(missing), std::string::npos);
        EXPECT_NE(e.m_text.find("Das System kann die angegebene Datei nicht finden."), std::string::npos);
        EXPECT_EQ(e.m_datei, "CQuzException_test.cpp");
        // __DATE__ pads a one-digit day with a blank, so the length stays 11 on each day of the
        // month.
        EXPECT_EQ(e.m_datum.size(), 11u); // "Mmm dd yyyy"
    }
}

TEST(CQuzException, ControlFileMarkKeepsLowHalfAndMessage) {
    // Small negative codes have 0xFFFF in the high half and small positive ones 0, so none looks
    // marked beforehand. Afterwards 34 reads 0xCCCC0022 and -703 reads 0xCCCCFD41.
    for (std::int32_t code : {-1, 34, -703}) {
        CQuzException e("x.cpp", 1, "Jan  1 2026", code, "Text");
        EXPECT_FALSE(e.IsSteuerdateiFehler());
        e.MarkSteuerdatei("/spool/tnvlabr.ini");
        auto bits = static_cast<std::uint32_t>(e.m_code);
        EXPECT_EQ(bits >> 16, 0xCCCCu);
        EXPECT_EQ(bits & 0xFFFFu, static_cast<std::uint32_t>(code) & 0xFFFFu);
        EXPECT_TRUE(e.IsSteuerdateiFehler());
        EXPECT_EQ(e.m_text, "Text");
        EXPECT_EQ(e.m_kontext, "/spool/tnvlabr.ini");
    }
}

TEST(CQuzException, ReportShowsCodeTextAndOrigin) {
    platform::ScriptedPrompts prompts;
    try {
        THROW_QUZ(-19, "Suche fehlgeschlagen");
    } catch (const CQuzException& e) {
        e.ReportError();
        auto shown = prompts.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "CQuzException:(-19):Suche fehlgeschlagen");
        // The line number comes from the exception itself, so moving this test does not break it.
        EXPECT_EQ(shown[0].caption,
                  "(" + std::to_string(e.m_zeile) + "<-CQuzException_test.cpp / " __DATE__ ")");
        EXPECT_EQ(shown[0].icon, platform::PromptIcon::error);
    }
}

TEST(CQuzException, SystemTextsForKnownAndUnknownCodes) {
    EXPECT_EQ(SystemErrorText(ENOENT), "Das System kann die angegebene Datei nicht finden.");
    EXPECT_EQ(SystemErrorText(EACCES), "Zugriff verweigert");
    EXPECT_EQ(SystemErrorText(123456), "");
    // Set directly before the call, since GetLastErrorText reads whatever errno holds at that
    // moment.
    errno = ENOSPC;
    std::string text;
    EXPECT_EQ(GetLastErrorText(text), ENOSPC);
    EXPECT_EQ(text, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.");
}
