/*
 * Turns a folder of CHA invoices into one upload archive and books it once it is sent. The
 * constructor completes a batch that an earlier run left booked, loads the folder and copies the
 * batch's figures into inherited members. Later calls go back to the batch through Batch():
 * RecordBooking notes what has to happen to the files, MarkBooked does it. Settings are kept under
 * the sender EAN.
 */
#include "model/CCHASpool.h"

#include "model/BookedBatch.h"
#include "model/CCHADatei.h"
#include "model/CQuzException.h"
#include "platform/catalogue.h"
#include "platform/lock.h"
#include "platform/number.h"

#include <filesystem>
#include <fmt/printf.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

CCHASpool::CCHASpool(const std::string& directory, bool currencyRequired, bool strict,
                     platform::MessageTarget* owner) {
    m_pOwner = owner;
    CheckWechsellaufwerk(directory);
    // Must come before LoadAll: invoices already booked move to "Sent" here, otherwise they would
    // be packed and sent a second time.
    FinishBookedBatch(directory);
    m_pDatei = std::make_unique<CCHADatei>(directory, currencyRequired, strict);
    try {
        m_pDatei->LoadAll();
    } catch (const CQuzException&) {
        if (m_pDatei->m_pFile)
            m_pDatei->m_pFile->close();
        throw;
    }
    CCHADatei& batch = *Batch();
    // Borrowed pointer: the batch owns the file, so CleanupSendFile clears this one too. It is
    // null when no invoice was good.
    m_pSendFile = batch.m_pFile.get();
    m_sendFilePath = batch.GetDateiPfad();
    m_stapelNr = batch.m_stapelNr;
    m_rechnungen = batch.m_rechnungen;
    m_gesamtbetrag = batch.m_gesamtbetrag;
    m_erstellDatum = batch.m_datum;
    m_uploadFile = *batch.GetVersandName();
    m_letzterVersand = GetVersandProfil(batch.m_ean + ":last_send", "");
}

CCHADatei* CCHASpool::Batch() const {
    return static_cast<CCHADatei*>(m_pDatei.get());
}

int CCHASpool::GetStapelNr() {
    return -1;
}

std::string CCHASpool::GetErstellDatum() {
    return m_erstellDatum;
}

int CCHASpool::GetLetzteStapelNr() {
    if (!Batch())
        return -1;
    return platform::atoi_c(GetVersandProfil(Batch()->m_ean + ":last_stapel", "0"));
}

void CCHASpool::CleanupSendFile() {
    // Closed before the unlink. A second call does no harm, since the file is then null and a
    // missing archive is ignored.
    if (Batch() && Batch()->m_pFile) {
        Batch()->m_pFile->close();
        Batch()->m_pFile.reset();
    }
    m_pSendFile = nullptr;
    if (!m_uploadFile.empty())
        ::unlink(m_uploadFile.c_str()); // gone already is as good
}

void CCHASpool::MarkSent(const std::string&) {
    if (Batch())
        Batch()->MarkSent();
}

bool CCHASpool::IsEmpty() {
    return !Batch() || Batch()->m_liste.empty();
}

std::string CCHASpool::BillingDir() const {
    return Batch()->m_dir;
}

std::vector<std::string> CCHASpool::ContentFiles() const {
    // The archive's bytes change with the invoices' times and names: the batch is known by the
    // invoices' contents.
    std::vector<std::string> out;
    for (const CCHAXmlDatei& rechnung : Batch()->m_liste)
        out.push_back(rechnung.m_datei);
    return out;
}

std::string CCHASpool::BatchLabel() const {
    return fmt::sprintf("%s (%d XML)", Batch()->m_ean, static_cast<int>(Batch()->m_liste.size()));
}

std::string CCHASpool::BookingPrefix() const {
    // CHA batches carry no customer number: the bookkeeping goes under the sender EAN.
    return Batch()->m_ean;
}

std::int64_t CCHASpool::BookedStapelNr() {
    // A stored 5 gives 6; a new sender gives 0 + 1 = 1.
    return platform::atoll_c(GetVersandProfil(Batch()->m_ean + ":last_stapel", "0")) + 1;
}

void CCHASpool::RecordBooking(BookedBatch& record) {
    for (const CCHAXmlDatei& rechnung : Batch()->m_liste)
        record.MoveToSent(rechnung.m_datei);
    if (!m_uploadFile.empty())
        record.RemoveArchive(m_uploadFile);
}

std::vector<std::string> CCHASpool::MarkBooked() {
    MarkSent({});
    std::vector<std::string> nichtMarkiert;
    // An invoice still at its old path was not moved; the returned list names it. The archive is
    // deleted either way.
    for (const CCHAXmlDatei& rechnung : Batch()->m_liste)
        if (std::error_code ec; fs::exists(rechnung.m_datei, ec))
            nichtMarkiert.push_back(rechnung.m_datei);
    CleanupSendFile();
    return nichtMarkiert;
}
