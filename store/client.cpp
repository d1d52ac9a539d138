#include "store/client.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "store/key_file.h"

namespace qx::store {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Creates the folder and its missing parents for this user alone. A failure is left for the open to report.
void make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// SQLite gives its journal the database file's mode, so a 0600 data.db keeps every file private.
void create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Client open_client_store(Runtime& runtime, const std::filesystem::path& folder) {
  make_private_folders(folder);
  const auto path = folder / "data.db";
  create_private_file(path);
  Database db(path.string(), kOpenFlags);
  db.exec_batch(kSchemaScript);
  SealingKey key = load_or_create_key(folder / kKeyFileName);
  return Client(std::make_shared<Client::State>(runtime, std::move(db), key));
}

std::filesystem::path default_data_folder() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && *env) {
      home = env;
    } else {
      struct passwd pw {};
      struct passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) home = found->pw_dir;
    }
    base = home / ".local" / "share";
  }
  return base / "app.quarnetix.desktop";
}

}  // namespace qx::store
