// trnvl_dialogs: the client's windows without the portal. trnvl_cl becomes this program (same
// process, same command line) for every start that does not open the main window at once: the
// send dialog, the configuration, the status request, the control files of the practice software,
// and a main-window start whose settings cannot be read (told here). A main window that such a
// start opens after all is the portal program, which this one becomes in turn.
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/CConfigDlg.h"
#include "client/ClientStart.h"
#include "platform/catalogue.h"
#include "platform/prompt.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    protect_process_memory();
    CClientCommandLineInfo info;
    info.ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    StartParameters start = ParseClientCommandLine(info, edition::current().instanceName);

    ClientUi ui(argc, argv);
    CClientApp app;
    if (!PrepareWindowedStart(app, start))
        return 1;

    switch (start.mode) {
    case ModeIni:
        return app.RunConfigInterface() ? 0 : 1;
    case ModeSetup: {
        CConfigDlg dlg;
        dlg.DoModal();
        return 0;
    }
    case ModeSend:
        return RunSendDialog("", 1);
    case ModeControlFile:
        return RunControlFile(app.m_fileParameter);
    case ModeMain:
    case ModeConf:
    case ModeRequest:
        return OpenMainWindow(start);
    default:
        platform::prompt(
            platform::translate(
                "CClientApp", "Diese Betriebsart ist in dieser Ausgabe des Programms noch nicht verfügbar."),
            edition::kTitle, platform::PromptIcon::error);
        return 2;
    }
}
