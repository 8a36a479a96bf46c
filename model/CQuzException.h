#pragma once
// The error of the billing-file layer: code, message and where it was raised.

#include <cstdint>
#include <exception>
#include <string>

namespace platform {
class FileException;
}

class CQuzException : public std::exception {
public:
    // Marks an error about a delivery that came with an INI control file (high 16 bits of the code).
    static constexpr std::uint32_t kSteuerdateiMarke = 0xCCCC0000u;

    CQuzException(std::string datei, int zeile, std::string datum, std::int32_t code, std::string text);

    const char* what() const noexcept override { return m_text.c_str(); }

    // Shows the error in a message box: "CQuzException:(code):text" under "(line<-file / date)".
    void ReportError() const;

    // Sets 0xCCCC in the high 16 bits of the code (low half kept) and names the control file.
    void MarkSteuerdatei(const std::string& steuerdatei);
    bool IsSteuerdateiFehler() const;

    std::int32_t m_code;
    std::string m_text;
    std::string m_datei;  // source file that raised it
    std::int32_t m_zeile; // source line
    std::string m_datum;  // build date of that source file ("Mmm dd yyyy")
    std::string m_kontext;
};

// Source file name without its directories, for the error's origin.
std::string QuzQuelle(const char* file);

// Raises a CQuzException with the caller's source position and build date.
#define THROW_QUZ(code, text) throw CQuzException(QuzQuelle(__FILE__), __LINE__, __DATE__, (code), (text))

// German system text of the calling thread's last error (errno); returns that code.
// The text is empty when there is no message for the code.
int GetLastErrorText(std::string& out);

// German system text of a given error number; empty when there is none.
std::string SystemErrorText(int code);

// Readable text of a failed file access; returns the error code it names.
int GetFileExceptionText(const platform::FileException& e, std::string& out);

// The error -1 that a failed file access becomes where a billing file is opened.
CQuzException QuzFromFileException(const platform::FileException& e, const char* file, int line,
                                   const char* date);
#define QUZ_FROM_FILE_EXCEPTION(e) QuzFromFileException((e), __FILE__, __LINE__, __DATE__)
