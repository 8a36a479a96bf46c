#pragma once
// One form POST with a text answer, or one GET into a file, and everything its caller fills in
// before and reads after it. The request operations never show anything; they leave a result
// code and a text in the record and, where it names a window, post an end message.

#include "platform/event.h"
#include "platform/message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class WorkerThread;

// Result codes shared with the upload worker; any other value is an error code (net/error_codes.h).
inline constexpr std::int32_t kErgebnisOk = 0;
inline constexpr std::int32_t kErgebnisAbgebrochen = -1; // stopped by the cancel event
inline constexpr std::int32_t kErgebnisDateifehler = -2; // the target file or the file to upload failed
inline constexpr std::int32_t kErgebnisHttpStatus = -3;  // the server answered with a status other than 200

// Messages of this layer, posted to the notify window.
inline constexpr unsigned WM_REQUEST_DONE = platform::WM_USER + 200;      // wParam 0: the request has ended
inline constexpr unsigned WM_DOWNLOAD_PROGRESS = platform::WM_USER + 201; // wParam: percent 0 to 100

struct CInternetRequest {
    std::string m_url;       // http or https, host, optional port, path and optional query
    std::string m_benutzer;  // user of the connection; empty: none
    std::string m_passwort;  // password of the connection; empty: none
    std::string m_antwort;   // out: answer of a POST
    std::string m_zielDatei; // file that a GET writes
    // The target must be a new file: created exclusively, never through a symbolic link; an
    // existing name makes the download fail with a file error.
    bool m_zielNeu = false;
    std::string m_userAgent;
    std::string m_formDaten;                         // application/x-www-form-urlencoded body of a POST
    bool m_useProxy = false;                         // system proxy from the environment, else direct
    platform::MessageTarget* m_pOwner = nullptr;     // window that started the request (borrowed)
    platform::MessageTarget* m_pNotifyWnd = nullptr; // receives the end and progress messages; null: none
    // Optional auto-reset events; a request without them cannot be cancelled.
    std::unique_ptr<platform::Event> m_pStartEvent;
    std::unique_ptr<platform::Event> m_pDoneEvent;      // set at the end (not after a cancel)
    std::unique_ptr<platform::Event> m_pCancelEvent;    // set by the owner to stop a download
    std::unique_ptr<platform::Event> m_pCancelledEvent; // set when the download stopped on it
    std::int32_t m_result = 0;                          // out: see the result codes above
    std::string m_fehlerText;                           // out: empty on success
    std::int32_t m_httpStatus = 0;                      // out: the server's status when no error code was set
    // out: the cookies the answer of a POST set, as curl's cookie-list lines (Netscape format)
    std::vector<std::string> m_cookies;
    // The form body or the URL carries credentials (login form, session id): they go only over
    // https, or over plain http straight to loopback.
    bool m_zugangsdaten = false;

    // Creates the four events, the start event set.
    void CreateEvents();
};

// Performs the POST of the record: fills result, error text, HTTP status and answer. Thread
// procedure or direct call; returns 0. A set cancel event stops it with an error code.
int PostRequest(CInternetRequest* request);

// Performs the GET of the record into its target file, with progress and cancel; returns 0.
int DownloadFile(CInternetRequest* request);

// Posts WM_DOWNLOAD_PROGRESS with the percentage truncated toward zero, when a notify window is set.
void PostDownloadProgress(CInternetRequest* request, double percent);

// Percent-encodes one form value (every byte but RFC 3986's unreserved characters); a value
// whose encoded form exceeds 2083 characters becomes empty.
std::string EscapeFormValue(std::string_view value);

enum class PostDataStatus { ok, nullPointer, outOfMemory };

// Copies a text's bytes (without a terminating zero) into the byte array of a browser navigation.
PostDataStatus MakePostData(std::string_view text, std::vector<unsigned char>* out);

// Owner side: sets the start event, clears the others (where the record has events) and starts
// PostRequest or DownloadFile on the worker; false while the worker is busy.
bool StartPostRequest(CInternetRequest& request, WorkerThread& worker);
bool StartDownload(CInternetRequest& request, WorkerThread& worker);
// Owner side: sets the cancel event and waits once for a running download's end.
void CancelDownload(CInternetRequest& request, WorkerThread& worker);
