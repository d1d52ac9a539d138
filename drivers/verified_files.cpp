/*
 * Remembers which files matched an expected digest, in a map for this process and in a small text
 * record beside each file for later ones. known_verified asks the map first, then the record, and
 * copies a match from the record into the map. remember_verified fills both. The map is shared by
 * all threads and guarded by verified_mutex, which is released before a record is read or written.
 */
#include "drivers/verified_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

namespace qx::drivers {
namespace {

namespace fs = std::filesystem;

struct Verified {
  FileIdentity identity;
  std::string sha256;
};

// Hold this mutex for as long as the reference from verified_in_process, or an iterator into it,
// is in use; the function itself takes no lock.
std::mutex verified_mutex;
std::map<std::string, Verified>& verified_in_process() {
  static std::map<std::string, Verified> files;
  return files;
}

// known_verified compares this text whole with what the record holds, so changing the order, the
// separators or the final newline makes existing records stop matching and their files be digested
// again.
std::string record_text(const FileIdentity& id, const std::string& sha256) {
  std::ostringstream out;
  out << id.device << ' ' << id.inode << ' ' << id.size << ' ' << id.modified_s << ' ' << id.modified_ns
      << ' ' << id.changed_s << ' ' << id.changed_ns << ' ' << sha256 << '\n';
  return out.str();
}

// A folder only the user can enter and change: what lies in it was written by the user's own programs.
bool private_folder(const fs::path& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The record's text when the record is a regular file of the user's, in a private folder; empty otherwise.
std::string read_record(const fs::path& record) {
  if (!private_folder(record.parent_path())) return {};
  // O_NOFOLLOW refuses a record that is a symbolic link, and O_NONBLOCK keeps the open from
  // waiting on a FIFO before fstat can reject it.
  const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size < 512) {
    // The size check above leaves at most 511 bytes, so one read has room for the whole record.
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Writes the record whole or not at all: a temporary file of the user's alone, moved over the old record.
void write_record(const fs::path& record, const std::string& text) {
  if (!private_folder(record.parent_path())) return;
  // The temporary file lies in the record's own folder, so the rename stays on one file system and
  // replaces the old record in one step.
  std::string temporary = record.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), record.c_str()) != 0)
    ::unlink(temporary.c_str());
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

fs::path verified_record_path(const fs::path& path) {
  return path.parent_path() / (path.filename().string() + ".verified");
}

bool known_verified(const fs::path& path, const FileIdentity& identity, const std::string& sha256) {
  {
    std::lock_guard lock(verified_mutex);
    auto& files = verified_in_process();
    if (auto it = files.find(path.string()); it != files.end())
      if (it->second.identity == identity && it->second.sha256 == sha256) return true;
  }
  // An unreadable or refused record comes back empty, which differs from any record text and so
  // counts as not verified.
  if (read_record(verified_record_path(path)) != record_text(identity, sha256)) return false;
  std::lock_guard lock(verified_mutex);
  verified_in_process()[path.string()] = {identity, sha256};
  return true;
}

void remember_verified(const fs::path& path, const FileIdentity& identity, const std::string& sha256) {
  {
    std::lock_guard lock(verified_mutex);
    verified_in_process()[path.string()] = {identity, sha256};
  }
  // The map entry is already in place, so a record that fails to be written leaves this process's
  // answer unchanged.
  write_record(verified_record_path(path), record_text(identity, sha256));
}

}  // namespace qx::drivers
