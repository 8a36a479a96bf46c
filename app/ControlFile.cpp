#include "app/ControlFile.h"

#include "platform/ini.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kValueBuffer = 1024;

std::string value(const std::string& path, const char* section, const char* key) {
    return platform::ini_get_string(path, section, key, "", kValueBuffer);
}

} // namespace

ControlFileKind ProbeControlFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ControlFileUnreadable;
    ::close(fd);
    if (!value(path, "SENDEN", "Datei").empty())
        return ControlFileVddsSend;
    if (!value(path, "RECHNUNGSEMPFAENGER", "LASTNAME").empty())
        return ControlFileRecipient;
    return ControlFileRequest;
}

void WriteControlStatus(const std::string& path, const std::string& level) {
    (void)platform::ini_write_string(path, "STATUS", "ERRORLEVEL", level);
    (void)platform::ini_write_string(path, "STATUS", "ERRORTEXT", "");
    (void)platform::ini_write_string(path, "STATUS", "READY", "1");
}
