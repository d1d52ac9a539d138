/*
 * Looks up embedded assets through the perfect-hash index and unpacks their brotli streams. A
 * look-up costs two hashes and one comparison: the first hash picks a bucket, whose seed steers
 * the second to a slot. It relies on entries and seeds having been laid out with the same hash
 * functions.
 */
#include "shell/assets/asset_table.h"

#include <brotli/decode.h>

#include <string>

#include "shell/assets/perfect_hash.h"

namespace qx::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entries_.empty() || seeds_.empty()) return nullptr;
  // Declared outside the branch because `key` may view it until the function returns.
  std::string slashed;
  if (!key.starts_with('/')) {
    slashed.reserve(key.size() + 1);
    slashed.push_back('/');
    slashed.append(key);
    key = slashed;
  }
  const auto seed = seeds_[asset_bucket(key, seeds_.size())];
  const AssetEntry& candidate = entries_[asset_slot(key, seed, entries_.size())];
  // An unknown key also hashes to some occupied slot, so only this comparison tells a hit from a
  // miss.
  return candidate.key == key ? &candidate : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::find_asset(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  // The minimum of 64 keeps the size above zero, so doubling makes progress even for an empty
  // stream.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 64));
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  std::size_t used = 0;
  BrotliDecoderResult result;
  for (;;) {
    std::size_t out_left = out.size() - used;
    // Recomputed on each pass, since the resize below may move the buffer.
    std::uint8_t* next = out.data() + used;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    used = out.size() - out_left;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after a finished stream mean the entry is damaged, as does a stream that stops early.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace qx::shell
