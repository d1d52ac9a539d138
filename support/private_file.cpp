/*
 * Writes the text to a sibling file, flushes it and renames it over the target, so that opening
 * the target finds the old text or the new, never a part. A failed write, flush or rename removes
 * the sibling.
 */
#include "support/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

namespace {

bool write_whole(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return left == 0;
}

int open_private(const std::filesystem::path& file, int flags) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  ::chmod(file.parent_path().c_str(), 0700);
  int fd = ::open(file.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // The mode given to open applies only to a file it creates; a leftover one would keep its old
  // bits.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

}  // namespace

bool replace_private(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path next = file;
  next += ".new";
  int fd = open_private(next, O_TRUNC);
  if (fd < 0) return false;
  bool written = write_whole(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (written && ::rename(next.c_str(), file.c_str()) == 0) return true;
  ::unlink(next.c_str());
  return false;
}

}  // namespace qx
