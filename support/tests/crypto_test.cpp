/*
 * Checks AES-256-GCM, SHA-256, HMAC-SHA-256 and the random byte functions against published
 * results, by round trips and with altered input. Expected values are written as hex; unhex and
 * fixed turn such text into bytes, and hex_encode turns results back for comparison. Sealed data
 * is the ciphertext followed by its tag, and decryption gives an optional that is empty when
 * authentication fails. One table of GCM vectors serves both the matching test and the tampering
 * test.
 */
#include "support/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace qx {
namespace {

Bytes unhex(std::string_view s) {
  // The result is dereferenced unchecked, so callers must pass valid hex; empty text stands for
  // empty input.
  return *hex_decode(s);
}
Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  const auto b = unhex(hex);
  // A wrong length is recorded as a failure but does not stop the function, so the copy below is
  // bounded by the shorter size. With N = 12 and 11 bytes given, the last byte would stay zero.
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// The 256-bit-key cases with 96-bit nonces of the original GCM test vectors (McGrew and Viega).
struct GcmVector {
  const char* name;
  // All of these are hex digits, two to a byte: 64 for the key, 24 for the nonce and 32 for the
  // tag.
  std::string_view key, nonce, plaintext, aad, ciphertext, tag;
};

constexpr std::string_view kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr std::string_view kPlain15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
    "aa0de657ba637b391aafd255";
constexpr std::string_view kCipher15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
    "93ba7a0abcc9f662898015ad";

// Case 16 cuts the texts of case 15 to 120 digits, which is 60 bytes: three full 16-byte blocks
// and 12 bytes over. The ciphertext can be cut alike because GCM encrypts in counter mode, so the
// same key and nonce give the same leading bytes. The tag differs, as it also covers the
// additional data and the lengths.
const GcmVector kGcmVectors[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", kKey15, "cafebabefacedbaddecaf888", kPlain15, "", kCipher15,
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case 16", kKey15, "cafebabefacedbaddecaf888", kPlain15.substr(0, 120),
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kCipher15.substr(0, 120),
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, MatchesPublishedVectors) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    const auto key = fixed<32>(v.key);
    const auto nonce = fixed<12>(v.nonce);
    const auto plain = unhex(v.plaintext);
    const auto aad = unhex(v.aad);
    const auto sealed = aes256_gcm_encrypt(key, nonce, plain, aad);
    EXPECT_EQ(hex_encode(sealed), std::string(v.ciphertext) + std::string(v.tag));
    // For case 13 the plaintext is empty, so success is an optional holding empty bytes, which is
    // not equal to nullopt.
    EXPECT_EQ(aes256_gcm_decrypt(key, nonce, sealed, aad), plain);
  }
}

TEST(AesGcm, RefusesAnyFlippedBitWrongKeyNonceOrData) {
  // Index 3 is case 16, the one entry with additional data, which other_aad.back() below needs.
  // Keep its position when adding vectors.
  const auto& v = kGcmVectors[3];
  const auto key = fixed<32>(v.key);
  const auto nonce = fixed<12>(v.nonce);
  const auto aad = unhex(v.aad);
  const auto sealed = aes256_gcm_encrypt(key, nonce, unhex(v.plaintext), aad);

  // Covers 76 bytes: 0 to 59 are ciphertext and 60 to 75 are the tag. Each round changes a fresh
  // copy, so a single bit differs.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto tampered = sealed;
    tampered[i] ^= 0x01;
    EXPECT_EQ(aes256_gcm_decrypt(key, nonce, tampered, aad), std::nullopt) << "byte " << i;
  }
  auto other_key = key;
  other_key[31] ^= 0x80;
  EXPECT_EQ(aes256_gcm_decrypt(other_key, nonce, sealed, aad), std::nullopt);
  auto other_nonce = nonce;
  other_nonce[0] ^= 0x01;
  EXPECT_EQ(aes256_gcm_decrypt(key, other_nonce, sealed, aad), std::nullopt);
  auto other_aad = aad;
  other_aad.back() ^= 0x01;
  EXPECT_EQ(aes256_gcm_decrypt(key, nonce, sealed, other_aad), std::nullopt);
  EXPECT_EQ(aes256_gcm_decrypt(key, nonce, sealed, {}), std::nullopt);

  // Fifteen bytes are one too few to hold a tag, so this must be refused before any ciphertext
  // length is worked out as size minus 16.
  const Bytes truncated(sealed.end() - 15, sealed.end());
  EXPECT_EQ(aes256_gcm_decrypt(key, nonce, truncated, aad), std::nullopt);
  EXPECT_EQ(aes256_gcm_decrypt(key, nonce, Bytes{}, aad), std::nullopt);
  EXPECT_EQ(aes256_gcm_decrypt(key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad), std::nullopt);
}

TEST(AesGcm, RoundTripsWithRandomKeyAndNonce) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  fill_random(key);
  fill_random(nonce);
  // The sizes sit around the 16-byte block: nothing, a partial block, one byte short, exact, one
  // byte over, and many blocks.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u}) {
    const auto plain = random_bytes(n);
    const auto sealed = aes256_gcm_encrypt(key, nonce, plain);
    EXPECT_EQ(sealed.size(), n + kAesGcmTagSize);
    EXPECT_EQ(aes256_gcm_decrypt(key, nonce, sealed), plain) << n;
  }
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A finished digest starts the next one afresh.
  Sha256 pieces;
  // Input fed in two pieces must give the digest of the joined text.
  pieces.update(bytes_of("a"));
  pieces.update(bytes_of("bc"));
  EXPECT_EQ(pieces.finish(), sha256(bytes_of("abc")));
  pieces.update(bytes_of("abc"));
  EXPECT_EQ(pieces.finish(), sha256(bytes_of("abc")));
  // No update since the last finish, so this is the digest of empty input.
  EXPECT_EQ(pieces.finish(), sha256({}));
}

TEST(HmacSha256, MatchesRfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    std::string_view mac;
  };
  // The keys are 20, 4 and 131 bytes long. HMAC pads a key up to the 64-byte block of SHA-256 but
  // hashes a longer one first, so the last case takes the other path.
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_encode(hmac_sha256(c.key, bytes_of(c.data))), c.mac) << c.data;
  EXPECT_NO_THROW(hmac_sha256({}, bytes_of("empty key")));
}

TEST(RandomBytes, HasTheLengthAskedAndDiffers) {
  EXPECT_TRUE(random_bytes(0).empty());
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two random 32-byte values match by chance once in 2^256 pairs, so equality here means the
  // output repeats.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qx
