/*
 * Carries an error from where it is raised to the message box, and turns system error numbers and
 * failed file accesses into readable text. File failures pass through GetFileExceptionText into an
 * exception with code -1, so the system's own number survives only in the message.
 */
#include "model/CQuzException.h"

#include "platform/file.h"
#include "platform/prompt.h"

#include <cerrno>
#include <cstring>
#include <fmt/printf.h>

CQuzException::CQuzException(std::string datei, int zeile, std::string datum, std::int32_t code,
                             std::string text)
    : m_code(code), m_text(std::move(text)), m_datei(std::move(datei)), m_zeile(zeile),
      m_datum(std::move(datum)) {}

void CQuzException::ReportError() const {
    platform::prompt(fmt::sprintf("CQuzException:(%ld):%s", static_cast<long>(m_code), m_text),
                     fmt::sprintf("(%d<-%s / %s)", m_zeile, m_datei, m_datum), platform::PromptIcon::error);
}

void CQuzException::MarkSteuerdatei(const std::string& steuerdatei) {
    // The unsigned cast lets a negative code be masked bit by bit: -1 keeps 0xFFFF and becomes
    // 0xCCCCFFFF. The original high half is lost.
    auto low = static_cast<std::uint32_t>(m_code) & 0xFFFFu;
    m_code = static_cast<std::int32_t>(kSteuerdateiMarke | low);
    m_kontext = steuerdatei;
}

bool CQuzException::IsSteuerdateiFehler() const {
    return (static_cast<std::uint32_t>(m_code) & 0xFFFF0000u) == kSteuerdateiMarke;
}

std::string QuzQuelle(const char* file) {
    // The last slash counts, so "model/a.cpp" gives "a.cpp"; a name without a slash is returned
    // whole.
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

std::string SystemErrorText(int code) {
    return platform::system_error_text(code);
}

int GetLastErrorText(std::string& out) {
    // errno is read first because later library calls may overwrite it.
    int code = errno;
    out = SystemErrorText(code);
    return code;
}

int GetFileExceptionText(const platform::FileException& e, std::string& out) {
    int code = e.m_lOsError;
    std::string text = SystemErrorText(code);
    out = fmt::sprintf("Dateizugriffsfehler [%d] bei Datei: %s (lOsError=%d)\r\n%s\r\n", code,
                       e.m_strFileName, e.m_lOsError, text);
    return code;
}

CQuzException QuzFromFileException(const platform::FileException& e, const char* file, int line,
                                   const char* date) {
    std::string text;
    GetFileExceptionText(e, text);
    return CQuzException(QuzQuelle(file), line, date, -1, std::move(text));
}
