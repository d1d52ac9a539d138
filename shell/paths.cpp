/*
 * Finds the data folder from the environment, creates it, and replaces files so that a failed
 * write leaves the old content in place. Both writers fill a separate file first and move it over
 * the target only when it is complete, handing back an error text or nothing.
 */
#include "shell/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/replacing_file.h"

namespace qx::shell {
namespace {

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // write may take fewer bytes than asked, so the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over and HOME is tried instead.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kAppId;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / kAppId;
  return std::nullopt;
}

void ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  // The parents are created with the default mode; just the last folder is made with 0700, and one
  // that already exists keeps its mode.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  auto error = write_all(fd, bytes);
  // The bytes must be on disk before the rename, or a crash could leave the final name on
  // incomplete content. Each step is skipped once an error is set, so the first error is the one
  // returned.
  if (!error && ::fsync(fd) != 0) error = errno_text(errno);
  // close runs even after an error, so the descriptor is not leaked.
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno_text(errno);
  if (error) ::unlink(temp.c_str());
  return error;
}

std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  try {
    ReplacingFile file(path.string(), 0600);
    file.write(bytes);
    file.commit();
    return std::nullopt;
  } catch (const ReplacingFile::Error& e) {
    return e.what();
  }
}

}  // namespace qx::shell
