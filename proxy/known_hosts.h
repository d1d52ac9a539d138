#pragma once
// Host-key check of every SSH connection: the key the server presents must match what the user's
// ~/.ssh/known_hosts, the system file or our own known_hosts in the data folder says about that host and
// port. A host none of them knows, a changed key, or a key of another type than the recorded one is put to
// the user as a TrustQuestion; an accepted key is recorded in ours.

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::proxy {

// ~/.ssh/known_hosts, /etc/ssh/ssh_known_hosts and ours, in the order they are consulted. HOME and
// XDG_DATA_HOME are read at each call.
struct KnownHostsFiles {
  std::vector<std::filesystem::path> read_only;
  std::filesystem::path ours;  // ${XDG_DATA_HOME:-$HOME/.local/share}/app.quarnetix.desktop/known_hosts
};
KnownHostsFiles known_hosts_files();

// "[host]:port", or the plain host for port 22, as the files name hosts. `host` is bare: an IPv6 literal
// without brackets.
std::string known_hosts_name(const std::string& host, std::uint16_t port);

// Checks the session's server key (`host` bare, as for known_hosts_name). Throws TrustQuestion when no file
// has it for the host (its record writes the key to `files.ours`, 0600, OpenSSH format, in place of our older
// lines for the host).
void check_host_key(ssh_session session, const std::string& host, std::uint16_t port,
                    const KnownHostsFiles& files);

}  // namespace qx::proxy
