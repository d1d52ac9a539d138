#pragma once
// The result model is this layer's vocabulary: the names of it that db/ uses, unqualified.

#include "result/encoding_row_sink.h"
#include "result/error.h"
#include "result/first_rows.h"
#include "result/row_sink.h"
#include "result/value.h"

namespace qx::db {

// The row model
using result::Bytes;
using result::Column;
using result::QueryResult;
using result::Row;
using result::RowList;
using result::SqlBytes;
using result::SqlKind;
using result::SqlValue;
using result::take_first_string;
using result::values_into_rows;

// Errors
using result::current_command_error;
using result::database_error_kind_name;
using result::DatabaseCommandError;
using result::DatabaseError;
using result::DatabaseErrorKind;

// Timing
using result::elapsed_millis;
using result::monotonic_ns;

// Reply documents, and the sinks that write them while the rows are read
using result::encode_query_document;
using result::encode_select_document;
using result::encoded_size;
using result::EncodedRows;
using result::EncodingRowSink;
using result::Family;
using result::FirstRows;
using result::header_size;
using result::query_head_size;
using result::RowSink;
using result::text_size;
using result::Writer;
namespace tag = result::tag;

}  // namespace qx::db
