// The sql_query and sql_select replies of Kestrune connections, encoded from each value as it is read:
// no value list and no row model are built, and text is copied once, from the read buffer into the reply.

#include "db/kestrune/kestrune.h"
#include "db/result_names.h"
#include "kestrune/error.h"
#include "result/error.h"
#include "support/utf8.h"

namespace qx::db {
namespace {

// A text that is not UTF-8 stops the encoding but not the reading, so the stream stays in step; the failure
// is reported once the result set has been read.
class ReplyRows final : public kestrune::ResultSink {
 public:
  explicit ReplyRows(bool query, std::shared_ptr<FirstRows> first = nullptr)
      : query_(query), first_(std::move(first)) {}

  void columns(const std::vector<kestrune::KestruneColumn>& columns) override {
    for (const auto& c : columns) head_.push_back({c.name, c.type});
    rows_ = EncodedRows(query_ ? query_head_size(head_) : EncodedRows::kRowsHeaderRoom);
    if (!head_.empty()) rows_.show_first_rows(std::move(first_), head_);
  }

  void value(const kestrune::KestruneValueView& v) override {
    if (failure_ || head_.empty()) return;
    try {
      encode(v);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const std::vector<Column>& head() const { return head_; }
  EncodedRows take() && {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(rows_);
  }

 private:
  void encode(const kestrune::KestruneValueView& v) {
    bool starts_row = at_ == 0;
    std::size_t size = starts_row ? header_size(head_.size()) : 0;
    switch (v.index()) {
      case 0:
        size += 1;
        break;
      case 1:
      case 2:
        size += 9;
        break;
      case 3:
        size += header_size(std::get<3>(v).bytes.size()) + std::get<3>(v).bytes.size();
        break;
      default:
        if (!is_valid_utf8(std::get<4>(v)))
          throw DatabaseError(DatabaseErrorKind::Kestrune, "Only UTF-8 'TEXT' value is supported");
        size += text_size(std::get<4>(v).size());
    }
    Writer w(rows_.append(size));
    if (starts_row) w.length_header(Family::Array, head_.size());
    switch (v.index()) {
      case 0:
        w.byte(tag::Null);
        break;
      case 1:
        w.fixed(tag::I64, std::get<1>(v));
        break;
      case 2:
        w.fixed(tag::F64, std::get<2>(v));
        break;
      case 3:
        w.blob(std::get<3>(v).bytes.data(), std::get<3>(v).bytes.size());
        break;
      default:
        w.str(std::get<4>(v));
    }
    if (++at_ == head_.size()) {
      at_ = 0;
      rows_.end_row();
    }
  }

  bool query_;
  std::shared_ptr<FirstRows> first_;
  std::vector<Column> head_;
  std::size_t at_ = 0;  // the next value's column
  EncodedRows rows_;
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<ByteBuffer> KestruneAdapter::query_reply(KestrunePtr c, std::string sql,
                                                         std::shared_ptr<FirstRows> first) {
  ReplyRows rows(true, std::move(first));
  auto querying = kestrune_query_locked(std::move(c), std::move(sql), &rows);
  kestrune::KestruneResultSet result = co_await std::move(querying);
  co_return encode_query_document(rows.head(), std::move(rows).take(), result.rows_affected,
                                  static_cast<std::uint32_t>(result.duration));
}

asio::awaitable<ByteBuffer> KestruneAdapter::select_reply(KestrunePtr c, std::string sql) {
  ReplyRows rows(false);
  auto querying = kestrune_query_locked(std::move(c), std::move(sql), &rows);
  co_await std::move(querying);
  co_return encode_select_document(std::move(rows).take());
}

}  // namespace qx::db
