// The application object's keep-alive of the server session: the part of it that talks to the
// server, in a file of its own so that a program that only reads the settings (trnvl_cl deciding
// where a request goes) links no network library.
#include "app/CClientApp.h"

#include "net/CInternetRequest.h"
#include "platform/catalogue.h"

#include <fmt/printf.h>

bool CClientApp::CheckSessionAlive(platform::MessageTarget* window, std::string& message) {
    CInternetRequest request;
    if (!PrepareAliveRequest(request, message))
        return false;
    request.m_pOwner = window; // no notify window: the caller waits for the answer itself
    PostRequest(&request);
    return EvaluateAliveRequest(request, message);
}

bool CClientApp::PrepareAliveRequest(CInternetRequest& request, std::string& message) const {
    if (m_loginContext.m_sessionId.empty()) {
        message = "Es keine gültige Sitzung vorhanden!";
        return false;
    }
    request.m_url = GetProfileString("Abrechnungsversand", "AliveURL");
    // The session id is a credential: encoded in the form and sent only where credentials may go.
    request.m_formDaten = "CurrentSessionId=" + EscapeFormValue(m_loginContext.m_sessionId);
    request.m_zugangsdaten = true;
    request.m_userAgent = m_userAgent;
    request.m_useProxy = m_useProxy;
    return true;
}

bool CClientApp::EvaluateAliveRequest(const CInternetRequest& request, std::string& message) const {
    if (request.m_result != 0) {
        message = request.m_fehlerText.empty()
                      ? fmt::sprintf(
                            platform::translate("CClientApp", "Es ist der allgemeine Fehler %d aufgetreten!"),
                            request.m_result)
                      : request.m_fehlerText;
        return false;
    }
    if (request.m_antwort == "1") {
        message.clear();
        return true;
    }
    message = "Ihre Sitzung ist wegen Zeitüberschreitung abgelaufen!";
    return false;
}
