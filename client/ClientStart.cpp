/*
 * Sets up the toolkit for a windowed program, runs the send dialog and works off control files,
 * leaving the main window to the portal program. RunControlFile probes the file first: a VDDS send
 * runs the send dialog here and reports its result afterwards, while a request is turned into
 * start parameters for OpenMainWindow. That function forwards to a running window or replaces this
 * process, so it goes on to report an error only when both failed. A page named after a send is
 * different: the portal then runs as a child process that is waited for.
 */
#include "client/ClientStart.h"

#include "app/CClientApp.h"
#include "app/ControlFile.h"
#include "app/Edition.h"
#include "client/AppIcon.h"
#include "client/CAnlageAuswahlDlg.h"
#include "client/CLoginDlg.h"
#include "client/CSendADDlg.h"
#include "client/QtBridge.h"
#include "platform/catalogue.h"
#include "platform/process.h"
#include "platform/prompt.h"

#include <QTranslator>

#include <cstdio>
#include <filesystem>
#include <fmt/printf.h>
#include <system_error>

// m_qapp is the first member, so the application object exists before the catalogues are installed
// and outlives both translators. A missing Qt catalogue is only reported on stderr; the start goes
// on.
ClientUi::ClientUi(int& argc, char** argv) : m_qapp(argc, argv) {
    QApplication::setApplicationName(QString::fromUtf8(edition::kTitle));
    install_client_icon();
    m_qtTexts = qtbridge::install_qt_translations(edition::current().uiLanguage);
    if (!m_qtTexts)
        std::fprintf(stderr,
                     "trnvl_cl: Qt's catalogue for \"%s\" is not installed; its own texts stay English\n",
                     edition::current().uiLanguage);
    m_editionTexts = qtbridge::install_edition_translations();
    qtbridge::install_prompt_handler();
    InstallAttachmentDialogs();
}

ClientUi::~ClientUi() = default;

bool PrepareWindowedStart(CClientApp& app, const StartParameters& start) {
    app.SetProgramPath(ProgramPath(kClientProgram).string());
    // The program path is set before the start is prepared, and the login dialog is installed only
    // when that succeeded.
    if (!app.PrepareStart(start))
        return false;
    InstallLoginDialog(app);
    return true;
}

void ReportPortalNotStarted(const std::string& error) {
    std::fprintf(stderr, "trnvl_cl: %s\n", error.c_str());
    platform::prompt(
        fmt::sprintf(platform::translate("ClientStart", "Das Hauptfenster konnte nicht geöffnet werden:\n%s"),
                     error),
        edition::kTitle, platform::PromptIcon::error);
}

int OpenMainWindow(const StartParameters& start) {
    std::string error;
    // True means the request was forwarded. A successful exec never returns, so coming past this
    // line means that the portal could not be started.
    if (ForwardOrBecomePortal(start, error))
        return 0;
    ReportPortalNotStarted(error);
    return 1;
}

int RunSendDialog(const std::string& dir, unsigned char flag) {
    std::string nextPage;
    {
        CSendADDlg dlg(true, dir, flag);
        // Only notes the address. The portal is started after the block has ended, when the send
        // dialog is already destroyed.
        dlg.m_openNextPage = [&](const std::string& url) {
            nextPage = url;
            return true;
        };
        dlg.DoModal();
    }
    // The page the server named after the send opens in the main window; a VDDS send reports its
    // result only after that window has closed.
    if (!nextPage.empty()) {
        std::error_code ec;
        std::vector<std::string> args{kPortalProgram};
        for (const auto& a : PortalArgumentsForPage(nextPage))
            args.push_back(a);
        const std::filesystem::path program = ProgramPath(kPortalProgram);
        pid_t pid = platform::spawn_process(program, args, ec);
        if (pid < 0)
            ReportPortalNotStarted(fmt::sprintf("%s: %s", program.string(), ec.message()));
        else
            platform::wait_process(pid);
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
            // The failure goes to the practice software through the status "1" in the control
            // file; the exit code stays 0.
            WriteControlStatus(file, "1");
            return 0;
        }
        RunSendDialog(dir, 0);
        ReportVddsSendResult(file, dir);
        return 0;
    }
    case CONTROLFILE_EMPFAENGER:
        // Answered with "0" before the main window is opened, because OpenMainWindow may replace
        // this process and nothing after it would then run.
        WriteControlStatus(file, "0");
        [[fallthrough]];
    case CONTROLFILE_ANFRAGE: {
        StartParameters request;
        request.mode = ModeRequest;
        request.fileParameter = file;
        // The forwarding looks for a running window by this name, so the request has to carry the
        // name of this instance.
        request.instanceName = GetClientApp()->m_instanceName;
        return OpenMainWindow(request);
    }
    case CONTROLFILE_NICHT_LESBAR:
        platform::prompt(fmt::sprintf("Die Steuerdatei %s konnte nicht geöffnet werden.", file), title,
                         platform::PromptIcon::error);
        return 1;
    }
    return 1;
}
