/*
 * Runs argument lists through both parsing steps and compares the resulting mode, names and stored
 * texts with expected values. One test covers the choice of mode, the other the limit on stored
 * parameters.
 */
#include "app/CClientCommandLineInfo.h"

#include <gtest/gtest.h>

namespace {

// A new info object for each call keeps one row's arguments from adding to the next row's list.
StartParameters parse(const std::vector<std::string>& args) {
    CClientCommandLineInfo info;
    info.ParseCommandLine(args);
    return ParseClientCommandLine(info, "tarnovel_Client_CH_DE");
}

} // namespace

TEST(CommandLine, SelectsTheModeFromTheFirstParameter) {
    // The args leave out the program name. "-v" and "/v" expect the same mode because both are
    // stored as "/v", while "/V" matches no option and becomes the file.
    struct Case {
        std::vector<std::string> args;
        StartMode mode;
        const char* file;
        const char* config;
        const char* instance;
    } cases[] = {
        {{}, ModeMain, "", "", "tarnovel_Client_CH_DE"},
        {{"/v"}, ModeSend, "", "", "tarnovel_Client_CH_DE"},
        {{"-v"}, ModeSend, "", "", "tarnovel_Client_CH_DE"},
        {{"/setup"}, ModeSetup, "", "", "tarnovel_Client_CH_DE"},
        {{"/V"}, ModeControlFile, "/V", "", "tarnovel_Client_CH_DE"}, // options are case-sensitive
        {{"/req", "/data/anfrage.xml"}, ModeRequest, "/data/anfrage.xml", "", "tarnovel_Client_CH_DE"},
        {{"/req"}, ModeRequest, "", "", "tarnovel_Client_CH_DE"},
        {{"/ini", "status.ini"}, ModeIni, "status.ini", "", "tarnovel_Client_CH_DE"},
        {{"/conf", "Praxis2"}, ModeConf, "", "Praxis2", "tarnovel_Client_Praxis2"},
        {{"/conf"}, ModeConf, "", "", "tarnovel_Client_CH_DE"},
        {{"--FILEPARAM", "steuer.ini"}, ModeControlFile, "steuer.ini", "", "tarnovel_Client_CH_DE"},
        {{"steuer.ini"}, ModeControlFile, "steuer.ini", "", "tarnovel_Client_CH_DE"},
    };
    for (const auto& c : cases) {
        StartParameters p = parse(c.args);
        // The row without arguments has no args[0] to name it in a failure message.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(p.mode, c.mode) << label;
        EXPECT_EQ(p.fileParameter, c.file) << label;
        EXPECT_EQ(p.configName, c.config) << label;
        EXPECT_EQ(p.instanceName, c.instance) << label;
    }
}

TEST(CommandLine, KeepsOnlyTheFirstFifteenParameters) {
    CClientCommandLineInfo info;
    std::vector<std::string> args;
    for (int i = 1; i <= 20; ++i)
        args.push_back("p" + std::to_string(i));
    info.ParseCommandLine(args);
    // The constructor's "_appl_" takes one of the 16 places, so p1 to p15 fit and p16 to p20 are
    // dropped.
    EXPECT_EQ(info.Count(), 16);
    EXPECT_EQ(info.Get(0), "_appl_");
    EXPECT_EQ(info.Get(15), "p15");
    // Index 16 is the first past the end and yields an empty string.
    EXPECT_EQ(info.Get(16), "");
}
