#include "client/ClientStart.h"

#include "app/CClientApp.h"
#include "app/ControlFile.h"
#include "app/Edition.h"
#include "client/CMainDlg.h"
#include "client/CSendADDlg.h"
#include "platform/prompt.h"

#include <fmt/printf.h>

int RunMainWindow(const std::string& argument, const std::string& forwardText) {
    CMainDlg dlg(argument);
    // Waits while another start of this instance name is between its check and its window.
    bool locked = dlg.m_instanceChecker.LockNamed();
    if (locked && dlg.m_instanceChecker.PreviousInstanceRunning()) {
        dlg.m_instanceChecker.ActivatePreviousInstance(forwardText);
        return 0;
    }
    dlg.DoModal();
    return 0;
}

int RunSendDialog(const std::string& dir, unsigned char flag) {
    std::string nextPage;
    {
        CSendADDlg dlg(true, dir, flag);
        dlg.m_openNextPage = [&](const std::string& url) {
            nextPage = url;
            return true;
        };
        dlg.DoModal();
    }
    // The page the server named after the send opens in the main window.
    if (!nextPage.empty()) {
        CMainDlg main("StartURL:" + nextPage);
        main.DoModal();
    }
    return 0;
}

int RunControlFile(const std::string& file) {
    const std::string title = edition::kTitle;
    switch (ProbeControlFile(file)) {
    case CONTROLFILE_VDDS_SENDEN: {
        std::string dir = PrepareVddsSend(file);
        if (dir.empty()) {
            platform::prompt("Die VDDS-Sendeschnittstelle konnte nicht ausgewertet werden!", title,
                             platform::PromptIcon::error);
            WriteControlStatus(file, "1");
            return 0;
        }
        RunSendDialog(dir, 0);
        ReportVddsSendResult(file, dir);
        return 0;
    }
    case CONTROLFILE_EMPFAENGER:
        WriteControlStatus(file, "0");
        [[fallthrough]];
    case CONTROLFILE_ANFRAGE:
        return RunMainWindow("REQ:" + file, "REQ:" + file);
    case CONTROLFILE_NICHT_LESBAR:
        platform::prompt(fmt::sprintf("Die Steuerdatei %s konnte nicht geöffnet werden.", file), title,
                         platform::PromptIcon::error);
        return 1;
    }
    return 1;
}
