/*
 * Encodes reply records with a thrift::Writer and decodes a whole message back into a tree of
 * Value nodes. A record writer puts out its fields and the stop that ends its struct, while its
 * caller first writes the field or list header that introduces it, so writers nest: an execute
 * reply embeds complete status, metadata and fetch replies. The bytes go straight into the
 * caller's Writer, so the order of calls is the order on the wire, and a missing or extra stop
 * would shift whatever follows. Two builders fill in typical replies, and the reading half relies
 * on the type bytes, not on the record types.
 */
#include "engines/databricks/testing/tcli_writer.h"

#include <stdexcept>

namespace qx::engines::tcli::testing {
namespace {

using thrift::TType;
using thrift::Writer;

// An empty optional leaves the field out altogether, so the reader sees it as absent and not as a
// default. A present but empty string is still written, with length 0; the client's tests depend
// on that difference for display messages. The helpers for the other types follow the same rule.
void text(Writer& w, std::int16_t id, const std::optional<std::string>& v) {
  if (!v) return;
  w.field(TType::String, id);
  w.string(*v);
}
template <class T>
void i32(Writer& w, std::int16_t id, const std::optional<T>& v) {
  if (!v) return;
  w.field(TType::I32, id);
  w.i32(*v);
}
void i64(Writer& w, std::int16_t id, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.field(TType::I64, id);
  w.i64(*v);
}
void boolean(Writer& w, std::int16_t id, const std::optional<bool>& v) {
  if (!v) return;
  w.field(TType::Bool, id);
  w.boolean(*v);
}
// The status is field 1 of each response below and is not optional, so a reply whose status was
// never set still carries one.
void status_field(Writer& w, const TStatus& s) {
  w.field(TType::Struct, 1);
  write_status(w, s);
}

// Writes one cell as a struct with a single field, whose id tells the kind, holding a struct with
// the value in field 1. An int32 of 42 becomes struct field 4, I32 field 1, 42, a stop for the
// inner struct and a stop for the cell. The inner stop comes from value_struct, the outer one from
// the last line.
void write_cell(Writer& w, const result::SqlValue& cell) {
  auto value_struct = [&](std::int16_t id, TType type, auto write) {
    w.field(TType::Struct, id);
    w.field(type, 1);
    write();
    w.stop();
  };
  std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          value_struct(1, TType::Bool, [&] { w.boolean(x); });
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          value_struct(2, TType::I08, [&] { w.i8(x); });
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          value_struct(3, TType::I16, [&] { w.i16(x); });
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          value_struct(4, TType::I32, [&] { w.i32(x); });
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          value_struct(5, TType::I64, [&] { w.i64(x); });
        } else if constexpr (std::is_same_v<T, double>) {
          value_struct(6, TType::Double, [&] { w.f64(x); });
        } else if constexpr (std::is_same_v<T, std::string>) {
          value_struct(7, TType::String, [&] { w.string(x); });
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          // A null has no kind of its own, so it takes the text id 7. Field 1, the value, is left
          // out and field 2 is written as true in its place.
          w.field(TType::Struct, 7);
          w.field(TType::Bool, 2);
          w.boolean(true);
          w.stop();
        } else {
          // The visitor has to compile for each alternative of the variant, so a kind without a
          // cell form is refused at run time. The list header is already written by then, which
          // leaves the Writer with an incomplete message.
          throw std::logic_error("no row-based cell for this kind");
        }
      },
      cell.v);
  w.stop();
}

// Writes one column as a struct with a single field, whose id follows from the element type.
// Inside it come the values as one list in field 1 and the null marks, as the bytes given, in
// field 2. A null row therefore still needs a placeholder in the values, or later rows would move
// up.
void write_column(Writer& w, const TColumn& c) {
  std::visit(
      [&](const auto& values) {
        using V = typename std::remove_cvref_t<decltype(values)>::value_type;
        std::int16_t id;
        TType type;
        if constexpr (std::is_same_v<V, bool>) {
          id = 1, type = TType::Bool;
        } else if constexpr (std::is_same_v<V, std::int32_t>) {
          id = 4, type = TType::I32;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          id = 5, type = TType::I64;
        } else if constexpr (std::is_same_v<V, double>) {
          id = 6, type = TType::Double;
        } else if constexpr (std::is_same_v<V, std::string>) {
          id = 7, type = TType::String;
        } else {
          // Element types not named above count as byte strings. They get an id of their own, 8,
          // but the wire type String, because Thrift encodes binary and text alike.
          id = 8, type = TType::String;
        }
        w.field(TType::Struct, id);
        w.field(TType::List, 1);
        // The header states the element type and the count before the first element, so the loop
        // must write exactly that many values of that type.
        w.list_begin(type, static_cast<std::int32_t>(values.size()));
        for (const auto& v : values) {
          if constexpr (std::is_same_v<V, bool>) {
            w.boolean(v);
          } else if constexpr (std::is_same_v<V, std::int32_t>) {
            w.i32(v);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            w.i64(v);
          } else if constexpr (std::is_same_v<V, double>) {
            w.f64(v);
          } else if constexpr (std::is_same_v<V, std::string>) {
            w.string(v);
          } else {
            // The length is passed along with the pointer, so zero bytes inside a value are kept.
            w.string(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
          }
        }
        w.field(TType::String, 2);
        w.string(c.nulls);
        w.stop();
      },
      c.values);
  w.stop();
}

}  // namespace

// The code is written even when it is 0, while the other fields appear when set. A present but
// empty message list goes out as a list of 0 elements, which differs from no list.
void write_status(Writer& w, const TStatus& s) {
  w.field(TType::I32, 1);
  w.i32(s.status_code);
  if (s.info_messages) {
    w.field(TType::List, 2);
    w.list_begin(TType::String, static_cast<std::int32_t>(s.info_messages->size()));
    for (const auto& m : *s.info_messages) w.string(m);
  }
  text(w, 3, s.sql_state);
  i32(w, 4, s.error_code);
  text(w, 5, s.error_message);
  text(w, 6, s.display_message);
  w.stop();
}

void write_response(Writer& w, const TOpenSessionResp& r) {
  status_field(w, r.status);
  w.field(TType::I32, 2);
  w.i32(r.server_protocol_version);
  if (r.session_handle) {
    w.field(TType::Struct, 3);
    // No stop follows here for the handle, so write_session_handle has to end its own struct. The
    // operation handle in the execute reply works the same way.
    write_session_handle(w, *r.session_handle);
  }
  if (r.configuration) {
    w.field(TType::Map, 4);
    w.map_begin(TType::String, TType::String, static_cast<std::int32_t>(r.configuration->size()));
    for (const auto& [k, v] : *r.configuration) {
      w.string(k);
      w.string(v);
    }
  }
  w.stop();
}

void write_response(Writer& w, const TCloseResp& r) {
  status_field(w, r.status);
  w.stop();
}

// The ids have gaps, at 6 and 10 for instance, and jump to 0x501 (1281) at the end. That is
// harmless in Thrift, since each field header carries its id, but renumbering them would make a
// reader miss the values.
void write_response(Writer& w, const TGetOperationStatusResp& r) {
  status_field(w, r.status);
  i32(w, 2, r.operation_state);
  text(w, 3, r.sql_state);
  i32(w, 4, r.error_code);
  text(w, 5, r.error_message);
  i64(w, 7, r.operation_started);
  i64(w, 8, r.operation_completed);
  boolean(w, 9, r.has_result_set);
  i64(w, 11, r.num_modified_rows);
  text(w, 0x501, r.display_message);
  w.stop();
}

// The schema is nested deeply: struct field 2 holds a list of columns, each with a type struct
// that holds a list of type entries. The stops end, from the inside out, the kind, the type entry,
// the type struct, the column, the schema and the response.
void write_response(Writer& w, const TGetResultSetMetadataResp& r) {
  status_field(w, r.status);
  if (r.schema) {
    w.field(TType::Struct, 2);
    w.field(TType::List, 1);
    w.list_begin(TType::Struct, static_cast<std::int32_t>(r.schema->size()));
    for (const auto& c : *r.schema) {
      w.field(TType::String, 1);
      w.string(c.column_name);
      w.field(TType::Struct, 2);
      w.field(TType::List, 1);
      w.list_begin(TType::Struct, static_cast<std::int32_t>(c.types.size()));
      for (const auto& t : c.types) {
        // A type entry is either a number, written as I32 in field 1 of a struct, or a word, for
        // which the choice of field is the whole message.
        if (const auto* id = std::get_if<std::int32_t>(&t)) {
          w.field(TType::Struct, 1);
          w.field(TType::I32, 1);
          w.i32(*id);
          w.stop();
        } else {
          const auto& word = std::get<std::string>(t);
          // "MAP" gives field 3 with an empty struct inside. A word outside the four named ones
          // falls through to field 6, with no error for a misspelling.
          const std::int16_t field = word == "ARRAY"    ? 2
                                     : word == "MAP"    ? 3
                                     : word == "STRUCT" ? 4
                                     : word == "UNION"  ? 5
                                                        : 6;
          w.field(TType::Struct, field);
          w.stop();
        }
        w.stop();
      }
      w.stop();
      w.field(TType::I32, 3);
      w.i32(c.position);
      text(w, 4, c.comment);
      w.stop();
    }
    w.stop();
  }
  i32(w, 3, r.result_format);
  w.stop();
}

// The offset and the row list are written even for a column-based set, where the list has 0
// elements. Columns appear whenever the optional is set, even if empty, but arrow batches only
// when there is at least one.
void write_row_set(Writer& w, const TRowSet& s) {
  w.field(TType::I64, 1);
  w.i64(s.start_row_offset);
  w.field(TType::List, 2);
  w.list_begin(TType::Struct, static_cast<std::int32_t>(s.rows.size()));
  for (const auto& row : s.rows) {
    // A row is a struct whose field 1 lists its cells. The cells end themselves, so the stop after
    // the loop belongs to the row.
    w.field(TType::List, 1);
    w.list_begin(TType::Struct, static_cast<std::int32_t>(row.size()));
    for (const auto& cell : row) write_cell(w, cell);
    w.stop();
  }
  if (s.columns) {
    w.field(TType::List, 3);
    w.list_begin(TType::Struct, static_cast<std::int32_t>(s.columns->size()));
    for (const auto& c : *s.columns) write_column(w, c);
  }
  if (!s.arrow_batches.empty()) {
    w.field(TType::List, 0x501);
    w.list_begin(TType::Struct, static_cast<std::int32_t>(s.arrow_batches.size()));
    for (const auto& b : s.arrow_batches) {
      w.field(TType::String, 1);
      w.string(b);
      w.stop();
    }
  }
  w.stop();
}

void write_response(Writer& w, const TFetchResultsResp& r) {
  status_field(w, r.status);
  boolean(w, 2, r.has_more_rows);
  if (r.results) {
    w.field(TType::Struct, 3);
    write_row_set(w, *r.results);
  }
  if (r.result_set_metadata) {
    w.field(TType::Struct, 0x501);
    // The overload for metadata replies writes a complete response here, with a status and a stop
    // of its own.
    write_response(w, *r.result_set_metadata);
  }
  w.stop();
}

void write_response(Writer& w, const TExecuteStatementResp& r) {
  status_field(w, r.status);
  if (r.operation_handle) {
    const auto& h = *r.operation_handle;
    w.field(TType::Struct, 2);
    write_operation_handle(w, h);
  }
  // The direct results wrap up to four complete replies, each with its own status beside the outer
  // one. A test can therefore let the statement succeed while the status reply inside it fails.
  if (r.direct_results) {
    const auto& d = *r.direct_results;
    w.field(TType::Struct, 0x501);
    if (d.operation_status) {
      w.field(TType::Struct, 1);
      write_response(w, *d.operation_status);
    }
    if (d.result_set_metadata) {
      w.field(TType::Struct, 2);
      write_response(w, *d.result_set_metadata);
    }
    if (d.result_set) {
      w.field(TType::Struct, 3);
      write_response(w, *d.result_set);
    }
    if (d.close_operation) {
      w.field(TType::Struct, 4);
      write_response(w, *d.close_operation);
    }
    w.stop();
  }
  w.stop();
}

TFetchResultsResp page_of(std::optional<std::vector<TColumn>> columns, result::RowList rows,
                          std::optional<bool> more) {
  TFetchResultsResp p;
  p.has_more_rows = more;
  // The row set is present even without columns and rows, so an empty page differs from a reply
  // without results.
  p.results = TRowSet{};
  p.results->columns = std::move(columns);
  p.results->rows = std::move(rows);
  return p;
}

// The schema decides the shape: with one, the reply has metadata, a last page and has_result_set
// true in both the handle and the status. Without one these parts are missing and rows passed in
// are dropped.
TExecuteStatementResp finished_statement(std::optional<std::vector<TColumnDesc>> schema,
                                         std::optional<TRowSet> rows, bool closed) {
  TExecuteStatementResp r;
  r.operation_handle = TOperationHandle{kOperation, 0, schema.has_value(), std::nullopt};
  TSparkDirectResults d;
  TGetOperationStatusResp status;
  status.operation_state = 2;
  status.has_result_set = schema.has_value();
  status.operation_started = 1000;
  status.operation_completed = 1042;
  d.operation_status = status;
  if (schema) {
    TGetResultSetMetadataResp m;
    m.schema = std::move(schema);
    m.result_format = 1;
    d.result_set_metadata = std::move(m);
    TFetchResultsResp page;
    page.has_more_rows = false;
    // A schema without rows still gives a page, with an empty row set.
    page.results = rows ? std::move(*rows) : TRowSet{};
    d.result_set = std::move(page);
  }
  if (closed) d.close_operation = TCloseResp{};
  r.direct_results = std::move(d);
  return r;
}

// The body is the exception struct itself, without the field 0 that reply_message puts around a
// result.
std::string exception_message(const std::string& name, std::int32_t seq, const std::string& message) {
  Writer w(kNoLimit);
  w.message_begin(name, thrift::MessageType::Exception, seq);
  w.field(TType::String, 1);
  w.string(message);
  w.field(TType::I32, 2);
  w.i32(6);
  w.stop();
  return w.take();
}

// ---- Reading any message ----

namespace {

// Declared ahead because structs and values read each other recursively.
Value read_value(thrift::Reader& r, TType type);

// Collects fields until the stop, which it consumes, so the next read starts right after this
// struct. Wire order and repeated ids are kept.
Struct read_struct(thrift::Reader& r) {
  Struct s;
  for (;;) {
    const auto f = r.field();
    if (f.type == TType::Stop) return s;
    s.push_back({f.id, read_value(r, f.type)});
  }
}

// Integers of all widths and booleans are stored as int64, so integer() works without knowing the
// width, and true reads as 1. The wire type stays in `type` for tests that care. Lists and sets
// share one form.
Value read_value(thrift::Reader& r, TType type) {
  Value v;
  v.type = type;
  switch (type) {
    case TType::Bool:
      v.v = std::int64_t{r.boolean()};
      break;
    case TType::I08:
      v.v = std::int64_t{r.i8()};
      break;
    case TType::I16:
      v.v = std::int64_t{r.i16()};
      break;
    case TType::I32:
      v.v = std::int64_t{r.i32()};
      break;
    case TType::I64:
      v.v = r.i64();
      break;
    case TType::Double:
      v.v = r.f64();
      break;
    case TType::String:
      v.v = r.binary();
      break;
    case TType::Struct:
      v.v = read_struct(r);
      break;
    case TType::List:
    case TType::Set: {
      TType element = TType::Stop;
      const std::size_t n = r.list_begin(1, &element);
      std::vector<Value> items;
      for (std::size_t i = 0; i < n; ++i) items.push_back(read_value(r, element));
      v.v = std::move(items);
      break;
    }
    case TType::Map: {
      TType key = TType::Stop;
      TType value = TType::Stop;
      const std::size_t n = r.map_begin(2, &key, &value);
      std::vector<Value> items;  // key, value, key, value, ...
      // A map of n entries gives 2n items, with the key of entry i at 2i and its value at 2i + 1.
      for (std::size_t i = 0; i < n; ++i) {
        items.push_back(read_value(r, key));
        items.push_back(read_value(r, value));
      }
      v.v = std::move(items);
      break;
    }
    default:
      // Without knowing the type there is no telling how long the value is, so reading cannot go
      // on past it.
      throw std::logic_error("unreadable type");
  }
  return v;
}

}  // namespace

// Searches in wire order, so the first of two equal ids wins. On a value that is not a struct,
// fields() throws std::bad_variant_access, and `has` does the same instead of returning false.
const Value& Value::at(std::int16_t id) const {
  for (const auto& f : fields())
    if (f.id == id) return f.value;
  throw std::out_of_range("no field " + std::to_string(id));
}

bool Value::has(std::int16_t id) const {
  for (const auto& f : fields())
    if (f.id == id) return true;
  return false;
}

// The body is the outermost struct as sent, so the result of a normal reply is found under at(0).
// Bytes after its stop are not looked at.
Message read_message(const std::string& bytes) {
  thrift::Reader r(bytes);
  const auto header = r.message_begin();
  Message m{header.name, header.type, header.seq, {}};
  m.body.type = TType::Struct;
  m.body.v = read_struct(r);
  return m;
}

}  // namespace qx::engines::tcli::testing
