// The shell with the placeholder pages, the stub command set and an in-memory store: what the shell's own
// end-to-end test drives.
#include "shell/app/application.h"
#include "shell/stub_commands.h"

int main(int argc, char** argv) {
  qx::shell::Application app(
      [](qx::shell::AppControl& control) { return std::make_unique<qx::shell::StubCommandSink>(control); },
      [](const std::string&) { return std::make_shared<qx::shell::MemoryStore>(); });
  return app.run(argc, argv);
}
