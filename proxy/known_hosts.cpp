#include "proxy/known_hosts.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "proxy/error.h"
#include "support/private_file.h"
#include "support/trust.h"

namespace qx::proxy {
namespace {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* env = std::getenv("HOME"); env && *env) return env;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_dir;
  return {};
}

struct KeyDeleter {
  void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

enum class Verdict { Unknown, Match, Changed };

// Looks at every line of `file` that names `name`. Unreadable files and lines libssh cannot parse
// (markers, other formats) say nothing.
Verdict look_up(const fs::path& file, const std::string& name, ssh_key key) {
  std::ifstream in(file);
  if (!in) return Verdict::Unknown;
  Verdict verdict = Verdict::Unknown;
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == '@') continue;
    struct ssh_knownhosts_entry* entry = nullptr;
    if (ssh_known_hosts_parse_line(name.c_str(), line.c_str() + start, &entry) != SSH_OK || !entry) {
      ssh_knownhosts_entry_free(entry);
      continue;
    }
    bool same = entry->publickey && ssh_key_cmp(entry->publickey, key, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_knownhosts_entry_free(entry);
    if (same) return Verdict::Match;
    verdict = Verdict::Changed;
  }
  return verdict;
}

std::string fingerprint_of(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::string fingerprint = "SHA256:?";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    // libssh writes the "SHA256:" prefix itself.
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
      fingerprint = text;
      ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  return fingerprint;
}

// The first fingerprint recorded for `name` in `file`.
std::optional<std::string> recorded_fingerprint(const fs::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == '@') continue;
    struct ssh_knownhosts_entry* entry = nullptr;
    if (ssh_known_hosts_parse_line(name.c_str(), line.c_str() + start, &entry) == SSH_OK && entry &&
        entry->publickey) {
      std::string fingerprint = fingerprint_of(entry->publickey);
      ssh_knownhosts_entry_free(entry);
      return fingerprint;
    }
    ssh_knownhosts_entry_free(entry);
  }
  return std::nullopt;
}

// Our file without its lines for `name`, then `entry`, under one process-wide lock.
void record(const fs::path& file, const std::string& name, const std::string& entry) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::ifstream in(file);
  std::string kept, line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    struct ssh_knownhosts_entry* parsed = nullptr;
    bool names_host = start != std::string::npos && line[start] != '#' && line[start] != '@' &&
                      ssh_known_hosts_parse_line(name.c_str(), line.c_str() + start, &parsed) == SSH_OK &&
                      parsed;
    ssh_knownhosts_entry_free(parsed);
    if (!names_host) kept += line + "\n";
  }
  in.close();
  if (!replace_private(file, kept + entry))
    throw ProxyError::ssh("cannot record the host key in " + file.string());
}

}  // namespace

KnownHostsFiles known_hosts_files() {
  KnownHostsFiles files;
  fs::path home = home_dir();
  if (!home.empty()) files.read_only.push_back(home / ".ssh" / "known_hosts");
  files.read_only.emplace_back("/etc/ssh/ssh_known_hosts");
  fs::path base;
  if (const char* env = std::getenv("XDG_DATA_HOME"); env && *env)
    base = env;
  else
    base = home / ".local" / "share";
  files.ours = base / "app.quarnetix.desktop" / "known_hosts";
  return files;
}

std::string known_hosts_name(const std::string& host, std::uint16_t port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

void check_host_key(ssh_session session, const std::string& host, std::uint16_t port,
                    const KnownHostsFiles& files) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK || !raw)
    throw ProxyError::ssh("the server presented no host key");
  Key key(raw);
  std::string name = known_hosts_name(host, port);

  std::optional<fs::path> changed_in;
  std::vector<fs::path> all = files.read_only;
  all.push_back(files.ours);
  for (const auto& file : all) {
    Verdict v = look_up(file, name, key.get());
    if (v == Verdict::Match) return;
    if (v == Verdict::Changed && !changed_in) changed_in = file;
  }
  // First contact or a changed key: the user decides, seeing the fingerprints. An accepted key goes to our
  // file in place of any line of ours for the host; a line in the read-only files is left as it is, and
  // the match in ours is what lets the next connection in.
  char* exported = nullptr;
  if (ssh_session_export_known_hosts_entry(session, &exported) != SSH_OK || !exported)
    throw ProxyError::ssh("the server's host key cannot be written down");
  std::string entry(exported);
  ssh_string_free_char(exported);
  if (!entry.ends_with('\n')) entry += '\n';
  std::optional<std::string> previous;
  if (changed_in) previous = recorded_fingerprint(*changed_in, name).value_or("SHA256:?");
  throw TrustQuestion(TrustSubject::SshHostKey, host, port, fingerprint_of(key.get()), std::move(previous),
                      [file = files.ours, name, entry] { record(file, name, entry); });
}

}  // namespace qx::proxy
