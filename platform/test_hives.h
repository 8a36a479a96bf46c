/*
 * The redirection lasts as long as a TestHives object lives: the constructor empties the directory
 * and sets four environment variables, the destructor removes them. The environment belongs to the
 * whole process, so two such objects must not overlap.
 */
#pragma once
// Test aid: points every registry hive at files of a fresh per-test directory.

#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <string>

struct TestHives {
    std::filesystem::path dir;

    explicit TestHives(const std::string& name) {
        dir = std::filesystem::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("TRNVL_HKCU_FILE", (dir / "hkcu.reg").c_str(), 1);
        ::setenv("TRNVL_HKLM_FILE", (dir / "hklm.reg").c_str(), 1);
        ::setenv("TRNVL_HKCR_FILE", (dir / "hkcr.reg").c_str(), 1);
        ::setenv("TRNVL_HKU_FILE", (dir / "hku.reg").c_str(), 1);
    }
    // Removes the variables without restoring earlier values; the directory stays on disk until
    // the next run with that name.
    ~TestHives() {
        for (const char* v : {"TRNVL_HKCU_FILE", "TRNVL_HKLM_FILE", "TRNVL_HKCR_FILE", "TRNVL_HKU_FILE"})
            ::unsetenv(v);
    }
    std::filesystem::path user() const { return dir / "hkcu.reg"; }
    std::filesystem::path machine() const { return dir / "hklm.reg"; }
};
