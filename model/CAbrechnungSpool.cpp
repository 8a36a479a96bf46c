#include "model/CAbrechnungSpool.h"

#include "app/CClientApp.h"
#include "model/CQuzException.h"
#include "model/SendAnswer.h"
#include "net/CInternetRequest.h"
#include "platform/catalogue.h"
#include "platform/lock.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fmt/printf.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The job's texts; the edition's catalogue replaces some of them.
namespace text {
constexpr const char* kWorkFileFailed = "Temporäre Datei \"%s\" konnte nicht angelegt werden!";
constexpr const char* kNotMarked =
    "Die Abrechnungsdatei konnte nicht als erfolgreich versendet markiert werden.\n";
constexpr const char* kDiskette = "Überprüfen Sie bitte, ob die Diskette schreibgeschützt ist.";
constexpr const char* kNoDetails = "Rechnungsdetails sind für diesen Dateityp nicht verfügbar!";
constexpr const char* kNoControlFile = "Für diesen Dateityp gibt es keine Kontrolldatei!";
constexpr const char* kSearchFailed = "Fehler %d beim Durchsuchen von %s";
constexpr const char* kCaption = "tarnovel";
constexpr const char* kNichtsZuSenden = "Keine Datei zum Versenden vorhanden!";
constexpr const char* kVersandFehler = "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n%s";
constexpr const char* kSitzungAbgelaufen = "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!";
constexpr const char* kVersendetNichtMarkiert =
    "Die Abrechnung wurde versendet, konnte aber nicht als versendet markiert werden:\n%s\n"
    "Bitte entfernen Sie die Datei aus dem Abrechnungsverzeichnis, damit sie nicht noch einmal "
    "versendet wird.";
constexpr const char* kNichtGebucht =
    "Die Abrechnung wurde versendet, die Angaben zum Versand konnten aber nicht gespeichert werden:\n%s";
constexpr const char* kUnbeantwortet =
    "Die Abrechnung %s wurde am %s vollständig an den Server übertragen, seine Antwort ist aber nicht "
    "eingegangen. Möglicherweise wurde sie bereits verbucht.\n\nBitte prüfen Sie im Portal, ob die "
    "Abrechnung angekommen ist.\nSoll sie trotzdem erneut gesendet werden?";
constexpr const char* kUnbeantwortetGeaendert =
    "Die Abrechnung %s wurde am %s vollständig an den Server übertragen, seine Antwort ist aber nicht "
    "eingegangen. Möglicherweise wurde sie bereits verbucht. Die Abrechnung im Abrechnungsverzeichnis "
    "ist dieselbe, wurde seither aber geändert.\n\nBitte prüfen Sie im Portal, ob die "
    "Abrechnung angekommen ist.\nSoll die geänderte Abrechnung trotzdem gesendet werden?";
} // namespace text

const char* katalog(const char* text) {
    return platform::translate("CAbrechnungSpool", text);
}

constexpr std::size_t kMaxTempPath = 255;

// The name without directory and extension, and the work-copy name made from it.
std::string work_name(const fs::path& source) {
    return source.stem().string() + ".~RZ";
}

void remove_or_throw(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        int err = errno;
        throw platform::FileException(platform::cause_from_errno(err), err, path);
    }
}

} // namespace

CAbrechnungSpool::~CAbrechnungSpool() {
    // The worker uses m_param; it must be gone before the block is.
    StopWorker();
}

void CAbrechnungSpool::StopWorker() {
    if (m_pThread && m_pThread->joinable()) {
        m_param.m_cancelEvent.set();
        m_pThread->join();
    }
    m_pThread.reset();
}

bool CAbrechnungSpool::HasKontrollDatei() {
    return false;
}

std::string CAbrechnungSpool::GetKontrollDatei() {
    THROW_QUZ(-1, katalog(text::kNoControlFile));
}

void CAbrechnungSpool::CleanupSendFile() {}

bool CAbrechnungSpool::CopyToWorkFile(const std::string& source, std::string& work) {
    fs::path src(source);
    if (m_wechsellaufwerk) {
        try {
            work = (platform::private_temp_dir() / work_name(src)).string();
        } catch (const platform::FileException&) {
            work = work_name(src);
            return false;
        }
    } else {
        work = (src.parent_path() / work_name(src)).string();
    }
    // Written beside the target under a fresh name and renamed into place: an old work copy is
    // replaced whole and a link of that name is replaced, never followed.
    std::error_code ec;
    return platform::copy_file(src, work, false, ec);
}

void CAbrechnungSpool::MarkSent(const std::string& path) {
    if (!m_wechsellaufwerk) {
        remove_or_throw(path);
        return;
    }
    fs::path src(path);
    fs::path mark = src.parent_path() / work_name(src);
    for (;;) {
        std::error_code ec;
        // An older mark of the same name is replaced: keeping it would leave this batch unmarked.
        if (platform::move_file(src, mark, true, ec))
            break;
        auto answer = platform::prompt(std::string(katalog(text::kNotMarked)) + katalog(text::kDiskette),
                                       text::kCaption, platform::PromptIcon::warning,
                                       platform::PromptButtons::retry_cancel);
        if (answer != platform::PromptAnswer::retry)
            break;
    }
    if (!m_workFile.empty())
        remove_or_throw(m_workFile);
}

bool CAbrechnungSpool::IsEmpty() {
    return m_pSendFile == nullptr;
}

std::string CAbrechnungSpool::GetRechnungsDetails() {
    return katalog(text::kNoDetails);
}

std::string CAbrechnungSpool::OpenSpool(const std::string& directory, const std::string& pattern) {
    std::string dir = directory.empty() ? GetProfilSpoolDir() : directory;
    if (dir.empty())
        return {};
    if (dir.back() != '/')
        dir += '/';
    m_spoolDir = dir;
    m_filter = pattern;

    std::string found;
    m_anzahlDateien = FindOldest(found, m_spoolDir + pattern);
    if (m_anzahlDateien == 0)
        return {};
    if (!CopyToWorkFile(found, m_workFile))
        THROW_QUZ(-1, fmt::sprintf(katalog(text::kWorkFileFailed), m_workFile));
    m_uploadFile = m_workFile;
    return found;
}

void CAbrechnungSpool::CheckWechsellaufwerk(const std::string& path) {
    m_wechsellaufwerk = platform::drive_type(path) == platform::DriveType::removable ? 1 : 0;
}

std::string CAbrechnungSpool::GetSuchmuster() const {
    return m_spoolDir + m_filter;
}

std::string CAbrechnungSpool::GetGesamtbetragText(char decimalSep, char thousandsSep) const {
    if (!m_pDatei)
        return "(---)";
    return m_pDatei->GetGesamtbetragText(decimalSep, thousandsSep);
}

std::string CAbrechnungSpool::GetLetzterVersandText() const {
    const std::string& v = m_letzterVersand;
    if (v.size() != 15 || v[8] != ':')
        return v;
    return fmt::sprintf("%s.%s.%s %s:%s:%s", v.substr(6, 2), v.substr(4, 2), v.substr(0, 4), v.substr(9, 2),
                        v.substr(11, 2), v.substr(13, 2));
}

std::size_t OldestEntry(const std::vector<platform::DirEntry>& entries) {
    // Whole 64-bit times: a slice of them would wrap and let a newer batch go first.
    std::size_t best = 0;
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].creation_time_ns < entries[best].creation_time_ns)
            best = i;
    return best;
}

int FindOldest(std::string& found, const std::string& pattern) {
    found.clear();
    std::size_t slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

    std::error_code ec;
    auto entries = platform::list_files(dir.empty() ? fs::path(".") : fs::path(dir), name, ec);
    if (ec) {
        // A directory that is missing is a path that was not found.
        int code = ec.value() == ENOENT ? ENOTDIR : ec.value();
        std::string msg = SystemErrorText(code);
        if (msg.empty())
            msg = fmt::sprintf(katalog(text::kSearchFailed), code, dir);
        THROW_QUZ(-19, msg);
    }
    if (entries.empty())
        return 0;
    found = dir + entries[OldestEntry(entries)].name;
    return static_cast<int>(entries.size());
}

std::string GetVersandProfil(std::string_view key, std::string_view def) {
    const CClientApp* app = GetClientApp();
    return app ? app->GetProfileString("Abrechnungsversand", key, def) : std::string(def);
}

bool WriteVersandProfil(std::string_view key, std::string_view value) {
    CClientApp* app = GetClientApp();
    return app && app->WriteProfileString("Abrechnungsversand", key, value);
}

std::string GetProfilSpoolDir() {
    std::string temp;
    try {
        temp = platform::private_temp_dir().string();
    } catch (const platform::FileException&) {
        temp.clear();
    }
    if (temp.size() > kMaxTempPath)
        temp.clear();
    return GetVersandProfil("spooldir", temp);
}

std::string TagMonatJahr(const std::string& yyyymmdd) {
    auto teil = [&](std::size_t pos, std::size_t n) {
        return pos < yyyymmdd.size() ? yyyymmdd.substr(pos, n) : std::string();
    };
    return fmt::sprintf("%s.%s.%s", teil(6, 2), teil(4, 2), teil(0, 4));
}

std::string GetDateiFilter() {
    static constexpr const char* kDefault = "RZ????.001";
    std::string filter = GetVersandProfil("file_filter", kDefault);
    // The pattern is joined to the billing directory: it must not lead out of it.
    return platform::is_bare_pattern(filter) ? filter : std::string(kDefault);
}

bool CAbrechnungSpool::StartPost() {
    if (!m_pSendFile || !m_pDatei)
        THROW_QUZ(-2, text::kNichtsZuSenden);
    if (m_pThread)
        return false;
    const CClientApp* app = GetClientApp();
    m_param.m_url = BuildUploadUrl();
    m_param.m_antwortHeader.clear();
    m_param.m_antwort.clear();
    m_param.m_datei = m_uploadFile;
    m_param.m_userAgent = app ? app->m_userAgent : std::string();
    m_param.m_useProxy = app && app->m_useProxy;
    m_param.m_pOwner = m_pOwner;
    m_param.m_pMsgWnd = m_pOwner;
    m_param.m_startEvent.set();
    m_param.m_fertigEvent.reset();
    m_param.m_cancelEvent.reset();
    m_param.m_uploadOverEvent.reset();
    // Written on the worker before the last byte leaves: from then on the server may book the
    // batch whatever becomes of its answer, even when this process dies before it learns that
    // the server has every byte. Taken back when the server did not get them all. A record of
    // an earlier send of the same bytes stays as it is.
    auto angelegt = std::make_shared<bool>(false);
    m_param.m_vorLetztemByte = [dir = BillingDir(), label = BatchLabel(), inhalt = Content(), angelegt] {
        UnansweredBatch schon;
        if (UnansweredBatch::Find(dir, inhalt, schon) && !schon.changed)
            return;
        *angelegt = UnansweredBatch::Write(dir, label, inhalt);
        // A medium that takes no file cannot be marked either; the upload goes on.
    };
    m_param.m_nichtAngekommen = [dir = BillingDir(), inhalt = Content(), angelegt] {
        if (*angelegt && !UnansweredBatch::Remove(dir, inhalt)) {
            // Left behind, the record only makes the next send ask once more.
        }
    };
    m_pThread = std::make_unique<std::thread>(SendThreadProc, &m_param);
    return true;
}

void CAbrechnungSpool::Send() {
    if (!m_pSendFile || !m_pDatei)
        THROW_QUZ(-2, platform::translate(TextKontext(), text::kNichtsZuSenden));
    StartPost();
}

bool CAbrechnungSpool::ConfirmResend() {
    m_zweifel.clear();
    if (!m_pDatei)
        return true;
    UnansweredBatch offen;
    if (!UnansweredBatch::Find(BillingDir(), Content(), offen))
        return true;
    const char* frageText = offen.changed ? text::kUnbeantwortetGeaendert : text::kUnbeantwortet;
    platform::Prompt frage{
        fmt::sprintf(platform::translate("CAbrechnungSpool", frageText), offen.label, offen.time),
        text::kCaption, platform::PromptIcon::question, platform::PromptButtons::yes_no};
    frage.defaultNo = true;
    if (platform::prompt(frage) != platform::PromptAnswer::yes)
        return false;
    m_zweifel = std::move(offen.records);
    return true;
}

void CAbrechnungSpool::CancelSend() {
    m_param.m_cancelEvent.set();
    if (m_pThread) {
        m_pThread->join();
        m_pThread.reset();
    }
}

std::string CAbrechnungSpool::GetSendFileName(bool fullPath) const {
    if (!m_pSendFile)
        return {};
    return fullPath ? m_pSendFile->path() : m_pSendFile->name();
}

std::string CAbrechnungSpool::BuildUploadUrl() const {
    const CClientApp* app = GetClientApp();
    // Every value is encoded: the session id and the texts of the billing file must not be able
    // to add or change a query key.
    return fmt::sprintf("%s?vertnr=%s&ean_party=%s&stpnr=%s&typ=%s&session-id=%s&nichtbuchen=%d",
                        GetVersandProfil("URL", ""), EscapeFormValue(m_pDatei->GetVertragsNr()),
                        EscapeFormValue(m_pDatei->GetEanParty()),
                        EscapeFormValue(m_pDatei->GetStapelNrText()), EscapeFormValue(m_pDatei->GetTyp()),
                        EscapeFormValue(app ? app->GetSessionId() : ""), m_nichtbuchen != 0 ? 1 : 0);
}

bool CAbrechnungSpool::OnSendDoneCommon(const char* textKontext) {
    m_sendOkText.clear();
    if (m_pThread) {
        m_pThread->join(); // the end message was the worker's last act
        m_pThread.reset();
    }
    auto fehler = [](const std::string& message) {
        platform::prompt(message, text::kCaption, platform::PromptIcon::error);
    };
    // A whole answer that refuses these bytes settles their doubt: nothing was booked. The doubt
    // about other bytes of the batch stays.
    auto abgelehnt = [this] {
        if (m_pDatei && m_inhalt && !UnansweredBatch::Remove(BillingDir(), *m_inhalt)) {
            // Left behind, the record only makes the next send ask once more.
        }
    };
    if (m_param.m_result != 0) {
        if (m_param.m_result == -3) // the server's whole answer, with another status than 200
            abgelehnt();
        fehler(fmt::sprintf(platform::translate(textKontext, text::kVersandFehler), m_param.m_fehlerText));
        return false;
    }
    if (IsSessionEnd(m_param.m_antwort)) {
        abgelehnt();
        fehler(platform::translate(textKontext, text::kSitzungAbgelaufen));
        return false;
    }
    std::string okText = GetSendOkText(m_param.m_antwort);
    if (okText.empty()) {
        abgelehnt();
        fehler(fmt::sprintf(platform::translate(textKontext, text::kVersandFehler), m_param.m_antwort));
        return false;
    }
    // Shown by the kind once the batch is booked and marked: a client that ends while the
    // message is open must not leave a booked batch behind to be sent again.
    m_sendOkText = std::move(okText);

    m_letzterVersand = platform::local_time_text("%Y%m%d:%H%M%S");
    return true;
}

void CAbrechnungSpool::ShowSendOkText() {
    if (!m_sendOkText.empty() && !IsNoMessage(m_sendOkText))
        platform::prompt(m_sendOkText, text::kCaption);
    m_sendOkText.clear();
}

std::string CAbrechnungSpool::BillingDir() const {
    return fs::path(m_sendFilePath).parent_path().string();
}

std::string CAbrechnungSpool::BatchLabel() const {
    return fs::path(m_sendFilePath).filename().string();
}

std::vector<std::string> CAbrechnungSpool::ContentFiles() const {
    return {m_uploadFile};
}

const BatchContent& CAbrechnungSpool::Content() {
    if (!m_inhalt) {
        BatchContent c{.kind = m_pDatei->GetTyp(), .customer = BookingPrefix(), .stapel = GetStapelNr()};
        if (c.stapel < 0)
            c.stapel = -1;
        try {
            c.Digest(ContentFiles());
        } catch (const platform::FileException&) {
            // Unreadable, it cannot be sent either; the batch is still known by its number.
        }
        m_inhalt = std::move(c);
    }
    return *m_inhalt;
}

std::string CAbrechnungSpool::BookingPrefix() const {
    return m_pDatei->GetVertragsNr();
}

std::int64_t CAbrechnungSpool::BookedStapelNr() {
    return GetStapelNr();
}

void CAbrechnungSpool::RecordBooking(BookedBatch& record) {
    const std::string path = GetSendFileName(true);
    const fs::path datei(path);
    if (m_wechsellaufwerk) {
        record.Rename(path, work_name(datei));
        if (!m_workFile.empty())
            record.RemoveWorkCopy(m_workFile);
    } else {
        record.Remove(path);
    }
}

std::vector<std::string> CAbrechnungSpool::MarkBooked() {
    try {
        MarkSent(GetSendFileName(true));
    } catch (const platform::FileException& e) {
        // The server has booked the batch: the user must learn that, and which file still lies there.
        return {e.m_strFileName};
    }
    return {};
}

void CAbrechnungSpool::OnSendDone() {
    if (!OnSendDoneCommon(TextKontext()) || !m_pDatei)
        return;
    // The server has booked the batch. What is still to be done is recorded before anything is
    // touched: a client that ends on the way leaves it to the next opening of the directory.
    const std::string dir = BillingDir();
    BookedBatch record(dir);
    RecordBooking(record);
    const std::string prefix = BookingPrefix();
    record.Profile(prefix + ":last_stapel", fmt::sprintf("%lld", static_cast<long long>(BookedStapelNr())));
    record.Profile(prefix + ":last_send", m_letzterVersand);
    if (!record.Write())
        record.Forget(); // the medium takes no file: marking goes on without the record
    // Only now: a kill before the record would otherwise leave a booked batch that nobody asks about.
    // The doubt the user chose to send past ends with it.
    if ((m_inhalt && !UnansweredBatch::Remove(dir, *m_inhalt)) ||
        !UnansweredBatch::RemoveRecords(m_zweifel)) {
        // Left behind, a record only makes a later send of the same batch ask once more.
    }
    m_zweifel.clear();
    platform::halt_point("booked");

    m_nextUrl = GetNextUrl(m_param.m_antwort);
    const std::vector<std::string> nichtMarkiert = MarkBooked();
    ReleaseDatei();
    platform::halt_point("marked");
    const std::vector<std::string> nichtGebucht = record.Bookkeeping();
    // While a file stays unmarked or a value unwritten the record stays, and the next opening of
    // the directory finishes it before anything is sent from there.
    if (!record.Close()) {
        // Kept for the next opening of the directory.
    }
    if (!nichtMarkiert.empty())
        ReportNotMarked(nichtMarkiert);
    if (!nichtGebucht.empty()) {
        std::string liste;
        for (const std::string& v : nichtGebucht)
            liste += (liste.empty() ? "" : "\n") + v;
        platform::prompt(fmt::sprintf(katalog(text::kNichtGebucht), liste), text::kCaption,
                         platform::PromptIcon::warning);
    }
    ShowSendOkText();
    AfterBooked();
}

void CAbrechnungSpool::ReleaseDatei() {
    m_pSendFile = nullptr; // belongs to the billing file
    m_pDatei.reset();
}

void CAbrechnungSpool::ReportNotMarked(const std::vector<std::string>& files) {
    std::string liste;
    for (const std::string& f : files)
        liste += (liste.empty() ? "" : "\n") + f;
    platform::prompt(fmt::sprintf(katalog(text::kVersendetNichtMarkiert), liste), text::kCaption,
                     platform::PromptIcon::warning);
}
