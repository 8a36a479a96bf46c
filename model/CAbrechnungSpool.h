#pragma once
// The abstract send job: one billing directory, one billing-file kind, one batch to send.

#include "model/BookedBatch.h"
#include "model/CAbrechnungsDatei.h"
#include "net/CPostThreadParam.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CAbrechnungSpool {
public:
    CAbrechnungSpool() = default;
    CAbrechnungSpool(const CAbrechnungSpool&) = delete;
    CAbrechnungSpool& operator=(const CAbrechnungSpool&) = delete;

    // The virtual operations, in the order every kind relies on.
    virtual int GetStapelNr() = 0;             // batch number of the batch
    virtual std::string GetErstellDatum() = 0; // creation date as shown
    virtual int GetLetzteStapelNr() = 0;       // batch number of the last send, -1 without one
    virtual bool HasKontrollDatei();           // the delivery came with an INI control file
    virtual std::string GetKontrollDatei();    // its path; raises -1 for kinds without one
    virtual void CleanupSendFile();            // removes what the kind made for the upload
    // Copies source to its work copy "<name>.~RZ" (beside it, or in the private temporary
    // directory on a removable drive); work receives the copy's path. False when it failed.
    virtual bool CopyToWorkFile(const std::string& source, std::string& work);
    // Marks the sent file: deleted on a fixed drive (its work copy stays as the mark), renamed to
    // its work-copy name on a removable drive. Throws platform::FileException when a delete fails.
    virtual void MarkSent(const std::string& path);
    virtual ~CAbrechnungSpool();
    virtual bool IsEmpty();                    // nothing to send
    virtual std::string GetRechnungsDetails(); // invoice details text of the kind
    // Starts the upload; raises CQuzException -2 when there is nothing to send.
    virtual void Send();
    // Evaluates the finished upload and books a confirmed batch, in the one order every kind
    // keeps: the record of what is to be done (marks and bookkeeping), the marks, the
    // bookkeeping, the server's message. Each kind gives only what differs (the hooks below).
    virtual void OnSendDone();

    // Finds the oldest file matching pattern in directory (empty: the profile's billing
    // directory), makes its work copy and returns its path; empty when there is none.
    std::string OpenSpool(const std::string& directory, const std::string& pattern);
    // Whether path lies on a removable drive, into m_wechsellaufwerk.
    void CheckWechsellaufwerk(const std::string& path);
    // Billing directory followed by the name pattern.
    std::string GetSuchmuster() const;
    // The billing file's total, "(---)" without a billing file.
    std::string GetGesamtbetragText(char decimalSep, char thousandsSep) const;
    // The last send as DD.MM.YYYY HH:MM:SS; a value of another form is shown as stored.
    std::string GetLetzterVersandText() const;

    // Send operations every kind shares.
    // Starts the upload worker on m_param; false while an upload of this job still runs. Raises
    // CQuzException -2 when there is no file to send.
    bool StartPost();
    // Stops a running upload and waits once for the worker's end; its end message still comes.
    void CancelSend();
    // Asks before the batch goes out again while the server may have booked it already (it had
    // every byte, no answer came), known by its content. True when it may be sent: no such doubt,
    // or the user says so; the doubt then ends with this send's answer.
    bool ConfirmResend();
    // Full path or name of the send file; empty when there is none.
    std::string GetSendFileName(bool fullPath) const;
    // The upload URL of the billing file with the session id, every query value percent-encoded.
    std::string BuildUploadUrl() const;

    platform::MessageTarget* m_pOwner = nullptr; // the send dialog (borrowed)
    std::int32_t m_anzahlDateien = 0;
    std::unique_ptr<CAbrechnungsDatei> m_pDatei;
    std::string m_spoolDir; // ends in '/'
    std::string m_filter;
    platform::File* m_pSendFile = nullptr; // the billing file's opened file (borrowed)
    std::int32_t m_wechsellaufwerk = 0;
    std::string m_sendFilePath;
    std::string m_letzterVersand; // YYYYMMDD:HHMMSS
    std::string m_workFile;
    std::string m_uploadFile;
    std::int32_t m_rechnungen = 0;
    std::int32_t m_gesamtbetrag = 0;
    std::string m_erstellDatum;
    std::int32_t m_nichtbuchen = 0;
    std::string m_nextUrl;
    std::unique_ptr<std::thread> m_pThread; // the running upload worker
    CPostThreadParam m_param;

protected:
    // What the kinds give to the booking sequence.
    // The context whose texts the edition's catalogue may replace.
    virtual const char* TextKontext() const { return "CAbrechnungSpool"; }
    // The billing directory the batch lies in.
    virtual std::string BillingDir() const;
    // How the user knows the batch (the batch file's name).
    virtual std::string BatchLabel() const;
    // The files whose bytes the server receives as the batch: the upload file (CHA: its
    // invoices, which the archive packs anew at each start).
    virtual std::vector<std::string> ContentFiles() const;
    // What the server receives of this batch; computed once per job.
    const BatchContent& Content();
    // Prefix of the bookkeeping keys ":last_stapel" and ":last_send": the contract number text.
    virtual std::string BookingPrefix() const;
    // The last batch number to store: the batch's own number (PAD and CHA count on from the
    // stored one).
    virtual std::int64_t BookedStapelNr();
    // Adds the marks of the batch and the kind's bookkeeping to the record; base: the batch file
    // is deleted, or renamed and its work copy deleted on a removable drive.
    virtual void RecordBooking(BookedBatch& record);
    // Marks the booked batch; returns the files that could not be marked. Base: MarkSent on the
    // batch file.
    virtual std::vector<std::string> MarkBooked();
    // The kind's last step once the batch is booked and its message shown.
    virtual void AfterBooked() {}

    // Cancels a running upload and waits for its worker; a job whose billing file goes away first
    // calls it before it releases the file.
    void StopWorker();
    // The evaluation of a finished upload that every kind shares: clears the busy flag, tells the
    // user of a failure, an expired session or a missing success marker, keeps the server's
    // message for ShowSendOkText and stamps the send time. False when nothing may be booked.
    // `textKontext` names the kind whose texts the edition's catalogue may replace (the Swiss kinds
    // show theirs in the edition's language, the others keep the German texts).
    bool OnSendDoneCommon(const char* textKontext = "CAbrechnungSpool");
    // Shows the server's message kept by OnSendDoneCommon (none for "NOMSG"); the kinds call it
    // last, once the batch is booked and marked.
    void ShowSendOkText();
    // Clears the job's pointers to the billing file and closes it, at once after a send.
    void ReleaseDatei();
    std::string m_sendOkText;             // the server's message after "TN_SENDOK", until it is shown
    std::optional<BatchContent> m_inhalt; // Content(), once computed
    // The records of a doubt the user chose to send past: ended by this send's answer.
    std::vector<std::string> m_zweifel;
    // Tells the user that the batch was sent although these files could not be marked as sent.
    void ReportNotMarked(const std::vector<std::string>& files);
};

// Number of regular files matching pattern (a path whose last part holds the wildcards) and, in
// found, the full path of the oldest. Raises CQuzException -19 when the directory cannot be read.
int FindOldest(std::string& found, const std::string& pattern);

// Index of the entry with the smallest creation time; the first of equal ones. The list must not be empty.
std::size_t OldestEntry(const std::vector<platform::DirEntry>& entries);

// A value of the user's section "Abrechnungsversand"; def without an application object.
std::string GetVersandProfil(std::string_view key, std::string_view def);

// Writes a value of the user's section "Abrechnungsversand"; false without an application object
// or when the write was refused.
[[nodiscard]] bool WriteVersandProfil(std::string_view key, std::string_view value);

// The billing directory of the profile (default: the private temporary directory); empty when
// there is none.
std::string GetProfilSpoolDir();

// A date stored as YYYYMMDD shown as DD.MM.YYYY; the parts a shorter text lacks stay empty.
std::string TagMonatJahr(const std::string& yyyymmdd);

// The profile's name pattern of DDS-RZ deliveries; the default "RZ????.001" when it is missing
// or is no bare file-name pattern.
std::string GetDateiFilter();
