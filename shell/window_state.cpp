/*
 * Keeps window geometry by label in memory and in one binary file. load reads the file into map_;
 * lookup, update and update_all work on the map alone, and sync writes the whole map back, which
 * forget triggers itself when it removed something. The encoder and decoder mirror each other and
 * must change together. map_lock_ guards the map and set_lock_ the forgotten labels; no method
 * holds both at once.
 */
#include "shell/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

#include "shell/paths.h"
#include "support/utf8.h"

namespace qx::shell {
namespace {

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
// Low byte first: 800 is 0x320 and is written as 20 03 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// The caller must have checked that four bytes are left. The unsigned char cast keeps bytes from
// 0x80 up from being sign-extended into the higher bits.
std::uint32_t get_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}
std::uint32_t not_zero(std::uint32_t v) {
  return v == 0 ? 10 : v;
}

// NaN is handled first because it fails both comparisons, and converting it or an out-of-range
// value to an integer is undefined. For an unsigned T the lower bound is 0, so negative values
// become 0.
template <class T>
T round_saturate(double value) {
  const double r = std::round(value);  // halfway cases away from zero
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

}  // namespace

std::string encode_window_state(const std::vector<std::pair<std::string, WindowState>>& records) {
  std::string out;
  for (const auto& [label, s] : records) {
    // A longer length would be cut to 16 bits and throw off the reading of what follows.
    if (label.size() > 0xffff) continue;
    put_u16(out, static_cast<std::uint16_t>(label.size()));
    out += label;
    put_u32(out, not_zero(s.width));
    put_u32(out, not_zero(s.height));
    // The cast keeps the bit pattern: -8 is stored as f8 ff ff ff, and the decoder casts it back.
    put_u32(out, static_cast<std::uint32_t>(s.x));
    put_u32(out, static_cast<std::uint32_t>(s.y));
  }
  return out;
}

WindowStateMap decode_window_state(std::string_view b) {
  WindowStateMap map;
  std::size_t at = 0;
  // The offset moves only after a length check and so never passes the size, which keeps this
  // unsigned subtraction from wrapping.
  while (b.size() - at >= 2) {
    const std::size_t len = static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
    at += 2;
    // With no markers between records, nothing after a damaged one can be located; the records
    // already read are dropped too.
    if (b.size() - at < len) return {};
    const std::string_view label = b.substr(at, len);
    if (!qx::is_valid_utf8(label)) return {};
    at += len;
    if (b.size() - at < 16) return {};
    WindowState s{not_zero(get_u32(b, at)), not_zero(get_u32(b, at + 4)),
                  static_cast<std::int32_t>(get_u32(b, at + 8)),
                  static_cast<std::int32_t>(get_u32(b, at + 12))};
    at += 16;
    map.insert_or_assign(std::string(label), s);
  }
  return map;
}

WindowState logical_geometry(double scale, std::uint32_t pw, std::uint32_t ph, std::int32_t px,
                             std::int32_t py) {
  return {round_saturate<std::uint32_t>(pw / scale), round_saturate<std::uint32_t>(ph / scale),
          round_saturate<std::int32_t>(px / scale), round_saturate<std::int32_t>(py / scale)};
}

std::shared_ptr<WindowStateManager> WindowStateManager::load(const std::filesystem::path& folder) {
  ensure_private_folder(folder);
  std::shared_ptr<WindowStateManager> manager(new WindowStateManager(folder / ".window-state"));
  std::ifstream in(manager->path_, std::ios::binary);
  if (in) {
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.bad()) manager->map_ = decode_window_state(bytes);
  }
  return manager;
}

std::optional<WindowState> WindowStateManager::lookup(std::string_view label) const {
  std::lock_guard lock(map_lock_);
  auto it = map_.find(std::string(label));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void WindowStateManager::update(std::string_view label, const WindowState& state) {
  std::lock_guard lock(map_lock_);
  map_.insert_or_assign(std::string(label), state);
}

void WindowStateManager::update_all(const std::vector<std::pair<std::string, WindowState>>& states) {
  std::lock_guard lock(map_lock_);
  for (const auto& [label, state] : states) map_.insert_or_assign(label, state);
}

// The set lives in memory only, and update and update_all do not consult it.
bool WindowStateManager::is_forgotten(std::string_view label) const {
  std::lock_guard lock(set_lock_);
  return forgotten_.find(label) != forgotten_.end();
}

void WindowStateManager::forget(std::string_view label) {
  {
    std::lock_guard lock(set_lock_);
    forgotten_.emplace(label);
  }
  bool removed;
  {
    std::lock_guard lock(map_lock_);
    removed = map_.erase(std::string(label)) > 0;
  }
  // sync takes map_lock_ itself and std::mutex is not recursive, so the block above must have
  // released it.
  if (removed) sync();
}

std::optional<std::string> WindowStateManager::sync() const {
  std::optional<std::string> error;
  {
    std::lock_guard lock(map_lock_);
    const std::string bytes = encode_window_state({map_.begin(), map_.end()});
    if (auto failure = write_file_atomically(path_, bytes))
      error = "WindowStateManager: sync error: " + *failure;
  }
  if (error) std::cerr << *error << "\n";
  return error;
}

}  // namespace qx::shell
