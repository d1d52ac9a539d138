#pragma once
// The one entry point of page commands. A name is matched exactly against the command table; an immediate
// command runs and answers before invoke() returns, a task is moved whole onto the async runtime. Every
// routed call is answered exactly once.

#include <memory>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "commands/context.h"

namespace qx::commands {

class Router {
 public:
  // The router must outlive every task it started: stop the runtime before destroying it.
  explicit Router(Services services);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Call on the main thread. False when the name is not a command: `done` is then not called and the
  // caller answers "Command {} not found" (see not_found_text).
  bool invoke(Call call, ReplyFn done);

  // A window is closing: drop the connection stored under its label. Returns at once.
  void release_window(const std::string& label);

 private:
  std::unique_ptr<Context> context_;
};

std::string not_found_text(std::string_view name);

}  // namespace qx::commands
