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

// The success text asks for no message: its first line, without a trailing CR and blanks, is "NOMSG"
// (the server may put its "TN_NEXTURL" line after it).
bool IsNoMessage(std::string_view okText);
