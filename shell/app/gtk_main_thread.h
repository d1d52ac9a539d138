#pragma once
// The main-thread hop of the core, over the GTK main loop.
#include <functional>

#include "support/main_thread.h"

namespace qx::shell {

class GtkMainThread final : public qx::MainThread {
 public:
  // Runs fn from the default main context on a later turn; callable from any thread.
  void post(std::function<void()> fn) override;
};

}  // namespace qx::shell
