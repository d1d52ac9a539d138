// The structure of PuTTY key files and the conversion of their key blobs; no cryptography here, so that the
// fuzz target can reach all of it.
#include <charconv>
#include <string>
#include <vector>

#include "proxy/key_error.h"
#include "proxy/ppk.h"
#include "support/base64.h"

namespace qx::proxy {
namespace {

[[noreturn]] void corrupt() {
  throw KeyError(kKeyCorrupt);
}

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  std::string_view next() {
    if (done()) corrupt();
    auto end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(at_, end - at_);
    at_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }
  // "Name: value", the name checked.
  std::string_view field(std::string_view name) {
    std::string_view line = next();
    if (!line.starts_with(name) || line.substr(name.size(), 2) != ": ") corrupt();
    return line.substr(name.size() + 2);
  }
  std::size_t remaining_bytes() const { return done() ? 0 : text_.size() - at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::uint32_t number(std::string_view text, std::uint32_t max) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) corrupt();
  return value;
}

Bytes hex(std::string_view text, std::size_t max_bytes) {
  if (text.size() % 2 != 0 || text.size() / 2 > max_bytes) corrupt();
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + i + 2) corrupt();
    out.push_back(byte);
  }
  return out;
}

// `count` base64 lines; the count is checked against what the text can still hold before anything is kept.
std::vector<std::uint8_t> base64_lines(Lines& lines, std::uint32_t count) {
  if (count > lines.remaining_bytes() / 2 + 1) corrupt();
  std::string joined;
  for (std::uint32_t i = 0; i < count; ++i) joined += lines.next();
  auto bytes = base64_decode(joined);
  wipe(joined);
  if (!bytes) corrupt();
  return std::move(*bytes);
}

// SSH wire format reading, every length checked against what is left.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : data_(bytes) {}
  std::string_view string() {
    if (data_.size() - at_ < 4) corrupt();
    std::uint32_t n = (std::uint32_t(data_[at_]) << 24) | (std::uint32_t(data_[at_ + 1]) << 16) |
                      (std::uint32_t(data_[at_ + 2]) << 8) | data_[at_ + 3];
    at_ += 4;
    if (n > data_.size() - at_) corrupt();
    std::string_view out(reinterpret_cast<const char*>(data_.data() + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
};

void put_u32(std::string& out, std::uint32_t n) {
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

}  // namespace

PpkFile parse_ppk(std::string_view text, const PpkLimits& limits) {
  if (text.size() > limits.max_text) corrupt();
  Lines lines(text);
  PpkFile f;
  std::string_view head = lines.next();
  if (head.starts_with("PuTTY-User-Key-File-2: "))
    f.version = 2;
  else if (head.starts_with("PuTTY-User-Key-File-3: "))
    f.version = 3;
  else if (head.starts_with("PuTTY-User-Key-File-"))
    throw KeyError("Unsupported PuTTY key file version");
  else
    throw KeyError(kKeyUnreadable);
  f.algorithm = head.substr(23);
  f.encryption = lines.field("Encryption");
  if (f.encryption != "none" && f.encryption != "aes256-cbc") throw KeyError("Unsupported key encryption");
  f.comment = lines.field("Comment");
  f.public_blob = base64_lines(lines, number(lines.field("Public-Lines"), 4096));
  if (f.version == 3 && f.encryption != "none") {
    f.key_derivation = lines.field("Key-Derivation");
    if (f.key_derivation != "Argon2id" && f.key_derivation != "Argon2i" && f.key_derivation != "Argon2d")
      throw KeyError("Unsupported key derivation");
    f.argon2_memory = number(lines.field("Argon2-Memory"), limits.max_argon2_memory_kib);
    f.argon2_passes = number(lines.field("Argon2-Passes"), limits.max_argon2_passes);
    f.argon2_parallelism = number(lines.field("Argon2-Parallelism"), limits.max_argon2_parallelism);
    if (f.argon2_passes == 0 || f.argon2_parallelism == 0 || f.argon2_memory < 8 * f.argon2_parallelism)
      corrupt();
    f.argon2_salt = hex(lines.field("Argon2-Salt"), 1024);
  }
  f.private_blob.bytes = base64_lines(lines, number(lines.field("Private-Lines"), 4096));
  f.mac = hex(lines.field("Private-MAC"), 64);
  return f;
}

Secret ppk_blobs_to_openssh(const std::string& algorithm, const Bytes& public_blob,
                            const std::vector<std::uint8_t>& private_blob, const std::string& comment) {
  Reader pub(public_blob);
  if (pub.string() != algorithm) corrupt();
  Reader priv(private_blob);
  // The private section of an OpenSSH key: check words, the key's fields, the comment.
  Secret section;
  std::string& s = section.text;
  put_u32(s, 0x51584b59);
  put_u32(s, 0x51584b59);
  put_string(s, algorithm);
  if (algorithm == "ssh-ed25519") {
    std::string_view public_key = pub.string();
    std::string_view seed = priv.string();
    if (public_key.size() != 32 || seed.size() != 32) corrupt();
    put_string(s, public_key);
    Secret both{std::string(seed) + std::string(public_key)};
    put_string(s, both.text);
  } else if (algorithm.starts_with("ecdsa-sha2-")) {
    std::string_view curve = pub.string();
    std::string_view point = pub.string();
    put_string(s, curve);
    put_string(s, point);
    put_string(s, priv.string());  // d, an mpint
  } else if (algorithm == "ssh-rsa") {
    std::string_view e = pub.string();
    std::string_view n = pub.string();
    std::string_view d = priv.string(), p = priv.string(), q = priv.string(), iqmp = priv.string();
    put_string(s, n);
    put_string(s, e);
    put_string(s, d);
    put_string(s, iqmp);
    put_string(s, p);
    put_string(s, q);
  } else {
    throw KeyError("Unsupported key type " + algorithm);
  }
  put_string(s, comment);
  for (char pad = 1; s.size() % 8 != 0; ++pad) s += pad;

  Secret blob;
  std::string& b = blob.text;
  b.append("openssh-key-v1", 15);  // with its NUL
  put_string(b, "none");
  put_string(b, "none");
  put_string(b, "");
  put_u32(b, 1);
  put_string(b, std::string_view(reinterpret_cast<const char*>(public_blob.data()), public_blob.size()));
  put_string(b, s);

  std::string encoded = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  Secret pem{"-----BEGIN OPENSSH PRIVATE KEY-----\n"};
  for (std::size_t i = 0; i < encoded.size(); i += 70) {
    pem.text.append(encoded, i, 70);
    pem.text += '\n';
  }
  pem.text += "-----END OPENSSH PRIVATE KEY-----\n";
  wipe(encoded);
  return pem;
}

}  // namespace qx::proxy
