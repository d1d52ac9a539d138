/*
 * Asks the release feed for an update and replaces an executable with a downloaded one. check
 * fills in the endpoint, fetches it and returns a release if it is later than the running version;
 * install fetches that release's file, verifies it in memory and then writes it. Both go through
 * http_get, which throws for transport failures with the kind its caller names and leaves the HTTP
 * status to the caller.
 */
#include "shell/updater/updater.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <memory>
#include <vector>

#include "shell/paths.h"
#include "shell/updater/minisign.h"
#include "shell/updater/update_error.h"

namespace qx::shell {
namespace {

constexpr std::size_t kMaxDownload = 512u << 20;  // a release larger than this is refused unread

struct HttpResult {
  long status = 0;
  std::string body;
};

// libcurl calls this for each piece of a body. Returning fewer bytes than were offered makes it
// stop with a write error, so a body over the limit fails the request, for feed answers as well as
// downloads.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxDownload) return 0;
  body->append(data, size * count);
  return size * count;
}

HttpResult http_get(const std::string& url, UpdateError::Kind kind) {
  // The static runs the global setup once, on the first request, even with several threads.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw UpdateError(kind, "could not start an HTTP request");
  HttpResult result;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  // Together these two give up after 60 seconds below one byte per second; a slow but moving
  // download has no total time limit.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Quarnetix updater");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  // A 404 still counts as CURLE_OK here; its page ends up in body and the code in status.
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK)
    throw UpdateError(kind, std::string("the request failed: ") + curl_easy_strerror(code));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace

std::string update_target() {
  return "linux";
}

std::string update_arch() {
  utsname name{};
  if (::uname(&name) != 0) return "x86_64";
  return name.machine;
}

std::optional<Release> Updater::check(std::string_view current_version) const {
  if (settings_.endpoint.empty())
    throw UpdateError(UpdateError::Kind::kSettings, "no update endpoint is configured");
  const auto url = feed_url(settings_.endpoint, update_target(), update_arch(), current_version);
  const auto answer = http_get(url, UpdateError::Kind::kFeed);
  if (answer.status == 204) return std::nullopt;
  if (answer.status != 200)
    throw UpdateError(
        UpdateError::Kind::kFeed,
        "Could not fetch a valid release JSON from the remote (HTTP " + std::to_string(answer.status) + ")");
  // On a 64-bit Arm machine the platform key is "linux-aarch64".
  auto release = parse_release(answer.body, update_target() + "-" + update_arch());
  if (!is_newer_version(release.version, current_version)) return std::nullopt;
  return release;
}

void Updater::install(const Release& release, const std::filesystem::path& target) const {
  // Checked before the download so that a missing key costs no transfer.
  if (settings_.public_key.empty())
    throw UpdateError(UpdateError::Kind::kSettings, "no update public key is configured");
  const auto answer = http_get(release.url, UpdateError::Kind::kDownload);
  if (answer.status != 200)
    throw UpdateError(UpdateError::Kind::kDownload,
                      "the download failed with HTTP " + std::to_string(answer.status));
  // A view of the downloaded body, not a copy: the bytes verified are the same ones written below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(answer.body.data()),
                                            answer.body.size());
  // Throws on a bad signature, so it must stay ahead of the write; until then target is untouched.
  minisign_verify(settings_.public_key, release.signature, bytes);
  if (auto error = write_file_atomically(target, answer.body))
    throw UpdateError(UpdateError::Kind::kInstall, "the update could not be installed: " + *error);
  std::error_code ec;
  std::filesystem::permissions(target, std::filesystem::perms(0755), ec);
  if (ec)
    throw UpdateError(UpdateError::Kind::kInstall, "the update could not be installed: " + ec.message());
}

}  // namespace qx::shell
