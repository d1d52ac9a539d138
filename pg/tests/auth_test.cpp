/*
 * Checks the MD5 and SCRAM answers and SASLprep without a server, by feeding fixed messages to the
 * client code and comparing the results with known values. Failures are compared as exact error
 * texts through error_of(), so a change of wording in the code under test shows up here. Fixed
 * nonces make the SCRAM proofs repeatable.
 */
#include <gtest/gtest.h>

#include "pg/error.h"
#include "pg/md5_auth.h"
#include "pg/sasl_auth.h"
#include "pg/saslprep.h"

namespace qx::pg {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Catches PgError alone: another exception type escapes and fails the test, and a call that
// returns gives `no error`.
std::string error_of(auto&& fn) {
  try {
    fn();
  } catch (const PgError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Md5Auth, HashesPasswordThenUserThenSalt) {
  // md5(md5("secret" + "alice") + salt), computed independently.
  EXPECT_EQ(md5_password_answer("alice", "secret", {1, 2, 3, 4}), "md2159190e4bb6e0c2d7f1d457d9eee2ff0");
  // An absent password hashes the user name alone.
  EXPECT_EQ(md5_password_answer("alice", "", {0, 0, 0, 0}), "md102c998a24c30496cd0a1765eae1012c4");
}

// The published SCRAM-SHA-256 example exchange.
constexpr std::string_view kClientNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr std::string_view kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

// The last check depends on client_final() having stored the expected signature in the same
// client.
TEST(Scram, MatchesThePublishedExchange) {
  ScramClient client("user", "pencil", std::string(kClientNonce));
  EXPECT_EQ(client.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(client.client_final(bytes(kServerFirst)),
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_NO_THROW(client.verify_server_final(bytes("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")));
}

TEST(Scram, RefusesServersThatDoNotProveThemselves) {
  // Gives a case a fresh client that has answered the published server message and is ready to
  // verify.
  auto after_first = [] {
    auto c = std::make_unique<ScramClient>("user", "pencil", std::string(kClientNonce));
    c->client_final(bytes(kServerFirst));
    return c;
  };
  // Texts are exact, byte positions included. In `r=abcd,x=` the bad byte follows nine good ones,
  // so it is reported at index 9 of the message, while after `abc` it is at index 3 of the nonce.
  struct Case {
    const char* name;
    std::function<void()> step;
    const char* text;
  } cases[] = {
      {"nonce not extending ours",
       [] {
         // The foreign nonce has 11 characters against our 20, so the length test already refuses
         // it.
         ScramClient("user", "pencil", std::string(kClientNonce))
             .client_final(bytes("r=someoneelse,s=QUJD,i=1"));
       },
       "Message error: SCRAM server nonce does not extend the client nonce"},
      {"nonce equal to ours", [] { ScramClient("user", "p", "abc").client_final(bytes("r=abc,s=QUJD,i=1")); },
       "Message error: SCRAM server nonce does not extend the client nonce"},
      {"salt not base64", [] { ScramClient("user", "p", "abc").client_final(bytes("r=abcd,s=*,i=1")); },
       "Base64 error: salt"},
      {"nonce not UTF-8", [] { ScramClient("user", "p", "abc").client_final(bytes("r=abc\xff,s=QUJD")); },
       "UTF-8 error: 'nonce' invalid utf-8 sequence at index 3"},
      {"message not UTF-8", [] { ScramClient("user", "p", "abc").client_final(bytes("r=abcd,x=\xc3")); },
       "UTF-8 error: 'message' invalid utf-8 sequence at index 9"},
      {"empty attribute", [] { ScramClient("user", "p", "abc").client_final(bytes("r=abcd,,s=QUJD")); },
       "Message error: malformed SCRAM message"},
      {"wrong signature",
       [&] { after_first()->verify_server_final(bytes("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")); },
       "Message error: verification failed: MAC tag mismatch"},
      {"short signature", [&] { after_first()->verify_server_final(bytes("v=QUJD")); },
       "Message error: verification failed: MAC tag mismatch"},
      {"error instead of verifier", [&] { after_first()->verify_server_final(bytes("e=invalid-proof")); },
       "Message error: verification failed: MAC tag mismatch"},
      {"verifier not base64", [&] { after_first()->verify_server_final(bytes("v=!!")); },
       "Base64 error: verifier"},
      {"no SCRAM offered",
       [] {
         ScramClient::check_mechanisms({"GS2-KRB5", "OTHER"});
       },
       "Message error: unsupported SASL authentication mechanisms 'GS2-KRB5, OTHER'"},
  };
  // One assertion serves the whole table, so the case name is added to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.step), c.text) << c.name;
  EXPECT_EQ(error_of([] { ScramClient::check_mechanisms({"SCRAM-SHA-256-PLUS"}); }), "no error");
}

TEST(Scram, MissingIterationCountMeansDefaultAndZeroMeansOne) {
  // Proofs computed independently with PBKDF2 at 4096 and at 1 iteration.
  auto proof = [](std::string_view first) {
    ScramClient c("u", "pw", "abc");
    std::string final_message = c.client_final(bytes(first));
    // Cuts out the proof, which is everything after the three characters `,p=`.
    return final_message.substr(final_message.find(",p=") + 3);
  };
  EXPECT_EQ(proof("r=abcd,s=QUJD"), "ENacspNqWtattgqWkTiuXBwdJ+CMCo8gnxM+oLsAEcc=");
  // Zero parses as a valid count and is raised to 1 just before hashing, so it does not fall back
  // to 4096.
  EXPECT_EQ(proof("r=abcd,s=QUJD,i=0"), "2keENbfji86e3opyWVHpvpBqdK3+Eugibnvc30NNC0g=");
}

TEST(Scram, RefusesIterationCountsOverTheCapBeforeHashing) {
  auto error = [](std::string_view first) {
    return error_of([&] { ScramClient("u", "pw", "abc").client_final(bytes(first)); });
  };
  // One over the cap, the smallest count that is refused.
  EXPECT_EQ(error("r=abcd,s=QUJD,i=1000001"),
            "Message error: SCRAM iteration count 1000001 is over the limit of 1000000");
  // 2^31 does not fit a 32-bit int, so this also shows that the comparison comes before the cast.
  // The plus sign is accepted and does not appear in the message.
  EXPECT_EQ(error("r=abcd,s=QUJD,i=+2147483648"),
            "Message error: SCRAM iteration count 2147483648 is over the limit of 1000000");
  // A later attribute replaces an earlier one, and a count that does not parse keeps the one before.
  EXPECT_EQ(error("r=abcd,s=QUJD,i=1,i=4294967295,i=x"),
            "Message error: SCRAM iteration count 4294967295 is over the limit of 1000000");
  // The cap itself is allowed, and this line really runs the million iterations.
  EXPECT_EQ(error("r=abcd,s=QUJD,i=1000000"), "no error");
}

TEST(Scram, NonceIsLongPrintableAndCommaFree) {
  // Length and characters are random, so a single draw would show little.
  for (int i = 0; i < 50; ++i) {
    std::string nonce = ScramClient::random_nonce();
    EXPECT_GE(nonce.size(), 64u);
    EXPECT_LE(nonce.size(), 127u);
    // 0x21 to 0x7e is printable ASCII without the space.
    for (char c : nonce) EXPECT_TRUE(c >= 0x21 && c <= 0x7e && c != ',') << nonce;
  }
}

TEST(SaslPrep, PreparesNamesAndNamesWhatItRefuses) {
  EXPECT_EQ(saslprep("n=plain_user"), "n=plain_user");
  // The literal is split because a hex escape takes in as many hex digits as follow: joined, the b
  // would become part of it.
  EXPECT_EQ(saslprep("n=a\xc2\xa0"
                     "b"),
            "n=a b");  // non-ASCII space maps to a space
  EXPECT_EQ(saslprep("n=a\xc2\xad"
                     "b"),
            "n=ab");  // soft hyphen maps to nothing
  EXPECT_EQ(error_of([] { saslprep("n=a\x07"); }), "saslprep error: prohibited character `\x07`");
  // An Arabic letter next to Latin ones: text that mixes the two directions like this is refused.
  EXPECT_EQ(error_of([] {
              saslprep(
                  "n=\xd8\xa7"
                  "a");
            }),
            "saslprep error: prohibited bidirectional text");
  EXPECT_EQ(error_of([] { saslprep(""); }), "saslprep error: empty string");
  // The user name goes through SASLprep; the password never does (it is hashed as given).
  EXPECT_EQ(ScramClient("a\xc2\xa0"
                        "b",
                        "x", "n")
                .client_first(),
            "n,,n=a b,r=n");
}

}  // namespace
}  // namespace qx::pg
