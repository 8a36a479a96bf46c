#pragma once
// The error of the request layer and the upload worker: the failed step's error code and its text.
// It stays inside those two; callers see only the result code and text they leave behind.

#include <cstdint>
#include <exception>
#include <string>

class MyInternetException : public std::exception {
public:
    // Composes the message of the code at once (FormatInternetError).
    MyInternetException(std::uint32_t code, std::string quelle, std::int32_t zeile);

    const char* what() const noexcept override { return m_message.c_str(); }
    std::string GetMessageText() const { return m_message; }
    // The code's text from the message table; empty for a code without an entry. A server's
    // extended error (12003) would append the server's own text, which this layer never has.
    void FormatInternetError();

    std::uint32_t m_code;
    std::string m_message;
    std::string m_quelle; // source file that raised it
    std::int32_t m_zeile; // source line
};

// Raises a MyInternetException with the caller's source file name and line.
#define THROW_INTERNET(code) throw MyInternetException((code), InternetQuelle(__FILE__), __LINE__)

// Source file name without directories and extension ("CInternetRequest").
std::string InternetQuelle(const char* file);
