// trnvl_cl: the billing client. Start-up runs exactly one mode and ends when it ends. A start
// that only hands a request to the running main window decides so before anything of the window
// system is made; the main window itself is the portal program, which replaces this one.
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/CConfigDlg.h"
#include "client/CLoginDlg.h"
#include "client/ClientStart.h"
#include "platform/catalogue.h"
#include "platform/instance_lock.h"
#include "platform/prompt.h"

#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    protect_process_memory();
    CClientCommandLineInfo info;
    info.ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    StartParameters start = ParseClientCommandLine(info, edition::current().instanceName);

    // The window system comes up with the first thing shown: a start that only hands its
    // request to the running window needs none.
    std::optional<ClientUi> ui;
    platform::set_prompt_handler([&](const platform::Prompt& p) {
        if (!ui)
            ui.emplace(argc, argv); // installs the message boxes in place of this handler
        return platform::prompt(p);
    });
    CClientApp app;
    if (!app.PrepareStart(start))
        return 1;

    if (ShowsMainWindow(start.mode) && !ui) {
        // Under the named lock, as the window's own start decides.
        const std::string text = start.mode == ModeRequest ? "REQ:" + start.fileParameter : "";
        if (platform::forward_to_running_window(start.instanceName, text) == platform::ForwardResult::forwarded)
            return 0;
        std::string error;
        ExecPortal(PortalArguments(start), error);
        ui.emplace(argc, argv);
        ReportPortalNotStarted(error);
        return 1;
    }
    if (!ui)
        ui.emplace(argc, argv);
    InstallLoginDialog(app);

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
        // The start has shown a message already: the window opens after it, through the portal.
        return OpenMainWindow(start);
    default:
        platform::prompt(
            platform::translate(
                "CClientApp", "Diese Betriebsart ist in dieser Ausgabe des Programms noch nicht verfügbar."),
            edition::kTitle, platform::PromptIcon::error);
        return 2;
    }
}
