/*
 * Puts the home directory in place of a leading tilde, trying the environment before the user
 * database.
 */
#include "support/tilde.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "support/utf8.h"

namespace qx {

std::string expand_tilde(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty() || !is_valid_utf8(home)) return path;
  // Only the tilde is dropped: ~/a under /home/u gives /home/u/a.
  return home + path.substr(1);
}

}  // namespace qx
