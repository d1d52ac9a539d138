#include "backup/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/utf8.h"

extern char** environ;

namespace qx::backup {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

BackupError start_failure(int error) {
  return BackupError(BackupErrorKind::Start, "Failed to run command: " + os_error_text(error));
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

ChildProcess start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<EnvVar>& env) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw start_failure(errno);
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) throw start_failure(errno);
  Fd err_read(err[0]), err_write(err[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  // Its own process group, so that a cancel reaches a wrapper's children too; default signal handling
  // and an empty mask, whatever this program set for itself (it ignores SIGPIPE and SIGXFSZ).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> own;
  std::vector<char*> envp;
  if (env) {
    const std::string prefix = env->name + "=";
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
    own.push_back(prefix + env->value);
    envp.push_back(own.back().data());
  } else {
    for (char** e = environ; *e; ++e) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (!own.empty()) explicit_bzero(own.back().data(), own.back().size());
  if (rc != 0) throw start_failure(rc);

  ChildProcess child;
  child.pid = pid;
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw start_failure(error);
  }
  child.pidfd = Fd(pidfd);
  ::fcntl(out_read.get(), F_SETFL, ::fcntl(out_read.get(), F_GETFL) | O_NONBLOCK);
  // Room for the tool to go on writing while a batch is written to the file (the system may refuse; then 64
  // KiB).
  ::fcntl(out_read.get(), F_SETPIPE_SZ, 1 << 20);
  ::fcntl(err_read.get(), F_SETFL, ::fcntl(err_read.get(), F_GETFL) | O_NONBLOCK);
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}

CancelSignal::Sender::Sender(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {
  if (signal_) {
    std::lock_guard lock(signal_->mutex_);
    ++signal_->senders_;
  }
}

CancelSignal::Sender& CancelSignal::Sender::operator=(Sender&& o) noexcept {
  if (this != &o) {
    reset();
    signal_ = std::move(o.signal_);
  }
  return *this;
}

void CancelSignal::Sender::send() const {
  if (signal_) signal_->fire(Reason::Cancel);
}

void CancelSignal::Sender::fail() const {
  if (signal_) signal_->fire(Reason::Failure);
}

void CancelSignal::Sender::reset() {
  if (!signal_) return;
  bool last;
  {
    std::lock_guard lock(signal_->mutex_);
    last = --signal_->senders_ == 0;
  }
  if (last) signal_->fire(Reason::Cancel);
  signal_.reset();
}

CancelSignal::CancelSignal(pid_t pid, int pidfd) : pid_(pid), pidfd_(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0)) {}

void CancelSignal::fire(Reason reason) {
  std::lock_guard lock(mutex_);
  if (fired_ || reaping_) return;
  fired_ = reason;
  // Not reaped yet, so neither the pid nor the group id can have been reused.
  ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
  ::kill(-pid_, SIGKILL);
}

std::optional<CancelSignal::Reason> CancelSignal::close_for_reaping() {
  std::lock_guard lock(mutex_);
  reaping_ = true;
  return fired_;
}

namespace {

constexpr std::size_t kChunk = 32768;
using Type = BackupEvent::Type;

// What the activities learn about one run, settled once all three have ended: the output was written to a
// temporary file beside the chosen path, and only a complete copy from a tool that exited 0 takes the chosen
// name. Anything else removes the temporary file, so a cancelled or failed run never looks like a dump.
class RunOutcome {
 public:
  RunOutcome(std::shared_ptr<ReplacingFile> output, EventSink events)
      : output_(std::move(output)), events_(std::move(events)) {}
  RunOutcome(const RunOutcome&) = delete;
  RunOutcome& operator=(const RunOutcome&) = delete;
  ~RunOutcome() {
    std::lock_guard lock(mutex_);
    publish();
    output_->discard();  // an uncommitted file is gone before the end is told
    events_.send(BackupEvent::of(Type::End));
  }

  void output_complete() {
    std::lock_guard lock(mutex_);
    output_complete_ = true;
  }
  void exited_cleanly() {
    std::lock_guard lock(mutex_);
    exited_cleanly_ = true;
  }

 private:
  // The copy has synced the file already, so the commit's own sync finds nothing left to write.
  void publish() {
    if (!output_complete_ || !exited_cleanly_) return;
    try {
      output_->commit();
      events_.send(BackupEvent::of(Type::StdoutCompleted));
    } catch (const ReplacingFile::Error& e) {
      events_.send(BackupEvent::with_text(Type::IoError, e.detail()));
    }
  }

  std::mutex mutex_;
  // Removed with the last holder unless committed.
  std::shared_ptr<ReplacingFile> output_;
  bool output_complete_ = false;
  bool exited_cleanly_ = false;
  EventSink events_;
};

// The backup file, written through a 32 KiB buffer on the blocking pool.
class OutputFile {
 public:
  OutputFile(Runtime& runtime, std::shared_ptr<ReplacingFile> file)
      : runtime_(runtime), file_(std::move(file)) {}
  bool written() const { return written_; }

  // Throws std::system_error.
  // Takes the bytes over; a whole chunk or more goes straight to the file, less into the buffer.
  asio::awaitable<void> write(std::string bytes) {
    written_ = true;
    if (buffer_.size() + bytes.size() > kChunk) co_await flush_buffer();
    if (bytes.size() >= kChunk) {
      co_await write_out(std::make_shared<std::string>(std::move(bytes)));
    } else {
      buffer_.append(bytes);
    }
  }

  // Writes what is buffered and puts the file on disk: the file is complete once this returns.
  asio::awaitable<void> finish() {
    co_await flush_buffer();
    auto job = [file = file_] { file->sync(); };
    co_await runtime_.run_blocking(std::move(job));
  }

 private:
  asio::awaitable<void> flush_buffer() {
    if (buffer_.empty()) co_return;
    auto bytes = std::make_shared<std::string>(std::move(buffer_));
    buffer_.clear();
    co_await write_out(std::move(bytes));
  }

  asio::awaitable<void> write_out(std::shared_ptr<std::string> bytes) {
    auto job = [file = file_, bytes = std::move(bytes)]() { file->write(*bytes); };
    co_await runtime_.run_blocking(std::move(job));
  }

  Runtime& runtime_;
  std::shared_ptr<ReplacingFile> file_;
  bool written_ = false;
  std::string buffer_;
};

// The page adds the backup file's name and that nothing was written to it.
std::string error_text(const std::exception& e) {
  if (const auto* file = dynamic_cast<const ReplacingFile::Error*>(&e)) return file->detail();
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return system->code().message();
  return e.what();
}

// Each wake-up drains what the pipe holds, in reads of at most 32 KiB (one "stdout" per read), up to 1 MiB,
// and writes it with one job on the blocking pool: a job per 32 KiB read made the copy twice as slow as the
// tool.
asio::awaitable<void> copy_output(Runtime& runtime, Fd fd, std::shared_ptr<ReplacingFile> output,
                                  EventSink events, CancelSignal::Sender cancel,
                                  std::shared_ptr<RunOutcome> outcome) {
  constexpr std::size_t kBatch = std::size_t{1} << 20;
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
  OutputFile file(runtime, std::move(output));
  std::uint64_t total = 0;
  bool ended = false, failed = false;
  std::vector<std::size_t> reads;
  while (!ended && !failed) {
    asio::error_code ec;
    co_await pipe.async_wait(asio::posix::descriptor_base::wait_read,
                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the runtime is shutting down
    std::string batch;
    reads.clear();
    int read_error = ec ? ec.value() : 0;
    while (!read_error && batch.size() < kBatch) {
      const std::size_t at = batch.size();
      batch.resize(at + kChunk);
      const ssize_t n = ::read(pipe.native_handle(), batch.data() + at, kChunk);
      batch.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) {
        reads.push_back(static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended = true;
        break;
      } else if (errno == EAGAIN) {
        break;
      } else if (errno != EINTR) {
        read_error = errno;
      }
    }
    if (!batch.empty()) {
      try {
        co_await file.write(std::move(batch));
      } catch (const std::exception& e) {
        events.send(BackupEvent::with_text(Type::IoError, error_text(e)));
        cancel.fail();
        failed = true;
        break;
      }
      for (std::size_t n : reads) events.send(BackupEvent::stdout_total(total += n));
    }
    if (read_error) {
      events.send(BackupEvent::with_text(Type::IoError,
                                         std::error_code(read_error, std::generic_category()).message()));
      cancel.fail();
      failed = true;
    }
  }
  pipe.close();
  // A tool that wrote nothing leaves nothing under the chosen name.
  if (failed || !file.written()) co_return;
  try {
    co_await file.finish();
    // Only once the bytes are on disk: a failed flush is not a completed backup.
    outcome->output_complete();
  } catch (const std::exception& e) {
    events.send(BackupEvent::with_text(Type::IoError, error_text(e)));
    cancel.fail();
  }
}

// Lines of standard error, each with its line feed when it had one; bytes that are not UTF-8 become U+FFFD.
asio::awaitable<void> read_errors(Fd fd, EventSink events, std::shared_ptr<RunOutcome>) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
  std::vector<char> buffer(8192);
  std::string line;
  for (;;) {
    asio::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec && ec != asio::error::eof) {
      events.send(BackupEvent::with_text(Type::IoError, ec.message()));
      co_return;
    }
    if (ec == asio::error::eof) break;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') continue;
      line.append(buffer.data() + start, i + 1 - start);
      events.send(BackupEvent::with_text(Type::Stderr, utf8_lossy(line)));
      line.clear();
      start = i + 1;
    }
    line.append(buffer.data() + start, n - start);
  }
  if (!line.empty()) events.send(BackupEvent::with_text(Type::Stderr, utf8_lossy(line)));
}

asio::awaitable<void> watch_exit(Fd pidfd, std::shared_ptr<CancelSignal> signal, EventSink events,
                                 std::shared_ptr<RunOutcome> outcome) {
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor,
                                       ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0));
  asio::error_code ec;
  co_await watch.async_wait(asio::posix::descriptor_base::wait_read,
                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) {
    // The program is quitting: the tool goes with it.
    signal->fire(CancelSignal::Reason::Cancel);
    co_return;
  }
  const auto killed = signal->close_for_reaping();
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  if (killed == CancelSignal::Reason::Cancel) {
    events.send(BackupEvent::of(Type::ExitWithKill));
  } else if (killed == CancelSignal::Reason::Failure) {
    // Killed because its output could not be written: that failure is the run's report, not a cancel.
  } else if (rc < 0) {
    events.send(BackupEvent::with_text(Type::IoError, os_error_text(errno)));
  } else if (info.si_code == CLD_EXITED) {
    if (info.si_status == 0) outcome->exited_cleanly();
    events.send(BackupEvent::exit(info.si_status));
  } else {
    events.send(BackupEvent::signal(info.si_status));
  }
}

}  // namespace

ReplacingFile open_backup_output(const std::string& path, const std::string& shown) {
  try {
    return ReplacingFile(path);
  } catch (const ReplacingFile::Error& e) {
    throw BackupError(BackupErrorKind::Output,
                      "IO Error: " + e.detail() + ": backup failed, nothing written to " + shown);
  }
}

CancelSignal::Sender run_backup_process(Runtime& runtime, ChildProcess child, ReplacingFile output,
                                        EventSink events) {
  auto signal = std::make_shared<CancelSignal>(child.pid, child.pidfd.get());
  CancelSignal::Sender for_registry(signal);
  auto file = std::make_shared<ReplacingFile>(std::move(output));
  auto end = std::make_shared<RunOutcome>(file, events);
  auto ignore = [](std::exception_ptr) {};
  runtime.spawn(
      copy_output(runtime, std::move(child.out), std::move(file), events, CancelSignal::Sender(signal), end),
      ignore);
  runtime.spawn(read_errors(std::move(child.err), events, end), ignore);
  runtime.spawn(watch_exit(std::move(child.pidfd), signal, events, std::move(end)), ignore);
  return for_registry;
}

}  // namespace qx::backup
