#pragma once
// The client's command line as texts, and the start-up mode it selects.

#include <string>
#include <vector>

enum StartMode {
    ModeMain = 1,
    ModeSetup = 2,
    ModeSend = 3,
    ModeRequest = 4,
    ModeIni = 5,
    ModeConf = 6,
    ModeControlFile = 7,
};

class CClientCommandLineInfo {
public:
    static constexpr int kMaxTexte = 16;

    CClientCommandLineInfo();
    virtual ~CClientCommandLineInfo() = default;

    // Appends one parameter: "/" + text for a flag (its leading '/' or '-' already removed), else the text.
    virtual void ParseParam(const std::string& param, bool isFlag, bool isLast);

    // Feeds every argument after the program name through ParseParam as the framework would.
    void ParseCommandLine(const std::vector<std::string>& args);

    int Count() const { return static_cast<int>(m_texte.size()); }
    // Parameter i (0 is "_appl_"); empty beyond the count.
    std::string Get(int i) const;

private:
    std::vector<std::string> m_texte;
};

struct StartParameters {
    StartMode mode = ModeMain;
    std::string fileParameter;
    std::string configName;
    std::string instanceName;
};

// Picks the start-up mode and its file or configuration name from the parsed command line.
StartParameters ParseClientCommandLine(const CClientCommandLineInfo& info,
                                       const std::string& defaultInstanceName);
