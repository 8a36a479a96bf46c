#pragma once
// Test aids of the billing-file tests: scratch directories, files, environment and a private
// temporary directory inside the scratch area.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace test_support {

// A fresh, empty directory named after the test below the test binary's directory.
inline std::filesystem::path scratch(const std::string& name) {
    std::filesystem::path d = std::filesystem::path(TRNVL_TEST_BINARY_DIR) / "tmp" / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Points the private temporary directory into dir (which becomes the runtime directory).
class PrivateTemp {
public:
    explicit PrivateTemp(const std::filesystem::path& dir)
        : m_env("XDG_RUNTIME_DIR", prepare(dir).string()) {}
    std::filesystem::path dir() const { return m_dir / "trnvl"; }

private:
    std::filesystem::path prepare(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        m_dir = dir;
        return dir;
    }
    std::filesystem::path m_dir;
    ScopedEnv m_env;
};

} // namespace test_support
