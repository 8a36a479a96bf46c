// Test main of the window code: one application object for all tests, no display needed.
#include "client/QtBridge.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
    QApplication app(argc, argv);
    // The dialogs show the texts of the edition under test, as they do in the program.
    auto editionTexte = qtbridge::install_edition_translations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
