#include "app/ControlFile.h"

#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string& name) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(ControlFile, KindOfAControlFile) {
    fs::path dir = scratch("control_kind");
    struct Case {
        const char* name;
        const char* text;
        ControlFileKind kind;
    } cases[] = {
        {"plain", "[PRAXIS]\r\nPXID=4711\r\n", ControlFileRequest},
        {"recipient", "[RECHNUNGSEMPFAENGER]\r\nLASTNAME=Muster\r\n", ControlFileRecipient},
        {"recipient_empty", "[RECHNUNGSEMPFAENGER]\r\nLASTNAME=\r\n", ControlFileRequest},
        {"vdds", "[SENDEN]\r\nDatei=/home/p/RZ.DAT\r\n", ControlFileVddsSend},
        {"both", "[senden]\r\ndatei=/home/p/RZ.DAT\r\n[RECHNUNGSEMPFAENGER]\r\nLASTNAME=Muster\r\n",
         ControlFileVddsSend},
        {"empty", "", ControlFileRequest},
    };
    for (const auto& c : cases) {
        fs::path f = dir / (std::string(c.name) + ".ini");
        std::ofstream(f, std::ios::binary) << c.text;
        EXPECT_EQ(ProbeControlFile(f.string()), c.kind) << c.name;
    }
    EXPECT_EQ(ProbeControlFile((dir / "missing.ini").string()), ControlFileUnreadable);
}

TEST(ControlFile, StatusWrittenBackKeepsTheRest) {
    fs::path f = scratch("control_status") / "steuer.ini";
    std::ofstream(f, std::ios::binary)
        << "[RECHNUNGSEMPFAENGER]\r\nLASTNAME=Muster\r\n[STATUS]\r\nERRORTEXT=alt\r\n";
    WriteControlStatus(f.string(), "0");
    EXPECT_EQ(platform::ini_get_string(f, "STATUS", "ERRORLEVEL", "?"), "0");
    EXPECT_EQ(platform::ini_get_string(f, "STATUS", "ERRORTEXT", "?"), "");
    EXPECT_EQ(platform::ini_get_string(f, "STATUS", "READY", "?"), "1");
    EXPECT_EQ(platform::ini_get_string(f, "RECHNUNGSEMPFAENGER", "LASTNAME", "?"), "Muster");
    WriteControlStatus(f.string(), "-1");
    EXPECT_EQ(platform::ini_get_string(f, "STATUS", "ERRORLEVEL", "?"), "-1");
}
