#include "model/CCHADatei.h"

#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fmt/printf.h>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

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

const char* katalog(const char* text) {
    return platform::translate("CCHADatei", text);
}

// zlib's default level, as the upload archive always had; libzip's own default is its best level.
constexpr zip_uint32_t kDeflateStufe = 6;
// Smaller files are stored: deflate would only add its overhead.
constexpr zip_uint64_t kKleinsteGepackte = 5;
// Invoices read side by side at most.
constexpr std::size_t kMaxLeser = 8;
// Tries for a free name in "Error" before giving up.
constexpr int kMaxNamensVersuche = 10000;
// Bytes of the longest file name (Linux file systems, as Windows in characters).
constexpr std::size_t kMaxNamensLaenge = NAME_MAX;

// "stem_n" with the extension; the stem is shortened (never inside a UTF-8 character) so that
// the name and its ".err" note fit the longest name a folder takes.
std::string freier_name(const std::string& stamm, int n, const std::string& endung) {
    const std::string zusatz = "_" + std::to_string(n);
    const std::size_t rest = zusatz.size() + std::max<std::size_t>(endung.size(), 4);
    std::size_t laenge = stamm.size();
    if (laenge + rest > kMaxNamensLaenge) {
        laenge = kMaxNamensLaenge > rest ? kMaxNamensLaenge - rest : 0;
        while (laenge > 0 && (static_cast<unsigned char>(stamm[laenge]) & 0xC0) == 0x80)
            --laenge;
    }
    return stamm.substr(0, laenge) + zusatz + endung;
}

std::string datum_text(std::time_t t) {
    return platform::local_time_text("%d.%m.%Y", t);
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
        THROW_QUZ(-1, katalog(text::kAllgemein));
    THROW_QUZ(-1, system ? katalog(text::kDateifehler) : katalog(text::kPackfehler));
}

// The time of every archive entry: the first a ZIP entry can hold, 1 January 1980, 00:00 local time.
std::time_t kEintragZeit() {
    std::tm t{};
    t.tm_year = 80;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Gives up an archive that is being written (nothing of it stays) and raises its error.
[[noreturn]] void zip_abbruch(zip_t* za) {
    int code = zip_error_code_zip(zip_get_error(za));
    zip_discard(za);
    pack_fehler(code);
}

// Feeds the invoices to libzip. Small ones are deflated side by side, a bounded stretch ahead of
// libzip, which takes each such entry already compressed (with its CRC and sizes); large ones are
// streamed from their file through libzip's own deflate in small pieces. libzip writes the
// entries in list order. Held in memory at most: the stretch ahead (kVorlaufBytes), plus for each
// reader one small invoice and its deflated copy (under kGrossesEintrag each), plus libzip's
// buffers of the entry it writes: about 90 MiB, whatever the size of an invoice.
class Vorpacker {
public:
    struct Teil {
        Vorpacker* packer = nullptr;
        std::size_t index = 0;
        std::string pfad;
        bool direkt = false; // streamed from the file, deflated by libzip
        bool fertig = false;
        zip_error_t fehler{};
        zip_uint16_t methode = ZIP_CM_DEFLATE;
        zip_uint64_t groesse = 0;
        zip_uint64_t gepackt = 0;
        zip_uint32_t crc = 0;
        std::string daten;
        std::size_t pos = 0;
        platform::File datei; // open while libzip reads a streamed entry
    };

    // Invoices of more bytes than this are streamed instead of deflated ahead.
    static constexpr std::size_t kGrossesEintrag = 1u << 20;

    explicit Vorpacker(const std::vector<CCHAXmlDatei>& liste) : m_teile(liste.size()) {
        for (std::size_t i = 0; i < liste.size(); ++i) {
            Teil& t = m_teile[i];
            t.packer = this;
            t.index = i;
            t.pfad = liste[i].m_datei;
            zip_error_init(&t.fehler);
            struct stat st {};
            if (::stat(t.pfad.c_str(), &st) == 0 &&
                static_cast<std::uint64_t>(st.st_size) > kGrossesEintrag) {
                t.direkt = true;
                t.groesse = static_cast<zip_uint64_t>(st.st_size);
            }
        }
        const std::size_t anzahl =
            std::min<std::size_t>({kMaxLeser, std::max(1u, std::thread::hardware_concurrency()),
                                   std::max<std::size_t>(1, liste.size())});
        for (std::size_t t = 0; t < anzahl; ++t)
            m_arbeiter.emplace_back([this] { Arbeite(); });
    }

    ~Vorpacker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_arbeiter.clear(); // joins
        for (Teil& t : m_teile)
            zip_error_fini(&t.fehler);
    }

    Vorpacker(const Vorpacker&) = delete;
    Vorpacker& operator=(const Vorpacker&) = delete;

    Teil& Eintrag(std::size_t i) { return m_teile[i]; }

    // The source callback of libzip for one entry.
    static zip_int64_t Quelle(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        Teil& t = *static_cast<Teil*>(userdata);
        Vorpacker& p = *t.packer;
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: {
            if (!p.Warte(t) || len < sizeof(zip_stat_t))
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = t.groesse;
            if (t.direkt) { // plain bytes: libzip deflates them and counts their CRC
                st->valid = ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->comp_size = t.gepackt;
            st->comp_method = t.methode;
            st->crc = t.crc;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            if (!p.Warte(t))
                return -1;
            t.pos = 0;
            if (t.direkt)
                return Oeffne(t);
            if (t.daten.size() != t.gepackt) { // read once only: the data is gone after its close
                zip_error_set(&t.fehler, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ:
            return t.direkt ? Lies(t, data, len) : Kopiere(t, data, len);
        case ZIP_SOURCE_CLOSE:
            t.datei = platform::File();
            p.Geschrieben(t);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t.fehler, data, len);
        case ZIP_SOURCE_FREE:
            return 0; // the entries belong to the Vorpacker
        default:
            zip_error_set(&t.fehler, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    // Entries compressed ahead of the one libzip writes, and the bytes they may hold.
    static constexpr std::size_t kVorlauf = 64;
    static constexpr std::size_t kVorlaufBytes = 64u << 20;

    static void Dateifehler(Teil& t, const platform::FileException& e) {
        zip_error_set(&t.fehler,
                      e.m_cause == platform::FileException::fileNotFound ? ZIP_ER_OPEN : ZIP_ER_READ,
                      e.m_lOsError);
    }

    static zip_int64_t Oeffne(Teil& t) {
        try {
            t.datei = platform::File(t.pfad, platform::File::Mode::read);
            return 0;
        } catch (const platform::FileException& e) {
            Dateifehler(t, e);
            return -1;
        }
    }

    // The next piece of a streamed entry; exactly the size its STAT gave, or the entry fails.
    static zip_int64_t Lies(Teil& t, void* data, zip_uint64_t len) {
        try {
            const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len, t.groesse - t.pos));
            std::size_t gelesen = 0;
            while (gelesen < n) {
                const std::size_t m = t.datei.read(static_cast<char*>(data) + gelesen, n - gelesen);
                if (m == 0)
                    break;
                gelesen += m;
            }
            char mehr = 0;
            if (gelesen < n || (n == 0 && len > 0 && t.datei.read(&mehr, 1) != 0)) {
                zip_error_set(&t.fehler, ZIP_ER_CHANGED, 0); // shrunk or grown while packed
                return -1;
            }
            t.pos += gelesen;
            return static_cast<zip_int64_t>(gelesen);
        } catch (const platform::FileException& e) {
            Dateifehler(t, e);
            return -1;
        }
    }

    static zip_int64_t Kopiere(Teil& t, void* data, zip_uint64_t len) {
        std::size_t n = std::min<std::size_t>(len, t.daten.size() - t.pos);
        std::memcpy(data, t.daten.data() + t.pos, n);
        t.pos += n;
        return static_cast<zip_int64_t>(n);
    }

    // Waits until the entry is compressed; false (with its error set) when that failed.
    bool Warte(Teil& t) {
        std::unique_lock lock(m_mutex);
        // Whatever libzip asks for is made, even beyond the stretch ahead: it is never waited for in vain.
        if (t.index >= m_verlangt) {
            m_verlangt = t.index + 1;
            m_cv.notify_all();
        }
        m_cv.wait(lock, [&] { return t.fertig || m_stop; });
        if (!t.fertig)
            zip_error_set(&t.fehler, ZIP_ER_INTERNAL, 0);
        return t.fertig && zip_error_code_zip(&t.fehler) == ZIP_ER_OK;
    }

    // libzip has written the entry: its data can go and the workers may move on.
    void Geschrieben(Teil& t) {
        std::lock_guard lock(m_mutex);
        m_imSpeicher -= t.daten.size();
        std::string().swap(t.daten);
        m_geschrieben = std::max(m_geschrieben, t.index + 1);
        m_cv.notify_all();
    }

    void Arbeite() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(m_mutex);
                // Ahead of libzip only as far as allowed; the next entry it needs may always go.
                m_cv.wait(lock, [&] {
                    return m_stop || m_naechstes >= m_teile.size() || m_naechstes <= m_geschrieben ||
                           m_naechstes < m_verlangt ||
                           (m_naechstes < m_geschrieben + kVorlauf && m_imSpeicher < kVorlaufBytes);
                });
                if (m_stop || m_naechstes >= m_teile.size())
                    return;
                i = m_naechstes++;
            }
            Teil& t = m_teile[i];
            if (!t.direkt)
                Packe(t);
            {
                std::lock_guard lock(m_mutex);
                m_imSpeicher += t.daten.size();
                t.fertig = true;
            }
            m_cv.notify_all();
        }
    }

    // Reads one small file and compresses it: deflate at zlib's default level, or stored when tiny.
    static void Packe(Teil& t) {
        try {
            std::string roh = LiesKlein(t.pfad);
            if (roh.size() > kGrossesEintrag) { // grown since it was looked at
                zip_error_set(&t.fehler, ZIP_ER_CHANGED, 0);
                return;
            }
            t.groesse = roh.size();
            t.crc = static_cast<zip_uint32_t>(
                crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(roh.data()), roh.size()));
            if (roh.size() < kKleinsteGepackte) {
                t.methode = ZIP_CM_STORE;
                t.daten = std::move(roh);
            } else {
                t.methode = ZIP_CM_DEFLATE;
                Deflate(roh, t);
            }
            t.gepackt = t.daten.size();
        } catch (const platform::FileException& e) {
            Dateifehler(t, e);
        } catch (const std::bad_alloc&) {
            zip_error_set(&t.fehler, ZIP_ER_MEMORY, 0);
        } catch (...) {
            zip_error_set(&t.fehler, ZIP_ER_INTERNAL, 0);
        }
    }

    // The file's bytes, but no more than one beyond kGrossesEintrag. The buffer starts at the file's
    // size as it is now, one byte more to see it grow, and grows only with the file: a buffer of the
    // largest size for every small invoice would cost more than the invoice's deflate.
    static std::string LiesKlein(const std::string& pfad) {
        platform::File datei(pfad, platform::File::Mode::read);
        constexpr std::size_t kGrenze = kGrossesEintrag + 1;
        const std::int64_t jetzt = datei.size();
        std::size_t platz =
            std::min<std::size_t>(jetzt > 0 ? static_cast<std::size_t>(jetzt) + 1 : 4096, kGrenze);
        std::string roh;
        std::size_t n = 0;
        while (true) {
            roh.resize(platz);
            while (n < roh.size()) {
                const std::size_t m = datei.read(roh.data() + n, roh.size() - n);
                if (m == 0) {
                    roh.resize(n);
                    return roh;
                }
                n += m;
            }
            if (platz == kGrenze)
                return roh;
            platz = std::min(platz * 2, kGrenze);
        }
    }

    static void Deflate(const std::string& roh, Teil& t) {
        z_stream zs{};
        if (deflateInit2(&zs, kDeflateStufe, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            zip_error_set(&t.fehler, ZIP_ER_ZLIB, 0);
            return;
        }
        t.daten.resize(deflateBound(&zs, roh.size()));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(roh.data()));
        zs.avail_in = static_cast<uInt>(roh.size());
        zs.next_out = reinterpret_cast<Bytef*>(t.daten.data());
        zs.avail_out = static_cast<uInt>(t.daten.size());
        const int rc = deflate(&zs, Z_FINISH);
        deflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            zip_error_set(&t.fehler, ZIP_ER_ZLIB, rc);
            t.daten.clear();
            return;
        }
        t.daten.resize(zs.total_out);
    }

    std::vector<Teil> m_teile; // sized once: libzip holds pointers to its elements
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_naechstes = 0;
    std::size_t m_geschrieben = 0;
    std::size_t m_verlangt = 0;
    std::size_t m_imSpeicher = 0;
    bool m_stop = false;
    std::vector<std::jthread> m_arbeiter;
};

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
    std::vector<std::string> pfade;
    pfade.reserve(rechnungen.size());
    for (const auto& r : rechnungen)
        pfade.push_back(r.path.string());
    rechnungen.clear();
    AddFiles(pfade);
    m_gesamtbetrag = BetragAus64(m_summe);

    if (m_fehlerhaft == 1)
        platform::prompt(fmt::sprintf(katalog(text::kEinFehlerhaft), fehlerOrdner), text::kCaption,
                         platform::PromptIcon::warning);
    else if (m_fehlerhaft > 1)
        platform::prompt(fmt::sprintf(katalog(text::kMehrereFehlerhaft), m_fehlerhaft, fehlerOrdner),
                         text::kCaption, platform::PromptIcon::warning);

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
    m_zeitstempel = platform::local_time_text("%Y%m%d_%H%M%S");
}

void CCHADatei::AddFile(const std::string& path) {
    Ablegen(CCHAXmlDatei(path, true));
}

void CCHADatei::AddFiles(const std::vector<std::string>& pfade) {
    // Reading is most of the work and the invoices are independent: they are read side by side,
    // then filed one after the other in list order, exactly as one by one. An invoice that
    // cannot be read stops the filing there, as it would have stopped the reading.
    std::vector<std::optional<CCHAXmlDatei>> gelesen(pfade.size());
    std::vector<std::exception_ptr> fehler(pfade.size());
    std::atomic<std::size_t> naechste{0};
    auto arbeiter = [&]() {
        for (std::size_t i = naechste++; i < pfade.size(); i = naechste++) {
            try {
                gelesen[i].emplace(pfade[i], true);
            } catch (...) {
                fehler[i] = std::current_exception();
            }
        }
    };
    const std::size_t anzahl = std::min<std::size_t>(
        {kMaxLeser, std::max(1u, std::thread::hardware_concurrency()), pfade.size() / 16 + 1});
    {
        std::vector<std::jthread> leser;
        for (std::size_t t = 1; t < anzahl; ++t)
            leser.emplace_back(arbeiter);
        arbeiter();
    }
    for (std::size_t i = 0; i < pfade.size(); ++i) {
        if (fehler[i])
            std::rethrow_exception(fehler[i]);
        Ablegen(std::move(*gelesen[i]));
        gelesen[i].reset();
    }
}

void CCHADatei::Ablegen(CCHAXmlDatei&& rechnung) {
    if (!rechnung.m_ok) {
        MoveToError(rechnung);
        ++m_fehlerhaft;
        return;
    }
    // An invoice without an amount due adds nothing.
    if (rechnung.m_betragGelesen)
        m_summe += rechnung.m_betrag;
    // A sum beyond 32 bits is refused once the whole batch is read, with its whole total.
    if (m_summe >= std::numeric_limits<std::int32_t>::min() &&
        m_summe <= std::numeric_limits<std::int32_t>::max())
        m_gesamtbetrag = static_cast<std::int32_t>(m_summe);
    ++m_rechnungen;
    m_liste.push_back(std::move(rechnung));
}

std::string CCHADatei::GetUnterordner(const std::string& name) {
    if (m_dir.empty())
        THROW_QUZ(-1, fmt::sprintf(katalog(text::kVerzeichnis), name));
    fs::path ordner = fs::path(m_dir) / name;
    std::error_code ec;
    if (!fs::is_directory(ordner, ec)) {
        if (::mkdir(ordner.c_str(), 0777) != 0 && !(errno == EEXIST && fs::is_directory(ordner, ec)))
            THROW_QUZ(-1, fmt::sprintf(katalog(text::kVerzeichnis), ordner.string()));
    }
    return ordner.string() + "/";
}

void CCHADatei::MoveToError(const CCHAXmlDatei& rechnung) {
    const fs::path quelle(rechnung.m_datei);
    const fs::path ordner(GetUnterordner("Error"));
    const std::string name = quelle.filename().string();
    // Name and extension split at the last dot, as Windows splits them (".xml" is all extension).
    const std::size_t punkt = name.rfind('.');
    const std::string stamm = name.substr(0, punkt);
    const std::string endung = punkt == std::string::npos ? std::string() : name.substr(punkt);
    // An older file of the same name in "Error" must not block every later batch: this one
    // takes the next free name, and its note is named after it.
    for (int n = 1;; ++n) {
        const std::string ziel = n == 1 ? name : freier_name(stamm, n, endung);
        std::error_code ec;
        if (platform::move_file(quelle, ordner / ziel, false, ec)) {
            platform::write_file_atomic(ordner / (ziel.substr(0, ziel.size() - endung.size()) + ".err"),
                                        rechnung.m_fehler, 0644);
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
            THROW_QUZ(-1, katalog(text::kEanUnterschiedlich));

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
    const std::string tmp = GetUnterordner("Tmp");
    RemoveStaleArchives(tmp);
    m_versandName = fmt::sprintf("%sCHA_%s_%s.zip", tmp, m_ean, m_zeitstempel);
    PackZip(m_versandName);
    try {
        m_pFile = std::make_unique<platform::File>(m_versandName, platform::File::Mode::read);
    } catch (const platform::FileException& e) {
        throw QUZ_FROM_FILE_EXCEPTION(e);
    }
    return 1;
}

void CCHADatei::RemoveStaleArchives(const std::string& tmp) {
    // Each archive holds every invoice of its batch. One left by a run that was killed (or by a
    // libzip temporary file beside it) is of no further use once this batch is packed.
    std::error_code ec;
    for (const auto& alt : platform::list_files(tmp, "CHA_*.zip*", ec))
        ::unlink(alt.path.c_str());
}

bool CCHADatei::PackZip(const std::string& archivePath) {
    // libzip writes the archive under a temporary name beside it and renames it only when it
    // is complete; on failure it removes that file, so no half archive is ever left.
    Vorpacker vorpacker(m_liste);
    int fehler = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
    if (!za)
        pack_fehler(fehler);
    for (std::size_t i = 0; i < m_liste.size(); ++i) {
        zip_source_t* quelle = zip_source_function(za, &Vorpacker::Quelle, &vorpacker.Eintrag(i));
        if (!quelle)
            zip_abbruch(za);
        const std::string name = fs::path(m_liste[i].m_datei).filename().string();
        const zip_int64_t index = zip_file_add(za, name.c_str(), quelle, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(quelle);
            zip_abbruch(za);
        }
        // The same invoices make the same bytes: a server can tell a batch sent again.
        if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kEintragZeit(), 0) != 0)
            zip_abbruch(za);
        // libzip deflates a streamed entry itself: at zlib's default level, like the others.
        if (vorpacker.Eintrag(i).direkt && zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                                                    ZIP_CM_DEFLATE, kDeflateStufe) != 0)
            zip_abbruch(za);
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
            platform::prompt(fmt::sprintf(katalog(text::kNichtMarkiert), r.m_datei), text::kCaption,
                             platform::PromptIcon::warning);
        platform::halt_point("sent-move");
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
const char* CCHADatei::ReadSatz(int) {
    return nullptr;
}
