#pragma once
// RAII file handle on POSIX descriptors, standing in for the framework's file object.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A failed file operation: what failed, the file's path and the OS error number (errno).
class FileException : public std::exception {
public:
    enum Cause { none = 0, generic, fileNotFound, badPath, accessDenied, endOfFile, diskFull, hardIO };

    FileException(Cause cause, int osError, std::string fileName);
    const char* what() const noexcept override { return m_what.c_str(); }

    Cause m_cause;
    int m_lOsError;            // errno of the failing call
    std::string m_strFileName; // path as given to the operation

private:
    std::string m_what;
};

// Maps an errno value to the cause the framework would report for it.
FileException::Cause cause_from_errno(int err);

struct FileStatus {
    std::int64_t size = 0;
    std::int64_t creation_time_ns = 0; // birth time where the file system keeps one, else mtime
    std::int64_t write_time_ns = 0;
    bool regular = false;
};

class File {
public:
    enum class Mode {
        read,             // existing file, read only
        read_write,       // existing file, read and write
        create,           // create or truncate, read and write
        create_exclusive, // create a new file; fails when the name exists; never follows a link
    };

    File() = default;
    // Opens without waiting for a peer and keeps only a regular file: a directory raises EISDIR,
    // a FIFO, socket or device ENXIO. Throws FileException.
    File(const std::filesystem::path& path, Mode mode);
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; } // full path as opened
    std::string name() const;                          // last path component

    std::int64_t size() const; // throws FileException
    FileStatus status() const; // throws FileException
    // Reads up to n bytes at offset; returns the count read (short only at end of file).
    std::size_t read_at(std::int64_t offset, void* buf, std::size_t n) const; // throws FileException
    std::size_t read(void* buf, std::size_t n);                               // sequential; throws
    void write(const void* buf, std::size_t n);                               // sequential; throws
    std::int64_t seek(std::int64_t offset, int whence = SEEK_SET);            // throws
    void sync();                                                              // fsync; throws
    void close() noexcept;

private:
    int m_fd = -1;
    std::string m_path;
};

// Reads a whole file into memory; throws FileException.
std::string read_file(const std::filesystem::path& path);

// Replaces (or creates) a file with the given content: written to a temporary name beside
// it, synced and renamed into place, so a crash leaves either the old or the new file whole.
// The file keeps the access rights of the one it replaces; a new file gets new_mode.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       unsigned new_mode = 0600); // throws FileException

// Status of a path without following a final symbolic link; false when it does not exist.
bool stat_path(const std::filesystem::path& path, FileStatus& out);

// The German text a user knows for a system error number (errno); empty when there is none.
// Never the C library's own English text.
std::string system_error_text(int code);

} // namespace platform
