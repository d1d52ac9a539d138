// The sql_query and sql_select replies of "MSSQL" connections, encoded from each row as the client decodes
// it from the arriving packets: no row list and no whole reply is ever held.

#include "db/mssql/mssql.h"
#include "db/mssql/value.h"
#include "db/result_names.h"
#include "result/encoding_row_sink.h"

namespace qx::db {
namespace {

// A cell that cannot be encoded stops the encoding but not the reading, so that the session stays in step;
// the failure is reported once the reply has been read.
class ReplyRows final : public tds::ResultSink {
 public:
  explicit ReplyRows(bool query, std::shared_ptr<FirstRows> first = nullptr)
      : rows_(query, std::move(first)) {}

  void columns(const std::vector<tds::ColumnInfo>& columns) override {
    columns_ = mssql_columns(columns);
    rows_.begin(columns_);
    sent_ = true;
  }

  void row(std::vector<tds::Cell>& cells) override {
    if (failure_) return;
    try {
      for (auto& cell : cells) rows_.value(mssql_cell_value(std::move(cell)));
      rows_.end_row();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const std::vector<Column>& columns() const { return columns_; }
  EncodedRows take() && {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(rows_).take(sent_);
  }

 private:
  EncodingRowSink rows_;
  std::vector<Column> columns_;
  bool sent_ = false;
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<ByteBuffer> MsSqlAdapter::query_reply(MsSqlPtr c, std::string sql,
                                                      std::shared_ptr<FirstRows> first) {
  ReplyRows rows(true, std::move(first));
  auto running = mssql_batch(std::move(c), std::move(sql), rows);
  std::uint32_t duration = co_await std::move(running);
  // SQL Server replies never carry rows_affected, also not for statements that change rows.
  co_return encode_query_document(rows.columns(), std::move(rows).take(), std::nullopt, duration);
}

asio::awaitable<ByteBuffer> MsSqlAdapter::select_reply(MsSqlPtr c, std::string sql) {
  ReplyRows rows(false);
  auto running = mssql_batch(std::move(c), std::move(sql), rows);
  co_await std::move(running);
  co_return encode_select_document(std::move(rows).take());
}

}  // namespace qx::db
