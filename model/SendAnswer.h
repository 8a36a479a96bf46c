#pragma once
// The markers of the billing server's answer to an upload.

#include <string>
#include <string_view>

// The answer says the session has expired ("TN_SESSIONEND" anywhere).
bool IsSessionEnd(std::string_view answer);

// Text after "TN_SENDOK" and two further characters, to the end of the answer; empty without marker.
std::string GetSendOkText(std::string_view answer);

// Text after "TN_NEXTURL" and two further characters up to the next line feed, trailing CR and
// blanks removed; empty without marker.
std::string GetNextUrl(std::string_view answer);
