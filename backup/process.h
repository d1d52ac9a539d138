#pragma once
// Running a dump tool: the child process (posix_spawnp, no shell, in its own process group, standard
// input /dev/null, output and errors on non-blocking pipes, its exit watched through a pidfd) and the
// runner that copies its output into a temporary file beside the backup file (opened before the tool
// starts), renames it to the backup file only after a complete copy from a tool that exited 0, and reports
// progress as BackupEvents.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/event.h"
#include "backup/lib.h"
#include "support/replacing_file.h"
#include "support/runtime.h"
#include "support/tilde.h"

namespace qx::backup {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A started tool. Releasing it kills nothing: the runner owns the process's end.
struct ChildProcess {
  pid_t pid = -1;  // also the process group id
  Fd pidfd;
  Fd out;  // read ends, non-blocking
  Fd err;
};

// Starts `program` (looked up on PATH when it holds no "/") with `args`, the program's own environment
// and `env` replacing any inherited variable of that name. Throws BackupError "Failed to run command: {}".
ChildProcess start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<EnvVar>& env);

// The one-slot cancel signal of a backup. Its first message, or the release of its last sender, kills the
// tool's process group while the tool has not been reaped; later messages do nothing. The kill remembers
// why: a cancel (by the user, or the window going) or the runner's own failure, which it has reported.
class CancelSignal {
 public:
  enum class Reason { Cancel, Failure };

  // A sending end; the signal fires when the last one is released.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<CancelSignal> signal);
    Sender(const Sender& o) : Sender(o.signal_) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept;
    ~Sender() { reset(); }
    // A cancel.
    void send() const;
    // A kill because the run cannot succeed (its output could not be written).
    void fail() const;
    void reset();

   private:
    std::shared_ptr<CancelSignal> signal_;
  };

  // Keeps its own copy of the tool's pidfd.
  CancelSignal(pid_t pid, int pidfd);
  void fire(Reason reason);
  // Taken by the exit watch just before it reaps the tool: why it was killed, if it was.
  std::optional<Reason> close_for_reaping();

 private:
  std::mutex mutex_;
  pid_t pid_;
  Fd pidfd_;
  int senders_ = 0;
  std::optional<Reason> fired_;
  bool reaping_ = false;
};

using qx::expand_tilde;

// The backup file's temporary file beside `path`, made before the tool starts so that a place that cannot
// hold it fails the start: BackupError (Output) "IO Error: {system's words}: backup failed, nothing written
// to {shown}".
ReplacingFile open_backup_output(const std::string& path, const std::string& shown);

// Starts the runner's three activities on the runtime (output copy, error lines, exit watch); they send their
// events to `events`. Once all three have ended the output takes its chosen name ("stdoutcompleted") or is
// removed, then `End` follows. Answers a sending end of the cancel signal for the registry.
CancelSignal::Sender run_backup_process(Runtime& runtime, ChildProcess child, ReplacingFile output,
                                        EventSink events);

}  // namespace qx::backup
