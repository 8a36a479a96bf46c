/*
 * Reduces the arguments to a bounded list of texts, then chooses a start mode from the first and a
 * file or configuration name from what follows. Both flag spellings are stored with '/', so the
 * option table needs one form of each. ParseCommandLine has to run before ParseClientCommandLine,
 * or the list holds just the constructor's entry and the mode stays ModeMain.
 */
#include "app/CClientCommandLineInfo.h"

#include <fmt/printf.h>

CClientCommandLineInfo::CClientCommandLineInfo() {
    m_texte.push_back("_appl_");
}

void CClientCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool) {
    if (Count() >= kMaxTexte)
        return; // only the first 15 parameters are kept
    m_texte.push_back(isFlag ? "/" + param : param);
}

void CClientCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "/" or "-" stays plain text. Just one mark is removed, so "--FILEPARAM" is stored
        // as "/-FILEPARAM", the spelling in the option table.
        bool flag = a.size() > 1 && (a[0] == '/' || a[0] == '-');
        ParseParam(flag ? a.substr(1) : a, flag, i + 1 == args.size());
    }
}

std::string CClientCommandLineInfo::Get(int i) const {
    return i >= 0 && i < Count() ? m_texte[static_cast<std::size_t>(i)] : std::string();
}

StartParameters ParseClientCommandLine(const CClientCommandLineInfo& info,
                                       const std::string& defaultInstanceName) {
    StartParameters p;
    p.instanceName = defaultInstanceName;
    if (info.Count() > 1) {
        static const struct {
            const char* option;
            StartMode mode;
        } optionen[] = {{"/v", ModeSend},  {"/setup", ModeSetup}, {"/req", ModeRequest},
                        {"/ini", ModeIni}, {"/conf", ModeConf},   {"/-FILEPARAM", ModeControlFile}};
        std::string erster = info.Get(1);
        bool gefunden = false;
        for (const auto& o : optionen) {
            if (erster == o.option) { // compared case-sensitively
                p.mode = o.mode;
                gefunden = true;
                break;
            }
        }
        // A non-empty first text that matches no option is itself the file, and a second parameter
        // is then ignored.
        if (!gefunden) {
            p.mode = ModeControlFile;
            p.fileParameter = erster;
        }
    }
    if (p.fileParameter.empty())
        p.fileParameter = info.Get(2);
    // Here the second text names a configuration, so it moves out of fileParameter; without one
    // the default instance name stays.
    if (p.mode == ModeConf) {
        p.configName = p.fileParameter;
        p.fileParameter.clear();
        if (!p.configName.empty())
            p.instanceName = fmt::sprintf("tarnovel_Client_%s", p.configName);
    }
    return p;
}
