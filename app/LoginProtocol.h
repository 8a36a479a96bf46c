#pragma once
// The login protocol apart from its window: the login form, the check of the address that
// receives the credentials, and the evaluation of the login and backup servers' answers.
// Messages go through the prompt function, settings through the application object.

#include "app/CClientApp.h"
#include "platform/prompt.h"

#include <string>
#include <string_view>
#include <vector>

namespace login {

// One line of a server answer: the key before the first ": ", the value after it.
struct AnswerLine {
    std::string key;
    std::string value;
};

// The lines of an answer, split at line feeds, each trimmed of blanks, tabs, CR and LF at both
// ends; the text after the last line feed is the last line.
std::vector<AnswerLine> ReadAnswerLines(std::string_view answer);

// Every two-character sequence backslash and "n" becomes a line feed.
std::string ExpandLineBreaks(std::string_view text);

// Shows a server's text (line breaks expanded) under the product word with the given icon.
platform::PromptAnswer ShowServerMessage(std::string_view text, platform::PromptIcon icon);

// The client part of the login form (ClientVersion to TwnSourceName), every value percent-encoded.
std::string BuildClientInfo(const CClientApp& app, std::string_view contextName);

// The whole login form: user name and password (percent-encoded) followed by the client part.
std::string BuildLoginForm(std::string_view user, std::string_view password, std::string_view clientInfo);

// False when url is a valid address to which user name and password may not go: neither https
// nor plain http straight to a loopback address.
bool IsCredentialUrlAllowed(const std::string& url, bool useProxy);

// Tells the user that no credentials go to url.
void ReportUnsafeLoginUrl(std::string_view url);

// What the evaluation of an answer asks of the dialog.
struct ParseResult {
    int counted = 0;        // lines with a known key
    bool endDialog = false; // the dialog ends once the answer has been handled
};

// Evaluates the login answer into the context, the settings and messages.
ParseResult ParseLoginResponse(std::string_view answer, CLoginContext& ctx, CClientApp& app);

// Evaluates the backup server's answer; a redirect to an address that may not receive
// credentials is refused and leaves redirected as it was.
ParseResult ParseBackupResponse(std::string_view answer, CLoginContext& ctx, bool useProxy, bool& redirected,
                                bool& backupReached);

} // namespace login
