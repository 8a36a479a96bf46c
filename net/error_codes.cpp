/*
 * Translates failures of libcurl, of the certificate check and of file opening into the program's
 * own error codes, and those codes into message texts. code_from_curl and code_from_errno search
 * the same constant table by source and value, and fall back to a general code when no row fits.
 * code_text takes the German text of a code and passes it through the catalogue, so a code without
 * a German text has no translated one either.
 */
#include "net/error_codes.h"

#include "platform/catalogue.h"

#include <cerrno>
#include <curl/curl.h>

namespace net {

namespace {

// OpenSSL's certificate verdicts that matter here (stable numbers of its verify API).
constexpr long kNameCheckFailed = 1; // what libcurl reports when its own host-name check refuses
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;

// The source belongs to the key because the number ranges overlap: on Linux both
// CURLE_COULDNT_RESOLVE_HOST and ENXIO are 6. Each pair of source and value should stand here
// once, since the search stops at the first match. Several rows may share a code, so a code does
// not lead back to one cause.
constexpr FaultRow kFaults[] = {
    {FaultSource::curl, CURLE_COULDNT_RESOLVE_HOST, err::nameNotResolved, "host name not resolved"},
    {FaultSource::curl, CURLE_COULDNT_RESOLVE_PROXY, err::nameNotResolved, "proxy name not resolved"},
    {FaultSource::curl, CURLE_COULDNT_CONNECT, err::cannotConnect, "connection refused or unreachable"},
    {FaultSource::curl, CURLE_OPERATION_TIMEDOUT, err::timeout,
     "connect time-out, or no byte moved within the time-out"},
    {FaultSource::curl, CURLE_SEND_ERROR, err::connectionReset, "connection reset while sending"},
    {FaultSource::curl, CURLE_RECV_ERROR, err::connectionReset, "connection reset while receiving"},
    {FaultSource::curl, CURLE_PARTIAL_FILE, err::connectionAborted, "connection closed inside the answer"},
    {FaultSource::curl, CURLE_GOT_NOTHING, err::invalidServerResponse, "connection closed without an answer"},
    {FaultSource::curl, CURLE_UNSUPPORTED_PROTOCOL, err::invalidServerResponse, "answer is not HTTP"},
    {FaultSource::curl, CURLE_WEIRD_SERVER_REPLY, err::invalidServerResponse, "malformed HTTP answer"},
    {FaultSource::curl, CURLE_TOO_MANY_REDIRECTS, err::redirectFailed, "too many redirects"},
    {FaultSource::redirect, CURLE_UNSUPPORTED_PROTOCOL, err::redirectFailed, "redirect to a refused scheme"},
    {FaultSource::curl, CURLE_SSL_CONNECT_ERROR, err::securityChannelError, "TLS handshake failed"},
    {FaultSource::curl, CURLE_SSL_CACERT_BADFILE, err::securityChannelError, "CA file unusable"},
    {FaultSource::curl, CURLE_PEER_FAILED_VERIFICATION, err::invalidCa, "certificate from an unknown CA"},
    {FaultSource::tlsVerify, kNameCheckFailed, err::certNameInvalid, "certificate for another host name"},
    {FaultSource::tlsVerify, kCertNotYetValid, err::certDateInvalid, "certificate not yet valid"},
    {FaultSource::tlsVerify, kCertHasExpired, err::certDateInvalid, "certificate expired"},
    {FaultSource::os, ENOENT, err::fileNotFound, "file not found"},
    {FaultSource::os, ENOTDIR, err::pathNotFound, "a directory of the path is a file"},
    {FaultSource::os, EACCES, err::accessDenied, "no permission"},
    {FaultSource::os, EISDIR, err::accessDenied, "path is a directory"},
    {FaultSource::os, ENXIO, err::accessDenied, "not a regular file (FIFO, socket or device)"},
    {FaultSource::os, ENAMETOOLONG, err::nameTooLong, "name too long"},
    {FaultSource::os, ELOOP, err::cannotResolveFileName, "symbolic links loop"},
};

// Returns a pointer into the constant table, or null when no row fits; the callers choose their
// own fallback.
const FaultRow* find(FaultSource source, long value) {
    for (const FaultRow& row : kFaults)
        if (row.source == source && row.value == value)
            return &row;
    return nullptr;
}

} // namespace

std::span<const FaultRow> fault_table() {
    return kFaults;
}

// Asks from the most specific source to the most general, and a later lookup runs only if the
// earlier ones found nothing. After a redirect, CURLE_UNSUPPORTED_PROTOCOL gives redirectFailed,
// while CURLE_COULDNT_CONNECT has no redirect row and still ends as cannotConnect.
std::uint32_t code_from_curl(int curlCode, long tlsVerifyResult, bool afterRedirect) {
    const FaultRow* row = nullptr;
    if (afterRedirect)
        row = find(FaultSource::redirect, curlCode);
    // The verdict is consulted only when libcurl refused the certificate. Verdict 10 gives
    // certDateInvalid (12037); a verdict without a row, such as 20, falls through to the curl row
    // and gives invalidCa (12045).
    if (!row && curlCode == CURLE_PEER_FAILED_VERIFICATION)
        row = find(FaultSource::tlsVerify, tlsVerifyResult);
    if (!row)
        row = find(FaultSource::curl, curlCode);
    return row ? row->code : err::internalError;
}

std::uint32_t code_from_errno(int error) {
    const FaultRow* row = find(FaultSource::os, error);
    // An errno value without a row, for example EMFILE, ends as openFailed (110).
    return row ? row->code : err::openFailed;
}

std::string code_text(std::uint32_t code) {
    const char* text = code_text_german(code);
    // The German text is itself the argument for the catalogue, so rewording it below also changes
    // what is looked up. The null test keeps a code without a text away from translate and from
    // the std::string conversion.
    return text ? platform::translate("MyInternetException", text) : std::string();
}

const char* code_text_german(std::uint32_t code) {
    // The system codes and extendedError have no case and give null, which code_text turns into an
    // empty string. A new code needs its case here to get a message of its own. The results are
    // string literals, so nobody frees them.
    switch (code) {
    case err::timeout:
        return "Das Zeitlimit für die Verbindung zum Server wurde überschritten.";
    case err::internalError:
        return "Bei der Internetverbindung ist ein interner Fehler aufgetreten.";
    case err::invalidUrl:
        return "Die Adresse (URL) ist ungültig.";
    case err::unrecognizedScheme:
        return "Das Protokoll der Adresse (URL) wird nicht unterstützt.";
    case err::nameNotResolved:
        return "Der Servername konnte nicht aufgelöst werden.";
    case err::cannotConnect:
        return "Es konnte keine Verbindung zum Server hergestellt werden.";
    case err::connectionAborted:
        return "Die Verbindung zum Server wurde abgebrochen.";
    case err::connectionReset:
        return "Die Verbindung zum Server wurde zurückgesetzt.";
    case err::certDateInvalid:
        return "Das Sicherheitszertifikat des Servers ist abgelaufen oder noch nicht gültig.";
    case err::certNameInvalid:
        return "Das Sicherheitszertifikat des Servers gilt nicht für diesen Servernamen.";
    case err::postIsNonSecure:
        return "Zugangsdaten werden nur über eine gesicherte Verbindung (https) übertragen.";
    case err::invalidCa:
        return "Das Sicherheitszertifikat des Servers stammt von einer unbekannten Zertifizierungsstelle.";
    case err::invalidServerResponse:
        return "Die Antwort des Servers ist ungültig.";
    case err::redirectFailed:
        return "Die Weiterleitung durch den Server ist fehlgeschlagen.";
    case err::securityChannelError:
        return "Die gesicherte Verbindung zum Server konnte nicht aufgebaut werden.";
    default:
        return nullptr;
    }
}

} // namespace net
