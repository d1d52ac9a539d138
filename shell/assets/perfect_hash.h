#pragma once
// The static index of the embedded assets: a two-level "hash and displace" table. The first hash picks a
// bucket; the bucket's seed makes the second hash land every key of that bucket in its own slot. The
// build step and the look-up share this header so both hash alike.
#include <cstdint>
#include <string_view>

namespace qx::shell {

inline std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // splitmix64 finaliser: FNV alone mixes the last bytes poorly, and keys differ mostly at the end.
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

inline std::size_t asset_bucket(std::string_view key, std::size_t buckets) {
  return asset_hash(key, 0) % buckets;
}

inline std::size_t asset_slot(std::string_view key, std::uint32_t seed, std::size_t slots) {
  return asset_hash(key, std::uint64_t{seed} + 1) % slots;
}

}  // namespace qx::shell
