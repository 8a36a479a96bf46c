#pragma once
// Directory listing, Windows-style wildcards, drive types, private temporary files, moves.

#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Windows file-name matching: '*' and '?' case-insensitively; "*.*" also matches names without a dot.
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when a pattern is a bare file-name pattern (no separator, no "..", no control character).
bool is_bare_pattern(std::string_view pattern);

// True when a text may be used as one path component (no separator, not "." or "..", no control char).
bool is_safe_path_component(std::string_view part);

struct DirEntry {
    std::string name;
    std::filesystem::path path;
    std::int64_t size = 0;
    std::int64_t creation_time_ns = 0; // statx birth time, else modification time
    std::int64_t write_time_ns = 0;
};

// Regular files of dir whose names match pattern, sorted by name (byte order). Links and
// special files are skipped. On failure returns an empty list and sets ec.
std::vector<DirEntry> list_files(const std::filesystem::path& dir, std::string_view pattern,
                                 std::error_code& ec);

enum class DriveType { unknown, no_root, removable, fixed, remote, cdrom, ramdisk };

// Kind of the medium that holds path (network file systems are remote, removable block devices removable).
DriveType drive_type(const std::filesystem::path& path);

// The user's private directory for temporary files (mode 0700, owned by the user, never /tmp);
// created on first use. Throws FileException when it cannot be made safe.
std::filesystem::path private_temp_dir();

// Creates one directory level unless it exists, and makes sure it is a real directory owned by
// the user with mode 0700; no symbolic link is followed. Throws FileException.
void make_private_dir(const std::filesystem::path& dir);

// Creates a new file exclusively in the private temporary directory; prefix and suffix
// frame a unique part. Returns the open file; throws FileException.
File create_private_temp_file(std::string_view prefix, std::string_view suffix = {});

// Moves a file. Without replace an existing target makes it fail (EEXIST), atomically.
// Across file systems the data is copied to the target and the source removed.
[[nodiscard]] bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                             std::error_code& ec);

// Copies a file's bytes to a new or replaced target (written beside it, then renamed).
[[nodiscard]] bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                             bool fail_if_exists, std::error_code& ec);

} // namespace platform
