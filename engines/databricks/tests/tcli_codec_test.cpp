// The codec byte for byte: the requests as the warehouse must receive them, and replies, well-formed and
// malformed, as the client must read them.

#include <gtest/gtest.h>

#include "engines/databricks/tcli_messages.h"
#include "engines/databricks/testing/tcli_writer.h"

namespace qx::engines::tcli {
namespace {

using thrift::MessageType;
using thrift::ThriftError;
using thrift::TType;
using thrift::Writer;

// Builds the expected bytes independently of the codec's own writer. The shifts are done on the
// unsigned value, so 258 gives 00 00 01 02 and -1 gives FF FF FF FF.
std::string be32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}
// Takes ints because values from 0x80 up would be a narrowing error in a list of signed chars.
// Zero bytes are kept, which a plain string literal would not manage.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}
// The count is in bytes and comes first: "g" becomes 00 00 00 01 67.
std::string str(const std::string& s) {
  return be32(static_cast<std::int32_t>(s.size())) + s;
}
// The version bytes and message type come first, then the name and the sequence id. Type 1 is a
// call, 2 a reply and 3 an exception.
std::string header(const std::string& name, int type = 1, std::int32_t seq = 1) {
  return bytes({0x80, 0x01, 0x00, type}) + str(name) + be32(seq);
}
// Cuts by length alone, so the message must already be known to start with this header. The length
// depends only on the name: 12 bytes plus the name, or 24 for "CloseSession".
std::string after_header(const std::string& message, const std::string& name) {
  return message.substr(header(name).size());
}

TEST(TcliRequests, GoldenBytes) {
  // The handle identifier as a complete struct, including its closing 0, because it is always
  // nested whole. 0x0B marks a string field and the two bytes after it are the field id.
  const std::string id =
      bytes({0x0B, 0x00, 0x01}) + str("g") + bytes({0x0B, 0x00, 0x02}) + str("s") + bytes({0});
  const THandleIdentifier handle{"g", "s"};
  TOpenSessionReq bare;
  bare.client_protocol = 0xA508;
  TOpenSessionReq schema_only = bare;
  schema_only.initial_namespace = TNamespace{std::nullopt, "main"};
  TExecuteStatementReq overlay;
  overlay.session_handle = {handle};
  overlay.statement = "S";
  overlay.conf_overlay = TextMap{{"b", "2"}, {"a", "1"}};
  TOperationHandle op{handle, 0, true, std::nullopt};
  TOperationHandle counted = op;
  counted.modified_row_count = 1.0;
  // The closing 0 is left out here so that the optional row count can follow as field 4.
  const std::string op_fields =
      bytes({0x0C, 0x00, 0x01}) + id + bytes({0x08, 0x00, 0x02}) + be32(0) + bytes({0x02, 0x00, 0x03, 0x01});
  // Each body opens with 0C 00 01, the request as field 1 of the argument struct, and the zeros at
  // the end each close one struct. For CloseSession the identifier brings its own stop, and the
  // three zeros after it close the handle, the request and the arguments.
  struct Case {
    const char* what;
    std::string message;
    std::string name;
    std::string body;
  } cases[] = {
      {"OpenSession with clientProtocol alone", encode_call("OpenSession", 1, bare), "OpenSession",
       bytes({0x0C, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0xA5, 0x08, 0x00, 0x00})},
      {"initialNamespace with schemaName alone", encode_call("OpenSession", 1, schema_only), "OpenSession",
       bytes(
           {0x0C, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0xA5, 0x08, 0x0C, 0x05, 0x04, 0x0B, 0x00, 0x02}) +
           str("main") + bytes({0x00, 0x00, 0x00})},
      {"CloseSession", encode_call("CloseSession", 1, TCloseSessionReq{{handle}}), "CloseSession",
       bytes({0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01}) + id + bytes({0x00, 0x00, 0x00})},
      {"confOverlay in key order", encode_call("ExecuteStatement", 1, overlay), "ExecuteStatement",
       bytes({0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01}) + id + bytes({0x00, 0x0B, 0x00, 0x02}) +
           str("S") + bytes({0x0D, 0x00, 0x03, 0x0B, 0x0B}) + be32(2) + str("a") + str("1") + str("b") +
           str("2") + bytes({0x00, 0x00})},
      {"operation handle without a row count", encode_call("CloseOperation", 1, TCloseOperationReq{op}),
       "CloseOperation", bytes({0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01}) + op_fields + bytes({0x00, 0x00, 0x00})},
      {"operation handle with a row count", encode_call("CloseOperation", 1, TCloseOperationReq{counted}),
       "CloseOperation",
       bytes({0x0C, 0x00, 0x01, 0x0C, 0x00, 0x01}) + op_fields +
           bytes({0x04, 0x00, 0x04, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}) + bytes({0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An assertion rather than an expectation, since after_header would cut in the wrong place if
    // the header differed.
    ASSERT_TRUE(c.message.starts_with(header(c.name)));
    EXPECT_EQ(after_header(c.message, c.name), c.body);
  }
  // The header helper supplies the expected values above, so it is itself checked against literal
  // bytes: "OpenSession" has 11 letters, 0x0B.
  EXPECT_EQ(header("OpenSession").substr(0, 8), bytes({0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B}));
}

TEST(TcliRequests, AMessageOverTheLimitFailsWhileWriting) {
  TExecuteStatementReq big;
  // The text alone fills the limit, so the header and field bytes around it push the message over.
  big.statement = std::string(kWriteLimit, 'x');
  try {
    encode_call("ExecuteStatement", 1, big);
    FAIL() << "written";
  } catch (const ThriftError& e) {
    EXPECT_STREQ(e.what(), "failed to write whole buffer");
  }
  // 200 bytes leave enough room for the header, the field headers and the stops, so this message
  // fits.
  big.statement.resize(kWriteLimit - 200);
  EXPECT_LE(encode_call("ExecuteStatement", 1, big).size(), kWriteLimit);
}

// A reply whose result struct's field 0 is a TCloseResp built by `fill`.
template <class Fill>
std::string close_reply(Fill fill, int type = 2) {
  // `fill` writes only the fields of the TCloseResp. The first stop below closes that struct and
  // the second closes the result struct.
  Writer w(testing::kNoLimit);
  w.message_begin("CloseSession", static_cast<MessageType>(type), 9);
  w.field(TType::Struct, 0);
  fill(w);
  w.stop();
  w.stop();
  return w.take();
}

TStatus status_of(const std::string& reply) {
  auto r = decode_reply(reply, &read_close_resp);
  // Throwing ends the test with a clear failure instead of dereferencing an empty optional.
  if (!r.response) throw std::runtime_error("no response");
  return r.response->status;
}

// Returns the error text, or "<read>" when decoding succeeds, so one comparison covers both
// outcomes. Exceptions other than ThriftError pass through and fail the test.
std::string failure_of(const std::string& reply) {
  try {
    decode_reply(reply, &read_close_resp);
  } catch (const ThriftError& e) {
    return e.what();
  }
  return "<read>";
}

// A field of an unlisted id (9) holding `depth` nested structs, the innermost one holding an I32 or nothing.
void nested(Writer& w, int depth, bool innermost_field) {
  // Opens all structs first and then closes each. A depth of 64 is still skipped when the
  // innermost struct is empty, but an I32 inside it lies one level deeper and is refused.
  for (int i = 0; i < depth; ++i) w.field(TType::Struct, 9);
  if (innermost_field) {
    w.field(TType::I32, 1);
    w.i32(1);
  }
  for (int i = 0; i < depth; ++i) w.stop();
}

TEST(TcliReplies, ReadingRules) {
  // A listed id is read as its listed type whatever the type byte says.
  auto typed_wrong = close_reply([](Writer& w) {
    // Field 1 of the reply is the status struct, and field 1 within it the 32-bit status code.
    // Both headers name another type, yet 7 is read because the reader goes by the id.
    w.field(TType::I64, 1);
    w.field(TType::String, 1);
    w.i32(7);
    w.stop();
  });
  EXPECT_EQ(status_of(typed_wrong).status_code, 7);
  // Absent fields take their defaults; a list count of -1 is an empty list; a repeated field keeps the later.
  auto defaults = close_reply([](Writer& w) {
    w.field(TType::Struct, 1);
    w.field(TType::List, 2);
    w.list_begin(TType::String, -1);
    w.field(TType::String, 5);
    w.string("first");
    w.field(TType::String, 5);
    w.string("second");
    w.stop();
  });
  // The info list was sent, so it is present though empty, while the display message was not sent
  // and stays absent.
  const TStatus s = status_of(defaults);
  EXPECT_EQ(s.status_code, 0);
  ASSERT_TRUE(s.info_messages);
  EXPECT_TRUE(s.info_messages->empty());
  EXPECT_EQ(s.error_message, "second");
  EXPECT_FALSE(s.display_message);
  // Even a reply without a status field yields a response, with a default status of 0.
  EXPECT_EQ(status_of(close_reply([](Writer&) {})).status_code, 0);
  // Unlisted fields are skipped: nested up to the limit, and texts that are not UTF-8.
  EXPECT_EQ(failure_of(close_reply([](Writer& w) { nested(w, 64, false); })), "<read>");
  // Skipping passes over the bytes without checking them as text. The same kind of bytes in a
  // listed text field makes the read fail.
  EXPECT_EQ(failure_of(close_reply([](Writer& w) {
              w.field(TType::String, 9);
              w.string("\xff\xfe");
            })),
            "<read>");
  // Call and oneway headers are replies too; the name and sequence id are not compared.
  EXPECT_EQ(failure_of(close_reply([](Writer&) {}, 1)), "<read>");
  EXPECT_EQ(failure_of(close_reply([](Writer&) {}, 4)), "<read>");
}

TEST(TcliReplies, MalformedRepliesFail) {
  // Puts the fields into the status struct, where they have listed ids and are really read, not
  // skipped.
  auto in_status = [](auto fill) {
    return close_reply([&](Writer& w) {
      w.field(TType::Struct, 1);
      fill(w);
      w.stop();
    });
  };
  // Version errors show the first two bytes in decimal, so 0x80 0x02 is reported as [128, 2].
  struct Case {
    const char* what;
    std::string reply;
    std::string failure;
  } cases[] = {
      {"no version word", bytes({0x00, 0x01, 0x00, 0x02}) + str("x") + be32(1),
       "received bad version: [0, 1]"},
      {"another version", bytes({0x80, 0x02, 0x00, 0x02}) + str("x") + be32(1),
       "received bad version: [128, 2]"},
      {"message type 5", bytes({0x80, 0x01, 0x00, 0x05}) + str("x") + be32(1),
       "cannot convert 5 to TMessageType"},
      {"type code 5 in a field header", close_reply([](Writer& w) { w.field(static_cast<TType>(5), 9); }),
       "cannot convert 5 to TType"},
      {"type code 18 as a list's element", close_reply([](Writer& w) {
         // Field 9 is unlisted, but skipping a list still needs a valid element type to know how
         // far to go.
         w.field(TType::List, 9);
         w.list_begin(static_cast<TType>(18), 1);
       }),
       "cannot convert 18 to TType"},
      {"65 nested structs with a field inside", close_reply([](Writer& w) { nested(w, 64, true); }),
       "cannot parse past I32"},
      {"an unlisted void field", close_reply([](Writer& w) { w.field(TType::Void, 9); }),
       "cannot skip field type Void"},
      {"an unlisted UTF-16 field", close_reply([](Writer& w) { w.field(TType::Utf16, 9); }),
       "cannot skip field type Utf16"},
      {"a negative byte count", in_status([](Writer& w) {
         // The number stands where the byte count of the string belongs. Unlike a list count of
         // -1, a negative string length is an error.
         w.field(TType::String, 5);
         w.i32(-2);
       }),
       "negative length -2"},
      {"a text that is not UTF-8", in_status([](Writer& w) {
         w.field(TType::String, 6);
         // 0xC3 begins a two-byte character but the text ends there, so the error points at index
         // 2, right after "ok".
         w.string("ok\xc3");
       }),
       "incomplete utf-8 byte sequence from index 2"},
      {"a count the reply cannot hold", in_status([](Writer& w) {
         // Only three stop bytes follow the count, while the length of the first string alone
         // needs four. The read must end there, whatever number of elements was announced.
         w.field(TType::List, 2);
         w.list_begin(TType::String, 0x7fffffff);
       }),
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_of(c.reply), c.failure);
  }
}

TEST(TcliReplies, EveryCutOfAReplyFails) {
  // The rows hold a boolean, a byte, a text of more than one byte per character and a null, so the
  // cuts fall inside several kinds of value.
  TRowSet rows;
  rows.rows = {
      {result::SqlValue(true), result::SqlValue(std::int8_t{-1}), result::SqlValue(std::string("é"))},
      {result::SqlValue()}};
  auto full = testing::reply_message(
      "ExecuteStatement", 3,
      testing::finished_statement(std::vector<TColumnDesc>{{"a", {std::int32_t{4}}, 1, "c"}}, rows));
  // The whole reply must be readable, otherwise the failing cuts below would prove nothing.
  ASSERT_TRUE(decode_reply(full, &read_execute_statement_resp).response);
  // Runs from an empty reply to one that lacks only its last byte, so a missing final stop is an
  // error too.
  for (std::size_t n = 0; n < full.size(); ++n) {
    try {
      decode_reply(std::string_view(full).substr(0, n), &read_execute_statement_resp);
      ADD_FAILURE() << "a reply cut at " << n << " bytes was read";
    } catch (const ThriftError&) {
    }
  }
}

TEST(TcliReplies, ResultStructAndExceptionOutcomes) {
  auto twice = [] {
    Writer w(testing::kNoLimit);
    w.message_begin("CloseSession", MessageType::Reply, 1);
    // Field 0 is sent twice, with codes 1 and 4. The later one replaces the earlier, so 4 is
    // expected.
    for (int code : {1, 4}) {
      w.field(TType::Struct, 0);
      w.field(TType::Struct, 1);
      w.field(TType::I32, 1);
      w.i32(code);
      w.stop();
      w.stop();
    }
    w.field(TType::Struct, 1);  // an exception field of the result struct: skipped
    w.stop();
    w.stop();
    return w.take();
  }();
  EXPECT_EQ(status_of(twice).status_code, 4);

  // The result struct holds only an empty field 1. That is a valid reply with neither a response
  // nor an exception, and callers have to handle it.
  auto only_field_1 = header("CloseSession", 2) + bytes({0x0C, 0x00, 0x01, 0x00, 0x00});
  auto none = decode_reply(only_field_1, &read_close_resp);
  EXPECT_FALSE(none.response);
  EXPECT_FALSE(none.exception);

  const std::string message = testing::exception_message("CloseSession", 1, "boom");
  EXPECT_EQ(decode_reply(message, &read_close_resp).exception, "boom");
  // An exception without a message, or one cut short after the header, still counts as an
  // exception, with an empty text. The reader reports that the server failed rather than a
  // decoding error.
  EXPECT_EQ(decode_reply(header("CloseSession", 3) + bytes({0x00}), &read_close_resp).exception, "");
  EXPECT_EQ(decode_reply(message.substr(0, message.size() - 4), &read_close_resp).exception, "");
  try {
    // A cut within the header raises the narrower HeaderError. It must also be a ThriftError,
    // because EveryCutOfAReplyFails makes the same kind of cut and catches only that.
    decode_reply(bytes({0x80, 0x01}), &read_close_resp);
    ADD_FAILURE() << "read";
  } catch (const HeaderError& e) {
    EXPECT_STREQ(e.what(), "failed to fill whole buffer");
  }
}

// ---- Statement and result-set replies ----

TGetResultSetMetadataResp metadata_of(const std::function<void(Writer&)>& column) {
  // Builds a metadata reply whose schema lists exactly one column, with the fields that `column`
  // writes.
  Writer w(testing::kNoLimit);
  w.message_begin("GetResultSetMetadata", MessageType::Reply, 1);
  w.field(TType::Struct, 0);
  w.field(TType::Struct, 2);
  w.field(TType::List, 1);
  w.list_begin(TType::Struct, 1);
  column(w);
  w.stop();
  w.stop();
  w.stop();
  w.stop();
  return *decode_reply(w.take(), &read_result_set_metadata_resp).response;
}

// Writes the column's type description. `fill` must write the list header itself, so that each
// test sets its own entry count.
void entries(Writer& w, const std::function<void(Writer&)>& fill) {
  w.field(TType::Struct, 2);
  w.field(TType::List, 1);
  fill(w);
  w.stop();
}

TEST(TcliResultSet, TypeEntries) {
  auto meta = metadata_of([](Writer& w) {
    entries(w, [](Writer& e) {
      // The count must match the entries written below, or the bytes after them would be read as
      // something else.
      e.list_begin(TType::Struct, 6);
      e.field(TType::Struct, 1);  // primitive 4
      e.field(TType::I32, 1);
      e.i32(4);
      e.stop();
      e.stop();
      e.field(TType::Struct, 3);  // a map entry with nested structs inside
      e.field(TType::Struct, 1);
      e.field(TType::Struct, 1);
      e.stop();
      e.stop();
      e.stop();
      e.stop();
      e.field(TType::Struct, 1);  // primitive without a type
      e.stop();
      e.stop();
      e.stop();                // empty entry
      e.field(TType::I32, 9);  // only an unlisted id
      e.i32(1);
      e.stop();
      e.field(TType::Struct, 1);  // primitive 25
      e.field(TType::I32, 1);
      e.i32(25);
      e.stop();
      e.stop();
    });
    w.stop();
  });
  ASSERT_TRUE(meta.schema);
  const auto& types = meta.schema->at(0).types;
  // The primitive entry without a type id comes out as 7. An empty entry and one with only an
  // unlisted id both become UNKNOWN, so the list keeps one item for each entry sent.
  EXPECT_EQ(types,
            (std::vector<TTypeEntry>{std::int32_t{4}, std::string("MAP"), std::int32_t{7},
                                     std::string("UNKNOWN"), std::string("UNKNOWN"), std::int32_t{25}}));
  // Ids without a name of their own, here 25 and -1, fall back to STRING.
  EXPECT_EQ(type_id_name(25), "STRING");
  EXPECT_EQ(type_id_name(-1), "STRING");
  EXPECT_EQ(type_id_name(22), "TIMESTAMP_NTZ");
  EXPECT_EQ(meta.schema->at(0).column_name, "");
}

// Reads a bare row set without any message around it. `fill` must therefore write the closing stop
// of the struct itself, unlike the one passed to close_reply.
TRowSet row_set_of(const std::function<void(Writer&)>& fill) {
  Writer w(testing::kNoLimit);
  fill(w);
  const std::string bytes = w.take();
  thrift::Reader r(bytes);
  return read_row_set(r);
}

TEST(TcliResultSet, CellsColumnsAndBatches) {
  auto cells = row_set_of([](Writer& w) {
    // Field 2 holds the rows, and each row holds its cells as a list in field 1.
    w.field(TType::List, 2);
    w.list_begin(TType::Struct, 1);
    w.field(TType::List, 1);
    w.list_begin(TType::Struct, 4);
    w.field(TType::Struct, 5);  // i64Val, empty struct: 0
    w.stop();
    w.stop();
    w.field(TType::Struct, 5);  // i64Val with isNull only
    w.field(TType::Bool, 2);
    w.boolean(true);
    w.stop();
    w.stop();
    w.stop();                   // empty cell: null
    w.field(TType::Struct, 1);  // boolVal true and null
    w.field(TType::Bool, 1);
    w.boolean(true);
    w.field(TType::Bool, 2);
    w.boolean(true);
    w.stop();
    w.stop();
    w.stop();
    w.stop();
  });
  ASSERT_EQ(cells.rows.size(), 1u);
  // A value struct without a value counts as 0, whereas a set null flag wins even over a value
  // that was sent, so the boolean cell is null.
  EXPECT_EQ(cells.rows[0], (result::Row{result::SqlValue(std::int64_t{0}), {}, {}, {}}));
  // No column list was sent, so it has to be absent, not empty.
  EXPECT_FALSE(cells.columns);

  auto columns = row_set_of([](Writer& w) {
    w.field(TType::List, 3);
    w.list_begin(TType::Struct, 2);
    // Bytes are widened to 32-bit integers with their sign, so -1 stays -1.
    w.field(TType::Struct, 2);  // byteVal
    w.field(TType::List, 1);
    w.list_begin(TType::I08, 2);
    w.i8(-1);
    w.i8(5);
    w.stop();
    w.stop();
    w.field(TType::Struct, 8);  // binaryVal whose bytes are not UTF-8
    w.field(TType::List, 1);
    w.list_begin(TType::String, 1);
    w.string("\xff");
    w.stop();
    w.stop();
    // The batch in the middle is empty and is dropped while reading, which leaves "a" and "c".
    w.field(TType::List, 0x501);
    w.list_begin(TType::Struct, 3);
    for (const char* b : {"a", "", "c"}) {
      w.field(TType::String, 1);
      w.string(b);
      w.stop();
    }
    w.stop();
  });
  ASSERT_TRUE(columns.columns);
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(columns.columns->at(0).values),
            (std::vector<std::int32_t>{-1, 5}));
  EXPECT_EQ(std::get<std::vector<result::SqlBytes>>(columns.columns->at(1).values),
            (std::vector<result::SqlBytes>{{0xff}}));
  EXPECT_EQ(columns.arrow_batches, (std::vector<std::string>{"a", "c"}));

  // A column list with no entries must stay present, because decoding treats a page with an empty
  // list differently from one without a list.
  auto empty = row_set_of([](Writer& w) {
    w.field(TType::List, 3);
    w.list_begin(TType::Struct, 0);
    w.stop();
  });
  ASSERT_TRUE(empty.columns);
  EXPECT_TRUE(empty.columns->empty());

  EXPECT_THROW(row_set_of([](Writer& w) {
                 w.field(TType::List, 3);
                 w.list_begin(TType::Struct, 1);
                 // Field 7 is a text column, so the byte 0xFF that the binary column above keeps
                 // is refused here.
                 w.field(TType::Struct, 7);
                 w.field(TType::List, 1);
                 w.list_begin(TType::String, 1);
                 w.string("\xff");
                 w.stop();
                 w.stop();
                 w.stop();
               }),
               ThriftError);
}

TEST(TcliResultSet, DirectResultsHoldWhatWasSent) {
  // Only the operation status is set within the direct results. The other parts must come back
  // absent rather than as default structs.
  TExecuteStatementResp sent;
  sent.operation_handle = TOperationHandle{{"g", "s"}, 0, true, std::nullopt};
  sent.direct_results = TSparkDirectResults{};
  sent.direct_results->operation_status = TGetOperationStatusResp{};
  sent.direct_results->operation_status->operation_state = 1;
  auto read = decode_reply(testing::reply_message("ExecuteStatement", 1, sent), &read_execute_statement_resp);
  ASSERT_TRUE(read.response && read.response->direct_results);
  const auto& d = *read.response->direct_results;
  EXPECT_EQ(d.operation_status->operation_state, 1);
  EXPECT_FALSE(d.result_set_metadata);
  EXPECT_FALSE(d.result_set);
  EXPECT_FALSE(d.close_operation);
  // The comparison covers the row count too, which was not sent and must not turn into 0.
  EXPECT_EQ(read.response->operation_handle, sent.operation_handle);

  TFetchResultsResp page;
  page.results = TRowSet{};
  auto fetched = decode_reply(testing::reply_message("FetchResults", 1, page), &read_fetch_results_resp);
  // An absent flag stays absent instead of becoming false, so the reader leaves its meaning to the
  // caller.
  EXPECT_FALSE(fetched.response->has_more_rows);
}

}  // namespace
}  // namespace qx::engines::tcli
