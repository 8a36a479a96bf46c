#pragma once
// The send job of a CHA batch: the whole billing directory, uploaded as one ZIP archive.

#include "model/CAbrechnungSpool.h"

#include <cstdint>
#include <string>
#include <vector>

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

    std::int32_t m_stapelNr = -1;

protected:
    const char* TextKontext() const override { return "CCHASpool"; }
    std::string BillingDir() const override;
    std::string BatchLabel() const override;                // the sender EAN and the number of invoices
    std::vector<std::string> ContentFiles() const override; // the good invoices, by content
    std::string BookingPrefix() const override;             // the sender EAN
    std::int64_t BookedStapelNr() override;                 // the stored count plus 1
    void RecordBooking(BookedBatch& record) override;       // the invoices into "Sent", the archive deleted
    std::vector<std::string> MarkBooked() override;

private:
    CCHADatei* Batch() const;
};
