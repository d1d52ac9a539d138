#pragma once
// Keys between the page's forms and the bytes a store uses.

#include <string>
#include <string_view>

#include "kv/values.h"

namespace qx::kv {

// A text key's UTF-8 bytes; a bytes key's text after its first two characters read as pairs of hex digits
// (either case). Throws KvError DataTypeMismatch ("Hex Bytes", "Invalid Hex String") for a text shorter
// than two, an odd digit count or a non-hex character.
std::string decode_hex_key(const Key& key);

// A listed key: text when the bytes are UTF-8, else "0x" and two lower-case hex digits per byte.
Key key_from_bytes(std::string_view bytes);

}  // namespace qx::kv
