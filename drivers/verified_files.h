#pragma once
// Which driver files were found to hold their expected digest, so that a file is digested once per process
// and file identity rather than on every load. Across processes a record beside each file (kept only in a
// folder that is the user's own and closed to others) vouches for it while the file's device, inode, size,
// modification and change times are all unchanged; any write, truncation, replacement or touch changes one
// of them, and the file is then digested again.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qx::drivers {

struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);

// True when the file at `path` with this identity was found to hold `sha256`: earlier in this process, or
// per its record in the folder.
bool known_verified(const std::filesystem::path& path, const FileIdentity& identity,
                    const std::string& sha256);

// Notes that the file at `path` with this identity holds `sha256`, in this process and in its record (when
// the folder is private; a record that cannot be written only costs a digest later).
void remember_verified(const std::filesystem::path& path, const FileIdentity& identity,
                       const std::string& sha256);

// The record of the file at `path`: "<file name>.verified" beside it.
std::filesystem::path verified_record_path(const std::filesystem::path& path);

}  // namespace qx::drivers
