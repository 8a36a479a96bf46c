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

// The success text asks for no message: without its trailing line ends and blanks it is "NOMSG".
// Further lines after it (a "TN_NEXTURL" line) make it a message that is shown.
bool IsNoMessage(std::string_view okText);
