// The shell with the placeholder pages, the stub command set and an in-memory store: what the shell's own
// end-to-end test drives.
#include <csignal>
#include <cstring>

#include "shell/app/application.h"
#include "shell/stub_commands.h"

int main(int argc, char** argv) {
  // A write to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  qx::shell::Options options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  qx::shell::Application app(
      options,
      [](qx::shell::AppControl& control) { return std::make_unique<qx::shell::StubCommandSink>(control); },
      [](const std::string&) { return std::make_shared<qx::shell::MemoryStore>(); });
  return app.run(argc, argv);
}
