#include "support/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Whether a regular file is at `path`: what a failure leaves as it was.
bool file_at(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A named pipe or a device: written into where it is, never replaced by a file.
bool is_stream(const std::string& path, bool& fifo) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  fifo = S_ISFIFO(st.st_mode);
  return fifo || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// Under a file-size limit a write past it raises SIGXFSZ, which ends the process by default and leaves the
// temporary file behind; ignored, the write fails with EFBIG and the file is removed as for any failure.
// Process-wide, since a signal's handling is; a handler someone else installed is kept.
void ignore_file_size_signal() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGXFSZ, SIG_IGN);
}

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomBytes = 3;

// `<folder>/<name>.<random hex>.part`, its name within the folder's limit: a name that would pass it is cut
// (at a character's start) to make room for the rest. The random part and O_EXCL keep it unique.
// ENAMETOOLONG when the name itself is past the limit: no file could ever take it.
int temporary_name(const std::string& replaced, std::string& out) {
  const auto slash = replaced.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : replaced.substr(0, slash + 1);
  std::string_view name =
      slash == std::string::npos ? std::string_view(replaced) : std::string_view(replaced).substr(slash + 1);
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  if (name.size() > max) return ENAMETOOLONG;
  const std::size_t added = 1 + 2 * kRandomBytes + kSuffix.size();
  if (name.size() + added > max) {
    std::size_t cut = max - added;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;  // not inside a character
    name = name.substr(0, cut);
  }
  out = replaced.substr(0, slash == std::string::npos ? 0 : slash + 1);
  out.append(name).append(".").append(hex_encode(random_bytes(kRandomBytes))).append(kSuffix);
  return 0;
}

}  // namespace

ReplacingFile::Error::Error(std::error_code code, const std::string& target, bool old_file_kept)
    : Error(code, target, code.message() + (old_file_kept ? " (the old file was kept)" : "")) {}

ReplacingFile::Error::Error(std::error_code code, const std::string& target, std::string detail)
    : std::system_error(code),
      detail_(std::move(detail)),
      text_("Could not write " + target + ": " + detail_) {}

void ReplacingFile::fail(int error) const {
  throw Error(std::error_code(error, std::generic_category()), target_, file_at(replaced_));
}

ReplacingFile::ReplacingFile(std::string target, mode_t mode) : target_(std::move(target)), mode_(mode) {
  ignore_file_size_signal();
  replaced_ = target_;
  if (const int error = follow_links(replaced_)) fail(error);
  if (bool fifo = false; is_stream(replaced_, fifo)) {
    open_pipe(fifo);
    return;
  }
  // O_EXCL under a random name: never another program's file, never one this program has open already.
  // Readable by the user alone until the commit gives it its mode: a file replacing a private one must
  // never be readable by others, not even while it is written.
  for (int attempt = 0;; ++attempt) {
    std::string temporary;
    if (const int error = temporary_name(replaced_, temporary)) fail(error);
    fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = std::move(temporary);
      return;
    }
    if (errno != EEXIST || attempt == 16) fail(errno);
  }
}

// Opened without waiting for a reader, so that a pipe nobody reads fails at once instead of holding the
// thread; the writes then wait for the reader as it drains the pipe.
void ReplacingFile::open_pipe(bool fifo) {
  fd_ = ::open(replaced_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0 && errno == ENXIO && fifo)
    throw Error(std::error_code(ENXIO, std::generic_category()), target_,
                std::string("nothing reads from this named pipe"));
  if (fd_ < 0) fail(errno);
  pipe_ = true;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(std::exchange(fd_, -1));
    fail(error);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : target_(std::move(o.target_)),
      replaced_(std::move(o.replaced_)),
      temporary_(std::exchange(o.temporary_, {})),
      mode_(o.mode_),
      fd_(std::exchange(o.fd_, -1)),
      pipe_(o.pipe_) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    replaced_ = std::move(o.replaced_);
    temporary_ = std::exchange(o.temporary_, {});
    mode_ = o.mode_;
    fd_ = std::exchange(o.fd_, -1);
    pipe_ = o.pipe_;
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
  if (!pipe_ && ::fsync(fd_) != 0) fail(errno);
}

void ReplacingFile::commit() {
  try {
    if (fd_ < 0) fail(EBADF);
    if (pipe_) {
      if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
      return;
    }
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
