// trnvl_cl: the billing client as the practice software and the desktop start it. It runs no
// window itself: it reads the command line and the installation's settings, and a start that
// only hands its request to the main window already running does so here, without loading the
// window system or the browser engine. Every other start becomes the program that shows its
// windows: trnvl_portal for the main window, trnvl_dialogs for the send dialog, the
// configuration, the status request and the control files (neither loads what it does not show).
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/ProgramStart.h"
#include "platform/prompt.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    protect_process_memory();
    const std::vector<std::string> args(argv + 1, argv + argc);
    CClientCommandLineInfo info;
    info.ParseCommandLine(args);
    StartParameters start = ParseClientCommandLine(info, edition::current().instanceName);

    std::string error;
    if (ShowsMainWindow(start.mode)) {
        // The settings first, as every start takes them; when they cannot be read, the program of
        // the dialogs says so.
        bool imported = false;
        {
            // A failure is told by the dialogs program, which reads the settings again.
            platform::PromptHandler shown = platform::set_prompt_handler(
                [](const platform::Prompt&) { return platform::PromptAnswer::ok; });
            CClientApp app;
            imported = app.PrepareStart(start);
            platform::set_prompt_handler(std::move(shown));
        }
        if (imported) {
            if (ForwardOrBecomePortal(start, error))
                return 0;
            std::fprintf(stderr, "trnvl_cl: %s\n", error.c_str());
        }
    }
    ExecProgram(kDialogsProgram, args, error);
    std::fprintf(stderr, "trnvl_cl: %s\n", error.c_str());
    return 1;
}
