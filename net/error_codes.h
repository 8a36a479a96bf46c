#pragma once
// Error codes of the request layer in the numbering its callers and their messages use (the
// WinINet and Win32 numbers), the one table that turns libcurl and errno failures into them,
// and the texts of the codes.

#include <cstdint>
#include <span>
#include <string>

namespace net {

namespace err {
// System codes (of opening the file to upload).
inline constexpr std::uint32_t fileNotFound = 2;
inline constexpr std::uint32_t pathNotFound = 3;
inline constexpr std::uint32_t accessDenied = 5;
inline constexpr std::uint32_t openFailed = 110;
inline constexpr std::uint32_t nameTooLong = 206;
inline constexpr std::uint32_t cannotResolveFileName = 1921;
// Internet codes.
inline constexpr std::uint32_t timeout = 12002;
inline constexpr std::uint32_t extendedError = 12003;
inline constexpr std::uint32_t internalError = 12004;
inline constexpr std::uint32_t invalidUrl = 12005;
inline constexpr std::uint32_t unrecognizedScheme = 12006;
inline constexpr std::uint32_t nameNotResolved = 12007;
inline constexpr std::uint32_t cannotConnect = 12029;
inline constexpr std::uint32_t connectionAborted = 12030;
inline constexpr std::uint32_t connectionReset = 12031;
inline constexpr std::uint32_t certDateInvalid = 12037;
inline constexpr std::uint32_t certNameInvalid = 12038;
inline constexpr std::uint32_t postIsNonSecure = 12043;
inline constexpr std::uint32_t invalidCa = 12045;
inline constexpr std::uint32_t invalidServerResponse = 12152;
inline constexpr std::uint32_t redirectFailed = 12156;
inline constexpr std::uint32_t securityChannelError = 12157;
} // namespace err

// Where a failure was seen.
enum class FaultSource {
    curl,      // a libcurl result code
    tlsVerify, // the certificate check's verdict (OpenSSL verify result) behind a refused certificate
    redirect,  // a libcurl result code while following a redirect
    os,        // an errno value of a file operation
};

struct FaultRow {
    FaultSource source;
    long value;
    std::uint32_t code;
    const char* cause; // what the failure is, in words
};

// The table itself, for reading and testing.
std::span<const FaultRow> fault_table();

// Code of a failed transfer: libcurl's result, the certificate verdict, and whether the
// failure came after a redirect answer. Unknown failures give err::internalError.
std::uint32_t code_from_curl(int curlCode, long tlsVerifyResult, bool afterRedirect);

// Code of a failed file open (errno); unknown values give err::openFailed.
std::uint32_t code_from_errno(int error);

// The text of a code from the message table, in the edition's language; empty for a code
// without an entry (system codes).
std::string code_text(std::uint32_t code);
// The same text as the program writes it (German); null for a code without an entry.
const char* code_text_german(std::uint32_t code);

} // namespace net
