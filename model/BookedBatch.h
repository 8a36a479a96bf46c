#pragma once
// The record of a booked batch while it is being marked as sent. It is written atomically into
// the billing directory's "Tmp" folder before the first file of the batch is moved or deleted,
// and deleted once every file is marked. A record that is still there when the directory is
// opened again (the client was killed, the session ended or the power failed while marking)
// is finished before any batch is looked for, so a booked batch is never sent a second time.
//
// Each step names a file by its name in the billing directory (never a path from elsewhere)
// and the size, modification time and digest it had when the batch was booked: a new file that
// has since taken the same name is not touched, while the booked file touched since is still
// marked. The record also holds the bookkeeping of the send (the values of the user's section
// "Abrechnungsversand" and the answer written into a control file of the billing directory), as
// final values, so that whoever finishes the batch writes them again without counting twice.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class BookedBatch {
public:
    enum class Step { toSent, remove, rename, removeWorkCopy, removeArchive, profile, ini };

    // Steps of marking a batch of billingDir, none yet.
    explicit BookedBatch(std::string billingDir);

    // An invoice of the billing directory that moves into "Sent".
    void MoveToSent(const std::string& path);
    // A batch file of the billing directory that is deleted (its work copy beside it is the mark).
    void Remove(const std::string& path);
    // A batch file of the billing directory that is renamed to markName (removable drives).
    void Rename(const std::string& path, const std::string& markName);
    // The work copy in the private temporary directory, deleted after a removable drive's rename.
    void RemoveWorkCopy(const std::string& path);
    // The upload archive in the billing directory's "Tmp" folder.
    void RemoveArchive(const std::string& path);

    // A value of the user's section "Abrechnungsversand" (only the keys of the last send).
    void Profile(const std::string& key, const std::string& value);
    // A value written into an INI file of the billing directory (the control file's answer). It
    // is written again only while the file is the booked one: unchanged since the booking, or
    // already holding one of the record's values.
    void Ini(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value);

    // Writes the record atomically (creating "Tmp" when missing). False when it cannot be
    // written, for example on a write-protected medium: marking then goes on without it.
    [[nodiscard]] bool Write();
    // Paths whose file step is still to do: the file lies there as it did when it was booked.
    std::vector<std::string> Pending() const;
    // Bookkeeping values not yet written, as "section/key" or "file [section] key".
    std::vector<std::string> PendingBookkeeping() const;
    // Does every pending file step; returns the paths whose step failed.
    std::vector<std::string> Finish() const;
    // Writes every pending bookkeeping value; returns those that could not be written.
    std::vector<std::string> Bookkeeping() const;
    // Deletes the record once nothing is pending, after the moves were made durable, and "Tmp"
    // with it when that is empty; true when it is gone (or was never written).
    [[nodiscard]] bool Close();
    // Forgets a record that could not be written: Close then has nothing to delete.
    void Forget() { m_written = false; }

    // Where the record of billingDir lies.
    static std::filesystem::path RecordPath(const std::string& billingDir);
    // Reads the record of billingDir into out; false when there is none. Throws CQuzException
    // -1 when one is there but cannot be read.
    static bool Load(const std::string& billingDir, BookedBatch& out);

    struct Entry {
        Step step = Step::toSent;
        std::string name{};        // in the billing directory ("Tmp" for the archive, the private temporary
                                   // directory for the work copy)
        std::string target{};      // mark name of a rename
        std::uint64_t size = 0;    // of the file when it was booked
        std::uint64_t mtimeNs = 0; // its modification time, in ns since the epoch
        std::string key{};         // bookkeeping: the value's key (the section of an INI value is target)
        std::string value{};       // bookkeeping: the value
        // Of the file's bytes, hex: a touched file of the same bytes is still the booked one.
        std::string digest{};
    };
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    void Add(Step step, const std::string& path, std::string target = {});
    std::filesystem::path Source(const Entry& e) const;
    bool IsPending(const Entry& e) const;
    bool IsFileStep(const Entry& e) const { return e.step != Step::profile && e.step != Step::ini; }
    bool IniIsBooked(const Entry& e) const;

    std::filesystem::path m_dir;
    std::vector<Entry> m_entries;
    bool m_written = false;
};

// Finishes the record an interrupted mark left in billingDir, if any (its marks, then its
// bookkeeping), and removes half-written records. Throws CQuzException -1 naming the files that
// could not be marked, or the values that could not be written: the directory must not be sent
// from until that is mended.
void FinishBookedBatch(const std::string& billingDir);

// What the server receives of a batch, by which a batch in doubt is known again whatever became
// of its files since (touched, copied to another name, moved away and back): its kind letters,
// its customer (the contract number, for CHA the sender EAN), its batch number where the kind
// has one (-1 otherwise) and the SHA-256 digests of its content.
struct BatchContent {
    std::string kind;
    std::string customer;
    std::int64_t stapel = -1;
    std::vector<std::string> parts{}; // hex digest of each file's bytes, sorted; empty when unreadable
    std::string digest{};             // of the whole: the one part, or the digest of the sorted parts

    // Fills parts and digest from the files' bytes; neither the files' names nor their order
    // count. Throws platform::FileException when a file cannot be read.
    void Digest(const std::vector<std::string>& files);
    // The same bytes.
    bool SameBytes(const BatchContent& o) const {
        return kind == o.kind && !digest.empty() && digest == o.digest;
    }
    // The same batch with other bytes, or these: the same kind and customer, and the same batch
    // number, or for a kind without one (CHA) a file of the same bytes.
    bool SameBatch(const BatchContent& o) const;
};
// The record of a batch whose every byte reached the server while no answer has come yet: the
// server may have booked it. It lies in the billing directory's "Tmp" folder from the moment the
// server has acknowledged the last byte until a confirming answer or a whole refusal of that
// batch ends it, also while the batch's files are away; while it is there, the batch is not sent
// again without asking.
struct UnansweredBatch {
    std::string label;                  // how the user knows the batch
    std::string time;                   // when the server had its last byte, as shown (DD.MM.YYYY HH:MM:SS)
    bool changed = false;               // the batch found has other bytes than the one in doubt
    std::vector<std::string> records{}; // the records that name the batch found

    // Writes the record of the batch with the current time, replacing an earlier one of the same
    // content. False when the medium takes no file.
    [[nodiscard]] static bool Write(const std::string& billingDir, const std::string& label,
                                    const BatchContent& content);
    // The doubt about content: records of the same content, else of the same batch with other
    // bytes (changed). False when there is none.
    static bool Find(const std::string& billingDir, const BatchContent& content, UnansweredBatch& out);
    // Deletes the record of exactly this content; false when it stays.
    [[nodiscard]] static bool Remove(const std::string& billingDir, const BatchContent& content);
    // Deletes the given records (as Find named them); false when one stays.
    [[nodiscard]] static bool RemoveRecords(const std::vector<std::string>& records);
};
