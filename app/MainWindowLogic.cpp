/*
 * Decides what the main window does with text that reaches it: the command line argument, the
 * status texts of pages, cookie lines and forwarded commands. The free functions parse and
 * classify, while MainWindowLogic keeps the little state needed between calls and returns
 * decisions for its caller to carry out. A status text is parsed in OnStatusText and then accepted
 * only if its page has an origin known as the portal's; those origins come from the login and
 * start addresses and from NoteServerNavigation. ApplyPopupProp and ApplyReg write into the shared
 * CClientApp. A REQ file name passes from TakeRequestFile to BuildRequestUpload, which turns the
 * file into an address and a body.
 */
#include "app/MainWindowLogic.h"

#include "app/CClientApp.h"
#include "net/CInternetRequest.h"
#include "net/transfer.h"
#include "platform/catalogue.h"
#include "platform/file.h"
#include "platform/number.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/printf.h>
#include <iterator>
#include <strings.h>
#include <unistd.h>
#include <utility>

bool SplitCommandParam(std::string_view text, std::string& command, std::string& param) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    command = std::string(text.substr(0, colon));
    param = std::string(text.substr(colon + 1));
    return true;
}

// From "height=300,width=400" with the delimiter "," the key height gives 300. A missing key and
// an empty value both give an empty string, so callers cannot tell them apart.
std::string ParsePopupParam(std::string_view key, std::string_view text, std::string_view delimiters) {
    std::string needle = std::string(key) + "=";
    std::size_t pos = text.find(needle);
    if (pos == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(pos + needle.size());
    // When no delimiter follows, find_first_of returns npos and substr takes the text to its end.
    return std::string(rest.substr(0, rest.find_first_of(delimiters)));
}

namespace {

// Changes just A to Z, whatever the locale, and leaves the bytes of UTF-8 characters alone.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

} // namespace

std::string UrlOrigin(std::string_view url) {
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos)
        return {};
    std::string scheme = lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        return {};
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last @ ends the user information, so the host is what follows it, however many there
    // are.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address contains colons itself, so the port is looked for behind the closing
    // bracket; the brackets stay part of the host.
    if (!authority.empty() && authority.front() == '[') { // IPv6 literal
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return {};
    std::string portText(port);
    // A missing port and a bare colon both stand for the default port of the scheme.
    if (portText.empty())
        portText = scheme == "https" ? "443" : "80";
    else if (!platform::parse_int_exact(portText) || portText.front() == '+' || portText.front() == '-')
        return {};
    else
        portText = std::to_string(platform::atoi_c(portText));
    // The port has gone through a number by now, so 0443 and 443 give the same origin.
    return scheme + "://" + lower(host) + ":" + portText;
}

// Derived from every settings read of the client: what it opens, lists, deletes, starts,
// trusts or scans with. Addresses are not here: the login, upload, keep-alive and request
// addresses stay the server's to set, and credentials go only over https wherever they are used.
const ProtectedSetting kProtectedSettings[] = {
    {"Abrechnungsversand", "spooldir", "billing directory"},
    {"Abrechnungsversand", "SavedSpooldir", "billing directory kept while a drive is chosen"},
    {"Abrechnungsversand", "DefaultSpooldir", "billing directory of a first start"},
    {"Abrechnungsversand", "file_filter", "file pattern of the billing files"},
    {"RZAnlagen", "TmpDir", "work directory of the attachments"},
    {"RZAnlagen", "ScanDir", "directory of the scanned attachments"},
    {"General", "ClientPath", "program of the client"},
    {"General", "AutoUpdateFile", "downloaded installer, deleted at the next start"},
    {"General", "AutoUpdateSuccess", "lets the next start delete AutoUpdateFile"},
    {"General", "UpdatePublicKey", "public key the installer's signature is checked against"},
    {"Scanner", "TwnSourceName", "scanner device"},
};
// Taken from the table itself, so a new row needs no second change here.
const std::size_t kProtectedSettingCount = std::size(kProtectedSettings);

// Compares the key alone, without its section and without regard to case:
// "Abrechnungsversand/SPOOLDIR=/tmp" is protected, and so is the same key under another section. A
// new setting that names a path, a program or a device belongs in the table above.
bool IsProtectedSetting(std::string_view text) {
    // The key as the server-write operation takes it: after the first '/' of the part before '='.
    std::string_view left = text.substr(0, text.find('='));
    std::size_t slash = left.find('/');
    std::string_view key = slash == std::string_view::npos ? left : left.substr(slash + 1);
    // The lengths are compared first because strncasecmp over key.size() characters would also
    // accept a mere beginning of a protected key.
    for (const ProtectedSetting& p : kProtectedSettings)
        if (key.size() == std::string_view(p.key).size() && ::strncasecmp(key.data(), p.key, key.size()) == 0)
            return true;
    return false;
}

std::string UrlForLog(std::string_view url) {
    std::string origin = UrlOrigin(url);
    if (origin.empty()) // no http address: at most its scheme
        return std::string(url.substr(0, url.find(':')));
    // The separator is sure to be found, because UrlOrigin returns an empty string without it.
    std::string_view rest = url.substr(url.find("://") + 3);
    std::size_t pathStart = rest.find_first_of("/?#");
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    // A second cut is needed because the path starts at the first of the three characters: with
    // "?a=1" straight after the host it becomes empty here.
    path = path.substr(0, path.find_first_of("?#"));
    return origin + std::string(path);
}

// The word before the first ": " has to match the table exactly, including case; the rest is the
// value, unchecked. "TN_REG: General/A=1" gives reg with "General/A=1", and "TN_LOGOUT" alone
// gives logout with an empty value.
std::optional<PageCommand> ParsePageCommand(std::string_view text) {
    if (!text.starts_with("TN"))
        return std::nullopt;
    std::size_t sep = text.find(": ");
    std::string_view word = sep == std::string_view::npos ? text : text.substr(0, sep);
    std::string value = sep == std::string_view::npos ? std::string() : std::string(text.substr(sep + 2));
    static const struct {
        const char* word;
        PageCommand::Kind kind;
    } kTable[] = {{"TN_SENDAD", PageCommand::Kind::sendAd},         {"TN_CONFIG", PageCommand::Kind::config},
                  {"TN_POPUPPROP", PageCommand::Kind::popupProp},   {"TN_REG", PageCommand::Kind::reg},
                  {"TN_SESSIONEND", PageCommand::Kind::sessionEnd}, {"TN_LOGOUT", PageCommand::Kind::logout}};
    for (const auto& row : kTable)
        if (word == row.word)
            return PageCommand{row.kind, std::move(value)};
    return std::nullopt;
}

// Reads one line of a cookie file with seven fields separated by tabs. Comment lines, a wrong
// number of fields, and an empty domain or name give nullopt.
std::optional<BrowserCookie> ParseCookieLine(std::string_view line) {
    BrowserCookie c;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    // Has to come before the test for "#": a cookie marked as HttpOnly starts with the same
    // character as a comment and would be dropped with the comments.
    if (line.starts_with(kHttpOnly)) {
        c.httpOnly = true;
        line.remove_prefix(kHttpOnly.size());
    } else if (line.starts_with("#")) {
        return std::nullopt;
    }
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
        std::size_t tab = line.find('\t', start);
        // The piece after the last tab is stored too, even when empty, so a cookie with an empty
        // value still has its seven fields.
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (f.size() != 7 || f[0].empty() || f[5].empty())
        return std::nullopt;
    // The leading dot goes, since the second field already says whether subdomains are included:
    // ".a.example" with TRUE becomes a.example with hostOnly false.
    c.domain = std::string(f[0].starts_with(".") ? f[0].substr(1) : f[0]);
    c.hostOnly = f[1] != "TRUE";
    c.path = f[2].empty() ? "/" : std::string(f[2]);
    c.secure = f[3] == "TRUE";
    c.expires = platform::atoll_c(f[4]);
    c.name = std::string(f[5]);
    c.value = std::string(f[6]);
    return c;
}

WindowPlacement PlaceMainWindow(int x, int y, int cx, int cy, int workRight, int workBottom) {
    WindowPlacement p;
    // The minimum is applied first and the work area last, so the work area wins on a small
    // screen: cx 600 with workRight 800 is raised to 810 and then cut to 800.
    p.cx = std::min(std::max(cx, 810), workRight);
    p.cy = std::min(std::max(cy, 572), workBottom);
    p.maximised = workRight <= 805;
    p.x = std::max(x, 0);
    p.y = std::max(y, 0);
    // A window that would stick out goes back to the edge in that direction: x 500 with a width of
    // 810 ends at 1310, so with workRight 1280 x becomes 0.
    if (p.x + p.cx > workRight)
        p.x = 0;
    if (p.y + p.cy > workBottom)
        p.y = 0;
    // The corner 0,0 stands for "no usable position". One coordinate reset on its own does not
    // centre the window.
    p.centred = p.x == 0 && p.y == 0;
    return p;
}

// An argument of another form or with an unknown command is ignored. A recognised parameter is
// kept until TakeStartPage or TakeRequestFile fetches it.
MainWindowLogic::MainWindowLogic(CClientApp& app, std::string_view argument) : m_app(app) {
    std::string command, param;
    if (SplitCommandParam(argument, command, param)) {
        if (command == "StartURL")
            m_startUrlOverride = param;
        else if (command == "REQ")
            m_requestFile = param;
    }
}

std::optional<PageCommand> MainWindowLogic::OnStatusText(std::string_view text, std::string_view pageUrl) {
    // The same text twice in a row acts once. A different text in between, even one that is no
    // command, lets the command act again.
    if (text == m_previousStatus)
        return std::nullopt;
    // Remembered before the checks below, so a command that is refused for its page counts as the
    // previous text as well.
    m_previousStatus = std::string(text);
    std::optional<PageCommand> cmd = ParsePageCommand(text);
    if (!cmd)
        return std::nullopt;
    // Only the portal may drive the client: a page of another origin (a link followed, an
    // advertisement) must not open dialogs or write settings.
    if (!IsPortalOrigin(UrlOrigin(pageUrl))) {
        std::fprintf(stderr, "trnvl_cl: page command ignored, the page is not the portal's: %s\n",
                     UrlForLog(pageUrl).c_str());
        return std::nullopt;
    }
    return cmd;
}

// An origin noted here may drive the client through OnStatusText from then on, and nothing in this
// class removes it again. Pass just addresses that the server or the start of the program named,
// not links that a page followed.
void MainWindowLogic::NoteServerNavigation(std::string_view url) {
    std::string origin = UrlOrigin(url);
    if (!origin.empty() &&
        std::find(m_serverOrigins.begin(), m_serverOrigins.end(), origin) == m_serverOrigins.end())
        m_serverOrigins.push_back(std::move(origin));
}

bool MainWindowLogic::IsPortalOrigin(const std::string& origin) const {
    // Has to come first: an address that is not set also has an empty origin, and a page without
    // an http address would then compare equal to it.
    if (origin.empty())
        return false;
    const CLoginContext& ctx = m_app.m_loginContext;
    // The addresses are read anew at each call, so a login address changed by a redirect counts at
    // once.
    for (std::string_view url : {std::string_view(ctx.m_loginUrl), std::string_view(ctx.m_startUrl),
                                 std::string_view(m_app.m_loginUrl)})
        if (origin == UrlOrigin(url))
            return true;
    return std::find(m_serverOrigins.begin(), m_serverOrigins.end(), origin) != m_serverOrigins.end();
}

// Takes a list such as "height=300,width=400,resizable=yes". A size that is missing, zero or
// negative keeps the earlier value, whereas resizable goes back to false unless the list says yes.
void MainWindowLogic::ApplyPopupProp(std::string_view value) {
    if (int h = platform::atoi_c(ParsePopupParam("height", value, ",")); h > 0)
        m_app.m_popupHeight = h;
    if (int w = platform::atoi_c(ParsePopupParam("width", value, ",")); w > 0)
        m_app.m_popupWidth = w;
    m_app.m_popupResizable = ParsePopupParam("resizable", value, ",") == "yes";
}

// The check has to precede the write, because it is what keeps a page from changing directories,
// programs or the scanner. False is also the answer for a refused setting.
bool MainWindowLogic::ApplyReg(std::string_view value) {
    if (IsProtectedSetting(value)) {
        // The view need not end in a null character, so its length is passed along to the format.
        std::fprintf(stderr, "trnvl_cl: a page may not write this setting: %.*s\n",
                     static_cast<int>(value.size()), value.data());
        return false;
    }
    return m_app.WriteServerProfileString(value, true);
}

// Returns true once for a session: its id is remembered, and a repeated report for the same id
// gives false. A new login with another id can be ended again.
bool MainWindowLogic::TakeSessionEnd() {
    const CLoginContext& ctx = m_app.m_loginContext;
    if (!ctx.m_loggedIn || ctx.m_sessionId == m_lastEndedSession)
        return false;
    m_lastEndedSession = ctx.m_sessionId;
    return true;
}

// The order of the checks decides, since several flags can be set together. An accepted update
// also leaves the user logged out, so it has to be asked for before the failures, and three
// failures take precedence over a cancelled dialog.
StartLoginOutcome MainWindowLogic::AfterLogin(bool loggedIn) const {
    const CLoginContext& ctx = m_app.m_loginContext;
    if (loggedIn)
        return StartLoginOutcome::showPortal;
    if (!ctx.m_updateUrl.empty())
        return StartLoginOutcome::runUpdate;
    if (ctx.m_threeFailures)
        return StartLoginOutcome::threeFailures;
    if (!ctx.m_dialogCancelled)
        return StartLoginOutcome::failed;
    return StartLoginOutcome::cancelled;
}

std::string MainWindowLogic::TakeStartPage() {
    // The address from the command line is used for one call and emptied by the exchange; later
    // calls return the start address of the login.
    std::string page =
        !m_startUrlOverride.empty() ? std::exchange(m_startUrlOverride, {}) : m_app.m_loginContext.m_startUrl;
    // Without this, commands from a start page on another host than the login would be ignored.
    NoteServerNavigation(page);
    return page;
}

std::string MainWindowLogic::TakeRequestFile() {
    // The exchange empties the member, so a second call returns an empty name and the request is
    // not sent twice.
    return std::exchange(m_requestFile, {});
}

// Each check that fails returns with a text in error; ok is set as the last step, so url and body
// count just when it is true.
RequestUpload MainWindowLogic::BuildRequestUpload(const std::string& path) const {
    RequestUpload up;
    auto katalog = [](const char* text) { return platform::translate("CMainDlg", text); };
    const std::string head =
        katalog("Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\n");
    // The request file's name comes from the command line: a FIFO there must not hold the window.
    platform::File datei;
    try {
        datei = platform::File(path, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        up.error = fmt::sprintf(
            platform::translate("CMainDlg", "Die angeforderte Datenübermittlung kann nicht durchgeführt "
                                            "werden.\n\nFehler beim Öffnen von %s\nFehler: %d"),
            path, e.m_lOsError);
        return up;
    }
    const int fd = datei.fd();
    // One byte more than allowed tells a file that is too long.
    std::string data(kMaxRequestFileSize + 1, '\0');
    std::size_t got = 0;
    int readError = 0;
    // The loop ends at the end of the file, at an error or when the buffer is full, so of a file
    // that is too long no more than one byte over the limit is read.
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        // A signal can interrupt the read before it delivers data; that is no error, and the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    datei.close();
    // Cut to the bytes really read. The unused rest of the buffer consists of null characters and
    // would make the search for them below reject the file.
    data.resize(got);
    // A request sent in part would be taken by the portal as a different request.
    if (readError != 0) {
        up.error = head + fmt::sprintf(katalog("Fehler beim Lesen von %s\nFehler: %d"), path, readError);
        return up;
    }
    if (got > kMaxRequestFileSize) {
        up.error = head + fmt::sprintf(katalog("Die Datei %s ist länger als %d Bytes."), path,
                                       static_cast<int>(kMaxRequestFileSize));
        return up;
    }
    if (data.find('\0') != std::string::npos) {
        up.error = head + fmt::sprintf(katalog("Die Datei %s enthält ein Nullzeichen."), path);
        return up;
    }
    std::string base = m_app.GetProfileString("General", "RequestURL");
    net::UrlInfo info;
    // The query carries the session: it goes only where credentials may go.
    if (net::split_url(base, info) != 0 || !net::credentials_allowed(info, m_app.m_useProxy)) {
        up.error = head + fmt::sprintf(katalog("Die Adresse der Anfrageseite ist ungültig: %s"), base);
        return up;
    }
    // The base address goes in unchanged and is followed by "?", so RequestURL has to come without
    // a query of its own. The three values are encoded, so an & in a file name cannot start
    // another parameter.
    up.url = fmt::sprintf("%s?vertnr=%s&session-id=%s&filename=%s", base,
                          EscapeFormValue(m_app.GetCurrentContractNumber()),
                          EscapeFormValue(m_app.GetSessionId()), EscapeFormValue(path));
    up.body = std::move(data);
    up.ok = true;
    return up;
}

// The order of the checks fixes the answer: with no active window even an unknown command gives
// busy, and an unknown command is ignored even while another window is open. The output file is
// set just for upload and otherwise keeps its contents.
ForwardAction MainWindowLogic::DecideForward(std::string_view text, ActiveWindow active, std::string& file) {
    if (text.empty())
        return ForwardAction::activateOnly;
    if (active == ActiveWindow::none)
        return ForwardAction::busy;
    std::string command, param;
    if (!SplitCommandParam(text, command, param) || command != "REQ")
        return ForwardAction::ignore;
    if (active == ActiveWindow::other)
        return ForwardAction::otherWindowOpen;
    file = param;
    return ForwardAction::upload;
}
