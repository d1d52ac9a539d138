/*
 * Converts keys between the text shown on the page and the raw bytes a store uses, in both
 * directions.
 */
#include "kv/hex_key.h"

#include "kv/error.h"
#include "support/utf8.h"

namespace qx::kv {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decode_hex_key(const Key& key) {
  if (!key.is_bytes()) return key.str();
  const std::string& text = key.str();
  auto refuse = [] { return KvError::data_type_mismatch("Hex Bytes", "Invalid Hex String"); };
  if (text.size() < 2 || text.size() % 2 != 0) throw refuse();
  std::string out;
  // Half the characters, less one for the two skipped: "0xff0a" has 6, giving 2 bytes; "0x" alone
  // gives an empty key.
  out.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]);
    int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) throw refuse();
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Key key_from_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return Key::text(std::string(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "0x";
  text.reserve(2 + bytes.size() * 2);
  for (char c : bytes) {
    // Plain char may be signed, and a byte such as 0xff would then give a negative table index.
    auto b = static_cast<unsigned char>(c);
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  // Bytes ff 0a are not UTF-8 and become the hex key "0xff0a".
  return Key::hex(std::move(text));
}

}  // namespace qx::kv
