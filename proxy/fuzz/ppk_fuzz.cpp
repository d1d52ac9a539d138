// PuTTY key files from outside: any text must end in a KeyError or a key, never a crash or an allocation
// the text does not justify.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/key_error.h"
#include "proxy/ppk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    qx::proxy::PpkFile f = qx::proxy::parse_ppk(text);
    // The MAC needs cryptography, which is not compiled in here: convert whatever the blobs hold.
    auto pem = qx::proxy::ppk_blobs_to_openssh(f.algorithm, f.public_blob, f.private_blob.bytes, f.comment);
  } catch (const qx::proxy::KeyError&) {
  }
  return 0;
}
