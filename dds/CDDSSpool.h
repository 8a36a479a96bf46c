#pragma once
// The send job of DDS-RZ deliveries: the oldest DDS-RZ file of the billing directory (deciphered
// first when it is a VDDS delivery), or the batch named by an INI control file "tnvlabr.ini" in
// that directory, fully loaded; the work copy or the attachment container is what is uploaded.

#include "model/CAbrechnungSpool.h"

#include <cstdint>
#include <string>

class CDDSSpool : public CAbrechnungSpool {
public:
    // Finds and loads the batch; a directory without one leaves the job empty, as does a control
    // file whose batch was sent already. currencyRequired and strict go to the billing file;
    // dialogFlag set binds the attachments of a control file by name and reference. Raises
    // CQuzException; the errors of a control-file delivery carry the control-file mark (0xCCCC in
    // the high half of the code, the control file as context) after its status was written.
    CDDSSpool(int currencyRequired, const std::string& directory, int strict, unsigned char dialogFlag,
              platform::MessageTarget* owner);

    int GetStapelNr() override;
    std::string GetErstellDatum() override; // DD.MM.YYYY
    int GetLetzteStapelNr() override;
    bool HasKontrollDatei() override;
    std::string GetKontrollDatei() override;
    // The work copy "<name>.~RZ" beside the source; a VDDS delivery is deciphered in place first
    // (the delivery kept aside under "<name>_<time>_VDDSenc").
    bool CopyToWorkFile(const std::string& source, std::string& work) override;

    // The file to load: the oldest file matching filter in directory (empty: the profile's billing
    // directory), or the control file beside it when that file is not of interface "02" or there
    // is none. Empty when neither exists.
    std::string FindSpoolFile(const std::string& directory, const std::string& filter);

    std::int32_t m_stapelNr = -1;
    bool m_entschluesselt = false; // this job deciphered a VDDS delivery
    unsigned char m_dialogFlag = 0;
    std::int32_t m_letzteStapelNr = -1;
    std::int32_t m_hatKontrollDatei = 0;
    std::string m_kontrollDatei;

protected:
    // A confirmed upload books, besides the base's values, the control file's answer: the batch
    // marked as sent in it and status 0.
    void RecordBooking(BookedBatch& record) override;
    // The attachments' side INIs renamed to "*.~NI", the work copy made again beside a control
    // file's batch, the batch files removed.
    std::vector<std::string> MarkBooked() override;
    // Raises the failed work copy once the batch is booked.
    void AfterBooked() override;

private:
    std::string m_arbeitskopieFehlt; // the work copy that could not be made again
};
