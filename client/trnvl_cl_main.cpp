// trnvl_cl: the billing client. Start-up runs exactly one mode and ends when it ends.
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/CConfigDlg.h"
#include "client/CLoginDlg.h"
#include "client/CSendADDlg.h"
#include "client/QtBridge.h"
#include "platform/prompt.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv) {
    // The password the user types passes through this process: no core dump may carry it to
    // disk (nor may another process of the user read this one's memory).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit keinKern{0, 0};
    ::setrlimit(RLIMIT_CORE, &keinKern);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(edition::kTitle));
    auto qtTexte = qtbridge::install_qt_translations(edition::current().uiLanguage);
    if (!qtTexte)
        std::fprintf(stderr,
                     "trnvl_cl: Qt's catalogue for \"%s\" is not installed; its own texts stay English\n",
                     edition::current().uiLanguage);
    auto editionTexte = qtbridge::install_edition_translations();
    qtbridge::install_prompt_handler();

    CClientApp app;
    CClientCommandLineInfo info;
    info.ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    StartParameters start = ParseClientCommandLine(info, edition::current().instanceName);
    if (!app.PrepareStart(start))
        return 1;
    InstallLoginDialog(app);

    switch (start.mode) {
    case ModeIni:
        return app.RunConfigInterface() ? 0 : 1;
    case ModeSetup: {
        CConfigDlg dlg;
        dlg.DoModal();
        return 0;
    }
    case ModeSend: {
        CSendADDlg dlg(true, "", 1);
        dlg.DoModal();
        return 0;
    }
    default:
        platform::prompt("Diese Betriebsart ist in dieser Ausgabe des Programms noch nicht verfügbar.",
                         edition::kTitle, platform::PromptIcon::error);
        return 2;
    }
}
