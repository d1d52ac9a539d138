#pragma once

#include <string>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace qx::net::testing {

struct PemPair {
  std::string certificate;
  std::string key;
};

// A throw-away CA for tests, and certificates it signs. P-256 keys keep generation fast.
class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Quarnetix Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return pem_.certificate; }
  // A leaf with the given subject alternative names ("DNS:localhost", "IP:127.0.0.1").
  PemPair issue(const std::string& common_name, const std::vector<std::string>& alt_names) const;

 private:
  void* key_;
  void* cert_;
  PemPair pem_;
};

// Makes `ctx` (an SSL_CTX) present this certificate and key; false when either does not read or fit.
bool use_pem(ssl_ctx_st* ctx, const PemPair& pem);

// A self-signed certificate that no trust store knows.
PemPair self_signed(const std::string& common_name);
PemPair self_signed(const std::string& common_name, const std::vector<std::string>& alt_names);

}  // namespace qx::net::testing
