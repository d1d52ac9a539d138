#include "support/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "support/crypto.h"
#include "support/hex.h"

namespace qx {
namespace {

// The process's umask, read without changing it (umask(2) can only be read by setting it, which would race
// with other threads creating files). Linux shows it in /proc since 4.7.
mode_t current_umask() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}

// Moves `path` to the file it leads to through symbolic links (the path itself when it is none). Answers 0,
// or the errno: ELOOP past 40 links, EISDIR when it is a folder.
int follow_links(std::string& path) {
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;  // a new file, or a link to one
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (links == 40) return ELOOP;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == link.size()) return ENAMETOOLONG;  // grew since the lstat
    link.resize(static_cast<std::size_t>(n));
    if (link.starts_with('/')) {
      path = std::move(link);
    } else {
      const auto slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
  }
}

// Whether a file (not a folder) is at `path`: what a failure leaves as it was.
bool file_at(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

ReplacingFile::Error::Error(std::error_code code, const std::string& target, bool old_file_kept)
    : std::system_error(code),
      detail_(code.message() + (old_file_kept ? " (the old file was kept)" : "")),
      text_("Could not write " + target + ": " + detail_) {}

void ReplacingFile::fail(int error) const {
  throw Error(std::error_code(error, std::generic_category()), target_, file_at(replaced_));
}

ReplacingFile::ReplacingFile(std::string target, mode_t mode) : target_(std::move(target)), mode_(mode) {
  replaced_ = target_;
  if (const int error = follow_links(replaced_)) fail(error);
  // O_EXCL under a random name: never another program's file, never one this program has open already.
  // Readable by the user alone until the commit gives it its mode: a file replacing a private one must
  // never be readable by others, not even while it is written.
  for (int attempt = 0;; ++attempt) {
    std::string temporary = replaced_ + "." + hex_encode(random_bytes(3)) + ".part";
    fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = std::move(temporary);
      return;
    }
    if (errno != EEXIST || attempt == 16) fail(errno);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : target_(std::move(o.target_)),
      replaced_(std::move(o.replaced_)),
      temporary_(std::exchange(o.temporary_, {})),
      mode_(o.mode_),
      fd_(std::exchange(o.fd_, -1)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    replaced_ = std::move(o.replaced_);
    temporary_ = std::exchange(o.temporary_, {});
    mode_ = o.mode_;
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() {
  discard();
}

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

void ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) fail(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) fail(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacingFile::sync() {
  if (fd_ < 0) fail(EBADF);
  if (::fsync(fd_) != 0) fail(errno);
}

void ReplacingFile::commit() {
  try {
    if (fd_ < 0) fail(EBADF);
    // The replaced file's permission bits as they are now; a new file's from the mode asked for.
    struct stat st {};
    const mode_t bits =
        ::stat(replaced_.c_str(), &st) == 0 ? (st.st_mode & 0777) : (mode_ & 0777 & ~current_umask());
    if (::fchmod(fd_, bits) != 0) fail(errno);
    // The data and the mode reach the disk before the name does: a crash never leaves the chosen name on a
    // file whose bytes are not there yet.
    sync();
    if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
    if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) fail(errno);
    temporary_.clear();
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace qx
