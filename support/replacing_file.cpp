#include "support/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/crypto.h"
#include "support/hex.h"

namespace qx {
namespace {

[[noreturn]] void throw_errno(int error) {
  throw std::system_error(error, std::generic_category());
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target, mode_t mode) : target_(std::move(target)) {
  // O_EXCL under a random name: never another program's file, never one this program has open already.
  for (int attempt = 0;; ++attempt) {
    std::string temporary = target_ + "." + hex_encode(random_bytes(3)) + ".part";
    fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temporary_ = std::move(temporary);
      return;
    }
    if (errno != EEXIST || attempt == 16) throw_errno(errno);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : target_(std::move(o.target_)),
      temporary_(std::exchange(o.temporary_, {})),
      fd_(std::exchange(o.fd_, -1)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temporary_ = std::exchange(o.temporary_, {});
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
  if (fd_ < 0) throw_errno(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno);
    if (n == 0) throw_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacingFile::sync() {
  if (fd_ < 0) throw_errno(EBADF);
  if (::fsync(fd_) != 0) throw_errno(errno);
}

void ReplacingFile::commit() {
  try {
    sync();
    if (::close(std::exchange(fd_, -1)) != 0) throw_errno(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw_errno(errno);
    temporary_.clear();
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace qx
