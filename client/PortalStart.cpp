#include "client/PortalStart.h"

#include "client/CMainDlg.h"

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

int RunMainWindowAtPage(const std::string& url) {
    CMainDlg main("StartURL:" + url);
    main.DoModal();
    return 0;
}
