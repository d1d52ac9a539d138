#pragma once
// Saved window geometry by window label, kept in memory and mirrored in `.window-state`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::shell {

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStateMap = std::unordered_map<std::string, WindowState>;

// The file format: records of (u16 label length, label, u32 width, u32 height, i32 x, i32 y), little-endian,
// back to back. A width or height of 0 is written and read as 10. Labels over 65,535 bytes are left out.
std::string encode_window_state(const std::vector<std::pair<std::string, WindowState>>& records);
// Any cut record, a label that is not UTF-8 or two trailing bytes that start a record give an empty map;
// a single byte left over is ignored; a repeated label keeps its last values.
WindowStateMap decode_window_state(std::string_view bytes);

// Logical geometry from physical pixels: each value divided by the scale factor, rounded half away from
// zero and saturated into its type.
WindowState logical_geometry(double scale, std::uint32_t physical_width, std::uint32_t physical_height,
                             std::int32_t physical_x, std::int32_t physical_y);

class WindowStateManager {
 public:
  // Creates the folder when missing (0700) and reads `.window-state`; never fails.
  static std::shared_ptr<WindowStateManager> load(const std::filesystem::path& folder);

  std::optional<WindowState> lookup(std::string_view label) const;
  void update(std::string_view label, const WindowState& state);
  // Several windows at once, under one hold of the map lock (the exit path).
  void update_all(const std::vector<std::pair<std::string, WindowState>>& states);
  bool is_forgotten(std::string_view label) const;
  // Adds the label to the forgotten set and drops its geometry; rewrites the file only if it had one.
  void forget(std::string_view label);
  // Writes the whole map to a temporary file and renames it over `.window-state`, so a crash or a full
  // disk never leaves a cut file that would lose every window. Failures go to stderr as one line;
  // the text of that line is also returned.
  std::optional<std::string> sync() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WindowStateManager(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  mutable std::mutex map_lock_;  // also held for a whole sync, so two writes never interleave
  WindowStateMap map_;
  mutable std::mutex set_lock_;
  std::set<std::string, std::less<>> forgotten_;
};

}  // namespace qx::shell
