#include "store/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "store/error.h"
#include "support/crypto.h"
#include "support/uuid.h"

namespace qx::store {
namespace {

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

constexpr const char* kTempInfix = ".tmp-";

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
// Writes the key to an anonymous file in the key's folder and links it into place: a process killed
// meanwhile leaves nothing behind, and a short key never becomes visible. Answers 0 or the error number,
// EEXIST when another start linked its key first, EOPNOTSUPP when the folder has no anonymous files.
int link_anonymous(const std::filesystem::path& path, const Bytes& fresh) {
  Fd fd(::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
  write_all(fd.get(), fresh.data(), fresh.size());
  if (::fsync(fd.get()) != 0) return errno;
  // Linking by the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno == ENOENT ? EOPNOTSUPP : errno;  // no /proc
  return 0;
}

// The same through a named temporary file, for folders without anonymous files. A start killed between
// creating and removing it leaves it behind: such files are removed at a later start once they are a minute
// old (a younger one may belong to a start under way).
int link_named(const std::filesystem::path& path, const Bytes& fresh) {
  const auto temp = path.parent_path() / (path.filename().string() + kTempInfix + uuid_v4());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw key_error(std::strerror(errno));
    write_all(fd.get(), fresh.data(), fresh.size());
    if (::fsync(fd.get()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      throw key_error(std::strerror(err));
    }
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  return linked == 0 ? 0 : link_errno;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + kTempInfix;
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code stat_ec;
    const auto written = it->last_write_time(stat_ec);
    if (!stat_ec && std::filesystem::file_time_type::clock::now() - written > std::chrono::minutes(1))
      std::filesystem::remove(it->path(), stat_ec);
  }
}

}  // namespace

std::array<std::uint8_t, 32> load_or_create_key(const std::filesystem::path& path) {
  remove_stale_temporaries(path);
  std::array<std::uint8_t, 32> key{};
  if (read_key(path, key)) return key;

  // Of two first starts racing, the second adopts the first one's key.
  const Bytes fresh = random_bytes(key.size());
  int failed = link_anonymous(path, fresh);
  if (failed == EOPNOTSUPP) failed = link_named(path, fresh);
  if (failed != 0 && failed != EEXIST) throw key_error(std::strerror(failed));
  if (failed == EEXIST) {
    if (!read_key(path, key)) throw key_error("vanished while being created");
    return key;
  }
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  std::memcpy(key.data(), fresh.data(), key.size());
  return key;
}

}  // namespace qx::store
