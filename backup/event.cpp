/*
 * Writes a backup report as the JSON text for the page, and creates the queue the reports travel
 * through. Numbers go in directly, while free text passes through the JSON library for quoting.
 */
#include "backup/event.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace qx::backup {

std::string BackupEvent::payload_json() const {
  auto text_json = [](const std::string& s) {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on it.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  switch (type) {
    case Type::Stdout:
      return R"({"type":"stdout","value":)" + std::to_string(total) + "}";
    case Type::StdoutCompleted:
      return R"({"type":"stdoutcompleted"})";
    case Type::Stderr:
      return R"({"type":"stderr","value":)" + text_json(text) + "}";
    case Type::Exit:
      return R"({"type":"exit","value":)" + std::to_string(code) + "}";
    case Type::ExitWithKill:
      return R"({"type":"exitwithkill"})";
    case Type::ExitWithSignal:
      return R"({"type":"exitwithsignal","value":)" + std::to_string(code) + "}";
    case Type::IoError:
      return R"({"type":"ioerror","value":)" + text_json(text) + "}";
    // End only closes the stream of reports, so it has no object form and yields null.
    case Type::End:
      break;
  }
  return "null";
}

std::shared_ptr<EventChannel> make_event_channel(asio::any_io_executor executor) {
  return std::make_shared<EventChannel>(executor, std::numeric_limits<std::size_t>::max());
}

}  // namespace qx::backup
