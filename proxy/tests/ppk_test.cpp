// The PuTTY key reader against files made by puttygen, and damaged or hostile files.
#include "proxy/ppk.h"

#include <gtest/gtest.h>

#include "proxy/key_error.h"
#include "proxy/keys.h"
#include "proxy/testing/ssh_fixture.h"

namespace qx::proxy::testing {
namespace {

// Gives "" when the conversion succeeds. Only KeyError is caught, so an exception of another type
// fails the test.
std::string error_of(std::string_view text, std::optional<std::string> pass = std::nullopt) {
  try {
    ppk_to_openssh(text, pass);
  } catch (const KeyError& e) {
    return e.what();
  }
  return "";
}

// libssh allocates the text and the caller must free it with ssh_string_free_char. A failed export
// leaves a null pointer, which becomes "".
std::string public_of(const SshKey& key) {
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
  std::string out(b64 ? b64 : "");
  ssh_string_free_char(b64);
  return out;
}

class Ppk : public ::testing::Test {
 protected:
  // An ed25519 key from ssh-keygen and its PuTTY form (version 3 unless told otherwise).
  std::string make(const std::string& args) {
    // The key is made once per test, so later calls convert the same one and expected_public()
    // holds for all variants.
    if (!std::filesystem::exists(dir.file("k")))
      sh("ssh-keygen -q -t ed25519 -N '' -C 'a comment' -f " + dir.file("k"));
    // printf adds no newline, so the file holds exactly the phrase that the tests pass in.
    sh("printf 'pass phrase' > " + dir.file("pass"));
    sh("puttygen " + dir.file("k") + " -O private -o " + dir.file("k.ppk") + " " + args + " 2>/dev/null");
    return read_file(dir.file("k.ppk"));
  }
  // Takes the middle field of "ssh-ed25519 <base64> a comment": the first space is at index 11, so
  // the field starts at 12 and runs to the next space. The space inside the comment is never
  // reached.
  std::string expected_public() {
    std::string line = read_file(dir.file("k.pub"));
    auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
  }
  test_support::TempFolder dir{"qx-ppk"};
};

TEST_F(Ppk, ReadsWhatPuttygenWrites) {
  // PASS stands for the passphrase file, whose path is known only at run time. The loop variable
  // is a copy, so it can be rewritten.
  for (std::string args : {"--ppk-param version=2", "", "--ppk-param version=2 --new-passphrase PASS",
                           "--new-passphrase PASS", "--new-passphrase PASS --ppk-param kdf=argon2i"}) {
    bool protected_key = args.find("PASS") != std::string::npos;
    // The search is case-sensitive, so the "pass" in --new-passphrase does not match; in
    // "--new-passphrase PASS" the hit is at index 17.
    if (protected_key) args.replace(args.find("PASS"), 4, dir.file("pass"));
    std::string text = make(args);
    auto key =
        decode_private_key(text, protected_key ? std::optional<std::string>("pass phrase") : std::nullopt);
    EXPECT_EQ(public_of(key), expected_public()) << args;
    // A missing passphrase and a wrong one must give different texts, so that the user can be told
    // which it is.
    if (protected_key) {
      EXPECT_EQ(error_of(text), "The key is encrypted");
      EXPECT_EQ(error_of(text, "wrong"), "The key is corrupt or its passphrase is wrong");
    }
  }
}

TEST_F(Ppk, DamagedAndHostileFilesAreRefusedBeforeAnyLargeAllocation) {
  std::string good = make("");
  // Replaces the first occurrence in a copy of the good file. A pattern that is absent fails the
  // test, so a case cannot pass on an undamaged file.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Runs from the label to the end of the text. Its first 20 characters are the 13 of the label
  // and 7 digits; eight zeros replace those digits, so the line changes whatever they were.
  std::string mac_line = good.substr(good.find("Private-MAC: "));
  std::string encrypted = make("--new-passphrase " + dir.file("pass"));
  auto memory = encrypted.find("Argon2-Memory: ");
  // The largest 32-bit number replaces the value up to the line's newline, which leaves the rest
  // of the file as puttygen wrote it.
  std::string greedy = encrypted.substr(0, memory) + "Argon2-Memory: 4294967295" +
                       encrypted.substr(encrypted.find('\n', memory));
  struct Case {
    std::string name, text, error;
  };
  std::vector<Case> cases = {
      {"mac changed", with(mac_line.substr(0, 20), "Private-MAC: 00000000"), "The key is corrupt"},
      {"comment changed", with("Comment: a comment", "Comment: another"), "The key is corrupt"},
      {"line count beyond the text", with("Public-Lines: 2", "Public-Lines: 4000"), "The key is corrupt"},
      {"line count not a number", with("Public-Lines: 2", "Public-Lines: 2x"), "The key is corrupt"},
      {"truncated", good.substr(0, good.size() / 2), "The key is corrupt"},
      {"other version", with("File-3", "File-9"), "Unsupported PuTTY key file version"},
      {"other cipher", with("Encryption: none", "Encryption: des"), "Unsupported key encryption"},
      {"algorithm not the blob's", with("File-3: ssh-ed25519", "File-3: ssh-rsa"), "The key is corrupt"},
      {"argon2 memory beyond the limit", greedy, "The key is corrupt"},
      {"longer than any key", good + std::string(70000, 'A'), "The key is corrupt"},
  };
  // Only the argon2 case gets a passphrase: without one an encrypted file already stops at "The
  // key is encrypted", before its memory setting matters.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text, c.name.starts_with("argon2") ? std::optional<std::string>("x") : std::nullopt),
              c.error)
        << c.name;
}

}  // namespace
}  // namespace qx::proxy::testing
