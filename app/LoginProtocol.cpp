/*
 * Builds the form that a login sends and interprets the line-based answers of the login and the
 * backup server. BuildLoginForm puts the credentials in front of client fields in the form that
 * BuildClientInfo yields. Both parsers take their lines from ReadAnswerLines, apply them in order
 * and count those they know; an answer without a known line is reported as faulty, logs out and
 * ends the dialog. An address sent by the backup server must pass IsCredentialUrlAllowed before it
 * becomes the login URL.
 */
#include "app/LoginProtocol.h"

#include "app/Edition.h"
#include "net/CInternetRequest.h"
#include "net/transfer.h"
#include "platform/catalogue.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

#include <fmt/printf.h>

namespace login {

namespace {

// The result is a view into s and lives no longer than its text. Text of nothing but blanks gives
// an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void show_error(const std::string& text) {
    platform::prompt(text, edition::kProduct, platform::PromptIcon::error);
}

} // namespace

// An empty answer, or the end after a final line feed, yields a line with an empty key; the
// parsers pass over it as unknown.
std::vector<AnswerLine> ReadAnswerLines(std::string_view answer) {
    std::vector<AnswerLine> lines;
    std::size_t pos = 0;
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
        line = trim(line);
        // Splits at the first colon followed by a blank: "MSG/INFO: a: b" gives the key "MSG/INFO"
        // and the value "a: b". The colon of a URL scheme has no blank after it and does not
        // split.
        std::size_t sep = line.find(": ");
        if (sep == std::string_view::npos)
            lines.push_back({std::string(line), {}});
        else
            lines.push_back({std::string(line.substr(0, sep)), std::string(line.substr(sep + 2))});
    }
    return lines;
}

// Turns the two characters backslash and n into one line feed. A backslash before another
// character or at the end of the text is copied unchanged.
std::string ExpandLineBreaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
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

std::string BuildClientInfo(const CClientApp& app, std::string_view contextName) {
    constexpr std::size_t kMaxConnectionName = 248;
    // The version gets two decimals, so 6.5 appears as "6.50"; without a known build the field is
    // a bare "/".
    std::string browser =
        app.m_browserBuild.empty() ? "/" : fmt::sprintf("%s/%4.2f", app.m_browserBuild, app.m_browserVersion);
    const std::pair<const char*, std::string> fields[] = {
        {"ClientVersion", fmt::sprintf("TN_CL [%s]", app.GetClientVersion())},
        {"BrowserVersion", browser},
        {"OSVersion", app.GetOsVersionString()},
        {"RegVersion", app.GetProfileString("General", "RegVersion", "-1")},
        {"ClientLanguage", app.GetClientLanguage()},
        {"netcon", platform::default_route_interface().substr(0, kMaxConnectionName)},
        {"LoginKontext", std::string(contextName)},
        {"TwnManufacturer", app.GetProfileString("Scanner", "TwnManufacturer")},
        {"TwnSourceName", app.GetProfileString("Scanner", "TwnSourceName")},
    };
    std::string info;
    // Fields are joined in table order, with '&' before all but the first. Values are escaped
    // because an '&' or '=' inside one would break the form.
    for (const auto& [key, value] : fields)
        info += (info.empty() ? "" : "&") + std::string(key) + "=" + EscapeFormValue(value);
    return info;
}

std::string BuildLoginForm(std::string_view user, std::string_view password, std::string_view clientInfo) {
    // Built in one buffer of its final size: a buffer that grew would leave the password behind
    // in the blocks it left.
    std::string kennwort = EscapeFormValue(password);
    const std::string benutzer = EscapeFormValue(user);
    std::string form;
    // The fixed parts "benutzer=", "&passwort=" and "&" take 9 + 10 + 1 = 20 characters, so 32
    // leaves room. A longer fixed part must raise this number, or the buffer may grow after all.
    form.reserve(benutzer.size() + kennwort.size() + clientInfo.size() + 32);
    form.append("benutzer=")
        .append(benutzer)
        .append("&passwort=")
        .append(kennwort)
        .append("&")
        .append(clientInfo);
    // Wipes the escaped copy made here; the returned form still contains the password and is the
    // caller's to clear.
    platform::secure_clear(kennwort);
    return form;
}

bool IsCredentialUrlAllowed(const std::string& url, bool useProxy) {
    // A nonzero result of split_url means that the address could not be split, and this counts as
    // allowed here.
    net::UrlInfo info;
    // An address that is no URL at all fails in the request layer with its own error.
    return net::split_url(url, info) != 0 || net::credentials_allowed(info, useProxy);
}

void ReportUnsafeLoginUrl(std::string_view url) {
    show_error(fmt::sprintf(platform::translate("CLoginDlg", "Die Anmeldeadresse %s wird nicht verwendet:\n"
                                                             "Benutzername und Kennwort werden nur über eine "
                                                             "sichere Verbindung (https) übertragen."),
                            std::string(url)));
}

ParseResult ParseLoginResponse(std::string_view answer, CLoginContext& ctx, CClientApp& app) {
    using platform::PromptIcon;
    ParseResult r;
    for (const AnswerLine& line : ReadAnswerLines(answer)) {
        const std::string& k = line.key;
        const std::string& v = line.value;
        // Lines act one after another, so a MSG/ERROR, TN_LOCKED or ENDCLIENT further down logs
        // out a session accepted here.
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
            // Logs out but leaves endDialog false, unlike TN_LOCKED and ENDCLIENT, so the dialog
            // stays open for another try.
            ctx.LogOut();
        } else if (k == "TN_LOCKED") {
            ctx.LogOut();
            ShowServerMessage(v, PromptIcon::warning);
            r.endDialog = true;
        } else if (k == "ENDCLIENT") {
            ctx.LogOut();
            r.endDialog = true;
        } else if (k == "AUTOUPDATE" && ctx.m_updateAllowed) {
            // Counted here because both ways out of this branch skip the count at the end of the
            // loop; an answer with just this line would otherwise be called faulty. When updates
            // are not allowed, the line ends up among the unknown ones.
            ++r.counted;
            // The value is a URL, optionally followed by a blank and the question to show: "U
            // Jetzt laden?" gives "U" and "Jetzt laden?". Without a blank, substr(0, npos) takes
            // the whole value.
            std::size_t blank = v.find(' ');
            std::string url = v.substr(0, blank);
            std::string text =
                blank == std::string::npos
                    ? platform::translate("CLoginDlg", "Es steht eine neue Version dieser Software zur "
                                                       "Verfügung!\nMöchten Sie diese jetzt herunterladen "
                                                       "und installieren?")
                    : ExpandLineBreaks(std::string_view(v).substr(blank + 1));
            if (platform::prompt(text, edition::kProduct, PromptIcon::question,
                                 platform::PromptButtons::yes_no) == platform::PromptAnswer::yes) {
                ctx.LogOut();
                ctx.m_updateUrl = url;
                break; // the rest of the answer is not read
            }
            continue;
        } else {
            continue; // an unknown line counts for nothing
        }
        ++r.counted;
    }
    // Reached with zero when no line was known, for example for an HTML error page.
    if (r.counted == 0) {
        ctx.LogOut();
        show_error(platform::translate("CLoginDlg", "Die Serverantwort war fehlerhaft!"));
        r.endDialog = true;
    }
    return r;
}

// The two flags are set to true but not reset here, so the caller must initialise them.
ParseResult ParseBackupResponse(std::string_view answer, CLoginContext& ctx, bool useProxy, bool& redirected,
                                bool& backupReached) {
    ParseResult r;
    for (const AnswerLine& line : ReadAnswerLines(answer)) {
        if (line.key == "TN_BACKUPMSG") {
            ShowServerMessage(line.value, platform::PromptIcon::information);
        } else if (line.key == "TN_LOGINREDIRECT") {
            // A refused address still counts as a known line: the user gets the message about the
            // address, not also the one about a faulty answer. m_loginUrl then keeps its value.
            if (IsCredentialUrlAllowed(line.value, useProxy)) {
                redirected = true;
                ctx.m_loginUrl = line.value;
            } else {
                ReportUnsafeLoginUrl(line.value);
            }
        } else if (line.key == "TN_DONOTHING") {
            backupReached = true;
        } else {
            // Skips the count below, so unknown lines cannot hide a faulty answer.
            continue;
        }
        ++r.counted;
    }
    if (r.counted == 0) {
        ctx.LogOut();
        show_error(platform::translate("CLoginDlg", "Die Backup-Serverantwort war fehlerhaft!"));
        r.endDialog = true;
    }
    return r;
}

} // namespace login
