#include "net/MyInternetException.h"

#include "net/error_codes.h"

#include <filesystem>

MyInternetException::MyInternetException(std::uint32_t code, std::string quelle, std::int32_t zeile)
    : m_code(code), m_quelle(std::move(quelle)), m_zeile(zeile) {
    FormatInternetError();
}

void MyInternetException::FormatInternetError() {
    // An extended error carries the server's own words; without them there is no message,
    // and the caller shows the general text with the code.
    m_message = m_code == net::err::extendedError ? std::string() : net::code_text(m_code);
}

std::string InternetQuelle(const char* file) {
    return std::filesystem::path(file).stem().string();
}
