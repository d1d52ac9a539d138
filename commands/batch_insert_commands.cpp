// The test-data commands: a preview of the first rows, an export into a file, and the insert into the
// window's database. Options are checked (testdata::split_insert_columns) before any text, file or statement.

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/error.h"
#include "commands/reply.h"
#include "db/batch_insert/batch_insert.h"
#include "support/replacing_file.h"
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
};

// Writes through a buffer of kExportBuffer bytes into a file beside the chosen one, which takes its name only
// once every row is written: a failed export leaves an existing file of that name as it was.
class ExportFile {
 public:
  explicit ExportFile(const std::string& path) : file_(open(path)) { buffer_.reserve(kExportBuffer * 2); }

  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= kExportBuffer) flush();
  }
  void finish() {
    flush();
    try {
      file_.commit();
    } catch (const std::system_error& e) {
      throw FileError(e.what());
    }
  }

 private:
  static ReplacingFile open(const std::string& path) {
    try {
      return ReplacingFile(path, 0644);
    } catch (const std::system_error& e) {
      throw FileError(e.what());
    }
  }
  void flush() {
    try {
      file_.write(buffer_);
    } catch (const std::system_error& e) {
      throw FileError(e.what());
    }
    buffer_.clear();
  }

  ReplacingFile file_;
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
