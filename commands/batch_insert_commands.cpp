// The test-data commands: a preview of the first rows, an export into a file, and the insert into the
// window's database. Options are checked (testdata::split_insert_columns) before any text, file or statement.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/error.h"
#include "commands/reply.h"
#include "db/batch_insert/batch_insert.h"
#include "testdata/options.h"
#include "testdata/statement.h"

namespace qx::commands {
namespace {

constexpr std::uint64_t kPreviewRows = 10;
// Ends the text of a failed insert, followed by the number; the test-data page reads it there.
constexpr std::string_view kRowsInsertedBeforeFailure = "Rows inserted before the failure: ";
constexpr std::size_t kExportBuffer = 32768;

testdata::BatchInsertOptions options_argument(const Args& args) {
  return args.from_source("options", [](json::Source& s) { return testdata::read_batch_insert_options(s); });
}

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  static FileError from_errno() { return FileError(std::strerror(errno)); }
};

// Writes through a buffer of kExportBuffer bytes; the file is closed on every path.
class ExportFile {
 public:
  explicit ExportFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw FileError::from_errno();
    buffer_.reserve(kExportBuffer * 2);
  }
  ~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= kExportBuffer) flush();
  }
  void finish() {
    flush();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw FileError::from_errno();
  }

 private:
  void flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError::from_errno();
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

  int fd_;
  std::string buffer_;
};

// One statement of `count` rows, written row by row so that no more than a buffer of it is ever held. A
// count of 0 writes nothing: the head alone would be a statement no engine accepts.
void export_rows(const std::string& path, const testdata::InsertBatch& batch, std::uint64_t count) {
  ExportFile file(path);
  std::string& out = file.buffer();
  if (count > 0) {
    out.append("INSERT INTO ")
        .append(batch.table)
        .append(" (")
        .append(batch.column_list)
        .append(")\nVALUES\n");
    for (std::uint64_t row = 0; row < count; ++row) {
      out.push_back('(');
      testdata::append_insert_row(out, batch.alternatives, batch.quotes);
      out.append(row + 1 < count ? "),\n" : ");");
      file.flush_if_full();
    }
  }
  file.finish();
}

}  // namespace

Reply sql_batch_insert_preview(Context&, const Call& call) {
  auto options = options_argument(Args(call));
  auto batch = testdata::split_insert_columns(std::move(options.entry), std::move(options.columns));
  batch.rows_per_statement = kPreviewRows;
  batch.rows_remaining = std::min(options.count, kPreviewRows);
  auto statement = testdata::next_insert_statement(batch);
  return json_text("-- Example\n" + statement.value_or(""));
}

asio::awaitable<Reply> sql_export_batch_insert(Context& ctx, const Call& call) {
  Args args(call);
  auto path = std::string(args.borrowed_text("path"));
  auto options = options_argument(args);
  auto batch = testdata::split_insert_columns(std::move(options.entry), std::move(options.columns));
  auto job = [path = std::move(path), batch = std::move(batch), count = options.count] {
    export_rows(path, batch, count);
  };
  auto writing = ctx.runtime.run_blocking(std::move(job));
  co_await std::move(writing);
  co_return json_null();
}

asio::awaitable<Reply> sql_batch_insert(Context& ctx, const Call& call) {
  auto options = options_argument(Args(call));
  auto connection = co_await ctx.connections.get(call.label);
  auto batch = testdata::split_insert_columns(std::move(options.entry), std::move(options.columns));
  db::InsertStatementChunks chunks(std::move(batch), options.count);
  const auto progress = chunks.progress();
  std::exception_ptr failure;
  try {
    auto inserting = db::database_batch_insert(std::move(chunks), connection);
    co_await db::while_open(connection, std::move(inserting));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return json_null();
  // The statements before the failure stay in the table: the text says how many rows that is, when any did.
  if (progress->rows.load() == 0) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    throw CommandError::failed(std::string(e.what()) + "\n" + std::string(kRowsInsertedBeforeFailure) +
                               std::to_string(progress->rows.load()));
  }
}

}  // namespace qx::commands
