#pragma once
// The update download apart from its window: the installer the login server offered is
// downloaded into the client's private directory, together with its detached signature (the
// update URL followed by ".sig"). Once the user agreed, it is started only when the signature
// verifies against the public key the installation names (machine-wide setting
// General/UpdatePublicKey, a PEM file); otherwise it is deleted and never started.

#include "net/CInternetRequest.h"
#include "net/WorkerThread.h"
#include "platform/message.h"

#include <filesystem>
#include <string>

class CClientApp;

// Result of checking a file against a detached signature (SHA-256, RSA or EC key).
enum class SignaturCheck { ok, keinSchluessel, keineSignatur, ungueltig };

// Verifies file against the signature file with the PEM public key at keyFile.
SignaturCheck VerifySignature(const std::filesystem::path& file, const std::filesystem::path& signature,
                              const std::filesystem::path& keyFile);

class UpdateDownload {
public:
    // The texts of the update download in the edition's language.
    struct Texts {
        const char* info;           // shown while downloading
        const char* fehlerMitText;  // "%s": the request's error text
        const char* fehlerOhneText; // "%d": the result code
        const char* frage;          // downloaded: install now?
        const char* unterbrochen;   // cancelled
    };
    static const Texts& texts();

    // The machine-wide setting (section General) that names the public key file.
    static constexpr const char* kSchluesselWert = "UpdatePublicKey";

    UpdateDownload(CClientApp& app, std::string updateUrl);
    ~UpdateDownload(); // stops a running download, waits for its worker and removes what it left
    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    // The private directory followed by "tn_setup.exe"; empty when that directory cannot be made.
    const std::string& GetTargetPath() const { return m_zielPfad; }
    std::string GetSignaturePath() const { return m_zielPfad + ".sig"; }

    // Removes files of an earlier, unfinished update and starts the installer's download;
    // window receives the progress and end messages. When nothing can be started, the end
    // message comes at once with a file error. False while a download runs.
    bool StartDownload(platform::MessageTarget* window);
    // Sets the cancel event, waits once for a running worker, and removes what was downloaded.
    void CancelDownload();
    bool IsBusy() const { return m_thread.busy(); }
    // True while the signature (not the installer) is being fetched: its progress is not shown.
    bool IsLoadingSignature() const { return m_signaturPhase; }

    enum class Schritt { weiter, fertig, fehler };
    // After an end message: collects the worker. The installer arrived: its signature is fetched
    // next (weiter). The signature's fetch ended, found or not: fertig. The installer's download
    // failed: fehler with the message for the user, and nothing is left.
    [[nodiscard]] Schritt OnDownloadDone(std::string& message);

    // The user agreed: verifies the installer; when it is authentic, records it in
    // General/AutoUpdateFile and starts it (argument vector, own session). False with the message
    // for the user when it was not started; it is deleted then.
    [[nodiscard]] bool Install(std::string& message);
    // Removes the installer and its signature (the user declined, or it failed).
    void Discard();

    CInternetRequest m_request;         // the installer
    CInternetRequest m_signaturRequest; // its detached signature

private:
    void Prepare(CInternetRequest& r, const std::string& url, const std::string& target,
                 platform::MessageTarget* window);

    CClientApp& m_app;
    std::string m_updateUrl;
    std::string m_zielPfad;
    bool m_signaturPhase = false;
    WorkerThread m_thread; // after the records it works on, so it ends first
};
