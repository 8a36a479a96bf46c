#include "dds/CDDSSpool.h"

#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"
#include "dds/Kontrolldatei.h"
#include "model/CQuzException.h"
#include "model/CVDDSCrypt.h"
#include "model/DateiTyp.h"
#include "platform/dir.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <filesystem>
#include <fmt/printf.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr const char* kMehrereDateien = "Im Abrechnungsausgangsverzeichnis befinden sich %d Dateien.\nBitte "
                                        "versenden Sie die Dateien, indem Sie den "
                                        "Rechnungsversand mehrfach ausführen!";
constexpr const char* kFalschesFormat =
    "Die Datei \"%s\" im Spoolverzeichniss entspricht keinem zulässigen DDS-Format!";
constexpr const char* kKundennummer = "GetDDS().K.kndnr!=GetDDS().m_kndnr";
constexpr const char* kVorBearbeitung = "(unbestimmter Zustand/vor Bearbeitung)";
constexpr const char* kArbeitskopie = "Datei \"%s\" konnte nicht angelegt werden!";
constexpr const char* kIniNichtGeloescht = "Die Ini-Datei konnte nicht gelöscht werden! Bitte setzen\n"
                                           "Sie sich mit der tarnovel-Serviceline in Verbindung!";
constexpr const char* kIniNichtUmbenannt =
    "Die Ini-Datei konnte nicht umbenannt werden! Die Datei wird nicht mehr\n"
    "benötigt und wird anschließend gelöscht!";
constexpr const char* kCaption = "tarnovel";
} // namespace text

// Removes a side INI; a failure is told, the send is complete nonetheless.
void loesche_ini(const std::string& pfad) {
    std::error_code ec;
    if (!fs::remove(pfad, ec) || ec)
        platform::prompt(text::kIniNichtGeloescht, text::kCaption, platform::PromptIcon::warning);
}

// Removes a file that must go; false when it is still there.
bool entferne(const std::string& pfad) {
    if (pfad.empty())
        return true;
    std::error_code ec;
    fs::remove(pfad, ec);
    return !ec;
}

} // namespace

CDDSSpool::CDDSSpool(int currencyRequired, const std::string& directory, int strict, unsigned char dialogFlag,
                     platform::MessageTarget* owner) try
    : m_dialogFlag(dialogFlag) {
    // No removable-drive check: the work copy always lies beside the delivery.
    m_pOwner = owner;
    if (std::string dir = directory.empty() ? GetProfilSpoolDir() : directory; !dir.empty())
        FinishBookedBatch(dir);
    const std::string filter = GetDateiFilter();
    m_letzterVersand.clear();
    m_letzteStapelNr = -1;

    const std::string pfad = FindSpoolFile(directory, filter);
    if (pfad.empty())
        return;
    if (m_anzahlDateien > 1)
        platform::prompt(fmt::sprintf(text::kMehrereDateien, m_anzahlDateien), text::kCaption);

    const int typ = GetDateiTyp(pfad);
    bool mitKontrolldatei = false;
    switch (typ) {
    case DATEITYP_DDS02: {
        auto datei = std::make_unique<DDSrz2Datei>(pfad, currencyRequired, strict, 0);
        datei->LoadAll();
        m_pDatei = std::move(datei);
        break;
    }
    case DATEITYP_DDS03:
    case DATEITYP_DDS03_ANLAGE: {
        auto datei = std::make_unique<DDSrz3Datei>(pfad, currencyRequired, strict);
        datei->LoadAll();
        m_pDatei = std::move(datei);
        break;
    }
    case DATEITYP_INI:
        try {
            if (!CheckStapelnummer(pfad))
                return; // the batch of this control file was sent already
            // The practice software must be able to read how the send ended: without a status
            // written, nothing is taken in.
            if (!WriteRueckgabe(pfad, -1, text::kVorBearbeitung))
                THROW_QUZ(-1, RueckgabeNichtGeschrieben(pfad));
            bool entschluesselt = false;
            m_pDatei = LoadKontrolldatei(pfad, currencyRequired, strict, entschluesselt, m_dialogFlag != 0);
            m_entschluesselt = m_entschluesselt || entschluesselt;
        } catch (CQuzException& e) {
            e.MarkSteuerdatei(pfad);
            throw;
        } catch (const platform::FileException& fe) {
            // A file of the delivery that is no regular file is an error of the delivery too.
            CQuzException e = QUZ_FROM_FILE_EXCEPTION(fe);
            e.MarkSteuerdatei(pfad);
            throw e;
        }
        mitKontrolldatei = true;
        break;
    default:
        THROW_QUZ(-1, fmt::sprintf(text::kFalschesFormat, pfad));
    }

    auto& datei = static_cast<DDSrzDatei&>(*m_pDatei);
    m_pSendFile = datei.m_pFile.get();
    if (mitKontrolldatei) {
        // The billing file stays in the directory; what goes to the server is the container
        // that the intake wrote for it.
        m_sendFilePath = datei.m_pFile->path();
        m_uploadFile = datei.GetDateiPfad();
    } else {
        // A delivered container is read through its unpacked records; the file of the batch is
        // the container itself.
        m_sendFilePath = datei.GetDateiPfad();
    }
    if (datei.K.kndnr != datei.m_kndnr)
        THROW_QUZ(-1, text::kKundennummer);

    m_stapelNr = datei.m_stapelNr;
    m_rechnungen = datei.m_rechnungen;
    m_gesamtbetrag = datei.m_gesamtbetrag;
    m_erstellDatum = datei.m_datum;

    const std::string vertrag = datei.GetVertragsNr();
    m_letzteStapelNr = platform::atoi_c(GetVersandProfil(vertrag + ":last_stapel", "-1"));
    m_letzterVersand = GetVersandProfil(vertrag + ":last_send", "");
} catch (const platform::FileException& e) {
    // Whatever file the job opens on the way (batch, work copy, delivery), a refusal is the job's
    // error with the file's name, never the system's bare text.
    throw QUZ_FROM_FILE_EXCEPTION(e);
}

std::string CDDSSpool::FindSpoolFile(const std::string& directory, const std::string& filter) {
    m_hatKontrollDatei = 0;
    std::string found = OpenSpool(directory, filter);
    if (m_spoolDir.empty())
        return {}; // no billing directory at all
    if (found.empty() || GetDateiTyp(found) != DATEITYP_DDS02) {
        const std::string steuer = m_spoolDir + kKontrolldateiName;
        platform::FileStatus st;
        if (platform::stat_path(steuer, st) && st.regular) {
            found = steuer;
            m_kontrollDatei = steuer;
            m_hatKontrollDatei = 1;
        }
    }
    return found;
}

bool CDDSSpool::CopyToWorkFile(const std::string& source, std::string& work) {
    CVDDSCrypt crypt(source);
    if (crypt.DetectEncrypted() == 0)
        return CAbrechnungSpool::CopyToWorkFile(source, work);
    if (crypt.DecryptFile("", true).empty())
        return false;
    m_entschluesselt = true;
    return CAbrechnungSpool::CopyToWorkFile(source, work);
}

int CDDSSpool::GetStapelNr() {
    return m_stapelNr;
}

std::string CDDSSpool::GetErstellDatum() {
    return TagMonatJahr(m_erstellDatum);
}

int CDDSSpool::GetLetzteStapelNr() {
    return m_letzteStapelNr;
}

bool CDDSSpool::HasKontrollDatei() {
    return m_hatKontrollDatei != 0;
}

std::string CDDSSpool::GetKontrollDatei() {
    return m_kontrollDatei;
}

void CDDSSpool::RecordBooking(BookedBatch& record) {
    CAbrechnungSpool::RecordBooking(record);
    if (!HasKontrollDatei())
        return;
    // The answer the practice software reads; written again by whoever finishes the booking.
    if (std::string versendet = StapelVersendetWert(m_kontrollDatei); !versendet.empty())
        record.Ini(m_kontrollDatei, "Einstellungen", "STAPELNUMMER", versendet);
    record.Ini(m_kontrollDatei, "Rueckgabe", "Status", "0");
}

std::vector<std::string> CDDSSpool::MarkBooked() {
    auto& datei = static_cast<DDSrzDatei&>(*m_pDatei);
    const int typ = datei.m_dateiTyp;
    if (typ == DATEITYP_DDS03 || typ == DATEITYP_DDS03_ANLAGE || HasKontrollDatei()) {
        // The side INIs of the attachments are renamed so that they are not sent a second time.
        for (std::int32_t e = 0;
             datei.m_pAnlage && e < datei.m_anlagenAnzahl && e < datei.GetAnlagenKapazitaet(); ++e) {
            const std::string& ini = datei.m_pAnlage[static_cast<std::size_t>(e)].m_iniPfad;
            if (ini.empty())
                continue;
            fs::path p(ini);
            fs::path ziel = p.parent_path() / (p.stem().string() + ".~NI");
            std::error_code ec;
            if (platform::copy_file(p, ziel, false, ec)) {
                loesche_ini(ini);
            } else {
                platform::prompt(text::kIniNichtUmbenannt, text::kCaption, platform::PromptIcon::information);
                loesche_ini(ini);
            }
        }
    }
    const std::string pfad = m_sendFilePath;
    ReleaseDatei();
    std::vector<std::string> nichtEntfernt;
    if (HasKontrollDatei()) {
        if (!m_entschluesselt) {
            std::string work = m_workFile;
            if (CAbrechnungSpool::CopyToWorkFile(pfad, work))
                m_workFile = work;
            else
                m_arbeitskopieFehlt = work;
        }
        entferne(m_uploadFile); // the container or work copy in the private directory
    } else if (m_entschluesselt) {
        entferne(m_uploadFile);
    }
    if (!entferne(pfad))
        nichtEntfernt.push_back(pfad);
    return nichtEntfernt;
}

void CDDSSpool::AfterBooked() {
    m_letzteStapelNr = m_stapelNr;
    m_stapelNr = 0;
    if (!m_arbeitskopieFehlt.empty())
        THROW_QUZ(-1, fmt::sprintf(text::kArbeitskopie, std::exchange(m_arbeitskopieFehlt, {})));
}
