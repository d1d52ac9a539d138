#pragma once
// The TCLIService requests the client writes and the replies it reads, with the binary protocol of
// thrift_binary.h. Readers follow one rule set: a listed field id is read as the listed type whatever its
// type byte says, other ids are skipped, a repeated field keeps its later value, and an absent field takes
// its default; no field is required.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/databricks/thrift_binary.h"
#include "result/value.h"

namespace qx::engines::tcli {

// The largest request message; a bigger one fails before anything is sent.
inline constexpr std::size_t kWriteLimit = 1024 * 1024;

using TextMap = std::map<std::string, std::string>;

struct THandleIdentifier {
  std::string guid;
  std::string secret;
  bool operator==(const THandleIdentifier&) const = default;
};
struct TSessionHandle {
  THandleIdentifier session_id;
  bool operator==(const TSessionHandle&) const = default;
};
struct TOperationHandle {
  THandleIdentifier operation_id;
  std::int32_t operation_type = 0;
  bool has_result_set = false;
  std::optional<double> modified_row_count;
  bool operator==(const TOperationHandle&) const = default;
};

// ---- Requests ----

struct TNamespace {
  std::optional<std::string> catalog_name;
  std::optional<std::string> schema_name;
};
struct TOpenSessionReq {
  std::int32_t client_protocol = 0;
  std::optional<std::int64_t> client_protocol_i64;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<TextMap> configuration;
  std::optional<TNamespace> initial_namespace;
  std::optional<bool> can_use_multiple_catalogs;
};
struct TCloseSessionReq {
  TSessionHandle session_handle;
};
struct TSparkGetDirectResults {
  std::int64_t max_rows = 0;
  std::optional<std::int64_t> max_bytes;
};
struct TExecuteStatementReq {
  TSessionHandle session_handle;
  std::string statement;
  std::optional<TextMap> conf_overlay;
  std::optional<bool> run_async;
  std::optional<TSparkGetDirectResults> get_direct_results;
  std::optional<std::int64_t> query_timeout;
};
struct TFetchResultsReq {
  TOperationHandle operation_handle;
  std::int32_t orientation = 0;
  std::int64_t max_rows = 0;
  std::optional<std::int16_t> fetch_type;
  std::optional<bool> include_result_set_metadata;
};
// GetOperationStatus, GetResultSetMetadata and CloseOperation send the operation handle alone.
template <class Tag>
struct OperationReq {
  TOperationHandle operation_handle;
};
using TGetOperationStatusReq = OperationReq<struct GetOperationStatusTag>;
using TGetResultSetMetadataReq = OperationReq<struct GetResultSetMetadataTag>;
using TCloseOperationReq = OperationReq<struct CloseOperationTag>;

void write_handle_identifier(thrift::Writer& w, const THandleIdentifier& h);
void write_session_handle(thrift::Writer& w, const TSessionHandle& h);
void write_operation_handle(thrift::Writer& w, const TOperationHandle& h);
void write_get_direct_results(thrift::Writer& w, const TSparkGetDirectResults& d);

void write_request(thrift::Writer& w, const TOpenSessionReq& r);
void write_request(thrift::Writer& w, const TCloseSessionReq& r);
void write_request(thrift::Writer& w, const TExecuteStatementReq& r);
void write_request(thrift::Writer& w, const TFetchResultsReq& r);
template <class Tag>
void write_request(thrift::Writer& w, const OperationReq<Tag>& r) {
  w.field(thrift::TType::Struct, 1);
  write_operation_handle(w, r.operation_handle);
  w.stop();
}

// The whole call message: header (type call), the "{name}_args" wrapper with `req` as field 1. Throws
// ThriftError when it does not fit in kWriteLimit bytes.
template <class Req>
std::string encode_call(std::string_view name, std::int32_t seq, const Req& req,
                        std::size_t limit = kWriteLimit) {
  thrift::Writer w(limit);
  w.message_begin(name, thrift::MessageType::Call, seq);
  w.field(thrift::TType::Struct, 1);
  write_request(w, req);
  w.stop();
  return w.take();
}

// ---- Replies ----

struct TStatus {
  std::int32_t status_code = 0;
  std::optional<std::vector<std::string>> info_messages;
  std::optional<std::string> sql_state;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> display_message;
};

struct TOpenSessionResp {
  TStatus status;
  std::int32_t server_protocol_version = 0;
  std::optional<TSessionHandle> session_handle;
  std::optional<TextMap> configuration;
};
// TCloseOperationResp and TCloseSessionResp.
struct TCloseResp {
  TStatus status;
};

struct TGetOperationStatusResp {
  TStatus status;
  std::optional<std::int32_t> operation_state;
  std::optional<std::string> sql_state;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> operation_started;
  std::optional<std::int64_t> operation_completed;
  std::optional<bool> has_result_set;
  std::optional<std::int64_t> num_modified_rows;
  std::optional<std::string> display_message;
};

// A type entry: a primitive type id, or the word of a complex entry ("ARRAY", ..., "UNKNOWN").
using TTypeEntry = std::variant<std::int32_t, std::string>;

struct TColumnDesc {
  std::string column_name;
  std::vector<TTypeEntry> types;
  std::int32_t position = 0;
  std::optional<std::string> comment;
};

struct TGetResultSetMetadataResp {
  TStatus status;
  std::optional<std::vector<TColumnDesc>> schema;  // TTableSchema's columns
  std::optional<std::int32_t> result_format;
};

// One column of a column-based row set. BYTE, I16 and I32 columns are all held as 32-bit values.
struct TColumn {
  std::variant<std::vector<bool>, std::vector<std::int32_t>, std::vector<std::int64_t>, std::vector<double>,
               std::vector<std::string>, std::vector<result::SqlBytes>>
      values = std::vector<std::string>{};
  std::string nulls;
  std::size_t size() const;
};

struct TRowSet {
  std::int64_t start_row_offset = 0;
  result::RowList rows;  // row-based cells, already as values
  std::optional<std::vector<TColumn>> columns;
  std::vector<std::string> arrow_batches;  // only batches with bytes
};

struct TFetchResultsResp {
  TStatus status;
  std::optional<bool> has_more_rows;
  std::optional<TRowSet> results;
  std::optional<TGetResultSetMetadataResp> result_set_metadata;
};

struct TSparkDirectResults {
  std::optional<TGetOperationStatusResp> operation_status;
  std::optional<TGetResultSetMetadataResp> result_set_metadata;
  std::optional<TFetchResultsResp> result_set;
  std::optional<TCloseResp> close_operation;
};

struct TExecuteStatementResp {
  TStatus status;
  std::optional<TOperationHandle> operation_handle;
  std::optional<TSparkDirectResults> direct_results;
};

TStatus read_status(thrift::Reader& r);
THandleIdentifier read_handle_identifier(thrift::Reader& r);
TOpenSessionResp read_open_session_resp(thrift::Reader& r);
TCloseResp read_close_resp(thrift::Reader& r);
std::string read_exception_message(thrift::Reader& r);
TExecuteStatementResp read_execute_statement_resp(thrift::Reader& r);
TGetOperationStatusResp read_operation_status_resp(thrift::Reader& r);
TGetResultSetMetadataResp read_result_set_metadata_resp(thrift::Reader& r);
TFetchResultsResp read_fetch_results_resp(thrift::Reader& r);
TRowSet read_row_set(thrift::Reader& r);
TColumn read_column(thrift::Reader& r);

// What a reply message holds: the response (absent when the result struct had no field 0), or the
// message of an exception reply.
template <class Resp>
struct Reply {
  std::optional<Resp> response;
  std::optional<std::string> exception;
};

struct HeaderError : thrift::ThriftError {
  using ThriftError::ThriftError;
};

// Decodes a whole reply message. Throws HeaderError when the header cannot be read and ThriftError for any
// other failure. Trailing bytes are ignored; the name and sequence id are not compared with the call's.
template <class Resp>
Reply<Resp> decode_reply(std::string_view bytes, Resp (*read)(thrift::Reader&)) {
  thrift::Reader r(bytes);
  thrift::MessageHeader header;
  try {
    header = r.message_begin();
  } catch (const thrift::ThriftError& e) {
    throw HeaderError(e.what());
  }
  Reply<Resp> reply;
  if (header.type == thrift::MessageType::Exception) {
    try {
      reply.exception = read_exception_message(r);
    } catch (const thrift::ThriftError&) {
      reply.exception = std::string();
    }
    return reply;
  }
  for (;;) {
    const auto f = r.field();
    if (f.type == thrift::TType::Stop) break;
    if (f.id == 0) {
      reply.response = read(r);
    } else {
      r.skip(f.type);
    }
  }
  return reply;
}

// The name of a primitive type id: "BOOLEAN" to "TIMESTAMP_NTZ" for 0 to 22, "STRING" for any other.
std::string_view type_id_name(std::int32_t id);

}  // namespace qx::engines::tcli
