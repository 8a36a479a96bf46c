// trnvl_cl: the billing client. Start-up runs exactly one mode and ends when it ends.
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/AppIcon.h"
#include "client/CAnlageAuswahlDlg.h"
#include "client/CConfigDlg.h"
#include "client/CLoginDlg.h"
#include "client/ClientStart.h"
#include "client/QtBridge.h"
#include "client/WebEngineSupport.h"
#include "platform/catalogue.h"
#include "platform/prompt.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The browser engine's own code frees some objects with a sized delete of a base type; that is
// the system library's business, not a fault of ours. Every other check stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    // The password the user types passes through this process: no core dump may carry it to
    // disk (nor may another process of the user read this one's memory).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit keinKern{0, 0};
    ::setrlimit(RLIMIT_CORE, &keinKern);
    webengine::prepare_environment();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(edition::kTitle));
    install_client_icon();
    auto qtTexte = qtbridge::install_qt_translations(edition::current().uiLanguage);
    if (!qtTexte)
        std::fprintf(stderr,
                     "trnvl_cl: Qt's catalogue for \"%s\" is not installed; its own texts stay English\n",
                     edition::current().uiLanguage);
    auto editionTexte = qtbridge::install_edition_translations();
    qtbridge::install_prompt_handler();
    InstallAttachmentDialogs();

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
    case ModeSend:
        return RunSendDialog("", 1);
    case ModeRequest:
        return RunMainWindow("REQ:" + app.m_fileParameter, "REQ:" + app.m_fileParameter);
    case ModeMain:
    case ModeConf:
        return RunMainWindow("", "");
    case ModeControlFile:
        return RunControlFile(app.m_fileParameter);
    default:
        platform::prompt(
            platform::translate(
                "CClientApp", "Diese Betriebsart ist in dieser Ausgabe des Programms noch nicht verfügbar."),
            edition::kTitle, platform::PromptIcon::error);
        return 2;
    }
}
