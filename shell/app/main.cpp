// The quarnetix executable.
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
  // The command layer and the local store plug in here.
  qx::shell::Application app(
      options,
      [](qx::shell::AppControl& control) { return std::make_unique<qx::shell::StubCommandSink>(control); },
      [](const std::string&) { return std::make_shared<qx::shell::MemoryStore>(); });
  return app.run(argc, argv);
}
