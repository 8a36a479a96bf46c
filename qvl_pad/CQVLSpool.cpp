/*
 * Builds the send job for a QVL billing file and answers questions about its batch number and
 * date. The constructor first completes a batch booked earlier, then finds, checks and loads the
 * next file and copies its figures into the job. Unlike a PAD file, a QVL file brings its own
 * batch number. The last booked number is read once at construction and kept in a member, so
 * AfterBooked has to bring it up to date.
 */
#include "qvl_pad/CQVLSpool.h"

#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <fmt/printf.h>

namespace {

// The job's texts.
namespace text {
constexpr const char* kMehrereDateien = "Im Abrechnungsausgangsverzeichnis befinden sich %d Dateien.\nBitte "
                                        "versenden Sie die Dateien, indem Sie den "
                                        "Rechnungsversand mehrfach ausführen!";
constexpr const char* kFalschesFormat =
    "Die Datei \"%s\" im Spoolverzeichniss entspricht keinem zulässigen QVL-Format!";
constexpr const char* kKundeUngleich = "GetQVL().K.kndnr!=GetQVL().m_kndnr";
constexpr const char* kCaption = "tarnovel";
} // namespace text

} // namespace

CQVLSpool::CQVLSpool(const std::string& directory, std::int32_t waehrungPflicht, bool euroDefault,
                     std::int32_t strict, platform::MessageTarget* owner) {
    m_pOwner = owner;
    CheckWechsellaufwerk(directory);
    // Must come before OpenSpool: a file already booked but still lying in the directory would
    // otherwise be found as the next batch.
    if (std::string dir = directory.empty() ? GetProfilSpoolDir() : directory; !dir.empty())
        FinishBookedBatch(dir);
    std::string found = OpenSpool(directory, "M?????.001");
    if (found.empty())
        return;
    // A notice only; the job goes on with the one file that was found.
    if (m_anzahlDateien > 1)
        platform::prompt(fmt::sprintf(text::kMehrereDateien, m_anzahlDateien), text::kCaption);
    if (GetDateiTyp(found) != DATEITYP_QVL)
        THROW_QUZ(-1, fmt::sprintf(text::kFalschesFormat, found));

    m_pDatei = std::make_unique<QVLrzDatei>(found, waehrungPflicht, euroDefault, strict, 0);
    QVLrzDatei& datei = GetQVL();
    m_pSendFile = datei.m_pFile.get();
    m_sendFilePath = datei.GetDateiPfad();
    try {
        datei.LoadAll();
    } catch (const CQuzException&) {
        // The pointer was set before loading, so it is cleared before the stream it refers to is
        // closed. The destructor will not run after a throw from here.
        m_pSendFile = nullptr;
        datei.m_pFile->close();
        throw;
    }
    if (datei.K.kndnr != datei.m_kndnr)
        THROW_QUZ(-1, text::kKundeUngleich);
    m_stapelNr = datei.m_stapelNr;
    m_rechnungen = datei.m_rechnungen;
    m_gesamtbetrag = datei.m_gesamtbetrag;
    m_erstellDatum = datei.m_datum;

    const std::string vertrag = datei.GetVertragsNr();
    // The default -1 sets a customer without any booked batch apart from a stored 0.
    m_letzteStapelNr = platform::atoi_c(GetVersandProfil(vertrag + ":last_stapel", "-1"));
    m_letzterVersand = GetVersandProfil(vertrag + ":last_send", "");
}

CQVLSpool::~CQVLSpool() {
    // The worker reads the job's block only; it must be gone before the billing file closes.
    StopWorker();
    ReleaseDatei();
}

QVLrzDatei& CQVLSpool::GetQVL() {
    return static_cast<QVLrzDatei&>(*m_pDatei);
}

int CQVLSpool::GetStapelNr() {
    return m_stapelNr;
}

std::string CQVLSpool::GetErstellDatum() {
    auto teil = [this](std::size_t pos, std::size_t n) {
        // Guards substr, which throws for a start beyond the end; missing parts of the date become
        // empty.
        return pos < m_erstellDatum.size() ? m_erstellDatum.substr(pos, n) : std::string();
    };
    return fmt::sprintf("%s.%s.%s", teil(6, 2), teil(4, 2), teil(0, 4));
}

int CQVLSpool::GetLetzteStapelNr() {
    return m_letzteStapelNr;
}

void CQVLSpool::AfterBooked() {
    // The order matters: the number moves to the last-booked member before it is cleared. After
    // batch 1007 the two getters return 1007 and 0.
    m_letzteStapelNr = m_stapelNr;
    m_stapelNr = 0;
}
