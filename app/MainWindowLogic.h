#pragma once
// The decisions of the main window, free of any window toolkit: the page command channel
// (status texts of the portal's pages), the popup size, the request-file upload, the
// outcome of the start-up login, the window placement and the handling of a request that a
// second start of the program forwards. The window itself only carries them out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CClientApp;

// Splits "command:parameter" at the first ':' when it is not the first character; false
// (outputs unchanged) when there is none or it comes first.
bool SplitCommandParam(std::string_view text, std::string& command, std::string& param);

// The value of key + "=" in text up to the first character of delimiters; empty when the key
// is not there (case-sensitive).
std::string ParsePopupParam(std::string_view key, std::string_view text, std::string_view delimiters);

// Origin of an http or https URL as "scheme://host:port" (scheme and host in lower case, the
// default port filled in); empty for any other URL or one without a host.
std::string UrlOrigin(std::string_view url);

// One setting the client reads as a path, a file pattern, a program, a public key or a scanner
// device. A page choosing any of them could make the client read, write, delete, start or trust
// what it names, so "TN_REG" never writes them.
struct ProtectedSetting {
    const char* section; // where the client reads it
    const char* key;
    const char* names; // what the value names
};
// Every such setting, in one table.
extern const ProtectedSetting kProtectedSettings[];
extern const std::size_t kProtectedSettingCount;

// True when "Section/Key=Value" names a key of the table (compared without case, in any
// section, so that no spelling of the section slips through).
bool IsProtectedSetting(std::string_view sectionKeyValue);

// An address as the log may show it: scheme, host, port and path, without user, query or
// fragment (the query of a request page carries the session id).
std::string UrlForLog(std::string_view url);

struct PageCommand {
    enum class Kind { sendAd, config, popupProp, reg, sessionEnd, logout };
    Kind kind;
    std::string value;
};

// A status text as a page command: "TN..." split at the first ": " into the command word and
// its value; nullopt when the text is no command or the word is not one of the table.
std::optional<PageCommand> ParsePageCommand(std::string_view statusText);

// A cookie as the embedded browser takes it, from a line of curl's cookie list (Netscape format).
struct BrowserCookie {
    std::string domain; // without a leading '.'
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    std::int64_t expires = 0; // seconds since 1970; 0: a session cookie
    std::string name;
    std::string value;
};
std::optional<BrowserCookie> ParseCookieLine(std::string_view line);

// What the window does after the start-up login.
enum class StartLoginOutcome {
    showPortal,    // logged in: request upload and/or navigation
    runUpdate,     // not logged in, an update is offered: download it, then end
    threeFailures, // end with the "forgotten password" message
    failed,        // end with the plain failure message
    cancelled,     // end without a message
};

// The request-file upload to the portal's request page, ready for the browser's POST navigation.
struct RequestUpload {
    bool ok = false;
    std::string error; // the message for the user when not ok
    std::string url;
    std::string body;
};

// Largest request file the portal takes; a longer one is refused, never sent in part.
inline constexpr std::size_t kMaxRequestFileSize = 32768;

// Where the main window goes on the screen. The work area's right and bottom edges are
// exclusive coordinates of the desktop without its panels.
struct WindowPlacement {
    int x = 0, y = 0, cx = 0, cy = 0;
    bool maximised = false; // the work area is too narrow for the window
    bool centred = false;   // no stored position: centre it
};
WindowPlacement PlaceMainWindow(int x, int y, int cx, int cy, int workRight, int workBottom);

// How a request forwarded by a second start is answered.
enum class ForwardAction {
    activateOnly,    // no request: only the window comes to the front
    upload,          // the main window is active: upload the request file
    busy,            // no window of the client is active: "noch beschäftigt"
    otherWindowOpen, // a dialog of the client is active: "weiteres Fenster", that dialog comes back
    ignore,          // a text that is no request
};

// The window state the forward arrives in.
enum class ActiveWindow { none, main, other };

class MainWindowLogic {
public:
    // The argument of the window: "", "REQ:" + request file or "StartURL:" + page.
    MainWindowLogic(CClientApp& app, std::string_view argument);

    // A status text of the page loaded from pageUrl, shown in the main frame. Returns the command
    // to run, or nullopt for a repeated text, no command, or a page off the portal's origins
    // (those are logged to standard error).
    std::optional<PageCommand> OnStatusText(std::string_view text, std::string_view pageUrl);
    // The window goes to url on the server's word (start page, request page, the page named
    // after a send): pages of its origin may give commands from now on.
    void NoteServerNavigation(std::string_view url);
    // True when a page of this origin ("scheme://host:port") may give commands: the login
    // address's, the start page's and every origin the window was sent to on the server's word.
    bool IsPortalOrigin(const std::string& origin) const;
    // The main frame starts loading a new page: the same command runs again on it.
    void OnPageLoadStarted() { m_previousStatus.clear(); }

    // "TN_POPUPPROP": width, height (only values above 0) and the resizable flag of the next popups.
    void ApplyPopupProp(std::string_view value);
    // "TN_REG": writes the setting unless it is a protected one; false when refused or not written.
    bool ApplyReg(std::string_view value);
    // "TN_SESSIONEND": true when it applies (logged in, a session not yet ended); it is then remembered.
    bool TakeSessionEnd();

    // The outcome of EnsureLogin as the login context tells it.
    StartLoginOutcome AfterLogin(bool loggedIn) const;
    // The page to show once logged in (the override once, else the start page) when no request
    // upload was started.
    std::string TakeStartPage();
    // The pending request file, cleared; empty when none.
    std::string TakeRequestFile();

    // Reads the request file and builds the upload; the failure text when it cannot be sent whole.
    RequestUpload BuildRequestUpload(const std::string& path) const;

    // The answer to a forwarded text; file receives the request file for upload.
    static ForwardAction DecideForward(std::string_view text, ActiveWindow active, std::string& file);

    const std::string& RequestFile() const { return m_requestFile; }
    const std::string& StartUrlOverride() const { return m_startUrlOverride; }

private:
    CClientApp& m_app;
    std::string m_requestFile;
    std::string m_startUrlOverride;
    std::string m_previousStatus;
    std::string m_lastEndedSession;
    std::vector<std::string> m_serverOrigins;
};
