#include "model/CCHASpool.h"

#include "model/CCHADatei.h"
#include "model/CQuzException.h"
#include "platform/number.h"

#include <fmt/printf.h>
#include <unistd.h>

namespace {

// The job's texts.
namespace text {
constexpr const char* kVersandFehlt = "Der Versand ist für den Dateityp %s noch nicht verfügbar!";
} // namespace text

} // namespace

CCHASpool::CCHASpool(const std::string& directory, bool currencyRequired, bool strict,
                     platform::MessageTarget* owner) {
    m_pOwner = owner;
    CheckWechsellaufwerk(directory);
    m_pDatei = std::make_unique<CCHADatei>(directory, currencyRequired, strict);
    try {
        m_pDatei->LoadAll();
    } catch (const CQuzException&) {
        if (m_pDatei->m_pFile)
            m_pDatei->m_pFile->close();
        throw;
    }
    CCHADatei& batch = *Batch();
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

// The upload and its bookkeeping come with the server communication.
void CCHASpool::Send() {
    THROW_QUZ(-1, fmt::sprintf(text::kVersandFehlt, "CHA"));
}

void CCHASpool::OnSendDone() {
    THROW_QUZ(-1, fmt::sprintf(text::kVersandFehlt, "CHA"));
}
