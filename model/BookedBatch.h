#pragma once
// The record of a booked batch while it is being marked as sent. It is written atomically into
// the billing directory's "Tmp" folder before the first file of the batch is moved or deleted,
// and deleted once every file is marked. A record that is still there when the directory is
// opened again (the client was killed, the session ended or the power failed while marking)
// is finished before any batch is looked for, so a booked batch is never sent a second time.
//
// Each step names a file by its name in the billing directory (never a path from elsewhere)
// and the size and modification time it had when the batch was booked: a new file that has
// since taken the same name is not touched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class BookedBatch {
public:
    enum class Step { toSent, remove, rename, removeWorkCopy, removeArchive };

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

    // Writes the record atomically (creating "Tmp" when missing). False when it cannot be
    // written, for example on a write-protected medium: marking then goes on without it.
    [[nodiscard]] bool Write();
    // Paths whose step is still to do: the file lies there as it did when it was booked.
    std::vector<std::string> Pending() const;
    // Does every pending step; returns the paths whose step failed.
    std::vector<std::string> Finish() const;
    // Deletes the record once nothing is pending, after the moves were made durable, and "Tmp"
    // with it when that is empty; true when it is gone (or was never written).
    bool Close();

    // Where the record of billingDir lies.
    static std::filesystem::path RecordPath(const std::string& billingDir);
    // Reads the record of billingDir into out; false when there is none. Throws CQuzException
    // -1 when one is there but cannot be read.
    static bool Load(const std::string& billingDir, BookedBatch& out);

    struct Entry {
        Step step;
        std::string name; // in the billing directory ("Tmp" for the archive, the private temporary directory
                          // for the work copy)
        std::string target;        // mark name of a rename
        std::uint64_t size = 0;    // of the file when it was booked
        std::uint64_t mtimeNs = 0; // its modification time, in ns since the epoch
    };
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    void Add(Step step, const std::string& path, std::string target = {});
    std::filesystem::path Source(const Entry& e) const;
    bool IsPending(const Entry& e) const;

    std::filesystem::path m_dir;
    std::vector<Entry> m_entries;
    bool m_written = false;
};

// Finishes the record an interrupted mark left in billingDir, if any, and removes half-written
// records. Throws CQuzException -1 naming the files that could not be marked: the directory
// must not be sent from until they are out of it.
void FinishBookedBatch(const std::string& billingDir);
