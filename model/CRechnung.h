#pragma once
// The invoice base of the fixed-width formats: a run of records of one file with its amounts.

#include "model/CSatz.h"
#include "platform/bulk_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A file that keeps its records as bytes and makes a record object only when one is asked for.
class CSatzQuelle {
public:
    // The object of the record in table slot index, made on first use; null when the slot holds
    // no record. Raises what reading the record raises.
    virtual CSatz* SatzBei(std::size_t index) = 0;

protected:
    ~CSatzQuelle() = default;
};

// A slot in a file's record table. It names the table and a position rather than an element,
// so it stays valid while the table grows. An empty slot is asked of m_quelle when one is set.
struct CSatzPosition {
    const CSatzTabelle* m_tabelle = nullptr;
    std::size_t m_pos = 0;
    CSatzQuelle* m_quelle = nullptr; // not owned

    // The record i slots after this one; null outside the table or for an empty slot.
    CSatz* Satz(std::int64_t i) const;
};

class CRechnung {
public:
    // An empty text view stands for "no text".
    CRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz, std::string sysRechNr,
              std::int32_t kennzWert, CSatzPosition saetze, std::int32_t waehrung, CAbrechnungsDatei* datei,
              std::string_view text = {});
    virtual ~CRechnung();
    CRechnung(const CRechnung&) = delete;
    CRechnung& operator=(const CRechnung&) = delete;

    // A large file's load makes its invoices by the thousand: `new (room, index) ...` makes one in
    // slot index of the load's block, plain new on the heap; delete frees either.
    static void* operator new(std::size_t bytes) { return platform::new_object(bytes); }
    static void* operator new(std::size_t bytes, platform::BulkSlots* room, std::size_t index) {
        return platform::new_object(bytes, room, index);
    }
    static void operator delete(void* p) noexcept { platform::delete_object(p); }
    static void operator delete(void* p, platform::BulkSlots*, std::size_t) noexcept { platform::delete_object(p); }

    // The invoice's first record of a type number (100 for 0100), else null.
    CSatz* FindSatz(int satzart) const;
    // The invoice's record i when 0 <= i < m_anzahlSaetze, else null.
    CSatz* GetSatz(int i) const;
    // m_betrag as an amount text, like FormatBetrag.
    std::string GetBetragText(char decimalSep, char thousandsSep) const;

    std::int32_t m_index;        // position in the file's invoice table, from 0
    std::int32_t m_nummer;       // running invoice number (index + 1)
    CSatzPosition m_pSaetze;     // the invoice's first record slot
    std::int32_t m_anzahlSaetze; // records of the invoice, set by the reader
    std::int32_t m_ersterSatz;   // index of the first record in the file
    std::int32_t m_betrag;       // amount in cents; -1 until the amount record is read
    std::int32_t m_betrag2;
    std::int32_t m_betrag3;
    std::int32_t m_betrag4;
    std::int32_t m_betrag5;
    std::int32_t m_waehrung; // currency code of the file
    std::string m_sysRechNr; // system invoice number of the record headers
    std::string m_text;      // invoice text, for example the patient's name
    std::int32_t m_kennzWert;
    std::int32_t m_anlagen; // attachments referenced
    std::int32_t m_zaehler;
    CAbrechnungsDatei* m_pDatei; // the file that holds the invoice, not owned
};

// A file's invoices, each owned once.
using CRechnungTabelle = std::vector<std::unique_ptr<CRechnung>>;
