/*
 * Points the registry's user hives at files in a directory of the test's own for as long as the
 * object lives, and seeds or inspects sections there. The redirection uses environment variables
 * of the whole process, so two profiles must not be alive at once.
 */
#pragma once
// Test aid: a fresh user hive for one test, and the client's profile sections in it.

#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

struct TestProfile {
    // Ends in a backslash, so a section name can be appended directly.
    static constexpr const char* kKey = "Software\\tarnovel - Abrechnungsservice für Heilberufe\\TRNVL_CL\\";
    std::filesystem::path dir;

    explicit TestProfile(const std::string& name) {
        dir = std::filesystem::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
        // Removes what an earlier run left behind; tests that share a name share the directory.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("TRNVL_HKCU_FILE", (dir / "hkcu.reg").c_str(), 1);
        ::setenv("TRNVL_HKU_FILE", (dir / "hku.reg").c_str(), 1);
    }
    ~TestProfile() {
        ::unsetenv("TRNVL_HKCU_FILE");
        ::unsetenv("TRNVL_HKU_FILE");
    }
    void set(const std::string& section, const std::string& key, const std::string& value) const {
        namespace reg = platform::registry;
        if (reg::set_string(reg::Hive::current_user, kKey + section, key, value) != reg::Status::ok)
            throw std::runtime_error("cannot seed the test hive");
    }
    std::string get(const std::string& section, const std::string& key) const {
        namespace reg = platform::registry;
        // Lets a test tell a missing value from an empty one.
        return reg::get_string(reg::Hive::current_user, kKey + section, key).value_or("<none>");
    }
    bool has_section(const std::string& section) const {
        return platform::registry::key_exists(platform::registry::Hive::current_user, kKey + section);
    }
};
