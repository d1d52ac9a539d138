// The client's codec on the command line, for the independent peer (peer_test.py):
//   codec-probe requests        one line "<call> <hex>" per request message the client writes
//   codec-probe read <call>     reads a reply message as hex on stdin, prints what the client read as JSON

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "engines/databricks/tcli_messages.h"

using namespace qx::engines::tcli;
using nlohmann::json;

namespace {

// Absent becomes JSON null, so it stays distinct from a value that was sent but is empty, such as
// "" or [].
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Used for fields that may hold arbitrary bytes, which a JSON string cannot carry.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that the shift gives an index from 0 to 15. With a signed
  // char, 0xA5 would be negative and index outside the digits; here it gives "a" and then "5".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The `of` overloads turn each reply type into JSON, the outer ones calling the inner ones. A new
// overload has to stand above its callers: the argument types live in other namespaces, so lookup
// by argument would not find it here.
json of(const TStatus& s) {
  return {{"code", s.status_code},
          {"info", opt(s.info_messages)},
          {"sqlState", opt(s.sql_state)},
          {"errorCode", opt(s.error_code)},
          {"errorMessage", opt(s.error_message)},
          {"displayMessage", opt(s.display_message)}};
}

// Each value is printed with its type, because the number alone would hide whether the client read
// it as, say, I32 or I64: both print 1 as 1.
json of(const qx::result::SqlValue& v) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return json::array({"Null", nullptr});
        } else if constexpr (std::is_same_v<T, bool>) {
          return json::array({"Bool", x});
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          return json::array({"I8", x});
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          return json::array({"I16", x});
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return json::array({"I32", x});
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return json::array({"I64", x});
        } else if constexpr (std::is_same_v<T, double>) {
          return json::array({"F64", x});
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json::array({"String", x});
        } else {
          // Alternatives without a branch of their own land here and lose their value, so a new
          // type needs a branch before its values can be compared.
          return json::array({"Other", nullptr});
        }
      },
      v.v);
}

// The element type of the vector the client chose decides the kind, so the output shows how the
// column was read. A byte column, for example, is read into 32-bit integers and prints as "i32".
json of(const TColumn& c) {
  json out;
  std::visit(
      [&](const auto& values) {
        using V = typename std::remove_cvref_t<decltype(values)>::value_type;
        json list = json::array();
        for (const auto& v : values) {
          if constexpr (std::is_same_v<V, qx::result::SqlBytes>) {
            // Binary values need not be valid UTF-8, so they are printed as hex.
            list.push_back(hex(std::string_view(reinterpret_cast<const char*>(v.data()), v.size())));
          } else {
            // Iterating a std::vector<bool> can yield a proxy object instead of a bool. The cast
            // makes it a real bool, so the JSON holds true or false.
            list.push_back(static_cast<V>(v));
          }
        }
        const char* kind = std::is_same_v<V, bool>           ? "bool"
                           : std::is_same_v<V, std::int32_t> ? "i32"
                           : std::is_same_v<V, std::int64_t> ? "i64"
                           : std::is_same_v<V, double>       ? "double"
                           : std::is_same_v<V, std::string>  ? "string"
                                                             : "binary";
        // The null mask is printed raw and is not applied, so values in null positions still
        // appear in the list.
        out = {{"kind", kind}, {"values", list}, {"nulls", hex(c.nulls)}};
      },
      c.values);
  return out;
}

json of(const TRowSet& s) {
  json rows = json::array();
  for (const auto& r : s.rows) {
    json row = json::array();
    for (const auto& cell : r) row.push_back(of(cell));
    rows.push_back(row);
  }
  // Null means no column list was sent and [] means an empty one was. Rows and Arrow batches are
  // plain vectors, so for them absent and empty both print as [].
  json columns = nullptr;
  if (s.columns) {
    columns = json::array();
    for (const auto& c : *s.columns) columns.push_back(of(c));
  }
  json arrow = json::array();
  for (const auto& b : s.arrow_batches) arrow.push_back(hex(b));
  return {{"start", s.start_row_offset}, {"rows", rows}, {"columns", columns}, {"arrow", arrow}};
}

json of(const TGetResultSetMetadataResp& m) {
  json schema = nullptr;
  if (m.schema) {
    schema = json::array();
    for (const auto& c : *m.schema) {
      json types = json::array();
      // An entry is either a numeric id or a name, and both are pushed as they are, giving for
      // example [4] or ["MAP"].
      for (const auto& t : c.types) std::visit([&](const auto& x) { types.push_back(x); }, t);
      schema.push_back(
          {{"name", c.column_name}, {"types", types}, {"position", c.position}, {"comment", opt(c.comment)}});
    }
  }
  return {{"status", of(m.status)}, {"schema", schema}, {"format", opt(m.result_format)}};
}

json of(const TFetchResultsResp& f) {
  return {{"status", of(f.status)},
          {"more", opt(f.has_more_rows)},
          {"results", f.results ? of(*f.results) : json(nullptr)},
          {"metadata", f.result_set_metadata ? of(*f.result_set_metadata) : json(nullptr)}};
}

// The status tells how the call itself went, while the error fields beside it belong to the
// operation. Both levels are printed, as they can differ.
json of(const TGetOperationStatusResp& o) {
  return {{"status", of(o.status)},
          {"state", opt(o.operation_state)},
          {"sqlState", opt(o.sql_state)},
          {"errorCode", opt(o.error_code)},
          {"errorMessage", opt(o.error_message)},
          {"started", opt(o.operation_started)},
          {"completed", opt(o.operation_completed)},
          {"hasResultSet", opt(o.has_result_set)},
          {"modified", opt(o.num_modified_rows)},
          {"display", opt(o.display_message)}};
}

json of(const TCloseResp& c) {
  return {{"status", of(c.status)}};
}

json of(const TExecuteStatementResp& e) {
  json handle = nullptr;
  if (e.operation_handle) {
    const auto& h = *e.operation_handle;
    handle = {{"guid", hex(h.operation_id.guid)},
              {"secret", hex(h.operation_id.secret)},
              {"type", h.operation_type},
              {"hasResultSet", h.has_result_set},
              {"modified", opt(h.modified_row_count)}};
  }
  // Each part of the direct results is null on its own when it was not sent, so a partly filled
  // struct can be told from a full one.
  json direct = nullptr;
  if (e.direct_results) {
    const auto& d = *e.direct_results;
    direct = {{"operationStatus", d.operation_status ? of(*d.operation_status) : json(nullptr)},
              {"resultSetMetadata", d.result_set_metadata ? of(*d.result_set_metadata) : json(nullptr)},
              {"resultSet", d.result_set ? of(*d.result_set) : json(nullptr)},
              {"closeOperation", d.close_operation ? of(*d.close_operation) : json(nullptr)}};
  }
  return {{"status", of(e.status)}, {"handle", handle}, {"direct", direct}};
}

json of(const TOpenSessionResp& o) {
  json session = nullptr;
  if (o.session_handle)
    session = {{"guid", hex(o.session_handle->session_id.guid)},
               {"secret", hex(o.session_handle->session_id.secret)}};
  return {{"status", of(o.status)},
          {"version", o.server_protocol_version},
          {"session", session},
          {"configuration", o.configuration ? json(*o.configuration) : json(nullptr)}};
}

// The type of the reader function decides Resp, which in turn picks the matching `of` overload.
// Errors while decoding are thrown on to main.
template <class Resp>
int print(const std::string& bytes, Resp (*read)(qx::engines::thrift::Reader&)) {
  auto reply = decode_reply(bytes, read);
  json out;
  // An exception reply is a successful read, not a failure. If the reply holds neither an
  // exception nor a response, the output is a null "response".
  if (reply.exception) {
    out = {{"exception", *reply.exception}};
  } else {
    out = {{"response", reply.response ? of(*reply.response) : json(nullptr)}};
  }
  // dump() throws on a string that is not valid UTF-8. It does so before anything is written, so
  // main can still print a single failure line.
  std::cout << out.dump() << "\n";
  return 0;
}

// Writes one fixed sample of each request, with most optional fields set, so that the peer sees
// their encoding too.
void requests() {
  // 2.5 has an exact binary form, so the peer can compare the row count for equality.
  const TOperationHandle op{{"og", "os"}, 0, true, 2.5};
  const TSessionHandle session{{"g", "s"}};
  TOpenSessionReq open;
  open.client_protocol = 0xA508;
  open.client_protocol_i64 = 0xA508;
  // The keys are given out of order on purpose: the codec writes the map in key order, "a" before
  // "b".
  open.configuration = TextMap{{"b", "2"}, {"a", "1"}};
  open.initial_namespace = TNamespace{"cat", "main"};
  open.can_use_multiple_catalogs = true;
  TExecuteStatementReq execute;
  execute.session_handle = session;
  // The é takes two bytes in UTF-8, so the length written must be 11 bytes, not 10 characters.
  execute.statement = "SELECT 'é'";
  execute.conf_overlay = TextMap{{"k", "v"}};
  execute.run_async = true;
  // The second member is left absent, so this struct also shows an optional field that is not
  // written.
  execute.get_direct_results = TSparkGetDirectResults{100000, std::nullopt};
  execute.query_timeout = 30;
  TFetchResultsReq fetch{op, 4, 100000, std::int16_t{1}, true};
  auto line = [](const char* name, const std::string& message) {
    std::cout << name << " " << hex(message) << "\n";
  };
  line("OpenSession", encode_call("OpenSession", 1, open));
  line("ExecuteStatement", encode_call("ExecuteStatement", 2, execute));
  line("FetchResults", encode_call("FetchResults", 3, fetch));
  line("GetOperationStatus", encode_call("GetOperationStatus", 4, TGetOperationStatusReq{op}));
  line("GetResultSetMetadata", encode_call("GetResultSetMetadata", 5, TGetResultSetMetadataReq{op}));
  line("CloseOperation", encode_call("CloseOperation", 6, TCloseOperationReq{op}));
  // The smallest 32-bit sequence id checks that the sign bit survives: it goes out as 80 00 00 00.
  line("CloseSession", encode_call("CloseSession", -2147483648, TCloseSessionReq{session}));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "requests") {
    requests();
    return 0;
  }
  // A wrong command line goes to stderr with exit code 2, apart from read failures, which are
  // ordinary output.
  if (mode != "read" || argc < 3) {
    std::cerr << "usage: codec-probe requests | read <call>\n";
    return 2;
  }
  // The extra parentheses around the first argument keep the compiler from taking this line for a
  // function declaration.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string bytes;
  // Two digits make one byte, so "0aff" becomes 0x0A and 0xFF.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  const std::string call = argv[2];
  try {
    if (call == "OpenSession") return print(bytes, &read_open_session_resp);
    if (call == "ExecuteStatement") return print(bytes, &read_execute_statement_resp);
    if (call == "GetOperationStatus") return print(bytes, &read_operation_status_resp);
    if (call == "GetResultSetMetadata") return print(bytes, &read_result_set_metadata_resp);
    if (call == "FetchResults") return print(bytes, &read_fetch_results_resp);
    // Names not listed above, CloseSession among them, are read as close replies.
    return print(bytes, &read_close_resp);
  } catch (const std::exception& e) {
    // A reply the client refuses is a result for the peer to check, so it goes to stdout as JSON
    // and the exit code stays 0.
    std::cout << json({{"failure", e.what()}}).dump() << "\n";
    return 0;
  }
}
