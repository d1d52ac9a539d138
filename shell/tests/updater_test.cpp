/*
 * Tests the updater from the feed address to the installed file. The first tests cover the address
 * template, the release description, version order and minisign signatures by themselves. The
 * fixture then runs a local HTTP server that plays both the feed and the download, and an Updater
 * checks it and installs over a temporary target file. SigningKey makes real Ed25519 keys and
 * signatures, so verification runs against valid input as well as altered input. A check yields a
 * release only when it is newer; the signature matters at install.
 */
#include "shell/updater/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "shell/updater/feed.h"
#include "shell/updater/minisign.h"
#include "shell/updater/update_error.h"
#include "support/base64.h"

namespace qx::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a NUL. For 10 bytes the buffer
// is 4 * 4 + 1 = 17; the returned count, 16, leaves the NUL out, so the resize drops it.
std::string b64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
Bytes of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A signing key written in the minisign file forms, as the release tooling would produce them.
struct SigningKey {
  // Owned here and freed by the destructor, so an instance must stay the only holder of its
  // pointer.
  EVP_PKEY* key = nullptr;
  Bytes id;

  SigningKey() {
    // Every instance starts with the same id, bytes 1 to 8, although its key pair is newly
    // generated. A test that needs a different id must set it.
    for (std::uint8_t i = 1; i <= 8; ++i) id.push_back(i);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key); }

  // Ed25519 takes the whole message in one call and no separate digest, hence the null digest
  // argument. The signature is always 64 bytes.
  Bytes sign(const Bytes& message) const {
    Bytes sig(64);
    std::size_t size = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string public_key_setting() const {
    Bytes raw(32);
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
    // The key line is the tag, the 8-byte id and the 32-byte raw key: 42 bytes. It is base64
    // inside the key file's text, and the whole text is encoded once more to form the setting.
    Bytes line = of("Ed");
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), raw.begin(), raw.end());
    return b64(of("untrusted comment: minisign public key 0102030405060708\n" + b64(line) + "\n"));
  }
  std::string signature_setting(const Bytes& data, bool prehash,
                                std::string trusted = "timestamp:1 file:q") const {
    Bytes message = data;
    // In the prehashed form the signature covers the 64-byte BLAKE2b-512 digest instead of the
    // data, and the tag is "ED" instead of "Ed". The verifier needs the tag to know which of the
    // two was signed.
    if (prehash) {
      message.assign(64, 0);
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), message.data(), &n, EVP_blake2b512(), nullptr);
    }
    const Bytes sig = sign(message);
    Bytes line = of(prehash ? "ED" : "Ed");
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // A second signature covers the first one followed by the trusted comment's text, without its
    // "trusted comment: " label. This ties the comment to the signature, so neither can be
    // exchanged alone.
    Bytes global_message = sig;
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    return b64(of("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
                  b64(sign(global_message)) + "\n"));
  }
};

TEST(UpdateFeed, FillsTheTemplateAlsoWhenEncoded) {
  EXPECT_EQ(feed_url("https://h/release/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "3.0.2"),
            "https://h/release/linux/x86_64/3.0.2");
  // Braces may arrive percent-encoded, with upper-case or lower-case hexadecimal digits.
  EXPECT_EQ(feed_url("https://h/release/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
                     "linux", "aarch64", "3.0.2"),
            "https://h/release/linux/aarch64/3.0.2");
}

TEST(UpdateFeed, ReadsTheReleaseDescription) {
  // The entry for the platform wins over the top-level url and signature, while the notes come
  // from the top level. Without a platforms object, the top-level fields are used.
  const auto platform = parse_release(
      R"({"version":"3.1.0","notes":"n","pub_date":"d","url":"top","signature":"s0",
          "platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      "linux-x86_64");
  EXPECT_EQ(platform.url, "u");
  EXPECT_EQ(platform.signature, "s");
  EXPECT_EQ(platform.notes, "n");
  EXPECT_EQ(parse_release(R"({"version":"3.1.0","url":"top","signature":"s0"})", "linux-x86_64").url, "top");

  // A platforms object that lacks this platform gives the same error as a missing url. A version
  // that cannot be parsed is reported like invalid JSON.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"version":"3.1.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"3.1.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"3.1.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"3.1.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set on the updater response"},
      {R"([1])", "Could not fetch a valid release JSON from the remote"},
      {R"({"version":"three","url":"u","signature":"s"})",
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& [body, text] : refused) {
    try {
      parse_release(body, "linux-x86_64");
      ADD_FAILURE() << body;
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()), text) << body;
      EXPECT_EQ(e.kind(), UpdateError::Kind::kResponse);
    }
  }
}

TEST(UpdateFeed, ComparesSemanticVersions) {
  // Numbers compare as numbers, so 3.0.10 is above 3.0.9. A pre-release sorts below its release, a
  // leading "v" is accepted, and a candidate that is no version is never newer.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"3.0.3", "3.0.2", true},         {"3.0.2", "3.0.2", false}, {"3.0.10", "3.0.9", true},
      {"2.9.9", "3.0.2", false},        {"v3.1.0", "3.0.2", true}, {"3.0.2", "3.0.2-beta.1", true},
      {"3.0.2-beta.1", "3.0.2", false}, {"bad", "3.0.2", false},
  };
  for (const auto& [candidate, current, newer] : cases)
    EXPECT_EQ(is_newer_version(candidate, current), newer) << candidate << " vs " << current;
}

TEST(Minisign, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
  SigningKey key, other;
  // A different id lets the verifier refuse by id; the case of an equal id with another key
  // follows below.
  other.id.assign(8, 9);
  const Bytes data = of("the new executable");
  for (bool prehash : {false, true}) {
    const auto signature = key.signature_setting(data, prehash);
    EXPECT_NO_THROW(minisign_verify(key.public_key_setting(), signature, data));
    Bytes tampered = data;
    tampered[0] ^= 1;
    EXPECT_THROW(minisign_verify(key.public_key_setting(), signature, tampered), UpdateError);
    EXPECT_THROW(minisign_verify(other.public_key_setting(), signature, data), UpdateError);  // other key id
  }
  SigningKey same_id_other_key;  // same id, different key: the signature itself must fail
  EXPECT_THROW(
      minisign_verify(same_id_other_key.public_key_setting(), key.signature_setting(data, false), data),
      UpdateError);
  // A trusted comment changed after signing.
  auto text = key.signature_setting(data, true, "timestamp:1");
  // Undoing the outer base64 exposes the text of the signature file. The signature over the data
  // still holds after the edit, so only the one over the trusted comment can reveal it.
  auto decoded = qx::base64_decode(text);
  std::string file(decoded->begin(), decoded->end());
  file.replace(file.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_THROW(minisign_verify(key.public_key_setting(), b64(of(file)), data), UpdateError);
  for (const char* junk : {"", "bm90IGEgc2lnbmF0dXJl", "!!!!"})
    EXPECT_THROW(minisign_verify(key.public_key_setting(), junk, data), UpdateError) << junk;
  EXPECT_THROW(minisign_verify("", key.signature_setting(data, false), data), UpdateError);
}

class UpdaterAgainstFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding first fixes the port, so the address is known before the listening thread starts.
    // The handlers are registered before that too.
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(release_file_.begin(), release_file_.end()), "application/octet-stream");
    });
    // The handlers run on the server's threads and read the fixture's fields without a lock, so a
    // test changes these only between requests.
    server_.Get(R"(/release/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      requested_ = req.path;
      res.status = feed_status_;
      if (feed_status_ == 200) res.set_content(feed_body_, "application/json");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // One answered request proves the accept loop runs, so stop() in TearDown cannot come before it.
    ASSERT_TRUE(httplib::Client("127.0.0.1", port_).Get("/file"));
    // The process id keeps test processes running at the same time from sharing a target.
    target_ = std::filesystem::temp_directory_path() / ("qx-update-" + std::to_string(::getpid()));
    std::ofstream(target_) << "old";
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
    std::filesystem::remove(target_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string installed() const {
    std::ifstream in(target_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // 204 is the feed's answer for no update; a test sets 200 and a body to offer one.
  int feed_status_ = 204;
  std::string feed_body_;
  std::string requested_;
  Bytes release_file_ = of("new build");
  std::filesystem::path target_;
  SigningKey key_;
};

TEST_F(UpdaterAgainstFeed, ChecksTheFeedAndInstallsOnlyAVerifiedFile) {
  Updater updater({base() + "/release/{{target}}/{{arch}}/{{current_version}}", key_.public_key_setting()});
  EXPECT_FALSE(updater.check("3.0.2"));
  EXPECT_EQ(requested_, "/release/linux/" + update_arch() + "/3.0.2");

  feed_status_ = 200;
  // The signature "x" could never verify, yet the check does not throw: it compares versions and
  // leaves verification to install.
  feed_body_ = nlohmann::json{{"version", "3.0.2"}, {"url", base() + "/file"}, {"signature", "x"}}.dump();
  EXPECT_FALSE(updater.check("3.0.2"));  // not newer

  feed_body_ = nlohmann::json{{"version", "3.1.0"},
                              {"notes", "fixes"},
                              {"pub_date", "2026-12-01"},
                              {"url", base() + "/file"},
                              {"signature", key_.signature_setting(of("something else"), true)}}
                   .dump();
  // This release is newer but signed for other bytes, so the check accepts it and the install must
  // throw with the old file still in place.
  auto release = updater.check("3.0.2");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "3.1.0");
  EXPECT_THROW(updater.install(*release, target_), UpdateError);
  EXPECT_EQ(installed(), "old");

  // Only the signature changes; the url and the served bytes stay, so it alone decides between
  // refusal and installation.
  release->signature = key_.signature_setting(release_file_, true);
  updater.install(*release, target_);
  EXPECT_EQ(installed(), "new build");
  struct stat info {};
  ::stat(target_.c_str(), &info);
  // The new file must be executable, whatever mode the old one had.
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  feed_status_ = 500;
  EXPECT_THROW(updater.check("3.0.2"), UpdateError);
}

TEST_F(UpdaterAgainstFeed, RefusesToInstallWithoutAKey) {
  Updater updater({base() + "/release/{{target}}/{{arch}}/{{current_version}}", ""});
  // The signature matches the served file, so the refusal has to come from the updater's settings,
  // which the error kind confirms.
  Release release{"3.1.0", "", "", base() + "/file", key_.signature_setting(release_file_, false)};
  try {
    updater.install(release, target_);
    ADD_FAILURE();
  } catch (const UpdateError& e) {
    EXPECT_EQ(e.kind(), UpdateError::Kind::kSettings);
  }
  EXPECT_EQ(installed(), "old");
}

}  // namespace
}  // namespace qx::shell
