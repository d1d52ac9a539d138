// qx-invoke: sends page commands through the real router without a window.
//   qx-invoke [--data DIR] [--label LABEL] [--raw FILE] [COMMAND [JSON]]
// With a command it runs that one; without, it reads "COMMAND JSON" lines from standard input and runs them
// in order in one process, sharing one connection store (so `connect` then `sql_query` works). Each reply is
// one line: "ok <json>", "bytes <hex>" or "err <json string>" (err null for a failure without text). Window
// commands are recorded, not shown. Exit status 0 when every command succeeded. With --raw, a bytes reply is
// written unchanged to FILE (each one replacing the last) and its line is "bytes <size>": the core can be
// timed without the hex.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "commands/recording_window_host.h"
#include "commands/router.h"
#include "json/writer.h"
#include "store/client.h"
#include "support/hex.h"
#include "support/main_thread.h"
#include "support/runtime.h"

namespace {

using namespace qx::commands;

struct Options {
  std::filesystem::path data;
  std::string label = "qx-invoke";
  std::optional<std::filesystem::path> raw;
  std::optional<std::string> command;
  std::string args = "{}";
};

int usage() {
  std::cerr << "usage: qx-invoke [--data DIR] [--label LABEL] [--raw FILE] [COMMAND [JSON]]\n";
  return 2;
}

// "bytes " and the hex digits, built in one pass into a buffer of the line's size.
void print_hex_line(std::span<const std::uint8_t> bytes) {
  std::cout.flush();
  const std::size_t size = 6 + 2 * bytes.size() + 1;
  auto line = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(line.get(), "bytes ", 6);
  qx::hex_encode_to(bytes, line.get() + 6);
  line[size - 1] = '\n';
  std::fwrite(line.get(), 1, size, stdout);
  std::fflush(stdout);
}

bool write_raw(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "qx-invoke: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

// Runs one command to its reply on this thread, which is the main thread of the loop.
bool run(Router& router, qx::LoopMainThread& main, const Options& options, const std::string& command,
         std::string_view args) {
  std::optional<Reply> reply;
  const bool routed = router.invoke(Call{command, payload_from_body(args), options.label}, [&](Reply r) {
    // The main loop's queue holds copyable functions; a bytes reply is move-only.
    auto shared = std::make_shared<Reply>(std::move(r));
    main.post([&, shared] {
      reply = std::move(*shared);
      main.stop();
    });
  });
  if (!routed) {
    std::cout << "err " << qx::json::string_literal(not_found_text(command)) << std::endl;
    return false;
  }
  main.run();
  if (auto* json = std::get_if<JsonReply>(&*reply)) {
    std::cout << "ok " << json->text << std::endl;
    return true;
  }
  if (auto* bytes = std::get_if<BytesReply>(&*reply)) {
    if (!options.raw) {
      print_hex_line(bytes->bytes.span());
      return true;
    }
    if (!write_raw(*options.raw, bytes->bytes.span())) return false;
    std::cout << "bytes " << bytes->bytes.size() << std::endl;
    return true;
  }
  const auto& error = std::get<ErrorReply>(*reply);
  std::cout << "err " << (error.text ? qx::json::string_literal(*error.text) : "null") << std::endl;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      options.data = argv[++i];
    } else if (arg == "--label" && i + 1 < argc) {
      options.label = argv[++i];
    } else if (arg == "--raw" && i + 1 < argc) {
      options.raw = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  if (i < argc) options.command = argv[i++];
  if (i < argc) options.args = argv[i++];
  if (i < argc) return usage();
  if (options.data.empty()) options.data = qx::store::default_data_folder();
  // As in the shell: a named pipe whose reader goes away fails its write with the command's error.
  std::signal(SIGPIPE, SIG_IGN);
  // Lines are read through the stream's own buffer, not a character at a time through stdio's. A bytes
  // line, written through stdio, flushes std::cout first.
  std::ios::sync_with_stdio(false);

  qx::Runtime runtime;
  qx::LoopMainThread main;
  RecordingWindowHost windows;
  std::optional<Router> router;
  try {
    router.emplace(
        Services{runtime, main, windows, options.data, qx::store::open_client_store(runtime, options.data)});
  } catch (const std::exception& e) {
    std::cerr << "qx-invoke: " << e.what() << "\n";
    return 1;
  }

  bool all_ok = true;
  if (options.command) {
    all_ok = run(*router, main, options, *options.command, options.args);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      const auto space = line.find(' ');
      const std::string command = line.substr(0, space);
      const std::string_view args =
          space == std::string::npos ? std::string_view("{}") : std::string_view(line).substr(space + 1);
      all_ok = run(*router, main, options, command, args) && all_ok;
    }
  }
  return all_ok ? 0 : 1;
}
