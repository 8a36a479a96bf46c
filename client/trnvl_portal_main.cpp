// trnvl_portal: the client's main window with the billing service's portal. trnvl_cl starts it
// (replacing itself) once it knows that no main window of the instance runs, or after a send for
// the page the server named; its arguments are trnvl_cl's decision, one "--name=value" each.
#include "app/CClientApp.h"
#include "app/CClientCommandLineInfo.h"
#include "app/Edition.h"
#include "client/ClientStart.h"
#include "client/PortalStart.h"
#include "client/WebEngineSupport.h"
#include "platform/number.h"

#include <cstdio>
#include <map>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The browser engine's own code frees some objects with a sized delete of a base type; that is
// the system library's business, not a fault of ours. Every other check stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    protect_process_memory();
    std::map<std::string, std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        if (a.rfind("--", 0) != 0 || eq == std::string::npos) {
            std::fprintf(stderr, "trnvl_portal: started by trnvl_cl only (unknown argument \"%s\")\n",
                         argv[i]);
            return 2;
        }
        given[a.substr(2, eq - 2)] = a.substr(eq + 1);
    }
    StartParameters start;
    start.instanceName = edition::current().instanceName;
    if (auto it = given.find("mode"); it != given.end()) {
        start.mode = static_cast<StartMode>(platform::atoi_c(it->second));
        start.fileParameter = given["file"];
        start.configName = given["conf"];
        start.instanceName = given["instance"];
    }
    const std::string startUrl = given["start-url"];
    if (startUrl.empty() && (!ShowsMainWindow(start.mode) || start.instanceName.empty())) {
        std::fprintf(stderr, "trnvl_portal: started by trnvl_cl only (no window mode given)\n");
        return 2;
    }

    webengine::prepare_environment();
    ClientUi ui(argc, argv);
    CClientApp app;
    if (!PrepareWindowedStart(app, start))
        return 1;
    if (!startUrl.empty())
        return RunMainWindowAtPage(startUrl);
    const std::string text = ForwardText(start);
    return RunMainWindow(text, text);
}
