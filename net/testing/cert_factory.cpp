/*
 * Makes P-256 keys and X.509 certificates in memory with OpenSSL and hands them out as PEM text.
 * One builder serves both the CA and its leaves: without an issuer a certificate names and signs
 * itself, otherwise it takes the issuer's name and key. TestCa keeps its key and certificate alive
 * for later signing, while a leaf's objects are freed once their PEM text exists. use_pem goes the
 * other way, from text into an SSL_CTX.
 */
#include "net/testing/cert_factory.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace qx::net::testing {
namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension parser both certificates; "hash" for the subject key
  // identifier reads the public key from the subject, so the key must be set before.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  // Adds a copy at the end of the list, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::vector<std::string>& alt_names) {
  static long serial = 1;
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Starts an hour in the past, so a clock slightly behind still finds the certificate valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  add_extension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (!alt_names.empty()) {
    std::string joined;
    for (const auto& n : alt_names) joined += (joined.empty() ? "" : ",") + n;
    add_extension(cert, signer, NID_subject_alt_name, joined);
  }
  // Comes last because the signature covers every field and extension set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// Runs write(bio) on a memory BIO and answers what it wrote.
template <class Write>
std::string pem_text(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own memory, so the text is copied before the BIO is
  // freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

PemPair pem_pair(X509* cert, EVP_PKEY* key) {
  std::string cert_text = pem_text([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  std::string key_text =
      pem_text([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  return {std::move(cert_text), std::move(key_text)};
}

// A fresh key and a non-CA certificate for it, signed by issuer (or by itself when null).
PemPair leaf(const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
             const std::vector<std::string>& alt_names) {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(common_name, key, issuer, issuer_key, false, alt_names);
  PemPair out = pem_pair(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(common_name, key, nullptr, nullptr, true, {});
  // Both objects now belong to the TestCa, whose destructor frees them; issue() signs with them
  // until then.
  key_ = key;
  cert_ = cert;
  pem_ = pem_pair(cert, key);
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

PemPair TestCa::issue(const std::string& common_name, const std::vector<std::string>& alt_names) const {
  return leaf(common_name, static_cast<X509*>(cert_), static_cast<EVP_PKEY*>(key_), alt_names);
}

bool use_pem(SSL_CTX* ctx, const PemPair& pem) {
  BIO* cert = BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size()));
  BIO* key = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
  X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  // The certificate goes in first, so that setting the key also checks that the two match. The
  // context takes its own references, which lets the local ones be freed on either outcome.
  const bool ok =
      x509 && pkey && SSL_CTX_use_certificate(ctx, x509) == 1 && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
  X509_free(x509);
  EVP_PKEY_free(pkey);
  BIO_free(cert);
  BIO_free(key);
  return ok;
}

PemPair self_signed(const std::string& common_name) {
  return leaf(common_name, nullptr, nullptr, {"DNS:localhost"});
}

PemPair self_signed(const std::string& common_name, const std::vector<std::string>& alt_names) {
  return leaf(common_name, nullptr, nullptr, alt_names);
}

}  // namespace qx::net::testing
