#pragma once
// Checks the release feed and installs a verified release in place of the running executable.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/config.h"
#include "shell/updater/feed.h"

namespace qx::shell {

std::string update_target();  // "linux"
std::string update_arch();    // the machine, "x86_64" or "aarch64"

class Updater {
 public:
  explicit Updater(UpdateSettings settings) : settings_(std::move(settings)) {}

  // A later release, or nothing when the feed answers 204 or a version that is not newer. Blocking.
  std::optional<Release> check(std::string_view current_version) const;
  // Downloads the release, checks its signature against the configured key and only then replaces
  // `target` (written beside it and renamed over it, mode 0755). Blocking; throws UpdateError.
  void install(const Release& release, const std::filesystem::path& target) const;

 private:
  UpdateSettings settings_;
};

}  // namespace qx::shell
