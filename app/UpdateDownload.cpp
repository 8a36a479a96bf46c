/*
 * Downloads an installer and then its signature with one worker thread, and starts the installer
 * only when the signature matches. StartDownload begins the first phase; OnDownloadDone answers
 * each end message and either starts the second phase or reports the end. m_signaturPhase records
 * which of the two requests the worker is using. Install is meant for the time after the second
 * phase, and Discard is the shared clean-up for updates that are not installed.
 */
#include "app/UpdateDownload.h"

#include "app/CClientApp.h"
#include "platform/RegKeyReader.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"

#include <fmt/printf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr UpdateDownload::Texts kDeutsch{
    "Das automatische Update wird nun vom tarnovel-Rechenzentrum heruntergeladen. Dieser Vorgang kann "
    "einige Minuten in Anspruch nehmen. Bitte haben Sie etwas Geduld.",
    "Beim Herunterladen des automatischen Updates ist ein Fehler aufgetreten:\n%s",
    "Beim Herunterladen des automatischen Updates ist der allgemeine Fehler %d aufgetreten!",
    "Das Update wurde vollständig heruntergeladen.\nSoll die neue tarnovel-Softwareversion nun installiert "
    "werden?",
    "Das Herunterladen des Updates wurde unterbrochen!",
};

// The edition's text of one of the update's own messages.
const char* katalog(const char* text) {
    return platform::translate("CUpdateDlg", text);
}

constexpr std::size_t kMaxSignatur = 16 * 1024; // far more than any RSA or EC signature

// The OpenSSL objects are held by unique_ptr with these deleters, so every early return below
// frees them.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Null stands for each way a key can be unusable: no path, an unreadable file, or content that is
// no PEM public key. VerifySignature reports them all as keinSchluessel.
std::unique_ptr<EVP_PKEY, PkeyFree> read_public_key(const fs::path& keyFile) {
    if (keyFile.empty())
        return nullptr;
    std::string pem;
    try {
        pem = platform::read_file(keyFile);
    } catch (const platform::FileException&) {
        return nullptr;
    }
    // The BIO reads pem's bytes in place without copying them, so pem must outlive it; being
    // declared earlier, it is destroyed later.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec); // a failure to delete is ignored; a link is removed, never followed
}

} // namespace

// The checks run in the order key, signature, file, and the first failure decides the result: with
// both key and signature missing, the answer is keinSchluessel.
SignaturCheck VerifySignature(const fs::path& file, const fs::path& signature, const fs::path& keyFile) {
    auto key = read_public_key(keyFile);
    if (!key)
        return SignaturCheck::keinSchluessel;
    std::string sig;
    try {
        platform::File f(signature, platform::File::Mode::read);
        // The size is checked before the content is loaded. A file of 20000 bytes exceeds the
        // 16384 allowed and counts as ungueltig, whereas a missing or empty one counts as
        // keineSignatur.
        if (f.size() > static_cast<std::int64_t>(kMaxSignatur))
            return SignaturCheck::ungueltig;
        sig = platform::read_file(signature);
    } catch (const platform::FileException&) {
        return SignaturCheck::keineSignatur;
    }
    if (sig.empty())
        return SignaturCheck::keineSignatur;

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return SignaturCheck::ungueltig;
    try {
        platform::File f(file, platform::File::Mode::read);
        std::vector<char> buf(64 * 1024);
        // Hashing piece by piece keeps memory use independent of the installer's size. With full
        // reads, 200004 bytes take three pieces of 65536 and one of 3396; a read of 0 ends the
        // loop.
        while (std::size_t n = f.read(buf.data(), buf.size()))
            if (EVP_DigestVerifyUpdate(ctx.get(), buf.data(), n) != 1)
                return SignaturCheck::ungueltig;
    } catch (const platform::FileException&) {
        return SignaturCheck::ungueltig;
    }
    int ok = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
    // Only 1 means a match. OpenSSL may also return a negative value for an error, which a plain
    // truth test would take for success.
    return ok == 1 ? SignaturCheck::ok : SignaturCheck::ungueltig;
}

const UpdateDownload::Texts& UpdateDownload::texts() {
    // The edition's catalogue keeps the information text and the question German.
    auto katalog = [](const char* text) { return platform::translate("CUpdateDlg", text); };
    // Filled by position, so the order here must follow the fields of Texts.
    static const Texts kTexte{katalog(kDeutsch.info), katalog(kDeutsch.fehlerMitText),
                              katalog(kDeutsch.fehlerOhneText), katalog(kDeutsch.frage),
                              katalog(kDeutsch.unterbrochen)};
    return kTexte;
}

UpdateDownload::UpdateDownload(CClientApp& app, std::string updateUrl)
    : m_app(app), m_updateUrl(std::move(updateUrl)) {
    try {
        m_zielPfad = (platform::private_temp_dir() / "tn_setup.exe").string();
    } catch (const platform::FileException&) {
        m_zielPfad.clear(); // reported as a file error when the download starts
    }
}

// Only a running download is cancelled and its files removed. After a successful Install the
// installer has to stay, because it was started from this path.
UpdateDownload::~UpdateDownload() {
    if (IsBusy())
        CancelDownload();
}

void UpdateDownload::Prepare(CInternetRequest& r, const std::string& url, const std::string& target,
                             platform::MessageTarget* window) {
    r.m_url = url;
    r.m_benutzer.clear();
    r.m_passwort.clear();
    r.m_antwort.clear();
    r.m_zielDatei = target;
    r.m_zielNeu = true;
    r.m_userAgent = m_app.m_userAgent;
    r.m_useProxy = m_app.m_useProxy;
    r.m_pOwner = window;
    r.m_pNotifyWnd = window;
    // The events are created once for each request record and reused by later downloads.
    if (!r.m_pStartEvent)
        r.CreateEvents();
}

bool UpdateDownload::StartDownload(platform::MessageTarget* window) {
    if (IsBusy())
        return false;
    // Reset before anything starts, since CancelDownload and OnDownloadDone choose the request by
    // this flag.
    m_signaturPhase = false;
    Discard(); // an earlier, unfinished update's files make room for the new ones
    Prepare(m_request, m_updateUrl, m_zielPfad, window);
    // Without a target path no worker starts, yet the caller gets true and the usual end message.
    // OnDownloadDone then finds the file error in m_request and, as the text is empty, reports its
    // number.
    if (m_zielPfad.empty()) {
        m_request.m_result = kErgebnisDateifehler;
        m_request.m_fehlerText.clear();
        if (window)
            window->post(platform::Message{WM_REQUEST_DONE, 0, 0, {}});
        return true;
    }
    return ::StartDownload(m_request, m_thread);
}

void UpdateDownload::CancelDownload() {
    ::CancelDownload(m_signaturPhase ? m_signaturRequest : m_request, m_thread);
    // Comes after the cancel, because a worker still running could write to the files again.
    Discard();
}

// A normal run passes through here twice: first weiter, after the installer, then fertig, after
// the signature. The message is set only with fehler.
UpdateDownload::Schritt UpdateDownload::OnDownloadDone(std::string& message) {
    m_thread.finished(); // the end message was the worker's last act
    if (m_signaturPhase) {
        m_signaturPhase = false;
        // Whatever a failed fetch left is removed, so that Install reports a missing signature and
        // not an invalid one.
        if (m_signaturRequest.m_result != 0)
            remove_quietly(GetSignaturePath()); // no signature: the check after the question says so
        return Schritt::fertig;
    }
    if (m_request.m_result != 0) {
        message = m_request.m_fehlerText.empty()
                      ? fmt::sprintf(texts().fehlerOhneText, m_request.m_result)
                      : fmt::sprintf(texts().fehlerMitText, m_request.m_fehlerText);
        Discard();
        return Schritt::fehler;
    }
    m_signaturPhase = true;
    // The same suffix goes on URL and path: an update URL ending in "setup.exe" is fetched as
    // "setup.exe.sig". The window of the first request also receives the second one's messages.
    Prepare(m_signaturRequest, m_updateUrl + ".sig", GetSignaturePath(), m_request.m_pNotifyWnd);
    // If the worker cannot start, the download still counts as finished. StartDownload removed any
    // older signature, so Install will find none and reject the update.
    if (!::StartDownload(m_signaturRequest, m_thread)) {
        m_signaturPhase = false;
        return Schritt::fertig;
    }
    return Schritt::weiter;
}

bool UpdateDownload::Install(std::string& message) {
    // The key's path is the installation's: a value of the user's profile, which the server may
    // write, must never decide which code is trusted.
    fs::path schluessel = RegKeyReader(MachineKeyText("General")).GetString(kSchluesselWert);
    SignaturCheck check = VerifySignature(m_zielPfad, GetSignaturePath(), schluessel);
    if (check != SignaturCheck::ok) {
        const char* grund = check == SignaturCheck::keinSchluessel
                                ? katalog("Es ist kein Schlüssel zur Prüfung von Updates eingerichtet.")
                            : check == SignaturCheck::keineSignatur
                                ? katalog("Zum Update wurde keine Signatur gefunden.")
                                : katalog("Die Signatur des Updates ist ungültig.");
        message = fmt::sprintf(katalog("Die Echtheit des heruntergeladenen Updates konnte nicht bestätigt "
                                       "werden.\n%s\nDas Update wurde gelöscht und nicht installiert. Bitte "
                                       "wenden Sie sich an die tarnovel-Hotline unter Telefon %s."),
                               grund, m_app.GetTechHotlineTel());
        Discard();
        return false;
    }
    m_app.HangUpDialConnections(false);
    // The next start deletes the installer by this name; without it the installer only stays in
    // the private directory, and the update goes ahead.
    const bool vermerkt = m_app.WriteProfileString("General", "AutoUpdateFile", m_zielPfad);
    std::error_code ec;
    // The file needs the owner's execute permission before it can be started. A failed chmod goes
    // into the same ec as a failed start, so both end in the one error branch below.
    if (::chmod(m_zielPfad.c_str(), 0700) != 0)
        ec = std::error_code(errno, std::generic_category());
    else
        platform::spawn_process(m_zielPfad, {m_zielPfad}, ec, {{}, {}, true});
    if (ec) {
        message = fmt::sprintf(katalog("Das Update konnte nicht gestartet werden:\n%s"), ec.message());
        if (vermerkt && !m_app.WriteProfileString("General", "AutoUpdateFile", "")) {
            // The installer is discarded right here; a name left behind finds nothing to delete.
        }
        Discard();
        return false;
    }
    remove_quietly(GetSignaturePath());
    return true;
}

void UpdateDownload::Discard() {
    // With an empty path, GetSignaturePath would yield just ".sig", a name in the current
    // directory that does not belong to this update.
    if (m_zielPfad.empty())
        return;
    remove_quietly(m_zielPfad);
    remove_quietly(GetSignaturePath());
}
