#pragma once
// The upload worker: sends one file as the body of an HTTP POST on a thread of its own and
// reports progress, status lines and its end to a message target. Everything it needs and
// returns travels in the parameter block, filled by its starter before the start and read by
// it only after the end message.

#include "platform/event.h"
#include "platform/message.h"

#include <cstdint>
#include <functional>
#include <string>

class WorkerThread;
namespace net {
class Transfer;
}

// Messages of the upload worker to the message window.
inline constexpr unsigned WM_UPLOAD_PROGRESS = platform::WM_USER + 1; // wParam: percent 0 to 100
inline constexpr unsigned WM_UPLOAD_DONE = platform::WM_USER + 2;     // the worker has ended
inline constexpr unsigned WM_STATUS_TEXT = platform::WM_USER + 3;     // Message::text: the status line
inline constexpr unsigned WM_UPLOAD_STARTED = platform::WM_USER + 4;  // the body upload is about to begin

struct CPostThreadParam {
    std::string m_url;           // upload URL with its query
    std::string m_datei;         // file to upload
    std::string m_antwortHeader; // out: raw header lines of the answer, each ended by CR LF
    std::string m_antwort;       // out: answer body
    std::string m_userAgent;
    bool m_useProxy = false;                      // system proxy from the environment, else direct
    platform::MessageTarget* m_pOwner = nullptr;  // window that started the upload (borrowed)
    platform::MessageTarget* m_pMsgWnd = nullptr; // receives WM_USER+1 .. WM_USER+4 (borrowed)
    // Auto-reset events; the start event starts set.
    platform::Event m_startEvent{false, true};
    platform::Event m_fertigEvent{false, false};
    platform::Event m_cancelEvent{false, false};
    platform::Event m_uploadOverEvent{false,
                                      false}; // set when the body is complete or the upload was stopped
    std::int32_t m_result = 0;     // out: 0, -1 cancelled, -2 file error, -3 HTTP status, or an error code
    std::string m_fehlerText;      // out: empty on success
    std::int32_t m_httpStatus = 0; // out: status when no error code was set
    // Called on the worker just before the last byte of the body is handed to the connection:
    // from then on the server may book the batch whatever becomes of its answer.
    std::function<void()> m_vorLetztemByte;
    // Called on the worker when the upload ended after its last byte was handed over but before
    // the server had every byte (acknowledged by the connection, or answered): it cannot have
    // booked the batch.
    std::function<void()> m_nichtAngekommen;
};

// The thread procedure: the whole upload from the first status line to WM_UPLOAD_DONE; returns 0.
int SendThreadProc(CPostThreadParam* param);

// Sends the body on the prepared request and reads the answer; false when the cancel event
// stopped it. Failures raise MyInternetException or platform::FileException (reading the file).
bool UploadFile(CPostThreadParam* param, net::Transfer& request);

// WM_UPLOAD_PROGRESS with the percentage truncated toward zero, when a message window is set.
void PostProgress(CPostThreadParam* param, double percent);
// WM_STATUS_TEXT carrying its own copy of the text, without waiting, when a message window is set.
void SendStatusText(CPostThreadParam* param, const std::string& text);
// WM_UPLOAD_STARTED with value as wParam, when a message window is set.
void PostUploadStarted(CPostThreadParam* param, int value);

// Owner side: sets the start event, clears the others and starts SendThreadProc on the worker;
// false when an upload of this block still runs.
bool StartSendThread(CPostThreadParam& param, WorkerThread& worker);
// Owner side: the cancel protocol (set the cancel event, wait once for a running worker's end).
void CancelSendThread(CPostThreadParam& param, WorkerThread& worker);
