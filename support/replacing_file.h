#pragma once
// A file the user named, written whole or not at all: the bytes go to a new file beside it
// (`<name>.<hex>.part`), which takes the chosen name only on `commit`, once the bytes are on disk. Dropped
// without a commit, the temporary file is removed, so a cut download, a failed export or a killed dump leaves
// an existing file of that name exactly as it was.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qx {

class ReplacingFile {
 public:
  // Creates the temporary file (`mode` before the umask). Throws std::system_error (a missing folder, a
  // file where a folder should be, no permission), before anything is written anywhere.
  explicit ReplacingFile(std::string target, mode_t mode = 0666);
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&& o) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Closes and removes the temporary file unless it was committed.
  ~ReplacingFile();

  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

  // Appends all of `bytes`. Throws std::system_error.
  void write(std::string_view bytes);
  // Puts what was written on disk. Throws std::system_error.
  void sync();
  // Syncs, closes and renames the temporary file over the target. Throws std::system_error; the temporary
  // file is then removed and the target left as it was.
  void commit();
  // Closes and removes the temporary file now, unless committed (the destructor's work, for a holder that
  // cannot tell when the last copy of a shared file goes).
  void discard() noexcept;

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace qx
