// Reply bodies through the Thrift reader of the Databricks client, as the reply the first byte chooses.
// Only ThriftError may come out; no declared length or count may make the reader allocate more than the
// body holds, and skipped values stop at their depth limit.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "engines/databricks/tcli_messages.h"

namespace {

namespace tcli = qx::engines::tcli;

template <class Resp, Resp (*read)(qx::engines::thrift::Reader&)>
void decode(std::string_view body) {
  (void)tcli::decode_reply(body, read);
}

// Chosen by the first byte: 0 OpenSession ... 5 FetchResults, as the hostile seeds number them.
constexpr void (*kDecoders[])(std::string_view) = {
    decode<tcli::TOpenSessionResp, tcli::read_open_session_resp>,
    decode<tcli::TCloseResp, tcli::read_close_resp>,
    decode<tcli::TExecuteStatementResp, tcli::read_execute_statement_resp>,
    decode<tcli::TGetOperationStatusResp, tcli::read_operation_status_resp>,
    decode<tcli::TGetResultSetMetadataResp, tcli::read_result_set_metadata_resp>,
    decode<tcli::TFetchResultsResp, tcli::read_fetch_results_resp>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    kDecoders[data[0] % std::size(kDecoders)](body);
  } catch (const qx::engines::thrift::ThriftError&) {
  }
  return 0;
}
