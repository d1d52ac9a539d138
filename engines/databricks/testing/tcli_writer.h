#pragma once
// The server's half of the codec, for the fake warehouse and the tests: reply records written as bytes, and
// any message read back as a tree of fields.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engines/databricks/tcli_messages.h"

namespace qx::engines::tcli::testing {

void write_status(thrift::Writer& w, const TStatus& s);
void write_response(thrift::Writer& w, const TOpenSessionResp& r);
void write_response(thrift::Writer& w, const TCloseResp& r);
void write_response(thrift::Writer& w, const TExecuteStatementResp& r);
void write_response(thrift::Writer& w, const TGetOperationStatusResp& r);
void write_response(thrift::Writer& w, const TGetResultSetMetadataResp& r);
void write_response(thrift::Writer& w, const TFetchResultsResp& r);
// Cells of a row-based set by their kind: Bool, I8, I16, I32, I64, F64 or String; Null as a null text cell.
void write_row_set(thrift::Writer& w, const TRowSet& s);

inline constexpr std::size_t kNoLimit = std::size_t{1} << 40;

// A reply message (type reply) whose result struct holds `response` as field 0.
template <class Resp>
std::string reply_message(const std::string& name, std::int32_t seq, const Resp& response) {
  thrift::Writer w(kNoLimit);
  w.message_begin(name, thrift::MessageType::Reply, seq);
  w.field(thrift::TType::Struct, 0);
  write_response(w, response);
  w.stop();
  return w.take();
}
// An exception message with field 1 `message`.
std::string exception_message(const std::string& name, std::int32_t seq, const std::string& message);

inline const TSessionHandle kSession{{"session-guid-0001", "session-secret"}};
inline const THandleIdentifier kOperation{"operation-guid-01", "operation-secret"};

// A finished ExecuteStatement reply: its state in the direct results, with the rows when given.
TExecuteStatementResp finished_statement(std::optional<std::vector<TColumnDesc>> schema = std::nullopt,
                                         std::optional<TRowSet> rows = std::nullopt, bool closed = false);

// A FetchResults reply with these column-based or row-based cells.
TFetchResultsResp page_of(std::optional<std::vector<TColumn>> columns, result::RowList rows = {},
                          std::optional<bool> more = false);

// A value of any message, read by its type bytes alone.
struct Value;
struct Field;
using Struct = std::vector<Field>;
struct Value {
  thrift::TType type = thrift::TType::Stop;
  std::variant<std::int64_t, double, std::string, Struct, std::vector<Value>> v;
  std::int64_t integer() const { return std::get<std::int64_t>(v); }
  const std::string& bytes() const { return std::get<std::string>(v); }
  const Struct& fields() const { return std::get<Struct>(v); }
  const std::vector<Value>& elements() const { return std::get<std::vector<Value>>(v); }
  // The field with this id (throws when there is none); `has` asks first.
  const Value& at(std::int16_t id) const;
  bool has(std::int16_t id) const;
};
struct Field {
  std::int16_t id;
  Value value;
};

struct Message {
  std::string name;
  thrift::MessageType type;
  std::int32_t seq;
  Value body;  // the argument or result struct
};
Message read_message(const std::string& bytes);

}  // namespace qx::engines::tcli::testing
