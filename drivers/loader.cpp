#include "drivers/loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "drivers/driver_error.h"
#include "drivers/verified_files.h"
#include "net/http_client.h"
#include "net/http_summary.h"
#include "support/async_mutex.h"
#include "support/crypto.h"
#include "support/hex.h"
#include "support/timeout.h"

#ifndef QX_DRIVER_ORIGIN
#define QX_DRIVER_ORIGIN ""
#endif

namespace qx::drivers {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Serialises loads of one name; entries are never removed.
std::shared_ptr<AsyncMutex> load_lock(const std::string& name) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<AsyncMutex>> locks;
  std::lock_guard guard(map_mutex);
  auto& lock = locks[name];
  if (!lock) lock = std::make_shared<AsyncMutex>();
  return lock;
}

const DriverFile& find_file(const DriverManifest& manifest, const std::string& name) {
  for (const auto& file : manifest) {
    if (file.name == name) return file;
  }
  throw DriverError::library("no driver named " + name + " in this build");
}

std::string hex_digest(Sha256& hash) {
  const Sha256Digest digest = hash.finish();
  return hex_encode(digest);
}

// The digest of what `fd` holds from its start, read in 64 KiB blocks.
std::string digest_of(int fd) {
  Sha256 hash;
  std::array<std::uint8_t, 65536> block;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DriverError::io_errno(errno);
    }
    if (n == 0) break;
    hash.update(std::span(block.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
  return hex_digest(hash);
}

// The driver file, opened for the dynamic loader when it is ours, safe, and holds what the manifest says
// (digested unless a file of the same identity was found to hold it before); an empty Fd when it is missing
// or holds something else (it is then fetched again).
Fd open_checked(const fs::path& path, const DriverFile& file) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return Fd();
    if (errno == ELOOP) throw DriverError::library("refusing " + path.string() + ": it is a symbolic link");
    throw DriverError::io_errno(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw DriverError::io_errno(errno);
  if (!S_ISREG(st.st_mode)) throw DriverError::library("refusing " + path.string() + ": not a regular file");
  if (st.st_uid != ::geteuid())
    throw DriverError::library("refusing " + path.string() + ": owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    throw DriverError::library("refusing " + path.string() + ": writable by other users");
  }
  if (static_cast<std::uint64_t>(st.st_size) != file.size) return Fd();
  const FileIdentity identity = identity_of(st);
  if (known_verified(path, identity, file.sha256)) return fd;
  if (digest_of(fd.get()) != file.sha256) return Fd();
  // Vouched for only when the file did not change while it was read.
  struct stat after {};
  if (::fstat(fd.get(), &after) == 0 && identity_of(after) == identity) {
    remember_verified(path, identity, file.sha256);
  }
  return fd;
}

// The dynamic loader hands back an already loaded object whose name equals the path it is given, and
// descriptor numbers are reused, so every load gets a name of its own: the load's number is spelled in the
// path's separators ("//" for a 0 bit, "/./" for a 1), which the kernel reads as one "/" each.
std::string unique_fd_path(int fd) {
  static std::atomic<std::uint64_t> loads{0};
  std::uint64_t n = loads.fetch_add(1);
  std::string path = "/proc/self/fd";
  do {
    path += (n & 1) ? "/./" : "//";
    n >>= 1;
  } while (n);
  return path + std::to_string(fd);
}

// RTLD_NODELETE: a driver library stays loaded for the life of the process, and dlclose only drops its
// count. An engine leaves code of its own to run after its last connection has closed: the DuckDB engine's
// allocator ends each thread's cache in a thread-exit handler (a pthread key destructor), so a thread that
// ever called into it would jump into unmapped memory when it ends after an unload.
void* dlopen_fd(const Fd& fd) {
  const std::string path = unique_fd_path(fd.get());
  dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* text = dlerror();
    throw DriverError::library(text ? text : "dlopen failed, but system did not report the error");
  }
  return handle;
}

void make_private_folder(const fs::path& folder) {
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) throw DriverError::io_errno(errno);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw DriverError::io_errno(errno);
  if (!S_ISDIR(st.st_mode)) throw DriverError::io_errno(ENOTDIR);
}

// A temporary file of our own beside the final one: created exclusively, readable by us alone, removed
// unless it was moved into place.
class PartFile {
 public:
  PartFile(const fs::path& folder, const DriverFile& file) {
    const Bytes salt = random_bytes(8);
    path_ = folder / ("." + driver_file_name(file) + "." + hex_encode(salt) + ".part");
    fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) throw DriverError::io_errno(errno);
  }
  ~PartFile() {
    if (!kept_) ::unlink(path_.c_str());
  }

  // Writes one piece; false once the file would grow past `limit` bytes.
  bool write(std::string_view piece, std::uint64_t limit) {
    if (written_ + piece.size() > limit) return false;
    hash_.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw DriverError::io_errno(errno);
      if (n == 0) throw DriverError::io("failed to write whole buffer");
      piece.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Moves the file into place when it is whole and its digest matches; otherwise it is dropped.
  void finish(const fs::path& dest, const DriverFile& file) {
    if (written_ != file.size || hex_digest(hash_) != file.sha256) throw DriverError::checksum();
    if (::fsync(fd_.get()) != 0) throw DriverError::io_errno(errno);
    fd_ = Fd();
    if (::rename(path_.c_str(), dest.c_str()) != 0) throw DriverError::io_errno(errno);
    kept_ = true;
  }

 private:
  fs::path path_;
  Fd fd_;
  Sha256 hash_;
  std::uint64_t written_ = 0;
  bool kept_ = false;
};

void copy_from_tree(const std::string& root, const DriverFile& file, PartFile& part) {
  const std::string source = root + driver_download_path(file);
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw DriverError::io_errno(errno);
  std::array<char, 65536> block;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw DriverError::io_errno(errno);
    if (n == 0) return;
    if (!part.write(std::string_view(block.data(), static_cast<std::size_t>(n)), file.size)) {
      throw DriverError::checksum();
    }
  }
}

asio::awaitable<void> download(const LoaderSettings& settings, const DriverFile& file, PartFile& part) {
  const std::string url = settings.origin + driver_download_path(file);
  net::HttpClientOptions options;
  options.trusted_roots_pem = settings.trusted_roots_pem;
  options.reuse_connections = false;
  try {
    net::HttpClient client(co_await asio::this_coro::executor, std::move(options));
    net::HttpRequest request;
    request.url = url;
    auto sending = client.send(std::move(request));
    auto response = co_await with_timeout(std::move(sending), settings.idle_limit);
    if (!response.success()) throw DriverError::status(response.status(), url);
    for (;;) {
      auto reading = response.chunk();
      auto piece = co_await with_timeout(std::move(reading), settings.idle_limit);
      if (!piece) co_return;
      if (!part.write(*piece, file.size)) throw DriverError::checksum();
    }
  } catch (const net::HttpError& e) {
    throw DriverError::http(net::http_failure_summary(e));
  } catch (const TimedOut&) {
    throw DriverError::http(net::http_failure_summary(
        net::HttpError(net::HttpErrorKind::Body, {std::make_exception_ptr(TimedOut())}, url)
            .mark_timed_out()));
  }
}

// Which file could not be fetched from where, and how the user can put it in place by hand: open_checked
// takes any file at `dest` that is theirs, closed to others' writes and of the manifest's size and digest.
std::string fetch_advice(const LoaderSettings& settings, const DriverFile& file, const fs::path& dest) {
  std::string shown = driver_display_name(file);
  shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  const std::string download = driver_download_path(file);
  return shown + " (" + download.substr(download.rfind('/') + 1) + ", " + std::to_string(file.size) +
         " bytes, SHA-256 " + file.sha256 + ") could not be fetched from " + settings.origin +
         ". To use it without fetching, put that file at " + dest.string() +
         ", owned by you and writable by you alone, and connect again.";
}

asio::awaitable<Fd> fetch(const LoaderSettings& settings, const DriverFile& file, const fs::path& dest) {
  const bool from_tree = settings.origin.starts_with("file://");
  if (!from_tree && !settings.origin.starts_with("https://")) {
    throw DriverError::library("the driver origin must be an https:// or file:// address");
  }
  make_private_folder(settings.folder);
  PartFile part(settings.folder, file);
  std::optional<DriverError> failed;
  try {
    if (from_tree) {
      copy_from_tree(settings.origin.substr(7), file, part);
    } else {
      auto downloading = download(settings, file, part);
      co_await std::move(downloading);
    }
  } catch (const DriverError& e) {
    // A digest that does not match is the origin's fault, not a file the user can bring.
    if (e.kind() == DriverErrorKind::Checksum) throw;
    failed = e.with_advice(fetch_advice(settings, file, dest));
  }
  if (failed) throw *failed;
  part.finish(dest, file);
  Fd fd = open_checked(dest, file);
  if (!fd) throw DriverError::checksum();  // replaced under our feet
  co_return std::move(fd);
}

asio::awaitable<void*> open_one(const LoaderSettings& settings, const DriverFile& file) {
  const fs::path path = settings.folder / driver_file_name(file);
  Fd fd = open_checked(path, file);
  if (!fd) {
    auto fetching = fetch(settings, file, path);
    fd = co_await std::move(fetching);
  }
  co_return dlopen_fd(fd);
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

LoaderSettings default_loader_settings() {
  LoaderSettings settings;
  settings.manifest = built_in_driver_manifest();
  settings.origin = env_or_empty("QX_DRIVER_ORIGIN");
  if (settings.origin.empty()) settings.origin = QX_DRIVER_ORIGIN;
  while (settings.origin.ends_with('/')) settings.origin.pop_back();
  fs::path data = env_or_empty("XDG_DATA_HOME");
  if (data.empty() || data.is_relative()) {
    std::string home = env_or_empty("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) throw DriverError::io("App data directory not found");
    data = fs::path(home) / ".local" / "share";
  }
  settings.folder = data / "app.quarnetix.desktop" / "drivers";
  return settings;
}

asio::awaitable<DriverLibrary> load_driver_library(std::string name, LoaderSettings settings) {
  auto mutex = load_lock(name);
  auto locking = mutex->lock();
  AsyncLock lock = co_await std::move(locking);
  const DriverFile& file = find_file(settings.manifest, name);
  auto library = std::make_shared<LoadedLibrary>();
  if (!file.needs.empty()) {
    auto opening = open_one(settings, find_file(settings.manifest, file.needs));
    library->needed.push_back(co_await std::move(opening));
  }
  auto opening = open_one(settings, file);
  library->handle = co_await std::move(opening);
  co_return library;
}

asio::awaitable<DriverLibrary> load_driver_library(std::string name) {
  auto loading = load_driver_library(std::move(name), default_loader_settings());
  co_return co_await std::move(loading);
}

}  // namespace qx::drivers
