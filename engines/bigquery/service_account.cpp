/*
 * Turns the text of a Google credentials file into OAuth access tokens. The text is first parsed
 * into a record, from which the token source's constructor takes what it needs, refusing a key it
 * could not sign with. A request for a token then returns the cached one or, when that is due for
 * renewal, signs a JWT with the key, posts it to the token endpoint and caches the reply. The
 * cached token and its renewal time are shared state, read and replaced under one asynchronous
 * lock. Key problems surface as CredentialsError, failures while fetching as TokenError.
 */
#include "engines/bigquery/service_account.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include "httpsql/http_common.h"
#include "httpsql/json_read.h"
#include "httpsql/json_value.h"
#include "json/record.h"
#include "json/text_source.h"
#include "net/url.h"
#include "net/url_encode.h"
#include "net/url_error.h"
#include "support/base64.h"

namespace qx::json {
namespace {

// Objects are checked for their kind and dropped: nothing here uses them.
bool read_object(Source& s) {
  // Null counts as absent, so the caller's flag stays false; an empty object still counts as
  // present.
  if (s.peek() == Shape::Null) return false;
  if (s.peek() != Shape::Object) s.refuse("a map");
  // The value is read even though it is dropped, because the source has to move past it to reach
  // the next key.
  httpsql::read_json_value(s);
  return true;
}

}  // namespace

template <>
struct Describe<engines::CredentialsFile> {
  // Only "type" is required. Other kinds of credentials therefore still parse, and the
  // ServiceAccountTokens constructor can refuse them by naming their type, or name the field a
  // service-account key lacks.
  static const RecordDesc<engines::CredentialsFile>& record() {
    using R = engines::CredentialsFile;
    using F = Fields<R>;
    static const RecordDesc<R> d{
        "struct CredentialsFile",
        "",
        {F::required<&R::type>("type"),
         F::optional<&R::client_email>("client_email"),
         F::optional<&R::private_key_id>("private_key_id"),
         F::optional<&R::private_key>("private_key"),
         F::optional<&R::auth_uri>("auth_uri"),
         F::optional<&R::token_uri>("token_uri"),
         F::optional<&R::project_id>("project_id"),
         F::optional<&R::client_id>("client_id"),
         F::optional<&R::client_secret>("client_secret"),
         F::optional<&R::audience>("audience"),
         F::optional<&R::subject_token_type>("subject_token_type"),
         F::optional<&R::token_url>("token_url"),
         F::optional<&R::token_info_url>("token_info_url"),
         F::optional<&R::service_account_impersonation_url>("service_account_impersonation_url"),
         {"service_account_impersonation", Presence::Optional,
          [](Source& s, R& r) { r.has_service_account_impersonation = read_object(s); },
          &httpsql::never_written<R>},
         {"delegates", Presence::Optional,
          [](Source& s, R& r) {
            // Null leaves the optional unset, while an empty list sets it to an empty vector.
            if (s.take_null()) return;
            auto& list = r.delegates.emplace();
            httpsql::read_json_list(s, "a sequence", [&] { list.push_back(s.take_string(kExpectString)); });
          },
          &httpsql::never_written<R>},
         {"credential_source", Presence::Optional,
          [](Source& s, R& r) { r.has_credential_source = read_object(s); }, &httpsql::never_written<R>},
         F::optional<&R::quota_project_id>("quota_project_id"),
         F::optional<&R::refresh_token>("refresh_token"),
         F::optional<&R::workforce_pool_user_project>("workforce_pool_user_project")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::engines {
namespace {

// Used three ways: as the span between the "iat" and "exp" claims, as the token's life when the
// reply gives none, and as the upper bound on the life a reply may claim.
constexpr std::chrono::seconds kTokenLifetime{3600};
// A token is renewed this long before it expires, so that no request carries one that lapses on the way.
constexpr std::chrono::seconds kRenewBefore{60};
// 1 MiB, set as the body limit of the token request.
constexpr std::uint64_t kTokenReplyLimit = 1 << 20;

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Never asks for a pass phrase: an encrypted key is refused instead of prompting on the terminal.
int no_passphrase(char*, int, int, void*) {
  // A pass phrase of length zero makes OpenSSL fail to decrypt, which read_private_key sees as a
  // null key.
  return 0;
}

PrivateKey read_private_key(const std::string& pem) {
  // The BIO reads straight from the string's memory without copying it, so `pem` must outlive it;
  // both uses end within this function.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) throw CredentialsError("out of memory");
  PrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &no_passphrase, nullptr), &EVP_PKEY_free);
  // An unreadable PEM and a key of another kind, such as an EC key, get the same message. Only RSA
  // will do because the JWT header fixes the algorithm to RS256.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    throw CredentialsError("the private key is not an unencrypted RSA key in PEM form");
  return key;
}

// JWT segments use the URL-safe alphabet without padding. The bytes FB FF encode to "+/8=", lose
// the "=" and come out as "-_8".
std::string base64url(std::string_view bytes) {
  std::string out = base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string rs256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  // With a null output buffer the first EVP_DigestSign call only reports the room a signature may
  // need; the second one signs.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
    throw CredentialsError("the private key cannot sign");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw CredentialsError("the private key cannot sign");
  // The second call stores the number of bytes actually written, which may be below the reported
  // maximum.
  signature.resize(length);
  return signature;
}

std::string joined_scopes() {
  std::string out;
  for (const auto& s : kBigQueryScopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// An OAuth error reply's own words ("invalid_grant: Invalid JWT Signature."), else the status.
std::string token_failure_text(const net::HttpError& status, const std::string& body) {
  // A body that is not JSON, or whose "error" is not a string (an object, say), falls through to
  // the text for the HTTP status. A string "error" without a description is returned alone.
  try {
    json::TextSource source(body);
    auto value = httpsql::read_json_value(source);
    source.finish();
    if (value.is_object() && value.contains("error") && value["error"].is_string()) {
      std::string text = value["error"].get<std::string>();
      if (value.contains("error_description") && value["error_description"].is_string())
        text += ": " + value["error_description"].get<std::string>();
      return text;
    }
  } catch (const json::Error&) {
  }
  return httpsql::http_error_text(status);
}

}  // namespace

const std::vector<std::string> kBigQueryScopes = {
    "https://www.googleapis.com/auth/bigquery",
    "https://www.googleapis.com/auth/bigquery.insertdata",
    "https://www.googleapis.com/auth/cloud-platform",
    "https://www.googleapis.com/auth/cloud-platform.read-only",
    "https://www.googleapis.com/auth/devstorage.full_control",
    "https://www.googleapis.com/auth/devstorage.read_only",
    "https://www.googleapis.com/auth/devstorage.read_write",
};

CredentialsFile read_credentials_file(std::string_view text) {
  try {
    json::TextSource source(text);
    if (source.peek() != json::Shape::Object) source.refuse("struct CredentialsFile");
    auto file = json::read_value<CredentialsFile>(source);
    source.finish();
    return file;
  } catch (const json::Error& e) {
    // Parse failures are rethrown as CredentialsError, so a caller sees one error type for a bad
    // key whether it fails here or in the constructor.
    throw CredentialsError(std::string("the key is not a credentials file: ") + e.what());
  }
}

// Builds header.claims.signature. The time is passed in, so the claims depend on the arguments
// alone.
std::string service_account_assertion(const std::string& private_key_pem, const std::string& key_id,
                                      const std::string& email, const std::string& scope,
                                      const std::string& audience,
                                      std::chrono::system_clock::time_point now) {
  auto key = read_private_key(private_key_pem);
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_id.empty()) header["kid"] = key_id;
  // Whole seconds since the epoch, the fraction dropped: 1700000000.9 gives an "iat" of 1700000000
  // and an "exp" of 1700003600.
  const auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  nlohmann::json claims = {{"iss", email},
                           {"scope", scope},
                           {"aud", audience},
                           {"iat", iat},
                           {"exp", iat + kTokenLifetime.count()}};
  // The signature covers these exact encoded characters, so the same string must go into the
  // result; serialising the JSON again could break the match.
  std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());
  const std::string signature = rs256(key.get(), signing_input);
  return signing_input + "." + base64url(signature);
}

ServiceAccountTokens::ServiceAccountTokens(const CredentialsFile& key, net::HttpClient http,
                                           std::optional<std::string> token_uri)
    : http_(std::move(http)) {
  if (key.type != "service_account")
    throw CredentialsError("credentials of type \"" + key.type +
                           "\" are not supported; use a service-account key");
  if (!key.client_email || key.client_email->empty()) throw CredentialsError("the key has no client_email");
  if (!key.private_key) throw CredentialsError("the key has no private_key");
  read_private_key(*key.private_key);  // refused now rather than at the first request
  email_ = *key.client_email;
  key_id_ = key.private_key_id.value_or("");
  // The PEM text is kept rather than the parsed key, so each fetch parses it again.
  private_key_ = *key.private_key;
  // The caller's endpoint wins over the key's, and the default serves when neither is given. The
  // same string is later the assertion's audience as well as the request's URL.
  endpoint_ = token_uri ? *token_uri : key.token_uri.value_or(std::string(kDefaultTokenUri));
  // Stays false when the URL does not parse, so a malformed endpoint and a plain http one are
  // refused alike.
  bool https = false;
  try {
    https = net::Url::parse(endpoint_).scheme() == "https";
  } catch (const net::UrlError&) {
  }
  if (!https) throw CredentialsError("the token endpoint must be an https URL");
}

asio::awaitable<std::string> ServiceAccountTokens::token() {
  auto locking = mutex_.lock();
  // The lock is held across the fetch. Callers arriving meanwhile wait, then find the new token
  // instead of each requesting their own. If the fetch throws, the cached state is unchanged and
  // the next caller tries again.
  auto lock = co_await std::move(locking);
  if (token_.empty() || std::chrono::steady_clock::now() >= renew_at_) {
    auto fetching = fetch();
    co_await std::move(fetching);
  }
  co_return token_;
}

asio::awaitable<void> ServiceAccountTokens::fetch() {
  // Taken before the request, so time spent signing and on the network counts against the token's
  // life. The steady clock keeps renewal independent of wall-clock changes; the JWT claims need
  // the system clock.
  const auto asked = std::chrono::steady_clock::now();
  std::string assertion;
  try {
    assertion = service_account_assertion(private_key_, key_id_, email_, joined_scopes(), endpoint_,
                                          std::chrono::system_clock::now());
  } catch (const CredentialsError& e) {
    throw TokenError(e.what());
  }
  std::string body;
  net::append_form_pair(body, "grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  net::append_form_pair(body, "assertion", assertion);
  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(body);
  request.body_limit = kTokenReplyLimit;
  nlohmann::json reply;
  try {
    auto sending = http_.send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    auto reading = response.text();
    // The body is read before the status is checked, because a failed reply's body may hold the
    // OAuth error text.
    const std::string text = co_await std::move(reading);
    if (!response.success()) throw TokenError(token_failure_text(response.status_error(), text));
    json::TextSource source(text);
    reply = httpsql::read_json_value(source);
    source.finish();
  } catch (const net::HttpError& e) {
    throw TokenError(httpsql::http_error_text(e));
  } catch (const json::Error& e) {
    throw TokenError(std::string("the token reply is not JSON: ") + e.what());
  }
  if (!reply.is_object() || !reply.contains("access_token") || !reply["access_token"].is_string() ||
      reply["access_token"].get_ref<const std::string&>().empty())
    throw TokenError("the token reply has no access_token");
  // A missing or non-integer "expires_in", such as the string "3600", leaves the default. Integers
  // are clamped: 7200 becomes 3600 and -5 becomes 0.
  std::int64_t expires_in = kTokenLifetime.count();
  if (reply.contains("expires_in") && reply["expires_in"].is_number_integer())
    expires_in = std::clamp<std::int64_t>(reply["expires_in"].get<std::int64_t>(), 0, kTokenLifetime.count());
  // The members are assigned only after every check has passed, so a bad reply never replaces the
  // cached token.
  token_ = reply["access_token"].get<std::string>();
  // A life of 3600 puts renewal 3540 seconds after the request began. A life of 60 or less is due
  // at once: the current caller still gets the token, and the next one fetches again.
  renew_at_ = asked + std::chrono::seconds(expires_in) - kRenewBefore;
}

}  // namespace qx::engines
