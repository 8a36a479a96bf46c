/*
 * Holds the client's shared state and stands between the settings store and the rest of the
 * program. Start-up goes through PrepareStart, which imports machine-wide defaults into the user's
 * profile in one transaction, tidies the customer list and a finished update, and then reads
 * members such as m_useLan back from the profile. Profile keys are built by ProfileKey, so
 * m_registryKeyName decides which profile is used. Contract lists and server settings feed the
 * same profile. EnsureLogin keeps a session found in m_loginContext, or else hands that context to
 * the installed dialog runner.
 */
#include "app/CClientApp.h"

#include "app/Edition.h"
#include "platform/RegKeyReader.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/number.h"
#include "platform/prompt.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fmt/printf.h>
#include <fstream>
#include <vector>

namespace reg = platform::registry;

namespace {

// The atomic covers the pointer alone: it can be loaded while another thread sets or clears it,
// but it neither guards the members of the object nor keeps the object alive.
std::atomic<CClientApp*> g_app{nullptr};

} // namespace

CClientApp* GetClientApp() {
    return g_app.load();
}

CClientApp::CClientApp() : m_instanceName(edition::current().instanceName) {
    ResetLoginContext();
    // With an error_code a failed lookup does not throw; path and directory then stay empty until
    // SetProgramPath is called.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        SetProgramPath(exe.string());
    // Published last, when the members are already filled. A second object takes the pointer over
    // from the first.
    g_app.store(this);
}

CClientApp::~CClientApp() {
    // The exchange clears g_app only while it still names this object, so destroying an older
    // object leaves a newer one published. It needs a variable for the expected value because it
    // overwrites that on a mismatch.
    CClientApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

std::string CClientApp::GetClientVersion() const {
    return edition::current().version;
}
std::string CClientApp::GetProductName() const {
    return edition::kProduct;
}
std::string CClientApp::GetClientLanguage() const {
    return edition::current().language;
}

// A missing or empty machine value gives the edition's constant. Both telephone getters take the
// result as their default.
static std::string installation_tel() {
    std::string tel = RegKeyReader(MachineKeyText("General")).GetString("ServicelineTel");
    return tel.empty() ? edition::kServicelineTelFallback : tel;
}

// The order is user profile, installation, edition constant. A number stored in the profile wins
// even when it is empty, since GetProfileString falls back only for a missing value or one of
// another type.
std::string CClientApp::GetServicelineTel() const {
    return GetProfileString("General", "ServicelineTel", installation_tel());
}

// The default is the installation's ServicelineTel here too; no machine value named TechHotlineTel
// is looked up.
std::string CClientApp::GetTechHotlineTel() const {
    return GetProfileString("General", "TechHotlineTel", installation_tel());
}

// ImportMachineSettings stores m_programPath as ClientPath, so a path must be set before the
// import to reach the profile. "/opt/trnvl/bin/trnvl_cl" gives the directory "/opt/trnvl/bin".
void CClientApp::SetProgramPath(const std::string& path) {
    m_programPath = path;
    m_programDir = std::filesystem::path(path).parent_path().string();
}

std::string CClientApp::ProfileKey(std::string_view section) const {
    // The two branches yield a temporary string, and binding it to a const reference keeps it
    // alive until the function ends. The edition's name stands in until an import has set the
    // member.
    const std::string& name =
        m_registryKeyName.empty() ? std::string(edition::kRegistryKeyName) : m_registryKeyName;
    std::string key = "Software\\" + name + "\\" + edition::kTitle;
    return section.empty() ? key : key + "\\" + std::string(section);
}

std::string CClientApp::GetProfileString(std::string_view section, std::string_view key,
                                         std::string_view def) const {
    auto v = reg::get_value(reg::Hive::current_user, ProfileKey(section), key);
    // The stored type counts: a value written by WriteProfileInt reads as def here, while an
    // existing empty string is returned as it is.
    if (!v || v->type != reg::Value::Type::string)
        return std::string(def);
    return v->text;
}

std::string CClientApp::ReadProfileString(std::string_view section, std::string_view key,
                                          std::string_view def) const {
    return GetProfileString(section, key, def);
}

int CClientApp::GetProfileInt(std::string_view section, std::string_view key, int def) const {
    auto v = reg::get_value(reg::Hive::current_user, ProfileKey(section), key);
    if (!v || v->type != reg::Value::Type::number)
        return def;
    // Reverses the cast in WriteProfileInt: -5 is handed to the store as 4294967291 and becomes -5
    // again here.
    return static_cast<int>(v->number);
}

bool CClientApp::WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    return reg::set_string(reg::Hive::current_user, ProfileKey(section), key, value) == reg::Status::ok;
}

bool CClientApp::WriteProfileInt(std::string_view section, std::string_view key, int value) {
    return reg::set_number(reg::Hive::current_user, ProfileKey(section), key,
                           static_cast<std::uint32_t>(value)) == reg::Status::ok;
}

void CClientApp::ReportProfileNotWritten(std::string_view section, std::string_view key) const {
    // The text is translated before it is formatted, so a translation must keep both %s, section
    // before key.
    platform::prompt(
        fmt::sprintf(
            platform::translate("CClientApp", "Die Einstellung %s\\%s konnte nicht gespeichert werden."),
            section, key),
        edition::kProduct, platform::PromptIcon::warning);
}

void CClientApp::ResetLoginContext() {
    m_loginContext.m_loggedIn = false;
    m_loginContext.m_testSendAllowed = false;
    // The empty session id is what makes EnsureLogin run the dialog again and PrepareAliveRequest
    // refuse.
    m_loginContext.m_sessionId.clear();
    m_loginContext.m_loginUrl.clear();
    m_loginContext.m_startUrl.clear();
    m_loginContext.m_updateUrl.clear();
    // Unlike the other flags this one rests at true; EnsureLogin sets it to its caller's choice
    // before the dialog runs.
    m_loginContext.m_updateAllowed = true;
    m_loginContext.m_cookies.clear();
}

std::string MachineKeyText(std::string_view section, std::string_view suffix) {
    std::string text =
        std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + edition::kRegistryKeyName + "\\" + edition::kTitle;
    // The suffix joins the title and not the section, so each configuration has a key of its own
    // with its own sections below.
    if (!suffix.empty())
        text += "_" + std::string(suffix);
    return text + "\\" + std::string(section) + "]";
}

bool IsValidConfigName(std::string_view name) {
    // The name becomes one part of a registry key and of the instance lock's name.
    if (name == "." || name == "..")
        return false;
    // As unsigned char, the bytes of a UTF-8 umlaut are 128 and above and pass; as negative values
    // they would fall under the 0x20 test. An empty name passes as well, and LoadLoginURL takes it
    // as no configuration named.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
            return false;
    return true;
}

// Stores the address in a transaction of its own. ImportMachineSettings calls the other overload
// instead, so that the address lands together with the rest of its values or not at all.
bool CClientApp::LoadLoginURL(const std::string& configName) {
    reg::Transaction tx(reg::Hive::current_user);
    if (!LoadLoginURL(configName, tx))
        return false;
    return tx.commit() == reg::Status::ok;
}

// Tries the named configuration, then the country. A configuration that is missing or badly named
// ends the search with a message, whereas one that exists without a LoginURL falls through to the
// country's address.
bool CClientApp::LoadLoginURL(const std::string& configName, reg::Transaction& tx) {
    // Must be empty at the start, because the country block below takes an empty member as the
    // sign that the configuration gave no address.
    m_loginUrl.clear();
    if (!configName.empty()) {
        RegKeyReader key(MachineKeyText("General", configName));
        if (!IsValidConfigName(configName) || !key.IsOpen()) {
            platform::prompt(
                fmt::sprintf("Registryeinträge für Konfiguration %s sind nicht vorhanden.", configName),
                edition::kProduct, platform::PromptIcon::error);
            return false;
        }
        std::string url = key.GetString("LoginURL");
        if (!url.empty()) {
            // Only queued: the profile changes when the owner of the transaction commits.
            tx.set_string(ProfileKey("General"), "LoginURL", url);
            m_loginUrl = url;
        }
    }
    if (m_loginUrl.empty()) {
        RegKeyReader key(MachineKeyText("General", edition::kCountry));
        std::string url = key.GetString("LoginURL");
        if (!url.empty()) {
            tx.set_string(ProfileKey("General"), "LoginURL", url);
            m_loginUrl = url;
        }
    }
    return !m_loginUrl.empty();
}

bool CClientApp::ImportMachineSettings(const std::string& configName) {
    if (m_registryKeyName.empty())
        m_registryKeyName = edition::kRegistryKeyName;

    // The early returns below leave before the commit, which is what keeps a failed import from
    // changing the profile.
    reg::Transaction tx(reg::Hive::current_user);
    auto put = [&](std::string_view section, std::string_view key, const std::string& value) {
        tx.set_string(ProfileKey(section), key, value);
    };

    if (!LoadLoginURL(configName, tx))
        return false;

    RegKeyReader machineVersand(MachineKeyText("Abrechnungsversand"));
    RegKeyReader machineGeneral(MachineKeyText("General"));
    RegKeyReader machineAnlagen(MachineKeyText("RZAnlagen"));

    // The billing directory: the user's own default first, else the installation's.
    if (GetProfileString("Abrechnungsversand", "spooldir").empty()) {
        std::string userDefault = GetProfileString("Abrechnungsversand", "DefaultSpooldir");
        if (!userDefault.empty()) {
            put("Abrechnungsversand", "spooldir", userDefault);
        } else {
            // The machine section is needed only when the user has neither directory. Its default
            // fills both names, so later starts skip this block; an empty default is copied too,
            // and the block then runs again.
            if (!machineVersand.IsOpen())
                return false;
            std::string machineDefault = machineVersand.GetString("DefaultSpooldir");
            put("Abrechnungsversand", "DefaultSpooldir", machineDefault);
            put("Abrechnungsversand", "spooldir", machineDefault);
        }
    }

    std::string useProxy = GetProfileString("Abrechnungsversand", "UseProxy");
    // An empty user value counts as missing. The machine section must then exist, but its value
    // may be empty.
    if (useProxy.empty()) {
        if (!machineVersand.IsOpen())
            return false;
        useProxy = machineVersand.GetString("UseProxy");
        put("Abrechnungsversand", "UseProxy", useProxy);
    }
    // Exactly "1" turns the proxy on; "0", an empty text or other texts leave it off. The local
    // text is used because a value just put is not committed yet.
    m_useProxy = useProxy == "1";

    // Values the installation owns: taken at every start when its section exists, never empty.
    auto copyAlways = [&](const RegKeyReader& key, std::string_view section, std::string_view name) {
        // A missing section passes and an empty value in an existing section fails: an
        // installation without RZAnlagen starts, one with an empty TmpDir does not.
        if (!key.IsOpen())
            return true;
        std::string value = key.GetString(name);
        if (value.empty())
            return false;
        put(section, name, value);
        return true;
    };
    // Values the user may change: taken only while the user has none.
    auto copyWhenMissing = [&](std::string_view name) {
        if (!GetProfileString("General", name).empty())
            return true;
        if (!machineGeneral.IsOpen())
            return false;
        // An empty machine value is accepted here, unlike in copyAlways.
        put("General", name, machineGeneral.GetString(name));
        return true;
    };

    // The chain stops at the first failure and returns without committing.
    if (!copyAlways(machineGeneral, "General", "LoginBackupURL") ||
        !copyAlways(machineGeneral, "General", "ClientVersion") || !copyWhenMissing("UseBackupURL") ||
        !copyWhenMissing("UseLan") || !copyAlways(machineAnlagen, "RZAnlagen", "ScanDir") ||
        !copyAlways(machineAnlagen, "RZAnlagen", "TmpDir"))
        return false;

    // Written at every import, so the profile follows the program when it is started from another
    // place.
    put("General", "ClientPath", m_programPath);
    return tx.commit() == reg::Status::ok;
}

// An unknown configuration has already been reported by LoadLoginURL, so the user then sees two
// messages.
bool CClientApp::ImportMachineSettingsOrReport(const std::string& configName) {
    if (ImportMachineSettings(configName))
        return true;
    platform::prompt("Programmausführung abgebrochen: Die Registrierungsdaten konnten nicht gelesen werden!",
                     std::string(edition::kTitle) + "/ Registrierungsfehler", platform::PromptIcon::error);
    return false;
}

namespace {

// Leading integer of a text as C's atoi reads it.
int leading_int(std::string_view text) {
    // "300dpi" gives 300 and "xyz" gives 0, which the contract and customer functions treat as no
    // number.
    return platform::atoi_c(text);
}

struct ServerSetting {
    std::string section, key, value;
};

// "Section/Key=Value": the value after the first '=', the section up to the first '/' of the whole text.
ServerSetting split_server_setting(std::string_view text) {
    ServerSetting s;
    std::size_t eq = text.find('=');
    std::string_view left = eq == std::string_view::npos ? text : text.substr(0, eq);
    // Without a '=' the whole text is both key and value: "NurText" is stored under the name
    // NurText.
    s.value = std::string(eq == std::string_view::npos ? text : text.substr(eq + 1));
    // The slash may lie in the value. In "Kein=a/b" it is at 6 while left has 4 characters, so the
    // section is cut at 4 to "Kein" and the key stays empty.
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        s.key = std::string(left);
    } else {
        s.section = std::string(text.substr(0, std::min(slash, left.size())));
        if (slash < left.size())
            s.key = std::string(left.substr(slash + 1));
    }
    return s;
}

// The server names sections of the profile, never keys below one.
bool is_profile_section(std::string_view section) {
    // ProfileKey joins the section on with a backslash, so one inside it would name a further
    // level.
    return section.find('\\') == std::string_view::npos;
}

void report_refused_write() {
    platform::prompt("Die Aktualisierung der Registrierungsinformation ist fehlgeschlagen.",
                     edition::kProduct, platform::PromptIcon::warning);
}

} // namespace

void CClientApp::SetContractList(std::string_view vertList) {
    // Wiping all rows keeps a shorter list from leaving earlier contracts for IsContractOfUser to
    // find.
    m_contracts.fill({});
    m_contractCount = 0;
    std::string_view rest = vertList;
    bool more = true;
    for (int i = 0; i < kMaxContracts && more; ++i) {
        std::size_t hash = rest.find('#');
        // When no '#' is left, npos as the length takes the remaining text, so the last entry
        // needs no terminator. A list ending in '#' gives one more, empty entry, which is skipped.
        std::string_view entry = rest.substr(0, hash);
        more = hash != std::string_view::npos;
        rest = more ? rest.substr(hash + 1) : std::string_view{};
        std::size_t eq = entry.find('=');
        std::string_view nummer = eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
        std::string_view name = eq == std::string_view::npos ? entry : entry.substr(eq + 1);
        // Row i keeps the entry's place in the list. "100=A#=B#200=C" fills rows 0 and 2 and
        // counts 2, so m_contractCount is a number of filled rows and no bound for indexes.
        if (!nummer.empty()) {
            m_contracts[i] = {std::string(nummer), std::string(name)};
            ++m_contractCount;
            // Numbers are only ever added to the customer list here; those of earlier contract
            // lists stay in it.
            AddCustomer(nummer);
        }
    }
    // Row 0 is selected even when it is empty; GetCurrentContractNumber then returns an empty
    // text.
    m_selectedContract = 0;
}

bool CClientApp::IsContractOfUser(std::string_view nummer) const {
    int wert = leading_int(nummer);
    // 0 also stands for text without a leading number, so it must not match a row.
    if (wert == 0)
        return false;
    // All rows are scanned, since empty ones may lie between filled ones. Comparing integers lets
    // "200" match "000200".
    for (const auto& row : m_contracts)
        if (!row.m_nummer.empty() && leading_int(row.m_nummer) == wert)
            return true;
    return false;
}

std::string CClientApp::GetCurrentContractNumber() const {
    // Covers the initial -1 as well as a value set from outside, as the member is public.
    if (m_selectedContract < 0 || m_selectedContract >= kMaxContracts)
        return {};
    return m_contracts[m_selectedContract].m_nummer;
}

bool CClientApp::WriteServerProfileString(std::string_view text, bool always) {
    ServerSetting s = split_server_setting(text);
    if (!is_profile_section(s.section)) {
        report_refused_write();
        return false;
    }
    // The marker comes back when no string value exists. A present value, even an empty one, is
    // kept and counts as success; a value stored as a number counts as not defined.
    if (!always && GetProfileString(s.section, s.key, "TNNOTDEFINED") != "TNNOTDEFINED")
        return true;
    if (WriteProfileString(s.section, s.key, s.value))
        return true;
    report_refused_write();
    return false;
}

bool CClientApp::WriteServerProfileInt(std::string_view text, bool always) {
    ServerSetting s = split_server_setting(text);
    if (!is_profile_section(s.section)) {
        report_refused_write();
        return false;
    }
    // -999999 plays the part of the marker, so a stored -999999 or a text value counts as not
    // defined.
    if (!always && GetProfileInt(s.section, s.key, -999999) != -999999)
        return true;
    if (WriteProfileInt(s.section, s.key, leading_int(s.value)))
        return true;
    report_refused_write();
    return false;
}

// Rewrites "123;;000456;abc" as "000123;000456". Order and repeated numbers are kept, and a number
// longer than six digits is not cut.
void CClientApp::NormaliseCustomerList() {
    std::string alt = GetProfileString("General", "Kundennummer");
    std::string liste;
    for (std::string_view token : platform::split_text(alt, ';'))
        if (int nr = leading_int(token); nr != 0)
            liste += fmt::sprintf(";%06d", nr);
    // Each number was added with a ';' in front, so the first one has to go.
    if (!liste.empty())
        liste.erase(0, 1);
    if (!WriteProfileString("General", "Kundennummer", liste))
        ReportProfileNotWritten("General", "Kundennummer");
}

int CClientApp::CountCustomers() const {
    int count = 0;
    std::string liste = GetProfileString("General", "Kundennummer");
    // Counts texts, not numbers: until NormaliseCustomerList has run, a token such as "abc" is
    // counted too.
    for (std::string_view token : platform::split_text(liste, ';'))
        if (!token.empty())
            ++count;
    return count;
}

void CClientApp::AddCustomer(std::string_view nummer) {
    int nr = leading_int(nummer);
    if (nr == 0)
        return;
    std::string liste = GetProfileString("General", "Kundennummer");
    // Whole entries are compared: "123" must not count as listed because "001234" is.
    std::string eintrag = fmt::sprintf("%06d", nr);
    for (std::string_view token : platform::split_text(liste, ';'))
        if (leading_int(token) == nr)
            return;
    // An empty list takes the entry alone, which avoids a leading ';'.
    if (!WriteProfileString("General", "Kundennummer", liste.empty() ? eintrag : liste + ";" + eintrag))
        ReportProfileNotWritten("General", "Kundennummer");
}

// The hint does not affect the result. LoginSuccess is only read here, so the hint returns at each
// call until the value is "1" in the profile.
bool CClientApp::EnsureConnection() {
    if (GetProfileString("General", "LoginSuccess", "0") != "1") {
        std::string hinweis = fmt::sprintf(
            platform::translate(
                "CClientApp",
                "Wichtiger Hinweis zur Verwendung des tarnovel-Abrechnungsmoduls:\n\n"
                "Falls auf Ihrem Computer eines der folgenden Sicherheitspakete installiert ist, werden\n"
                "Sie eventuell darauf aufmerksam gemacht, dass die tarnovel-Anwendung auf das Internet\n"
                "zugreifen will:\n"
                "    - McAfee Internet Security\n"
                "    - Norton Internet Security\n"
                "    - Windows Firewall\n"
                "    - oder eine vergleichbare Software\n\n"
                "Der genaue Wortlaut der Meldung hängt von der verwendeten Sicherheitssoftware ab.\n"
                "Bitte lesen Sie diese Meldung sorgfältig und beantworten Sie die Frage, ob dieser\n"
                "Zugriff erlaubt werden soll, mit \"Ja, Zugriff immer erlauben\".\n\n"
                "Falls Sie dazu Fragen haben, wenden Sie sich bitte an die tarnovel-Hotline unter\n"
                "Telefon %s.\n"),
            GetTechHotlineTel());
        platform::prompt(hinweis, edition::kProduct, platform::PromptIcon::warning);
    }
    // A Linux machine has its network configured by the system: there is nothing to dial or bring online.
    return true;
}

void CClientApp::HangUpDialConnections(bool prompt) {
    if (m_useLan)
        return;
    if (prompt) {
        if (m_hangUpAsked)
            return;
        // Remembers the first call that wanted a prompt, so later ones return early.
        m_hangUpAsked = true;
    }
    // No dial-up connections exist on Linux, so the enumeration finds none to hang up.
}

// The order matters: m_configName must be stored before the import that uses it, and the profile
// is read into members afterwards because the import may have just supplied the values.
bool CClientApp::PrepareStart(const StartParameters& start) {
    m_userAgent = std::string("tarnovel-Client ") + edition::current().version;
    m_startMode = start.mode;
    m_fileParameter = start.fileParameter;
    m_configName = start.configName;
    m_instanceName = start.instanceName;
    m_osText = platform::os_version_text();
    if (!ImportMachineSettingsOrReport(m_configName))
        return false;
    // The browser's trusted-sites zone has no counterpart here: nothing to enter.
    NormaliseCustomerList();
    CleanUpUpdateFile();
    // A text other than "0" means LAN, even an empty one; a missing value reads as "0".
    m_useLan = GetProfileString("General", "UseLan", "0") != "0";
    m_defaultRasName = GetProfileString("General", "DefaultRASName", "");
    return true;
}

void CClientApp::CleanUpUpdateFile() {
    std::string datei = GetProfileString("General", "AutoUpdateFile", "");
    // A path without the success mark is left alone, file and setting alike.
    if (datei.empty() || GetProfileString("General", "AutoUpdateSuccess", "") != "1")
        return;
    // The path is a setting the server can write: only an installer in our own private
    // directory is ever deleted, never a file elsewhere.
    std::error_code ec;
    std::filesystem::path p(datei);
    // If the private directory cannot be had, nothing is deleted but the settings are still
    // cleared. The parent must match exactly, so a file in a subdirectory stays.
    try {
        if (p.parent_path() == platform::private_temp_dir() && std::filesystem::is_regular_file(p, ec))
            std::filesystem::remove(p, ec);
    } catch (const platform::FileException&) {
    }
    if (!WriteProfileString("General", "AutoUpdateFile", "") ||
        !WriteProfileString("General", "AutoUpdateSuccess", "")) {
        // Left set, the same tidy-up runs at the next start and finds nothing more to delete.
    }
}

bool CClientApp::EnsureLogin(std::string_view contextName, bool updateAllowed) {
    if (!EnsureConnection()) {
        platform::prompt(
            fmt::sprintf("Die Verbindung zum %s-Rechenzentrum konnte\nnicht hergestellt werden. "
                         "Bitte überprüfen Sie die\nNetzwerkeinstellungen und versuchen sie es erneut!",
                         GetProductName()),
            edition::kProduct, platform::PromptIcon::error);
        return false;
    }
    // An existing session decides alone: context name and update permission remain those of the
    // login that created it.
    if (!m_loginContext.m_sessionId.empty())
        return true;
    // The runner receives only the context, so address, permission and name must be in it before
    // the call, and the failure flag of an earlier attempt must be gone.
    m_loginContext.m_loginUrl = m_loginUrl;
    m_loginContext.m_updateAllowed = updateAllowed;
    m_loginContext.m_contextName = std::string(contextName);
    m_loginContext.m_threeFailures = false;
    // Without a window layer there is no dialog to ask for the credentials: nothing logs in.
    m_loginContext.m_dialogCancelled = m_loginDialogRunner ? m_loginDialogRunner(m_loginContext) : true;
    // The runner reports only a cancel; success is read from m_loggedIn, which the runner has to
    // set in the context.
    return m_loginContext.m_loggedIn;
}

int CClientApp::GetAliveTimeout() const {
    // The server writes this value; a period too short would flood it with keep-alive requests.
    auto ms = platform::parse_int_exact(GetProfileString("Abrechnungsversand", "AliveTimeout", "60000"));
    // Trailing text makes the parse fail, so "5000ms" gives 60000, as does 999, while 1000 is
    // kept. The upper limit keeps the cast below within int.
    if (!ms || *ms < 1000 || *ms > INT32_MAX)
        return 60000;
    return static_cast<int>(*ms);
}
