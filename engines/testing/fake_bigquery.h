#pragma once
// A fake of Google for the BigQuery client: one https server (a throw-away CA) that is both the token
// endpoint, which accepts only assertions signed by the test key (checked with its public half), and the
// REST API, answering scripted replies by "METHOD target" and refusing requests without an issued token.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engines/bigquery/bigquery_client.h"
#include "engines/testing/fake_server.h"
#include "net/testing/cert_factory.h"
#include "support/base64.h"

namespace qx::engines::testing {

// A fresh RSA key as PKCS#8 and public-key PEM.
struct RsaTestKey {
  std::string private_pem, public_pem;
  static RsaTestKey generate() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    auto pem = [&](auto write) {
      BIO* bio = BIO_new(BIO_s_mem());
      write(bio);
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      std::string out(data, static_cast<std::size_t>(n));
      BIO_free(bio);
      return out;
    };
    RsaTestKey k{
        pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr); }),
        pem([&](BIO* b) { PEM_write_bio_PUBKEY(b, pkey); })};
    EVP_PKEY_free(pkey);
    return k;
  }
  // One per test program: generating a key takes a while.
  static const RsaTestKey& shared() {
    static const RsaTestKey key = generate();
    return key;
  }
};

inline std::string unbase64url(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  auto bytes = base64_decode(s);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

// The claims of a JWT whose RS256 signature `public_pem` accepts and whose key id is "k1"; null otherwise.
inline nlohmann::json verified_claims(const std::string& jwt, const std::string& public_pem) {
  const auto a = jwt.find('.'), b = jwt.rfind('.');
  if (a == std::string::npos || a == b) return nullptr;
  const std::string input = jwt.substr(0, b), signature = unbase64url(jwt.substr(b + 1));
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
  if (!ok) return nullptr;
  const auto header = nlohmann::json::parse(unbase64url(jwt.substr(0, a)), nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "RS256" || header.value("kid", "") != "k1")
    return nullptr;
  return nlohmann::json::parse(unbase64url(jwt.substr(a + 1, b - a - 1)), nullptr, false);
}

class FakeBigQuery {
 public:
  FakeBigQuery() : server_(ca_.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"})) {
    server_.server().Post(
        "/token", server_.recorded([this](const httplib::Request& req, httplib::Response& res) {
          ++token_fetches;
          const auto claims =
              verified_claims(req.get_param_value("assertion"), RsaTestKey::shared().public_pem);
          if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
              !claims.is_object() || claims.value("iss", "") != "reader@example.test" ||
              claims.value("aud", "") != base() + "/token" ||
              claims.value("scope", "").find("https://www.googleapis.com/auth/bigquery ") != 0 ||
              claims.value("exp", 0) - claims.value("iat", 0) != 3600) {
            res.status = 400;
            res.set_content(R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
                            "application/json");
            return;
          }
          res.set_content(nlohmann::json{{"access_token", "tok" + std::to_string(token_fetches.load())},
                                         {"expires_in", expires_in.load()},
                                         {"token_type", "Bearer"}}
                              .dump(),
                          "application/json");
        }));
    auto api = server_.recorded([this](const httplib::Request& req, httplib::Response& res) {
      if (!req.get_header_value("Authorization").starts_with("Bearer tok")) {
        res.status = 401;
        res.set_content(
            R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})",
            "application/json");
        return;
      }
      std::function<std::pair<int, std::string>(const httplib::Request&)> answer;
      {
        std::lock_guard lock(mutex_);
        auto it = replies_.find(req.method + " " + req.target);
        if (it == replies_.end()) it = replies_.find(req.method + " " + req.path);
        if (it != replies_.end()) answer = it->second;
      }
      if (!answer) {
        res.status = 404;
        res.set_content("no such route", "text/plain");
        return;
      }
      auto [status, body] = answer(req);
      res.status = status;
      const std::size_t mark = body.find(kHoldMark);
      if (mark == std::string::npos) {
        res.set_content(body, "application/json");
        return;
      }
      // Up to the mark, then the rest once the hold has returned. Not typed as JSON: the server library would
      // compress a JSON reply for a client that accepts gzip, and its compressor keeps the bytes before the
      // mark.
      std::function<void()> hold;
      {
        std::lock_guard lock(mutex_);
        hold = hold_;
      }
      body.erase(mark, kHoldMark.size());
      res.set_chunked_content_provider(
          "application/octet-stream", [body, mark, hold](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            if (offset == mark && hold) hold();
            return sink.write(body.data() + offset, (offset < mark ? mark : body.size()) - offset);
          });
    });
    server_.server().Post(R"(/bigquery/v2/.*)", api);
    server_.server().Get(R"(/bigquery/v2/.*)", api);
    server_.start();
  }

  std::string base() const { return "https://localhost:" + std::to_string(server_.port()); }
  BigQueryEndpoints endpoints() const {
    BigQueryEndpoints e;
    e.api_base = base() + "/bigquery/v2";
    e.http.trusted_roots_pem = ca_.certificate_pem();
    return e;
  }
  // A service-account key file for this server's token endpoint, signed by the shared test key.
  std::string key_text(std::optional<std::string> project = "key-project") const {
    nlohmann::json k = {{"type", "service_account"},      {"client_email", "reader@example.test"},
                        {"private_key_id", "k1"},         {"private_key", RsaTestKey::shared().private_pem},
                        {"token_uri", base() + "/token"}, {"client_id", "1"}};
    if (project) k["project_id"] = *project;
    return k.dump();
  }
  void reply(const std::string& route, int status, std::string body) {
    answer(route, [status, body](const httplib::Request&) { return std::pair{status, body}; });
  }
  void answer(const std::string& route,
              std::function<std::pair<int, std::string>(const httplib::Request&)> fn) {
    std::lock_guard lock(mutex_);
    replies_[route] = std::move(fn);
  }
  // A reply body holding kHoldMark is sent up to it, then `hold` is called, then the rest is sent.
  static constexpr std::string_view kHoldMark = "<hold>";
  void hold_at_mark(std::function<void()> hold) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(hold);
  }
  std::vector<SeenRequest> api_requests() const {
    std::vector<SeenRequest> out;
    for (auto& r : server_.seen())
      if (r.path != "/token") out.push_back(r);
    return out;
  }
  SeenRequest last() const { return server_.last(); }

  std::atomic<int> token_fetches{0};
  std::atomic<int> expires_in{3600};

 private:
  net::testing::TestCa ca_;
  FakeEngine server_;
  std::mutex mutex_;
  std::map<std::string, std::function<std::pair<int, std::string>(const httplib::Request&)>> replies_;
  std::function<void()> hold_;
};

// A complete jobs.query reply.
inline std::string bigquery_reply(const std::string& rest) {
  return R"({"kind":"bigquery#queryResponse","jobReference":{"jobId":"j"},"jobComplete":true)" +
         (rest.empty() ? std::string() : "," + rest) + "}";
}

}  // namespace qx::engines::testing
