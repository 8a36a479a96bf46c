/*
 * Gives an invoice access to its own run of records inside the table of the whole file. FindSatz
 * goes through GetSatz, which keeps to the invoice's count, and then through the slot position,
 * which keeps to the table. The count starts at 0, so no record is found until the reader sets it.
 */
#include "model/CRechnung.h"

#include "model/CAbrechnungsDatei.h"

CSatz* CSatzPosition::Satz(std::int64_t i) const {
    if (!m_tabelle || i < 0)
        return nullptr;
    // With m_pos 1, record 3 is slot 4. The table is asked anew on each call, so growth does no
    // harm.
    auto slot = static_cast<std::uint64_t>(m_pos) + static_cast<std::uint64_t>(i);
    if (slot >= m_tabelle->size())
        return nullptr;
    CSatz* satz = (*m_tabelle)[slot].get();
    // An empty slot may be a record not yet built; without a source it stays null.
    if (!satz && m_quelle)
        satz = m_quelle->SatzBei(static_cast<std::size_t>(slot));
    return satz;
}

CRechnung::CRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz, std::string sysRechNr,
                     std::int32_t kennzWert, CSatzPosition saetze, std::int32_t waehrung,
                     CAbrechnungsDatei* datei, std::string_view text)
    : m_index(index), m_nummer(nummer), m_pSaetze(saetze), m_anzahlSaetze(0), m_ersterSatz(ersterSatz),
      m_betrag(-1), m_betrag2(0), m_betrag3(0), m_betrag4(-1), m_betrag5(-1), m_waehrung(waehrung),
      m_sysRechNr(std::move(sysRechNr)), m_text(text), m_kennzWert(kennzWert), m_anlagen(0), m_zaehler(0),
      m_pDatei(datei) {}

CRechnung::~CRechnung() = default;

CSatz* CRechnung::FindSatz(int satzart) const {
    for (int i = 0; i < m_anzahlSaetze; ++i) {
        CSatz* satz = GetSatz(i);
        if (satz && satz->m_satzart == satzart)
            return satz;
    }
    return nullptr;
}

CSatz* CRechnung::GetSatz(int i) const {
    if (i < 0 || i >= m_anzahlSaetze)
        return nullptr;
    return m_pSaetze.Satz(i);
}

std::string CRechnung::GetBetragText(char decimalSep, char thousandsSep) const {
    return FormatBetrag(decimalSep, thousandsSep, m_betrag);
}
