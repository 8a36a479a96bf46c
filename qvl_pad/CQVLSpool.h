#pragma once
// The send job of a QVL batch: the oldest "M?????.001" file of the billing directory, checked and
// loaded with its fee reductions, uploaded as its work copy.

#include "model/CAbrechnungSpool.h"
#include "qvl_pad/QVLrzDatei.h"

#include <cstdint>
#include <string>

class CQVLSpool : public CAbrechnungSpool {
public:
    // Finds, prepares and loads the batch and reads the bookkeeping of its customer number; an
    // empty directory leaves the job empty. Raises CQuzException (and the record engine's
    // CSatzLayoutException for a record type without layout); nothing is marked or deleted then.
    CQVLSpool(const std::string& directory, std::int32_t waehrungPflicht, bool euroDefault,
              std::int32_t strict, platform::MessageTarget* owner);
    ~CQVLSpool() override;

    int GetStapelNr() override;
    std::string GetErstellDatum() override; // DD.MM.YYYY
    int GetLetzteStapelNr() override;

    // The loaded billing file; the job must hold one.
    QVLrzDatei& GetQVL();

    std::int32_t m_stapelNr = -1;
    std::int32_t m_letzteStapelNr = -1;

protected:
    void AfterBooked() override;
};
