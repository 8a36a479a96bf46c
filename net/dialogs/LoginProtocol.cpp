/*
 * Splits a server's login answer into key and value lines and carries them out one after the
 * other: they fill the login context, write profile entries, set the contract list or show
 * messages. ParseLoginResponse and ParseBackupResponse both read through ReadAnswerLines and count
 * the lines they know; a count of zero is treated as a faulty answer, which clears the login and
 * ends the dialog. IsCredentialUrlAllowed decides whether a redirect may replace the login
 * address.
 */
#include "net/dialogs/LoginProtocol.h"

#include "client/app/Edition.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fmt/printf.h>
#include <netinet/in.h>

namespace login {

namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, so a char above 127
               // has to pass through unsigned char first.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_loopback_host(std::string_view host) {
    if (iequals(host, "localhost"))
        return true;
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr a6{};
        return ::inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1 &&
               std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
    }
    in_addr a4{};
    return ::inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

void show_error(const std::string& text) {
    platform::prompt(text, edition::kProduct, platform::PromptIcon::error);
}

} // namespace

std::vector<AnswerLine> ReadAnswerLines(std::string_view answer) {
    std::vector<AnswerLine> lines;
    std::size_t pos = 0;
    // The text behind the last line feed is a line too, even when it is empty. An empty answer
    // therefore gives one entry with an empty key, which the parsers pass over as unknown.
    for (bool last = false; !last;) {
        std::size_t lf = answer.find('\n', pos);
        std::string_view line;
        if (lf == std::string_view::npos) {
            line = answer.substr(pos);
            last = true;
        } else {
            line = answer.substr(pos, lf - pos);
            pos = lf + 1;
        }
        // Trimming also takes off the carriage return of a CR LF line end, which would otherwise
        // stick to the value.
        line = trim(line);
        std::size_t sep = line.find(": ");
        if (sep == std::string_view::npos)
            lines.push_back({std::string(line), {}});
        else
            lines.push_back({std::string(line.substr(0, sep)), std::string(line.substr(sep + 2))});
    }
    return lines;
}

std::string ExpandLineBreaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two characters backslash and n become one line feed. The length test keeps a
        // backslash at the very end as it is instead of reading past the text.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

platform::PromptAnswer ShowServerMessage(std::string_view text, platform::PromptIcon icon) {
    return platform::prompt(ExpandLineBreaks(text), edition::kProduct, icon);
}

// https is accepted for every host, http only for this machine, and anything else, including an
// address without "://", is refused.
bool IsCredentialUrlAllowed(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return false;
    std::string_view scheme = url.substr(0, colon);
    if (iequals(scheme, "https"))
        return true;
    if (!iequals(scheme, "http"))
        return false;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information ends at the last @ of the authority. Without this cut "localhost:x@other"
    // would be judged by "localhost", although the connection goes to "other".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        // The colons inside an IPv6 address are no port separators, so the host runs to the
        // closing bracket: "[::1]:8080" gives "[::1]". If the bracket is missing, the whole rest
        // stays and fails the loopback test.
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else if (std::size_t port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    return is_loopback_host(host);
}

void ReportUnsafeLoginUrl(std::string_view url) {
    show_error(fmt::sprintf("Die Anmeldeadresse %s wird nicht verwendet:\nBenutzername und Kennwort werden "
                            "nur über eine sichere Verbindung (https) übertragen.",
                            std::string(url)));
}

// The order of the lines matters, because each acts at once and a later one can undo an earlier
// one: SESSIONID followed by MSG/ERROR leaves m_loggedIn false, though the session id stays
// stored.
ParseResult ParseLoginResponse(std::string_view answer, CLoginContext& ctx, CClientApp& app) {
    using platform::PromptIcon;
    ParseResult r;
    for (const AnswerLine& line : ReadAnswerLines(answer)) {
        const std::string& k = line.key;
        const std::string& v = line.value;
        if (k == "SESSIONID") {
            ctx.m_loggedIn = true;
            ctx.m_sessionId = v;
        } else if (k == "STARTURL") {
            ctx.m_startUrl = v;
        } else if (k == "LOGINNOTOK") {
            ShowServerMessage(v, PromptIcon::information);
        } else if (k == "ALLOWSENDTEST") {
            ctx.m_testSendAllowed = true;
        } else if (k == "REG") {
            app.WriteServerProfileString(v, true);
        } else if (k == "REG_INT") {
            app.WriteServerProfileInt(v, true);
        } else if (k == "REG_CREATE") {
            app.WriteServerProfileString(v, false);
        } else if (k == "REG_CREATE_INT") {
            app.WriteServerProfileInt(v, false);
        } else if (k == "VERTLIST") {
            app.SetContractList(v);
        } else if (k == "MSG/INFO") {
            ShowServerMessage(v, PromptIcon::information);
        } else if (k == "MSG/WARNING") {
            ShowServerMessage(v, PromptIcon::warning);
        } else if (k == "MSG/ERROR") {
            ShowServerMessage(v, PromptIcon::error);
            ctx.m_loggedIn = false;
        } else if (k == "TN_LOCKED") {
            ctx.m_loggedIn = false;
            ShowServerMessage(v, PromptIcon::warning);
            r.endDialog = true;
        } else if (k == "ENDCLIENT") {
            ctx.m_loggedIn = false;
            r.endDialog = true;
        } else if (k == "AUTOUPDATE" && ctx.m_updateAllowed) {
            // Counted here because both ways out of this branch, break and continue, skip the
            // shared increment below. Where updates are not allowed, the line falls through to the
            // unknown ones and is not counted.
            ++r.counted;
            // The address reaches to the first blank and the rest is the question to show. Without
            // a blank, substr with npos takes the whole value as the address and the built-in
            // question is used.
            std::size_t blank = v.find(' ');
            std::string url = v.substr(0, blank);
            std::string text = blank == std::string::npos
                                   ? "Es steht eine neue Version dieser Software zur Verfügung!\nMöchten Sie "
                                     "diese jetzt herunterladen und installieren?"
                                   : ExpandLineBreaks(std::string_view(v).substr(blank + 1));
            if (platform::prompt(text, edition::kProduct, PromptIcon::question,
                                 platform::PromptButtons::yes_no) == platform::PromptAnswer::yes) {
                ctx.m_loggedIn = false;
                ctx.m_updateUrl = url;
                break; // the rest of the answer is not read
            }
            continue;
        } else {
            continue; // an unknown line counts for nothing
        }
        ++r.counted;
    }
    if (r.counted == 0) {
        ctx.m_loggedIn = false;
        show_error("Die Serverantwort war fehlerhaft!");
        r.endDialog = true;
    }
    return r;
}

// Sets redirected and backupReached only to true and never resets them, so the caller has to
// initialise both.
ParseResult ParseBackupResponse(std::string_view answer, CLoginContext& ctx, bool& redirected,
                                bool& backupReached) {
    ParseResult r;
    for (const AnswerLine& line : ReadAnswerLines(answer)) {
        if (line.key == "TN_BACKUPMSG") {
            ShowServerMessage(line.value, platform::PromptIcon::information);
        } else if (line.key == "TN_LOGINREDIRECT") {
            if (IsCredentialUrlAllowed(line.value)) {
                redirected = true;
                ctx.m_loginUrl = line.value;
            } else {
                // The refused address leaves m_loginUrl as it was. The line still counts as known,
                // so the message about a faulty answer does not follow.
                ReportUnsafeLoginUrl(line.value);
            }
        } else if (line.key == "TN_DONOTHING") {
            backupReached = true;
        } else {
            continue;
        }
        ++r.counted;
    }
    if (r.counted == 0) {
        ctx.m_loggedIn = false;
        show_error("Die Backup-Serverantwort war fehlerhaft!");
        r.endDialog = true;
    }
    return r;
}

} // namespace login
