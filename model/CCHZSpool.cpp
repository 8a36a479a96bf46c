/*
 * Prepares the send job for one CHZ batch, all within the constructor. It first completes a batch
 * that was booked earlier but not yet marked, then picks a file, checks its type, reads it and
 * copies its key figures into the job. Last it loads what the profile holds about the customer's
 * previous upload. After a booking, AfterBooked moves the batch number on.
 */
#include "model/CCHZSpool.h"

#include "model/CCHZDatei.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/catalogue.h"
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
    "Die Datei \"%s\" im Spoolverzeichniss entspricht keinem zulässigen CHZ-Format!";
constexpr const char* kCaption = "tarnovel";
} // namespace text

} // namespace

CCHZSpool::CCHZSpool(const std::string& directory, bool currencyRequired, bool strict,
                     platform::MessageTarget* owner) {
    m_pOwner = owner;
    CheckWechsellaufwerk(directory);
    // Must run before the search: a booked batch that still has its ".CHZ" name would otherwise be
    // found and sent again.
    if (std::string dir = directory.empty() ? GetProfilSpoolDir() : directory; !dir.empty())
        FinishBookedBatch(dir);
    std::string found = OpenSpool(directory, "*.CHZ");
    if (found.empty())
        return;
    // Only a notice: the job goes on with the file found.
    if (m_anzahlDateien > 1)
        platform::prompt(
            fmt::sprintf(platform::translate("CCHZSpool", text::kMehrereDateien), m_anzahlDateien),
            text::kCaption);
    if (GetDateiTyp(found) != DATEITYP_CHZ)
        THROW_QUZ(-1, fmt::sprintf(platform::translate("CCHZSpool", text::kFalschesFormat), found));

    m_pDatei = std::make_unique<CCHZDatei>(found, currencyRequired, strict);
    // Closes the batch file before the error leaves the constructor unchanged.
    try {
        m_pDatei->LoadAll();
    } catch (const CQuzException&) {
        m_pDatei->m_pFile->close();
        throw;
    }
    auto& datei = static_cast<CCHZDatei&>(*m_pDatei);
    // A borrowed pointer: the file belongs to m_pDatei, so it must be cleared when that object
    // goes.
    m_pSendFile = datei.m_pFile.get();
    m_sendFilePath = datei.GetDateiPfad();
    m_stapelNr = datei.m_stapelNr;
    m_rechnungen = datei.m_rechnungen;
    m_gesamtbetrag = datei.m_gesamtbetrag;
    m_erstellDatum = datei.m_datum;

    const std::string vertrag = datei.GetVertragsNr();
    // Keys carry the contract number, as in "000042:last_stapel"; -1 stands for no earlier batch.
    m_letzteStapelNr = platform::atoi_c(GetVersandProfil(vertrag + ":last_stapel", "-1"));
    m_letzterVersand = GetVersandProfil(vertrag + ":last_send", "");
}

int CCHZSpool::GetStapelNr() {
    return m_stapelNr;
}

std::string CCHZSpool::GetErstellDatum() {
    return TagMonatJahr(m_erstellDatum);
}

int CCHZSpool::GetLetzteStapelNr() {
    return m_letzteStapelNr;
}

void CCHZSpool::AfterBooked() {
    // Copy first, then clear: the next line overwrites the number.
    m_letzteStapelNr = m_stapelNr;
    m_stapelNr = 0;
}
