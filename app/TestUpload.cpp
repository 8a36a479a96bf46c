/*
 * Turns a chosen file into an upload URL and an information text, has a worker thread send it, and
 * puts the worker's result into words for the user. SetFile must come before StartTransfer, which
 * copies the stored URL and path into m_param. OnTransferDone reads the result from that same
 * block once the worker has ended.
 */
#include "app/TestUpload.h"

#include "app/CClientApp.h"
#include "net/CInternetRequest.h"
#include "platform/catalogue.h"

#include <filesystem>
#include <fmt/printf.h>

namespace {

constexpr TestUpload::Texts kDeutsch{
    "Testdatei auswählen",
    "Die Datei %s wird nun an das tarnovel-Rechenzentrum übertragen.\nDieser Vorgang kann einige Minuten "
    "in Anspruch nehmen. Bitte haben Sie etwas Geduld.",
    "Beim Übertragen der Datei ist ein Fehler aufgetreten:\n%s",
    "Beim Übertragen der Datei ist der allgemeine Fehler %d aufgetreten!",
    "Die Datei wurde vollständig übertragen.",
    "Die Übertragung der Datei wurde unterbrochen!",
    "Die gewählte Datei %s ist keine gewöhnliche Datei (sondern ein Verzeichnis, eine Pipe oder ein Gerät) "
    "und kann nicht übertragen werden.",
};

} // namespace

const TestUpload::Texts& TestUpload::texts() {
    // The German text itself is the lookup key. The lookups run once, on the first call, and only
    // pointers are kept, so the strings behind them must stay valid from then on.
    auto katalog = [](const char* text) { return platform::translate("CTestSendDlg", text); };
    static const Texts kTexte{katalog(kDeutsch.dateiWahl),     katalog(kDeutsch.info),
                              katalog(kDeutsch.fehlerMitText), katalog(kDeutsch.fehlerOhneText),
                              katalog(kDeutsch.erfolg),        katalog(kDeutsch.unterbrochen),
                              katalog(kDeutsch.keineDatei)};
    return kTexte;
}

TestUpload::TestUpload(CClientApp& app) : m_app(app) {}

TestUpload::~TestUpload() {
    if (IsBusy())
        CancelTransfer();
}

std::string TestUpload::BuildUrl(std::string_view base, std::string_view vertrag, std::string_view session,
                                 const std::string& path) {
    // Only the last path component becomes filename, while longfilename carries the whole path:
    // "/home/p/a b" gives "a%20b" and "%2Fhome%2Fp%2Fa%20b".
    std::string name = std::filesystem::path(path).filename().string();
    return fmt::sprintf("%s?vertnr=%s&stpnr=%s&typ=%s&session-id=%s&filename=%s&longfilename=%s",
                        std::string(base), EscapeFormValue(vertrag), "-1", "TD", EscapeFormValue(session),
                        EscapeFormValue(name), EscapeFormValue(path));
}

void TestUpload::SetFile(const std::string& path) {
    m_dateiPfad = path;
    // Contract and session are read now; a later change of either reaches the URL only through
    // another SetFile.
    m_uploadUrl = BuildUrl(m_app.GetProfileString("Abrechnungsversand", "URL"),
                           m_app.GetCurrentContractNumber(), m_app.GetSessionId(), path);
    m_infoText = fmt::sprintf(texts().info, std::filesystem::path(path).filename().string());
}

bool TestUpload::StartTransfer(platform::MessageTarget* window) {
    // The running worker uses m_param, so the block must not be refilled before it has ended.
    if (IsBusy())
        return false;
    m_param.m_url = m_uploadUrl;
    m_param.m_datei = m_dateiPfad;
    m_param.m_userAgent = m_app.m_userAgent;
    m_param.m_useProxy = m_app.m_useProxy;
    m_param.m_pOwner = window;
    m_param.m_pMsgWnd = window;
    return StartSendThread(m_param, m_thread);
}

void TestUpload::CancelTransfer() {
    CancelSendThread(m_param, m_thread);
}

TestUpload::Meldung TestUpload::OnTransferDone() {
    m_thread.finished(); // the end message was the worker's last act
    if (m_param.m_result != 0) {
        // The worker refuses a FIFO or device without opening it; the user learns why by name.
        std::error_code ec;
        // The overload with an error code does not throw: a path that has vanished or cannot be
        // examined falls through to the worker's own error below.
        const auto status = std::filesystem::status(m_dateiPfad, ec);
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            return {fmt::sprintf(texts().keineDatei, m_dateiPfad), platform::PromptIcon::error};
        // A result of 12 without a text is shown as "Fehler 12"; with a text the number is left
        // out.
        std::string text = m_param.m_fehlerText.empty()
                               ? fmt::sprintf(texts().fehlerOhneText, m_param.m_result)
                               : fmt::sprintf(texts().fehlerMitText, m_param.m_fehlerText);
        return {text, platform::PromptIcon::error};
    }
    return {texts().erfolg, platform::PromptIcon::information};
}
