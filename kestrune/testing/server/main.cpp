// The test server as a program, for the bench: kestrune-test-server [--port N] [--password TEXT]
// Prints the port it listens on, then serves until it is killed.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrune/testing/server/server.h"

int main(int argc, char** argv) {
  qx::kestrune::testing::ServerOptions options;
  std::uint16_t port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port")) {
      port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--password")) {
      options.password = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--password TEXT]\n", argv[0]);
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  qx::kestrune::testing::TestServer server(options, port);
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
