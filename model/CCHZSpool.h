#pragma once
// The send job of a CHZ batch: the oldest ".CHZ" file of the billing directory, uploaded as its
// work copy.

#include "model/CAbrechnungSpool.h"

#include <cstdint>
#include <string>

class CCHZSpool : public CAbrechnungSpool {
public:
    // Finds and reads the batch; an empty directory leaves the job empty. Raises CQuzException.
    CCHZSpool(const std::string& directory, bool currencyRequired, bool strict,
              platform::MessageTarget* owner);

    int GetStapelNr() override;
    std::string GetErstellDatum() override; // DD.MM.YYYY
    int GetLetzteStapelNr() override;

    std::int32_t m_stapelNr = -1;
    std::int32_t m_letzteStapelNr = -1;

protected:
    const char* TextKontext() const override { return "CCHZSpool"; }
    void AfterBooked() override;
};
