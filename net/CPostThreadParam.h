#pragma once
// Everything the upload worker needs and returns: filled by its starter before the start,
// read by it only after the end message.

#include "platform/event.h"
#include "platform/message.h"

#include <cstdint>
#include <string>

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
    platform::Event m_uploadOverEvent{false, false};
    std::int32_t m_result = 0;     // out: 0, -1 cancelled, -2 file error, -3 HTTP status, or an error code
    std::string m_fehlerText;      // out: empty on success
    std::int32_t m_httpStatus = 0; // out: status when no error code was set
};
