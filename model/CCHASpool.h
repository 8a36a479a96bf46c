#pragma once
// The send job of a CHA batch: the whole billing directory, uploaded as one ZIP archive.

#include "model/CAbrechnungSpool.h"

#include <cstdint>
#include <string>

class CCHADatei;

class CCHASpool : public CAbrechnungSpool {
public:
    // Reads and packs the batch (CCHADatei); makes no work copy. Raises CQuzException and
    // platform::FileException as the batch does.
    CCHASpool(const std::string& directory, bool currencyRequired, bool strict,
              platform::MessageTarget* owner);

    int GetStapelNr() override;
    std::string GetErstellDatum() override;
    int GetLetzteStapelNr() override;                // stored under the sender EAN, 0 for a new one
    void CleanupSendFile() override;                 // closes and deletes the upload archive
    void MarkSent(const std::string& path) override; // moves the invoices into "Sent"; path is not used
    bool IsEmpty() override;                         // no good invoice
    void Send() override;
    void OnSendDone() override;

    std::int32_t m_stapelNr = -1;

private:
    CCHADatei* Batch() const;
};
