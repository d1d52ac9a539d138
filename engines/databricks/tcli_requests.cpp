// Request structs: fields in the order of their tables, optional ones only when the record holds them.

#include "engines/databricks/tcli_messages.h"

namespace qx::engines::tcli {
namespace {

using thrift::TType;
using thrift::Writer;

// The header states types and count before any entry, so exactly m.size() pairs must follow or the
// reader loses its place. An empty map is still written, with count 0.
void write_text_map(Writer& w, const TextMap& m) {
  w.map_begin(TType::String, TType::String, static_cast<std::int32_t>(m.size()));
  for (const auto& [k, v] : m) {  // std::map: ascending byte order of the keys
    w.string(k);
    w.string(v);
  }
}

// Only an unset value is left out; a set but empty string is sent as a field of length zero.
void optional_text(Writer& w, std::int16_t id, const std::optional<std::string>& v) {
  if (!v) return;
  w.field(TType::String, id);
  w.string(*v);
}

}  // namespace

// Writes only the struct's body. The caller has already written the field header that introduces
// it, and the stop here closes this struct alone, so the caller still owes its own.
void write_handle_identifier(Writer& w, const THandleIdentifier& h) {
  w.field(TType::String, 1);
  w.string(h.guid);
  w.field(TType::String, 2);
  w.string(h.secret);
  w.stop();
}

void write_session_handle(Writer& w, const TSessionHandle& h) {
  w.field(TType::Struct, 1);
  write_handle_identifier(w, h.session_id);
  w.stop();
}

// Mirrors read_operation_handle: the same ids and types must be used in both, since a handle
// received in one reply is sent back in later requests.
void write_operation_handle(Writer& w, const TOperationHandle& h) {
  w.field(TType::Struct, 1);
  write_handle_identifier(w, h.operation_id);
  w.field(TType::I32, 2);
  w.i32(h.operation_type);
  w.field(TType::Bool, 3);
  w.boolean(h.has_result_set);
  if (h.modified_row_count) {
    w.field(TType::Double, 4);
    w.f64(*h.modified_row_count);
  }
  w.stop();
}

void write_get_direct_results(Writer& w, const TSparkGetDirectResults& d) {
  w.field(TType::I64, 1);
  w.i64(d.max_rows);
  if (d.max_bytes) {
    w.field(TType::I64, 2);
    w.i64(*d.max_bytes);
  }
  w.stop();
}

// Ids do not ascend here: 0x502 (1282) goes out before 2. Each field header carries its own id, so
// a reader does not depend on the order.
void write_request(Writer& w, const TOpenSessionReq& r) {
  w.field(TType::I32, 1);
  w.i32(r.client_protocol);
  if (r.client_protocol_i64) {
    w.field(TType::I64, 0x502);
    w.i64(*r.client_protocol_i64);
  }
  optional_text(w, 2, r.username);
  optional_text(w, 3, r.password);
  if (r.configuration) {
    w.field(TType::Map, 4);
    write_text_map(w, *r.configuration);
  }
  // A nested struct has its own id space, so catalog and schema are 1 and 2 again without clashing
  // with the request's fields. With both names unset the struct is still sent, holding nothing but
  // its stop.
  if (r.initial_namespace) {
    w.field(TType::Struct, 0x504);
    optional_text(w, 1, r.initial_namespace->catalog_name);
    optional_text(w, 2, r.initial_namespace->schema_name);
    w.stop();
  }
  if (r.can_use_multiple_catalogs) {
    w.field(TType::Bool, 0x505);
    w.boolean(*r.can_use_multiple_catalogs);
  }
  w.stop();
}

void write_request(Writer& w, const TCloseSessionReq& r) {
  w.field(TType::Struct, 1);
  write_session_handle(w, r.session_handle);
  w.stop();
}

// The session handle and statement are always sent; the rest appear only when set. A false
// run_async is therefore written as false, which differs from leaving the field out.
void write_request(Writer& w, const TExecuteStatementReq& r) {
  w.field(TType::Struct, 1);
  write_session_handle(w, r.session_handle);
  w.field(TType::String, 2);
  w.string(r.statement);
  if (r.conf_overlay) {
    w.field(TType::Map, 3);
    write_text_map(w, *r.conf_overlay);
  }
  if (r.run_async) {
    w.field(TType::Bool, 4);
    w.boolean(*r.run_async);
  }
  if (r.get_direct_results) {
    w.field(TType::Struct, 0x501);
    write_get_direct_results(w, *r.get_direct_results);
  }
  if (r.query_timeout) {
    w.field(TType::I64, 5);
    w.i64(*r.query_timeout);
  }
  w.stop();
}

void write_request(Writer& w, const TFetchResultsReq& r) {
  w.field(TType::Struct, 1);
  write_operation_handle(w, r.operation_handle);
  w.field(TType::I32, 2);
  w.i32(r.orientation);
  w.field(TType::I64, 3);
  w.i64(r.max_rows);
  if (r.fetch_type) {
    w.field(TType::I16, 4);
    w.i16(*r.fetch_type);
  }
  if (r.include_result_set_metadata) {
    w.field(TType::Bool, 0x503);
    w.boolean(*r.include_result_set_metadata);
  }
  w.stop();
}

}  // namespace qx::engines::tcli
