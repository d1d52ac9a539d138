#pragma once
// A service account's access tokens: the key file read, an RS256-signed assertion exchanged at the token
// endpoint, and the token kept until shortly before it expires. Concurrent callers share one fetch.

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/async_mutex.h"

namespace qx::engines {

// A key file's keys; only "type" is required. The service-account ones are used, the rest only read.
struct CredentialsFile {
  std::string type;
  std::optional<std::string> client_email, private_key_id, private_key, auth_uri, token_uri, project_id,
      client_id, client_secret, audience, subject_token_type, token_url, token_info_url,
      service_account_impersonation_url, quota_project_id, refresh_token, workforce_pool_user_project;
  std::optional<std::vector<std::string>> delegates;
  bool has_credential_source = false;
  bool has_service_account_impersonation = false;
};

// A key text that cannot be used; the text says why and never quotes the key.
class CredentialsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict: a JSON object with "type", no repeated key, each listed key of its own JSON kind, nothing after.
// Throws CredentialsError.
CredentialsFile read_credentials_file(std::string_view text);

// The token endpoint a key names when none is given: Google's.
inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
// The scopes the tokens are asked for.
extern const std::vector<std::string> kBigQueryScopes;

// The assertion: header, claims and RS256 signature, each base64url without padding. Throws
// CredentialsError when the key cannot sign.
std::string service_account_assertion(const std::string& private_key_pem, const std::string& key_id,
                                      const std::string& email, const std::string& scope,
                                      const std::string& audience, std::chrono::system_clock::time_point now);

// Fails a token fetch; the text is the failure's description, never the token or the assertion.
class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceAccountTokens {
 public:
  // Throws CredentialsError: not a service-account key, its private key unreadable, its e-mail missing, or a
  // token endpoint that is not https (the token and the signed assertion would travel in the clear).
  // `token_uri` replaces the key's own endpoint when given.
  ServiceAccountTokens(const CredentialsFile& key, net::HttpClient http,
                       std::optional<std::string> token_uri);

  // A token valid for at least another minute, fetched when the cached one is not. Throws TokenError.
  asio::awaitable<std::string> token();

  const std::string& endpoint() const { return endpoint_; }

 private:
  asio::awaitable<void> fetch();

  std::string email_, key_id_, private_key_, endpoint_;
  net::HttpClient http_;
  AsyncMutex mutex_;  // held for a fetch, so that concurrent callers wait for it instead of fetching too
  std::string token_;
  std::chrono::steady_clock::time_point renew_at_{};
};

}  // namespace qx::engines
