// Test main of the window code: one application object for all tests, no display needed.
#include "client/QtBridge.h"
#if defined(TRNVL_TEST_WEBENGINE)
#include "client/WebEngineSupport.h"
#endif

#include <QApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
// The browser engine's own code frees some objects with a sized delete of a base type; that is
// the system library's business, not a fault of ours. Every other check stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Without a runtime folder (chroot, su, containers) Qt would make one in the shared /tmp,
    // also while the build lists the tests: the tests get a private one in the build folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        const std::string dir = std::string(TRNVL_TEST_BINARY_DIR) + "/runtime";
        if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && ::chmod(dir.c_str(), 0700) == 0)
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
#if defined(TRNVL_TEST_WEBENGINE)
    webengine::prepare_environment();
#endif
    QApplication app(argc, argv);
    // The dialogs show the texts of the edition under test, as they do in the program.
    auto editionTexte = qtbridge::install_edition_translations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
