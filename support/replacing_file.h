#pragma once
// A file the user named, written whole or not at all: the bytes go to a new file beside it
// (`<name>.<hex>.part`, readable by the user alone), which takes the chosen name only on `commit`, once the
// bytes are on disk. Dropped without a commit, the temporary file is removed, so a cut download, a failed
// export or a killed dump leaves an existing file of that name exactly as it was.
//
// A symbolic link is written through: the file it names is replaced and the link stays. A file replaced
// keeps its permission bits; a new one gets the mode asked for, less the umask. A name near the folder's
// length limit gets a temporary name cut short to fit.
//
// A named pipe is written into directly (a dump piped into a compressor or another host): replacing it
// would leave its reader with nothing. It needs a reader when it is opened, and it cannot be taken back:
// dropped without a commit, its reader has what was written so far, then the end. A device (a character or
// block device, such as /dev/null) is written into the same way: replacing it with a file would take it
// away from every other program.
//
// Making one ignores SIGXFSZ for the process, so a write past a file-size limit fails ("File too large")
// rather than ending the program with its temporary file left behind.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

namespace qx {

class ReplacingFile {
 public:
  // The system's error, with a text that names the file and says when the file already there was kept.
  class Error : public std::system_error {
   public:
    Error(std::error_code code, const std::string& target, bool old_file_kept);
    // With words of its own in place of the system's.
    Error(std::error_code code, const std::string& target, std::string detail);
    // "{system's words}", followed by " (the old file was kept)" when a file was there.
    const std::string& detail() const { return detail_; }
    // "Could not write {target}: {detail}".
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string detail_;
    std::string text_;
  };

  // Creates the temporary file. Throws Error (a missing folder, a file where a folder should be, a folder
  // where the file should be, no permission), before anything is written anywhere.
  explicit ReplacingFile(std::string target, mode_t mode = 0666);
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&& o) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Closes and removes the temporary file unless it was committed.
  ~ReplacingFile();

  // The path as given.
  const std::string& target() const { return target_; }
  // The file that is replaced: the target, or the file its links lead to.
  const std::string& replaced() const { return replaced_; }
  const std::string& temporary() const { return temporary_; }

  // Appends all of `bytes`. Throws Error.
  void write(std::string_view bytes);
  // Puts what was written on disk. Throws Error.
  void sync();
  // Gives the temporary file its final mode, syncs, closes and renames it over the replaced file. Throws
  // Error; the temporary file is then removed and the target left as it was.
  void commit();
  // Closes and removes the temporary file now, unless committed (the destructor's work, for a holder that
  // cannot tell when the last copy of a shared file goes).
  void discard() noexcept;

 private:
  [[noreturn]] void fail(int error) const;
  void open_pipe(bool fifo);

  std::string target_;
  std::string replaced_;
  std::string temporary_;
  mode_t mode_;
  int fd_ = -1;
  bool pipe_ = false;  // a named pipe or a device, written into directly
};

}  // namespace qx
