// The replies of ExecuteStatement, GetOperationStatus, GetResultSetMetadata and FetchResults, with the row
// set in both layouts.

#include <array>

#include "engines/databricks/tcli_messages.h"
#include "engines/databricks/tcli_read.h"

namespace qx::engines::tcli {

using detail::read_fields;
using detail::read_list;
using thrift::Reader;
using thrift::TType;

namespace {

// The position in the table is the type id, from 0 for BOOLEAN to 22 for TIMESTAMP_NTZ, so
// inserting or reordering an entry renames every type after it. type_id_name does the lookup.
constexpr std::array<std::string_view, 23> kTypeNames = {"BOOLEAN",
                                                         "TINYINT",
                                                         "SMALLINT",
                                                         "INT",
                                                         "BIGINT",
                                                         "FLOAT",
                                                         "DOUBLE",
                                                         "STRING",
                                                         "TIMESTAMP",
                                                         "BINARY",
                                                         "ARRAY",
                                                         "MAP",
                                                         "STRUCT",
                                                         "UNION",
                                                         "USER_DEFINED",
                                                         "DECIMAL",
                                                         "NULL",
                                                         "DATE",
                                                         "VARCHAR",
                                                         "CHAR",
                                                         "INTERVAL YEAR TO MONTH",
                                                         "INTERVAL DAY TO SECOND",
                                                         "TIMESTAMP_NTZ"};

// modified_row_count is a double on the wire, so it must be read with f64(), as
// write_operation_handle writes it.
TOperationHandle read_operation_handle(Reader& r) {
  TOperationHandle h;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        h.operation_id = read_handle_identifier(r);
        return true;
      case 2:
        h.operation_type = r.i32();
        return true;
      case 3:
        h.has_result_set = r.boolean();
        return true;
      case 4:
        h.modified_row_count = r.f64();
        return true;
      default:
        return false;
    }
  });
  return h;
}

// Yields one of two alternatives: the numeric type id for a primitive type (field 1), or a word
// for the kinds in fields 2 to 6. An entry with no known field stays "UNKNOWN".
TTypeEntry read_type_entry(Reader& r) {
  // Indexed directly by field id, so 3 gives "MAP". The first two slots only keep the positions
  // aligned; the range check below never reaches them.
  static constexpr std::array<std::string_view, 7> kWords = {"",       "",      "ARRAY",       "MAP",
                                                             "STRUCT", "UNION", "USER_DEFINED"};
  TTypeEntry entry = std::string("UNKNOWN");
  read_fields(r, [&](std::int16_t id) {
    if (id == 1) {
      // Type id 7 is STRING in kTypeNames, so a primitive entry that omits its id is treated as a
      // string.
      std::int32_t type = 7;
      read_fields(r, [&](std::int16_t inner) {
        if (inner != 1) return false;
        type = r.i32();
        return true;
      });
      entry = type;
      return true;
    }
    if (id >= 2 && id <= 6) {
      // Only the kind is kept, but the body must still be consumed; otherwise its bytes would be
      // taken for the next fields of this entry.
      r.skip(TType::Struct);
      entry = std::string(kWords[static_cast<std::size_t>(id)]);
      return true;
    }
    return false;
  });
  return entry;
}

TColumnDesc read_column_desc(Reader& r) {
  TColumnDesc c;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        c.column_name = r.text();
        return true;
      case 2:
        // The type list sits inside a wrapper struct. Clearing first means a wrapper without field
        // 1 leaves no types, instead of whatever the member held before.
        c.types.clear();
        read_fields(r, [&](std::int16_t inner) {
          if (inner != 1) return false;
          c.types = read_list<TTypeEntry>(r, 1, [&] { return read_type_entry(r); });
          return true;
        });
        return true;
      case 3:
        c.position = r.i32();
        return true;
      case 4:
        c.comment = r.text();
        return true;
      default:
        return false;
    }
  });
  return c;
}

// The schema is a struct whose field 1 lists the columns. Without that field the result is an
// empty vector, the same as for a schema of zero columns.
std::vector<TColumnDesc> read_table_schema(Reader& r) {
  std::vector<TColumnDesc> columns;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    columns = read_list<TColumnDesc>(r, 1, [&] { return read_column_desc(r); });
    return true;
  });
  return columns;
}

// One cell of a row-based set: a value struct of field 1 `value` and field 2 `isNull`.
template <class T, class Read>
result::SqlValue read_cell(Reader& r, Read read_value) {
  // Value-initialised, so a cell struct that omits its value gives false, 0 or an empty string
  // rather than an indeterminate value.
  T value{};
  bool null = false;
  read_fields(r, [&](std::int16_t id) {
    if (id == 1) {
      value = read_value();
    } else if (id == 2) {
      null = r.boolean();
    } else {
      return false;
    }
    return true;
  });
  // Decided after the whole struct is read, so isNull wins whether it came before or after the
  // value. A missing isNull counts as not null.
  if (null) return result::SqlValue();
  return result::SqlValue(std::move(value));
}

// The field id selects the cell's type: 1 is a bool, 5 a 64-bit integer, 7 text. If no known field
// is present the cell stays a default SqlValue, which is also what read_cell returns for null.
result::SqlValue read_column_value(Reader& r) {
  result::SqlValue cell;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        cell = read_cell<bool>(r, [&] { return r.boolean(); });
        return true;
      case 2:
        cell = read_cell<std::int8_t>(r, [&] { return r.i8(); });
        return true;
      case 3:
        cell = read_cell<std::int16_t>(r, [&] { return r.i16(); });
        return true;
      case 4:
        cell = read_cell<std::int32_t>(r, [&] { return r.i32(); });
        return true;
      case 5:
        cell = read_cell<std::int64_t>(r, [&] { return r.i64(); });
        return true;
      case 6:
        cell = read_cell<double>(r, [&] { return r.f64(); });
        return true;
      case 7:
        cell = read_cell<std::string>(r, [&] { return r.text(); });
        return true;
      default:
        return false;
    }
  });
  return cell;
}

// The 1 passed to read_list is the least a struct element can take, its stop byte alone. The other
// lists of structs here use the same figure.
result::Row read_row(Reader& r) {
  result::Row row;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    row = read_list<result::SqlValue>(r, 1, [&] { return read_column_value(r); });
    return true;
  });
  return row;
}

// A column struct: field 1 `values` as a list of T, field 2 `nulls`.
template <class T, class Read>
void read_column_values(Reader& r, TColumn& column, std::size_t element_size, Read read_value) {
  // Collected in locals because the two fields may come in either order. The null markers are kept
  // as raw bytes and not matched against the number of values here.
  std::vector<T> values;
  std::string nulls;
  read_fields(r, [&](std::int16_t id) {
    if (id == 1) {
      // element_size is the smallest encoded size of one element on the wire, not the size of T in
      // memory.
      values = read_list<T>(r, element_size, read_value);
    } else if (id == 2) {
      nulls = r.binary();
    } else {
      return false;
    }
    return true;
  });
  // Assigned even when field 1 was absent, so the variant still switches to a vector of T and an
  // empty column keeps its element type.
  column.values = std::move(values);
  column.nulls = std::move(nulls);
}

// An absent batch and one of zero bytes both come back as an empty string, and read_row_set drops
// either.
std::string read_arrow_batch(Reader& r) {
  std::string batch;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    batch = r.binary();
    return true;
  });
  return batch;
}

}  // namespace

// Ids outside the table fall back to STRING: 22 gives TIMESTAMP_NTZ, while 23 and -1 give STRING.
// The negative check must come before the cast, which would turn -1 into a huge index. The
// returned view points at static text, so it stays valid.
std::string_view type_id_name(std::int32_t id) {
  if (id < 0 || id >= static_cast<std::int32_t>(kTypeNames.size())) return "STRING";
  return kTypeNames[static_cast<std::size_t>(id)];
}

// Counts the entries of whichever vector the variant holds; the null markers play no part.
std::size_t TColumn::size() const {
  return std::visit([](const auto& v) { return v.size(); }, values);
}

// The field id fixes the element type. 8-bit and 16-bit integers are widened to std::int32_t, so
// fields 2, 3 and 4 end in the same variant alternative, and the original width must be taken from
// the schema if it matters. The size argument still follows the wire width: 1, 2 and 4 bytes.
TColumn read_column(Reader& r) {
  TColumn c;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        read_column_values<bool>(r, c, 1, [&] { return r.boolean(); });
        return true;
      case 2:
        read_column_values<std::int32_t>(r, c, 1, [&] { return std::int32_t{r.i8()}; });
        return true;
      case 3:
        read_column_values<std::int32_t>(r, c, 2, [&] { return std::int32_t{r.i16()}; });
        return true;
      case 4:
        read_column_values<std::int32_t>(r, c, 4, [&] { return r.i32(); });
        return true;
      case 5:
        read_column_values<std::int64_t>(r, c, 8, [&] { return r.i64(); });
        return true;
      case 6:
        read_column_values<double>(r, c, 8, [&] { return r.f64(); });
        return true;
      case 7:
        read_column_values<std::string>(r, c, 4, [&] { return r.text(); });
        return true;
      case 8:
        read_column_values<result::SqlBytes>(r, c, 4, [&] {
          // Copied through a named string, because begin and end must come from the same object;
          // two separate r.binary() calls would read two elements.
          const std::string b = r.binary();
          return result::SqlBytes(b.begin(), b.end());
        });
        return true;
      default:
        return false;
    }
  });
  return c;
}

// Row-based data goes to rows, column-based data to columns and field 0x501 to arrow_batches. The
// three are filled independently, and nothing here checks that only one is present.
TRowSet read_row_set(Reader& r) {
  TRowSet s;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        s.start_row_offset = r.i64();
        return true;
      case 2:
        s.rows = read_list<result::Row>(r, 1, [&] { return read_row(r); });
        return true;
      case 3:
        s.columns = read_list<TColumn>(r, 1, [&] { return read_column(r); });
        return true;
      case 0x501: {
        // Should the field be repeated, the later list replaces the earlier one, as assignment
        // does for rows and columns.
        s.arrow_batches.clear();
        const std::size_t n = r.list_begin(1);
        for (std::size_t i = 0; i < n; ++i) {
          std::string batch = read_arrow_batch(r);
          // Empty batches are dropped, so the vector can be shorter than the announced count:
          // three batches with an empty second one leave two. Positions in it therefore need not
          // match positions on the wire.
          if (!batch.empty()) s.arrow_batches.push_back(std::move(batch));
        }
        return true;
      }
      default:
        return false;
    }
  });
  return s;
}

// The ids are not contiguous: 6 and 10 fall to the default branch along with unknown ones.
// sql_state, error_code and error_message here belong to the operation, separate from those of the
// same name inside status.
TGetOperationStatusResp read_operation_status_resp(Reader& r) {
  TGetOperationStatusResp o;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        o.status = read_status(r);
        return true;
      case 2:
        o.operation_state = r.i32();
        return true;
      case 3:
        o.sql_state = r.text();
        return true;
      case 4:
        o.error_code = r.i32();
        return true;
      case 5:
        o.error_message = r.text();
        return true;
      case 7:
        o.operation_started = r.i64();
        return true;
      case 8:
        o.operation_completed = r.i64();
        return true;
      case 9:
        o.has_result_set = r.boolean();
        return true;
      case 11:
        o.num_modified_rows = r.i64();
        return true;
      case 0x501:
        o.display_message = r.text();
        return true;
      default:
        return false;
    }
  });
  return o;
}

// Read both as a reply of its own and nested, in field 0x501 of a fetch reply and in the direct
// results of an execute reply.
TGetResultSetMetadataResp read_result_set_metadata_resp(Reader& r) {
  TGetResultSetMetadataResp m;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        m.status = read_status(r);
        return true;
      case 2:
        m.schema = read_table_schema(r);
        return true;
      case 3:
        m.result_format = r.i32();
        return true;
      default:
        return false;
    }
  });
  return m;
}

// Status, rows and metadata are filled only if their fields arrive, so a caller must check that
// results is present before using it.
TFetchResultsResp read_fetch_results_resp(Reader& r) {
  TFetchResultsResp f;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        f.status = read_status(r);
        return true;
      case 2:
        f.has_more_rows = r.boolean();
        return true;
      case 3:
        f.results = read_row_set(r);
        return true;
      case 0x501:
        f.result_set_metadata = read_result_set_metadata_resp(r);
        return true;
      default:
        return false;
    }
  });
  return f;
}

// One reply can carry the outcome of several later calls: the direct results nest a status,
// metadata, fetch and close reply, each decoded by the reader used for that reply on its own.
TExecuteStatementResp read_execute_statement_resp(Reader& r) {
  TExecuteStatementResp e;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        e.status = read_status(r);
        return true;
      case 2:
        e.operation_handle = read_operation_handle(r);
        return true;
      case 0x501: {
        // Built apart and moved in at the end, so direct_results is set whenever the field
        // arrives, even if its struct is empty. Each nested part must then be checked separately.
        TSparkDirectResults d;
        read_fields(r, [&](std::int16_t inner) {
          switch (inner) {
            case 1:
              d.operation_status = read_operation_status_resp(r);
              return true;
            case 2:
              d.result_set_metadata = read_result_set_metadata_resp(r);
              return true;
            case 3:
              d.result_set = read_fetch_results_resp(r);
              return true;
            case 4:
              d.close_operation = read_close_resp(r);
              return true;
            default:
              return false;
          }
        });
        e.direct_results = std::move(d);
        return true;
      }
      default:
        return false;
    }
  });
  return e;
}

}  // namespace qx::engines::tcli
