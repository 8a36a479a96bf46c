#pragma once
// Login state of the client and the contract rows the server reported for the user.

#include <string>
#include <vector>

struct CLoginContext {
    bool m_loggedIn = false;
    bool m_testSendAllowed = false;
    std::string m_sessionId; // non-empty: a session exists
    std::string m_loginUrl;
    std::string m_startUrl;
    std::string m_updateUrl;
    std::string m_contextName; // "CMA" main window, "CSE" send dialog
    bool m_updateAllowed = true;
    bool m_dialogCancelled = false;
    bool m_threeFailures = false;
    // Cookies the login answer set, as curl's cookie-list lines, for the embedded browser's session.
    std::vector<std::string> m_cookies;

    // Ends the session with the login: a refused or abandoned login leaves no session id behind,
    // so the next EnsureLogin asks for the credentials again.
    void LogOut() {
        m_loggedIn = false;
        m_sessionId.clear();
        m_cookies.clear();
    }
};

struct CContractEntry {
    std::string m_nummer;
    std::string m_name;
};
