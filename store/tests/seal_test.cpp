/*
 * Covers sealing of connection settings, from single bytes up to whole store folders. The
 * byte-level tests share one configuration and one fixed key: opened() serves where opening should
 * succeed, open_failure() where a particular CryptoErrorKind is expected. seal() puts hand-written
 * plaintext under a valid tag, which separates parsing failures from decryption failures. The last
 * test works through real stores on disk, where the key file decides whether a row is listed.
 */
#include "store/seal.h"

#include "settings/read.h"
#include "settings/write.h"
#include "store/connections.h"
#include "store/key_file.h"
#include "store_fixture.h"

namespace qx::store::testing {
namespace {

const ConnectionConfig kConfig =
    settings::read_connection_config_json(R"({"type":"SQLite","options":{"path":"/a.db","readonly":false}})");
// Must stay below kConfig, since objects at namespace scope initialise in order of definition. It
// holds the writer's own form, so comparisons do not depend on the spacing or key order of the
// literal above.
const std::string kSettings = settings::to_json(kConfig);

std::string opened(const SealingKey& key, std::span<const std::uint8_t> sealed) {
  return settings::to_json(decrypt_connection_config(key, sealed));
}

SealingKey test_key() {
  SealingKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

CryptoErrorKind open_failure(const SealingKey& key, std::span<const std::uint8_t> sealed) {
  try {
    decrypt_connection_config(key, sealed);
  } catch (const LocalDataCryptoError& e) {
    return e.kind();
  }
  // Records the failure without throwing, because a value still has to be returned. Encrypt is a
  // kind that no caller here expects, so the caller's comparison fails too.
  ADD_FAILURE() << "opened";
  return CryptoErrorKind::Encrypt;
}

TEST(Sealing, AddsExactly28BytesAndUsesAFreshNonceEachTime) {
  const auto key = test_key();
  auto a = encrypt_connection_config(key, kConfig);
  auto b = encrypt_connection_config(key, kConfig);
  // The ciphertext is as long as the plaintext; the rest is a 16-byte tag and a 12-byte nonce.
  EXPECT_EQ(a.size(), kSettings.size() + 28);
  EXPECT_NE(a, b);
  EXPECT_EQ(opened(key, a), kSettings);
  EXPECT_EQ(opened(key, b), kSettings);
}

TEST(Sealing, RefusesAnyFlippedBitInCiphertextTagOrNonce) {
  const auto key = test_key();
  const auto sealed = encrypt_connection_config(key, kConfig);
  // With n bytes of ciphertext, the tag sits at n to n + 15 and the nonce at n + 16 to n + 27.
  const std::size_t n = kSettings.size();
  // First and last byte of the ciphertext, the tag and the nonce.
  for (std::size_t at : {std::size_t{0}, n - 1, n, n + 15, n + 16, n + 27}) {
    for (int bit : {0, 7}) {
      auto tampered = sealed;
      tampered[at] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_EQ(open_failure(key, tampered), CryptoErrorKind::Decrypt) << "byte " << at << " bit " << bit;
    }
  }
  // A wrong key is reported with the same kind as altered bytes.
  SealingKey other = key;
  other[0] ^= 1;
  EXPECT_EQ(open_failure(other, sealed), CryptoErrorKind::Decrypt);
}

TEST(Sealing, ShortValuesAndEmptyOrForeignPlaintextsDoNotOpen) {
  const auto key = test_key();
  const auto sealed = encrypt_connection_config(key, kConfig);
  // 27 bytes is one short of a tag plus a nonce, so the length alone gives EncryptedData, not
  // Decrypt.
  EXPECT_EQ(open_failure(key, std::span(sealed).first(27)), CryptoErrorKind::EncryptedData);
  EXPECT_EQ(open_failure(key, {}), CryptoErrorKind::EncryptedData);
  // 28 bytes whose tag verifies hold no settings text.
  EXPECT_EQ(open_failure(key, seal(key, "")), CryptoErrorKind::Json);
  EXPECT_EQ(open_failure(key, seal(key, "[1]")), CryptoErrorKind::Json);
  EXPECT_EQ(open_failure(key, seal(key, R"({"type":"SQLite"})")), CryptoErrorKind::Json);
}

TEST(Sealing, OpensTheOtherEnvelopeForms) {
  const auto key = test_key();
  EXPECT_EQ(opened(key, seal(key, R"( {"options":{"path":"/a.db","readonly":false},"type":"SQLite"} )")),
            kSettings);
  EXPECT_EQ(opened(key, seal(key, R"(["SQLite",{"path":"/a.db","readonly":false}])")), kSettings);
}

TEST(Sealing, CryptoErrorTexts) {
  EXPECT_STREQ(StoreError(LocalDataCryptoError(CryptoErrorKind::Encrypt)).what(),
               "Local data Crypto: Encrypt failed");
  EXPECT_STREQ(StoreError(LocalDataCryptoError(CryptoErrorKind::Decrypt)).what(),
               "Local data Crypto: Decrypt failed");
  EXPECT_STREQ(StoreError(LocalDataCryptoError(CryptoErrorKind::EncryptedData)).what(),
               "Local data Crypto: Invalid encrypted data");
  EXPECT_STREQ(StoreError(LocalDataCryptoError(CryptoErrorKind::Json, "eof")).what(),
               "Local data Crypto: JSON: eof");
}

TEST(Sealing, AStoreCopiedWithItsKeyFileOpensElsewhereAndWithoutItHidesRowsButKeepsThem) {
  TempFolder home, other, keyless;
  Runtime runtime{1, 1};
  {
    Client client = open_client_store(runtime, home.path());
    runtime.block_on(insert_connection(client, "local", kConfig));
  }
  for (const char* name : {"data.db", kKeyFileName}) {
    std::filesystem::copy_file(home.path() / name, other.path() / name);
  }
  std::filesystem::copy_file(home.path() / "data.db", keyless.path() / "data.db");

  Client copied = open_client_store(runtime, other.path());
  auto items = runtime.block_on(list_connections(copied));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(settings::to_json(items[0].config), kSettings);

  // This folder has no key file, yet the store still opens. The row it cannot open is left out of
  // the list without an error, and the raw count shows that it stays in the table.
  Client fresh_key = open_client_store(runtime, keyless.path());
  EXPECT_TRUE(runtime.block_on(list_connections(fresh_key)).empty());
  EXPECT_EQ(raw_count(keyless.path() / "data.db", "connection"), 1);
}

}  // namespace
}  // namespace qx::store::testing
