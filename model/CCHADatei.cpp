#include "model/CCHADatei.h"

#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/prompt.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fmt/printf.h>
#include <new>
#include <sys/stat.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

// The batch's texts.
namespace text {
constexpr const char* kEinFehlerhaft =
    "Im Abrechnungsverzeichnis befand sich eine fehlerhafte Abrechnungsdatei.\nSie wurde nach %s verschoben!";
constexpr const char* kMehrereFehlerhaft = "Im Abrechnungsverzeichnis befanden sich %d fehlerhafte "
                                           "Abrechnungsdateien.\nSie wurden nach %s verschoben!";
constexpr const char* kEanUnterschiedlich =
    "In den vorliegenden Dateien sind unterschiedliche EAN vorhanden!\nEin "
    "Versand an tarnovel ist deshalb nicht möglich.\n";
constexpr const char* kPackfehler = "Packfehler beim Erzeugen der Versendedatei.\n";
constexpr const char* kDateifehler = "Dateifehler beim Erzeugen der Versendedatei.\n";
constexpr const char* kAllgemein = "Allgemeiner Fehler beim Erzeugen der Versendedatei.\n";
constexpr const char* kVerzeichnis = "Das Verzeichnis '%s' konnte nicht angelegt werden.";
constexpr const char* kNichtMarkiert =
    "Die Datei %s konnte nicht als erfolgreich versendet markiert werden.\n";
constexpr const char* kCaption = "tarnovel";
} // namespace text

// zlib's default level, as the upload archive always had; libzip's own default is its best level.
constexpr zip_uint32_t kDeflateStufe = 6;
// Smaller files are stored: deflate would only add its overhead.
constexpr zip_uint64_t kKleinsteGepackte = 5;
// Tries for a free name in "Error" before giving up.
constexpr int kMaxNamensVersuche = 10000;

std::string zeitstempel_jetzt() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::string datum_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
    return buf;
}

bool gleicher_tag(std::time_t a, std::time_t b) {
    std::tm ta{}, tb{};
    localtime_r(&a, &ta);
    localtime_r(&b, &tb);
    return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

// A failure of libzip as the batch's error: a system error is a file error, any other one
// of libzip's own a packing error.
[[noreturn]] void pack_fehler(int zipCode) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zipCode);
    const bool system = zip_error_system_type(&ze) == ZIP_ET_SYS;
    zip_error_fini(&ze);
    if (zipCode == ZIP_ER_MEMORY)
        THROW_QUZ(-1, text::kAllgemein);
    THROW_QUZ(-1, system ? text::kDateifehler : text::kPackfehler);
}

// Gives up an archive that is being written (nothing of it stays) and raises its error.
[[noreturn]] void zip_abbruch(zip_t* za) {
    int code = zip_error_code_zip(zip_get_error(za));
    zip_discard(za);
    pack_fehler(code);
}

} // namespace

CCHADatei::CCHADatei(const std::string& directory, bool currencyRequired, bool strict) {
    InitMembers();
    m_dir = directory;
    m_waehrungPflicht = currencyRequired ? 1 : 0;
    m_strict = strict ? 1 : 0;

    GetUnterordner("Sent");
    const std::string fehlerOrdner = GetUnterordner("Error");

    // Regular files only, in name order: links and special files are no invoices.
    std::error_code ec;
    auto rechnungen = platform::list_files(m_dir, "*.XML", ec);
    if (ec) {
        std::string msg = SystemErrorText(ec.value());
        THROW_QUZ(-19, msg.empty() ? m_dir : msg);
    }
    for (const auto& r : rechnungen)
        AddFile(r.path.string());

    if (m_fehlerhaft == 1)
        platform::prompt(fmt::sprintf(text::kEinFehlerhaft, fehlerOrdner), text::kCaption,
                         platform::PromptIcon::warning);
    else if (m_fehlerhaft > 1)
        platform::prompt(fmt::sprintf(text::kMehrereFehlerhaft, m_fehlerhaft, fehlerOrdner), text::kCaption,
                         platform::PromptIcon::warning);

    if (!m_liste.empty())
        PrepareFile();
}

void CCHADatei::InitMembers() {
    m_dateiTyp = DATEITYP_CHA;
    m_typ = "CA";
    m_satzLaenge = 0;
    m_headerLaenge = 0;
    m_abschlussLaenge = 0;
    m_nutzLaenge = 0;
    m_rechnungen = 0;
    m_saetze = 0;
    m_ersterSatz = 0;
    m_gesamtbetrag = 0;
    m_summe = 0;
    m_kundenNr = -1;
    m_stapelNr = -1;
    m_schnittstelle = "00";
    m_waehrung = WAEHRUNG_CHF;
    m_fehlerhaft = 0;
    m_zeitstempel = zeitstempel_jetzt();
}

void CCHADatei::AddFile(const std::string& path) {
    CCHAXmlDatei rechnung(path, true);
    if (!rechnung.m_ok) {
        MoveToError(rechnung);
        ++m_fehlerhaft;
        return;
    }
    // An invoice without an amount due adds nothing.
    if (rechnung.m_betragGelesen)
        m_summe += rechnung.m_betrag;
    m_gesamtbetrag = BetragAus64(m_summe);
    ++m_rechnungen;
    m_liste.push_back(std::move(rechnung));
}

std::string CCHADatei::GetUnterordner(const std::string& name) {
    if (m_dir.empty())
        THROW_QUZ(-1, fmt::sprintf(text::kVerzeichnis, name));
    fs::path ordner = fs::path(m_dir) / name;
    std::error_code ec;
    if (!fs::is_directory(ordner, ec)) {
        if (::mkdir(ordner.c_str(), 0777) != 0 && !(errno == EEXIST && fs::is_directory(ordner, ec)))
            THROW_QUZ(-1, fmt::sprintf(text::kVerzeichnis, ordner.string()));
    }
    return ordner.string() + "/";
}

void CCHADatei::MoveToError(const CCHAXmlDatei& rechnung) {
    const fs::path quelle(rechnung.m_datei);
    const fs::path ordner(GetUnterordner("Error"));
    const std::string stamm = quelle.stem().string();
    const std::string endung = quelle.extension().string();
    // An older file of the same name in "Error" must not block every later batch: this one
    // takes the next free name, and its note is named after it.
    for (int n = 1;; ++n) {
        fs::path ziel =
            ordner / (n == 1 ? quelle.filename().string() : fmt::format("{}_{}{}", stamm, n, endung));
        std::error_code ec;
        if (platform::move_file(quelle, ziel, false, ec)) {
            platform::write_file_atomic(ordner / (ziel.stem().string() + ".err"), rechnung.m_fehler, 0644);
            return;
        }
        if (ec.value() != EEXIST || n >= kMaxNamensVersuche)
            throw platform::FileException(platform::cause_from_errno(ec.value()), ec.value(),
                                          rechnung.m_datei);
    }
}

int CCHADatei::PrepareFile() {
    m_ean = m_liste.front().m_ean;
    for (const CCHAXmlDatei& r : m_liste)
        if (r.m_ean != m_ean)
            THROW_QUZ(-1, text::kEanUnterschiedlich);

    std::tm grenze{};
    grenze.tm_year = 2038 - 1900;
    grenze.tm_mon = 0;
    grenze.tm_mday = 18;
    grenze.tm_isdst = -1;
    std::time_t fruehest = std::mktime(&grenze);
    std::time_t spaetest = 0;
    for (const CCHAXmlDatei& r : m_liste) {
        fruehest = std::min<std::time_t>(fruehest, r.m_zeit);
        spaetest = std::max<std::time_t>(spaetest, r.m_zeit);
    }
    m_datum = gleicher_tag(fruehest, spaetest) ? datum_text(fruehest)
                                               : datum_text(fruehest) + " - " + datum_text(spaetest);

    m_teilnehmer = m_liste.front().m_firma;
    m_versandName = fmt::sprintf("%sCHA_%s_%s.zip", GetUnterordner("Tmp"), m_ean, m_zeitstempel);
    PackZip(m_versandName);
    try {
        m_pFile = std::make_unique<platform::File>(m_versandName, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    return 1;
}

bool CCHADatei::PackZip(const std::string& archivePath) {
    // libzip writes the archive under a temporary name beside it and renames it only when it
    // is complete; on failure it removes that file, so no half archive is ever left.
    int fehler = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
    if (!za)
        pack_fehler(fehler);
    try {
        for (const CCHAXmlDatei& r : m_liste) {
            zip_source_t* quelle = zip_source_file(za, r.m_datei.c_str(), 0, -1);
            if (!quelle)
                zip_abbruch(za);
            zip_stat_t st;
            zip_stat_init(&st);
            bool klein = zip_source_stat(quelle, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
                         st.size < kKleinsteGepackte;
            const std::string name = fs::path(r.m_datei).filename().string();
            zip_int64_t index = zip_file_add(za, name.c_str(), quelle, ZIP_FL_ENC_GUESS);
            if (index < 0) {
                zip_source_free(quelle);
                zip_abbruch(za);
            }
            if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                         klein ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                         klein ? 0 : kDeflateStufe) != 0)
                zip_abbruch(za);
        }
    } catch (const std::bad_alloc&) {
        zip_discard(za);
        THROW_QUZ(-1, text::kAllgemein);
    }
    if (zip_close(za) != 0)
        zip_abbruch(za);
    return true;
}

void CCHADatei::MarkSent() {
    std::string sent;
    try {
        sent = GetUnterordner("Sent");
    } catch (const CQuzException&) {
        sent = (fs::path(m_dir) / "Sent").string() + "/"; // every move below fails and is reported
    }
    for (const CCHAXmlDatei& r : m_liste) {
        const fs::path quelle(r.m_datei);
        std::error_code ec;
        // An older file of that name in "Sent" is replaced.
        if (!platform::move_file(quelle, fs::path(sent) / quelle.filename(), true, ec))
            platform::prompt(fmt::sprintf(text::kNichtMarkiert, r.m_datei), text::kCaption,
                             platform::PromptIcon::warning);
    }
}

std::string CCHADatei::GetFormatName() {
    return "CHA";
}
bool CCHADatei::IsVersionSupported() {
    return true;
}
bool CCHADatei::CheckAll(bool) {
    return true;
}
bool CCHADatei::CheckGesamtbetrag(std::int32_t&) {
    return true;
}
bool CCHADatei::LoadAll() {
    return true; // the constructor read everything there is
}
int CCHADatei::GetMinderungsStatistik(CZiffernChecks*, std::string& out, COstabschlagTabelle*) {
    out.clear();
    return 2;
}
int CCHADatei::GetKundenNr() {
    return -1;
}
int CCHADatei::GetStapelNr() {
    return -1;
}
std::string CCHADatei::GetVertragsNr() {
    return fmt::sprintf("%06d", -1);
}
std::string CCHADatei::GetStapelNrText() {
    return "-1";
}
std::string CCHADatei::GetRechnungsAnzahlText() {
    return fmt::sprintf("%d", m_rechnungen);
}
std::string CCHADatei::GetEanParty() {
    return m_ean;
}
const char* CCHADatei::GetSollSchnittstelle() {
    return "[]";
}
const char* CCHADatei::GetSollVersion() {
    RaiseKeineSollVersion();
}
std::string CCHADatei::GetTyp() {
    return "CA";
}
int CCHADatei::GetAnlagenAnzahl(int) {
    return -1;
}
const std::string* CCHADatei::GetSchnittstelle() {
    return &m_schnittstelle;
}
const std::string* CCHADatei::GetKennung1() {
    return nullptr;
}
const std::string* CCHADatei::GetKennung2() {
    return &m_kennung2;
}
const std::string* CCHADatei::GetZeichensatz() {
    return &m_zeichensatz;
}
const std::string* CCHADatei::GetDatumText() {
    return &m_datum;
}
const std::string* CCHADatei::GetVersandName() {
    return &m_versandName;
}
const std::string* CCHADatei::GetTeilnehmerName() {
    return &m_teilnehmer;
}
CRechnung* CCHADatei::GetRechnung(int) {
    return nullptr;
}
CSatz* CCHADatei::GetSatz(int) {
    return nullptr;
}
CSatz* CCHADatei::ReadSatz(int) {
    return nullptr;
}
