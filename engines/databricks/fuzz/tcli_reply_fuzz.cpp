// Reply bodies through the Thrift reader of the Databricks client, as the reply the first byte chooses.
// Only ThriftError may come out; no declared length or count may make the reader allocate more than the
// body holds, and skipped values stop at their depth limit.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/databricks/tcli_messages.h"

namespace {

namespace tcli = qx::engines::tcli;

template <class Resp>
void decode(std::string_view body, Resp (*read)(qx::engines::thrift::Reader&)) {
  (void)tcli::decode_reply(body, read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0:
        decode(body, tcli::read_open_session_resp);
        break;
      case 1:
        decode(body, tcli::read_close_resp);
        break;
      case 2:
        decode(body, tcli::read_execute_statement_resp);
        break;
      case 3:
        decode(body, tcli::read_operation_status_resp);
        break;
      case 4:
        decode(body, tcli::read_result_set_metadata_resp);
        break;
      default:
        decode(body, tcli::read_fetch_results_resp);
        break;
    }
  } catch (const qx::engines::thrift::ThriftError&) {
  }
  return 0;
}
