/*
 * Loads a 32-byte key from a file, or creates and stores one when the file does not exist yet.
 * Reading is tried first; if nothing is there, random bytes go to a temporary file, are synced,
 * and get the final name through a hard link. That link settles races, since it fails when the
 * name is taken, and the loser then reads the winner's key. An existing file of the wrong length
 * is an error and is not replaced.
 */
#include "client-store/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client-store/error.h"
#include "support/crypto.h"
#include "support/uuid.h"

namespace qx::store {
namespace {

// Owns one descriptor and closes it on every way out, throws included. Copying is off because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

StoreError key_error(const std::string& what) {
  return io_error("key file " + std::string(kKeyFileName) + ": " + what);
}

// Answers false when the file does not exist.
bool read_key(const std::filesystem::path& path, std::array<std::uint8_t, 32>& key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    throw key_error(std::strerror(errno));
  }
  // One byte more than a key, so a file that is too long shows: a 40-byte file stops at 33 and is
  // refused.
  std::uint8_t buffer[33];
  std::size_t total = 0;
  while (total < sizeof buffer) {
    ssize_t n = ::read(fd.get(), buffer + total, sizeof buffer - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw key_error(std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total != key.size()) throw key_error("holds " + std::to_string(total) + " bytes, expected 32");
  std::memcpy(key.data(), buffer, key.size());
  return true;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw key_error(std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::array<std::uint8_t, 32> load_or_create_key(const std::filesystem::path& path) {
  std::array<std::uint8_t, 32> key{};
  if (read_key(path, key)) return key;

  // Written whole to a private temporary name, then linked into place: a crash never leaves a short key,
  // and of two first starts racing, the second adopts the first one's key.
  const Bytes fresh = random_bytes(key.size());
  // The same folder is used because a hard link cannot cross file systems.
  const auto temp = path.parent_path() / (path.filename().string() + ".tmp-" + uuid_v4());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw key_error(std::strerror(errno));
    // The content must reach the disk before the name does.
    write_all(fd.get(), fresh.data(), fresh.size());
    if (::fsync(fd.get()) != 0) {
      // Saved first, because unlink may change errno.
      int err = errno;
      ::unlink(temp.c_str());
      throw key_error(std::strerror(err));
    }
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) throw key_error(std::strerror(link_errno));
  if (linked != 0) {
    if (!read_key(path, key)) throw key_error("vanished while being created");
    return key;
  }
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncs the folder so the new name survives a power cut; a failure here is ignored.
  if (dir.get() >= 0) ::fsync(dir.get());
  std::memcpy(key.data(), fresh.data(), key.size());
  return key;
}

}  // namespace qx::store
