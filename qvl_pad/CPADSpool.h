#pragma once
// The send job of a PAD batch: the oldest "PV??????.DAT" file of the billing directory, copied to
// a work copy whose name carries the next batch counter, loaded with the 6a and Ost reductions
// the settings ask for, and uploaded as that work copy.

#include "model/CAbrechnungSpool.h"
#include "qvl_pad/CPADDatei.h"

#include <cstdint>
#include <string>

struct COstabschlagTabelle;

class CPADSpool : public CAbrechnungSpool {
public:
    // Finds, copies, prepares and loads the batch and reads the last send time of its customer
    // number; an empty directory leaves the job empty. ostTabelle is borrowed and must outlive the
    // job. Raises CQuzException; nothing is marked or deleted then.
    CPADSpool(const std::string& directory, std::int32_t waehrungPflicht, bool euroDefault,
              COstabschlagTabelle* ostTabelle, double prozent6a, std::int32_t strict,
              platform::MessageTarget* owner);
    ~CPADSpool() override;

    int GetStapelNr() override;             // -1
    std::string GetErstellDatum() override; // DD.MM.YYYY
    // The stored last batch number of the customer, read at every call (0 without one).
    int GetLetzteStapelNr() override;
    // Beside the source as "<name>_<counter>.~RZ", the counter being the last batch number stored
    // for the name's six digits plus 1 (modulo 1000); on a removable drive "<name>.~RZ" in the
    // private temporary directory. Written under a fresh name and renamed into place.
    bool CopyToWorkFile(const std::string& source, std::string& work) override;
    // The reductions that the total reflects.
    std::string GetRechnungsDetails() override;

    // The loaded billing file; the job must hold one.
    CPADDatei& GetPAD();

    COstabschlagTabelle* m_pOstTabelle = nullptr; // the send dialog's, not owned
    double m_prozent6a = 0.0;
    std::string m_vertragsNr; // the batch's contract number, kept past the send
    std::int32_t m_anzahl6a = 0;

protected:
    std::string BookingPrefix() const override;
    std::int64_t BookedStapelNr() override; // the stored count plus 1
};
