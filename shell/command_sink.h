#pragma once
// The seam between the shell and the command layer. The shell hands every page command that is not one
// of its own ("shell:...") to a CommandSink, with the label of the window whose web view sent it; the
// command layer implements this interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/byte_buffer.h"

namespace qx::shell {

struct JsonReply {
  std::string text;  // one JSON value
};
struct BytesReply {
  ByteBuffer bytes;  // the compact result encoding of sql_select and sql_query
};
struct ErrorReply {
  std::string text;                     // the error's display text
  std::optional<std::string> question;  // a trust question as JSON (commands/call.h): the page asks the user
};
using CommandReply = std::variant<JsonReply, BytesReply, ErrorReply>;
// May be called from any thread, exactly once; the shell carries the reply to the main thread.
using ReplyFn = std::function<void(CommandReply)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Called on the main thread. `args_json` is the request body as sent (normally a JSON object).
  virtual void invoke(const std::string& label, const std::string& command, const std::string& args_json,
                      ReplyFn done) = 0;
  // A window other than "connections" and "settings" is closing: drop the open connection stored under
  // its label. Called on the main thread; it should not take long.
  virtual void release_window(const std::string& label) { (void)label; }
};

}  // namespace qx::shell
