#pragma once
// The one application object of the client: edition constants, shared state and the
// profile operations through which every part of the client reads and writes its settings.

#include "app/CClientCommandLineInfo.h"
#include "app/CLoginContext.h"
#include "platform/message.h"
#include "platform/registry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CInternetRequest;

class CClientApp {
public:
    static constexpr int kMaxContracts = 200;

    // Becomes the current application object until it is destroyed.
    CClientApp();
    virtual ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    // Edition constants and start-up values.
    std::string GetClientVersion() const;
    std::string GetProductName() const;
    std::string GetClientLanguage() const;
    const std::string& GetConfigName() const { return m_configName; }
    const std::string& GetOsVersionString() const { return m_osText; }
    std::string GetServicelineTel() const;
    std::string GetTechHotlineTel() const;

    // The user's profile: HKEY_CURRENT_USER\Software\<registry key name>\TRNVL_CL\<section>.
    std::string GetProfileString(std::string_view section, std::string_view key,
                                 std::string_view def = {}) const;
    std::string ReadProfileString(std::string_view section, std::string_view key,
                                  std::string_view def = {}) const;
    int GetProfileInt(std::string_view section, std::string_view key, int def) const;
    [[nodiscard]] bool WriteProfileString(std::string_view section, std::string_view key,
                                          std::string_view value);
    [[nodiscard]] bool WriteProfileInt(std::string_view section, std::string_view key, int value);
    // Tells the user that a setting could not be written (the settings file refused the write).
    void ReportProfileNotWritten(std::string_view section, std::string_view key) const;
    // Key path of a profile section below the user's hive; an empty section is the profile key itself.
    std::string ProfileKey(std::string_view section) const;

    // Imports the installation's machine-wide defaults into the user's profile. All changes land
    // together or not at all, so a failed import leaves the user's settings as they were.
    bool ImportMachineSettings(const std::string& configName);
    // Takes the login address of the named configuration, else of the country, into the profile.
    bool LoadLoginURL(const std::string& configName);
    // The import as start-up runs it: on failure the user is told and false returned.
    bool ImportMachineSettingsOrReport(const std::string& configName);

    // Clears the session state of the login context (context name and end flags stay).
    void ResetLoginContext();
    const std::string& GetSessionId() const { return m_loginContext.m_sessionId; }

    // Contracts the server reported ("number=name#number=name..."); each number is also kept as a customer.
    void SetContractList(std::string_view vertList);
    // True when the number's leading integer is non-zero and that of some contract row.
    bool IsContractOfUser(std::string_view nummer) const;
    // Number of the selected contract row; empty when there is none.
    std::string GetCurrentContractNumber() const;

    // Writes "Section/Key=Value" on the server's behalf; unless always, only when not yet defined.
    // A malformed text is written as it splits: no "/" gives the profile key itself as section,
    // a "/" only in the value an empty key name. A section naming a key below another (a "\")
    // is refused. A refused write is reported to the user; returns whether the value stands as asked.
    bool WriteServerProfileString(std::string_view text, bool always);
    bool WriteServerProfileInt(std::string_view text, bool always);

    // Rewrites the customer list as ";"-separated "%06d" numbers, dropping empty and zero tokens.
    void NormaliseCustomerList();
    // Number of non-empty entries of the customer list.
    int CountCustomers() const;
    // Appends a customer number unless it is zero or already listed.
    void AddCustomer(std::string_view nummer);

    // Shows the first-run hint until a login has succeeded; the network is always there on Linux.
    bool EnsureConnection();
    // Runs the login dialog on the login context unless a session exists; returns whether logged in.
    bool EnsureLogin(std::string_view contextName, bool updateAllowed);
    // Runs the login dialog modally on the context; returns true when it ended with Cancel.
    using LoginDialogRunner = std::function<bool(CLoginContext&)>;
    // The window layer installs the login dialog here (the application object knows no windows).
    void SetLoginDialogRunner(LoginDialogRunner runner) { m_loginDialogRunner = std::move(runner); }
    // Keep-alive request of the session, synchronous; false with the message for the user when it is gone.
    bool CheckSessionAlive(platform::MessageTarget* window, std::string& message);
    // The same in two halves for a window that runs the request on a worker: the request of the
    // session (false with the message when there is no session to check), and the outcome of
    // the finished request (false with the message when the session is gone).
    bool PrepareAliveRequest(CInternetRequest& request, std::string& message) const;
    bool EvaluateAliveRequest(const CInternetRequest& request, std::string& message) const;
    // Keep-alive period during a send in ms: "AliveTimeout", 60000 when below 1000 or unreadable.
    int GetAliveTimeout() const;
    // Dial-up connections do not exist on Linux: there is never anything to hang up.
    void HangUpDialConnections(bool prompt);

    // Start-up before a mode runs: user agent, command-line values, version texts, the settings
    // import (false, after telling the user, when it fails) and the tidying of the settings.
    bool PrepareStart(const StartParameters& start);
    // Removes an installer that was downloaded and has been installed since.
    void CleanUpUpdateFile();
    // Answers the status request in the file parameter without a window: may take a new billing
    // directory from it, then writes section Status_Request. False, after telling the user, when
    // the answer could not be written.
    bool RunConfigInterface();

    // Sets the directory and path of the running program (from the process's executable by default).
    void SetProgramPath(const std::string& path);

    // Shared state, read and written by the dialogs.
    bool m_useLan = false;
    bool m_hangUpAsked = false;
    std::string m_fileParameter;
    std::string m_configName;
    double m_browserVersion = 0.0;
    std::string m_browserBuild; // full version text of the embedded browser engine
    std::string m_osText;
    std::string m_defaultRasName;
    std::string m_instanceName;
    CLoginContext m_loginContext;
    std::string m_loginUrl;
    bool m_useProxy = false;
    std::int32_t m_popupWidth = 535;
    std::int32_t m_popupHeight = 540;
    bool m_popupResizable = false;
    std::array<CContractEntry, kMaxContracts> m_contracts{};
    std::int32_t m_contractCount = 0;
    std::int32_t m_selectedContract = -1;
    std::string m_registryKeyName;
    std::string m_programDir;
    std::string m_programPath;
    std::string m_userAgent;
    StartMode m_startMode = ModeMain;

private:
    LoginDialogRunner m_loginDialogRunner;
    bool LoadLoginURL(const std::string& configName, platform::registry::Transaction& tx);
};

// The current application object; null when none exists.
CClientApp* GetClientApp();

// Key text of a machine-wide section, e.g. "[HKEY_LOCAL_MACHINE\SOFTWARE\...\TRNVL_CL\General]";
// a non-empty suffix names a configuration or country key ("TRNVL_CL_<suffix>").
std::string MachineKeyText(std::string_view section, std::string_view suffix = {});

// True when a configuration name can name a registry key and a lock: no separator, no control character.
bool IsValidConfigName(std::string_view name);
